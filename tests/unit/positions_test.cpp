// Every error and every instruction knows where its symbol is in the text as it was read: byte
// offset, line (lines end at LF), column (a byte is a column) and length in bytes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "driver/compilation.h"

namespace pl0 {
namespace {

struct place {
  std::int32_t number;
  std::int64_t offset, line, column, length;
  bool operator==(const place&) const = default;
};

std::ostream& operator<<(std::ostream& os, const place& p) {
  return os << "{" << p.number << " at " << p.offset << " " << p.line << ":" << p.column << " +"
            << p.length << "}";
}

std::vector<place> errors_of(const std::string& source) {
  compilation c(source);
  std::vector<place> found;
  for (std::int32_t i = 0; i < c.error_count(); ++i) {
    const compile_error& e = c.error(i);
    found.push_back({e.number, e.at.offset, e.at.line, e.at.column, e.at.length});
  }
  return found;
}

struct position_case {
  const char* name;
  std::string source;
  std::vector<place> errors;
};
// Cases show their name, not their bytes, in the list of tests.
void PrintTo(const position_case& c, std::ostream* os) {
  *os << c.name;
}

class error_positions : public ::testing::TestWithParam<position_case> {};

TEST_P(error_positions, are_those_of_the_symbol_in_the_text) {
  EXPECT_EQ(errors_of(GetParam().source), GetParam().errors);
}

const std::string blanks_to_boundary(65535 - 6, ' ');

INSTANTIATE_TEST_SUITE_P(
    cases, error_positions,
    ::testing::Values(
        position_case{"first_line", "begin x := 1 y end.", {{11, 6, 1, 7, 1}, {23, 13, 1, 14, 1}}},
        position_case{"after_cr_lf", "var x;\r\nbegin y := 1 end.", {{11, 14, 2, 7, 1}}},
        // A carriage return alone ends no line: it is a character of the line.
        position_case{"after_lone_cr", "var x;\rbegin y := 1 end.", {{11, 13, 1, 14, 1}}},
        position_case{"after_tab", "var x;\n\tbegin\tyy := 1 end.", {{11, 14, 2, 8, 2}}},
        position_case{"form_feed_is_a_column", "var x;\n\fbegin y := 1 end.", {{11, 14, 2, 8, 1}}},
        // The name lies across the reader's 64 KiB block boundary.
        position_case{"across_the_read_boundary",
                      "begin\n" + blanks_to_boundary + "zz := 1 end.",
                      {{11, 65535, 2, 65530, 2}}},
        position_case{"after_line_ends_to_the_boundary",
                      "begin " + std::string(65530, '\n') + "zz := 1 end.",
                      {{11, 65536, 65531, 1, 2}}},
        // The last symbol of the text; line ends after it change nothing.
        position_case{"at_the_end_of_the_text", "begin end;", {{8, 9, 1, 10, 1}, {9, 9, 1, 10, 1}}},
        position_case{
            "at_the_end_before_line_ends", "begin end;\n\n", {{8, 9, 1, 10, 1}, {9, 9, 1, 10, 1}}},
        // Line ends are removed, so "p" and "end" become one name: it spans the line end.
        position_case{"a_name_joined_across_a_line_end",
                      "var x;\nprocedure p; x := 1;\nbegin call p\nend.",
                      {{11, 39, 3, 12, 5}, {19, 39, 3, 12, 5}, {17, 44, 4, 4, 1}}},
        position_case{"number_with_too_many_digits",
                      "var x;\nbegin x := 123456789012345 end.",
                      {{30, 18, 2, 12, 15}, {31, 18, 2, 12, 15}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(error_positions, of_the_error_that_ends_the_run_are_recorded) {
  std::string source = "begin";
  for (int i = 0; i < 31; ++i) source += " x := 1;";
  compilation c(source + " end.");
  EXPECT_EQ(c.ending(), run_ending::TOO_MANY_ERRORS);
  ASSERT_EQ(c.error_count(), 31);
  EXPECT_EQ(c.error(30).number, 11);
  EXPECT_EQ(c.error(30).at.offset, 6 + 30 * 8);
}

TEST(code_origins, map_each_instruction_to_its_symbol_and_block) {
  compilation c(
      "var x;\n"
      "procedure p;\n"
      "  x := 1;\n"
      "begin\n"
      "  call p\n"
      " end.");
  ASSERT_TRUE(c.compiled());
  ASSERT_EQ(c.code_size(), 9);
  struct expected {
    fct operation;
    std::int64_t line, column, length;
    std::int32_t block, entry;
  };
  // x is entry 1, p entry 2; the instructions of p's block belong to block 2.
  const expected table[] = {
      {fct::JMP, 1, 1, 3, 0, -1},  // var: the main block begins
      {fct::JMP, 3, 3, 1, 2, -1},  // x: p's block begins
      {fct::ING, 3, 3, 1, 2, -1}, {fct::LIT, 3, 8, 1, 2, -1}, {fct::STO, 3, 9, 1, 2, 1},
      {fct::OPR, 3, 9, 1, 2, -1}, {fct::ING, 4, 1, 5, 0, -1}, {fct::CAL, 5, 8, 1, 0, 2},
      {fct::OPR, 6, 5, 1, 0, -1},
  };
  for (std::int32_t i = 0; i < 9; ++i) {
    const expected& e = table[i];
    const code_origin& o = c.origin(i);
    EXPECT_EQ(c.code(i).operation, e.operation) << i;
    EXPECT_EQ(o.at.line, e.line) << i;
    EXPECT_EQ(o.at.column, e.column) << i;
    EXPECT_EQ(o.at.length, e.length) << i;
    EXPECT_EQ(o.block, e.block) << i;
    EXPECT_EQ(o.entry, e.entry) << i;
  }
  EXPECT_EQ(c.name(1).name, "x");
  EXPECT_EQ(c.name(1).block, 0);
  EXPECT_EQ(c.name(2).name, "p");
  EXPECT_EQ(c.name(2).kind, ident_kind::OPROCEDURE);
  EXPECT_EQ(c.name(2).address, 2);
  EXPECT_EQ(c.name(2).size, 3);
}

// Every instruction of each program, in order, with the place of the construct that made it.
struct construct_place {
  fct operation;
  std::int64_t line, column, length;
};
struct construct_case {
  const char* name;
  std::string source;
  std::vector<construct_place> code;
};
void PrintTo(const construct_case& c, std::ostream* os) {
  *os << c.name;
}

class construct_places : public ::testing::TestWithParam<construct_case> {};

TEST_P(construct_places, name_the_operator_name_number_or_keyword) {
  compilation c(GetParam().source);
  ASSERT_TRUE(c.compiled());
  const std::vector<construct_place>& code = GetParam().code;
  ASSERT_EQ(c.code_size(), static_cast<std::int32_t>(code.size()));
  for (std::int32_t i = 0; i < c.code_size(); ++i) {
    const construct_place& e = code[static_cast<std::size_t>(i)];
    const source_span& at = c.construct(i);
    EXPECT_EQ(c.code(i).operation, e.operation) << i;
    EXPECT_EQ(at.line, e.line) << i;
    EXPECT_EQ(at.column, e.column) << i;
    EXPECT_EQ(at.length, e.length) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, construct_places,
    ::testing::Values(
        // The division names its "/", not the "end" that was current when it was made.
        construct_case{"division",
                       "var x, y;\nbegin x := 0; y := 5 / x end.",
                       {{fct::JMP, 1, 1, 3},
                        {fct::ING, 2, 1, 5},
                        {fct::LIT, 2, 12, 1},
                        {fct::STO, 2, 7, 1},
                        {fct::LIT, 2, 20, 1},
                        {fct::LOD, 2, 24, 1},
                        {fct::OPR, 2, 22, 1},
                        {fct::STO, 2, 15, 1},
                        {fct::OPR, 2, 26, 3}}},
        construct_case{"term_and_expression_operators",
                       "var a; begin a := 6 * 7 - 2 end.",
                       {{fct::JMP, 1, 1, 3},
                        {fct::ING, 1, 8, 5},
                        {fct::LIT, 1, 19, 1},
                        {fct::LIT, 1, 23, 1},
                        {fct::OPR, 1, 21, 1},
                        {fct::LIT, 1, 27, 1},
                        {fct::OPR, 1, 25, 1},
                        {fct::STO, 1, 14, 1},
                        {fct::OPR, 1, 29, 3}}},
        // A procedure's entry jump and frame name its "procedure"; a body without "end" returns
        // at its last symbol.
        construct_case{"procedure_sign_odd_if_while",
                       "const c = 7;\n"
                       "var x;\n"
                       "procedure p;\n"
                       "  x := -x;\n"
                       "begin\n"
                       "  x := c;\n"
                       "  if odd x then call p;\n"
                       "  while x < 0 do x := x + 1\n"
                       "end.",
                       {{fct::JMP, 1, 1, 5},  {fct::JMP, 3, 1, 9},  {fct::ING, 3, 1, 9},
                        {fct::LOD, 4, 9, 1},  {fct::OPR, 4, 8, 1},  {fct::STO, 4, 3, 1},
                        {fct::OPR, 4, 9, 1},  {fct::ING, 5, 1, 5},  {fct::LIT, 6, 8, 1},
                        {fct::STO, 6, 3, 1},  {fct::LOD, 7, 10, 1}, {fct::OPR, 7, 6, 3},
                        {fct::JPC, 7, 3, 2},  {fct::CAL, 7, 22, 1}, {fct::LOD, 8, 9, 1},
                        {fct::LIT, 8, 13, 1}, {fct::OPR, 8, 11, 1}, {fct::JPC, 8, 3, 5},
                        {fct::LOD, 8, 23, 1}, {fct::LIT, 8, 27, 1}, {fct::OPR, 8, 25, 1},
                        {fct::STO, 8, 18, 1}, {fct::JMP, 8, 3, 5},  {fct::OPR, 9, 1, 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(code_origins, name_the_declaring_block_of_nested_names) {
  compilation c("var a; procedure p; var b; procedure q; b := 1; call q; call p.");
  ASSERT_EQ(c.name_count(), 4);
  EXPECT_EQ(c.name(3).name, "b");
  EXPECT_EQ(c.name(3).block, 2);
  EXPECT_EQ(c.name(4).name, "q");
  EXPECT_EQ(c.name(4).block, 2);
  EXPECT_EQ(c.name(4).level, 1);
}

}  // namespace
}  // namespace pl0
