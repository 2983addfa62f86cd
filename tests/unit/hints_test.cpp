// The hints gathered while compiling: each kind at its place, and the look-alikes that must not
// give one.
#include "lexer/hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/compilation.h"
#include "driver/compiler_state.h"
#include "driver/output_sink.h"

namespace pl0 {
namespace {

// One row of what the compiler should report. Lines and columns count from 1, so 0 is free to mean
// "no second place given".
struct expected_hint {
  hint_kind kind;
  std::int64_t line;
  std::int64_t column;
  std::string text;
  // ODD_RELATION rows fill these two as well, with the place of the `odd`.
  std::int64_t other_line = 0;  // the earlier declaration, for the two kinds about names
  std::int64_t other_column = 0;
};

// The hints stand in the order in which the compilation stores them, since the test compares index
// by index. The name becomes the ending of a gtest name, so it may hold only letters, digits and
// underscores.
struct hint_case {
  const char* name;
  const char* source;
  std::vector<expected_hint> hints;
};

// gtest finds this function by its argument type when it prints a parameter; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const hint_case& c, std::ostream* os) {
  *os << c.name;
}

class hints_found : public ::testing::TestWithParam<hint_case> {};

TEST_P(hints_found, at_their_places) {
  const hint_case& c = GetParam();
  compilation run(c.source);
  // A reference into the state owned by `run`, which therefore has to live until the last
  // comparison.
  const hint_list& found = run.state().hints;

  // Stops the test on a different count, because the loop below indexes both lists with the same
  // i.
  ASSERT_EQ(found.count, static_cast<std::int32_t>(c.hints.size()));
  for (std::size_t i = 0; i < c.hints.size(); ++i) {
    const hint& h = found.items[i];
    const expected_hint& e = c.hints[i];
    EXPECT_EQ(h.kind, e.kind) << "hint " << i;
    EXPECT_EQ(h.at.line, e.line) << "hint " << i;
    EXPECT_EQ(h.at.column, e.column) << "hint " << i;
    EXPECT_EQ(h.word(), e.text) << "hint " << i;
    // Rows that leave other_line at 0 make no statement about `other`, so it is not compared for
    // them.
    if (e.other_line != 0) {
      EXPECT_EQ(h.other.line, e.other_line) << "hint " << i;
      EXPECT_EQ(h.other.column, e.other_column) << "hint " << i;
    }
  }
}

constexpr auto joined = hint_kind::JOINED_WORD;
constexpr auto nine = hint_kind::NINE_CHARACTERS;
constexpr auto twice = hint_kind::DECLARED_TWICE;
constexpr auto capital = hint_kind::CAPITAL_LETTER;
constexpr auto comment = hint_kind::COMMENT;
constexpr auto odd_relation = hint_kind::ODD_RELATION;

// A joined word is placed where its first piece begins: in "begin a" followed by "b" the hint is
// at 2:7 with the text `ab`. A symbol of two characters can be cut as well, as `:=` is at 2:9. A
// run of capitals gives one hint, so `VAR` counts once, and inside a name the text starts at the
// capital: `xY` gives `Y` at column 8. Rows with an empty list are look-alikes. The lambda at the
// end turns each row's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    cases, hints_found,
    ::testing::Values(
        hint_case{"word_across_a_line_feed",
                  "var outer;\nprocedure p; outer := 1;\nbegin call p\nend.",
                  {{joined, 3, 12, "pend"}}},
        hint_case{"word_across_cr_lf", "var ab;\nbegin a\r\nb := 1 end.", {{joined, 2, 7, "ab"}}},
        hint_case{"number_and_becomes_across_line_ends",
                  "var x;\nbegin x :\n= 1\n2 end.",
                  {{joined, 2, 9, ":="}, {joined, 3, 3, "12"}}},
        hint_case{
            "word_across_a_form_feed", "var ab;\nbegin a\fb := 1 end.", {{joined, 2, 7, "ab"}}},
        hint_case{
            "line_ends_between_symbols_give_none", "var x;\nbegin x := 1;\n x := 2\n end.", {}},
        hint_case{"use_spelt_differently_past_nine_characters",
                  "var temperature1;\nbegin temperature2 := 1; temperature2 := 2 end.",
                  // Once per declaration, however often the other spelling is used.
                  {{nine, 2, 7, "temperatu", 1, 5}}},
        hint_case{"declarations_that_agree_in_nine_characters_in_nested_blocks",
                  "var counterab1;\nprocedure p; var counterab2; counterab2 := 1;\ncall p.",
                  {{nine, 2, 18, "counterab", 1, 5}}},
        hint_case{"names_of_sibling_procedures_never_meet",
                  "procedure p; var counterab1; counterab1 := 1;\n"
                  "procedure q; var counterab2; counterab2 := 1;\ncall p.",
                  {}},
        hint_case{"same_spelling_in_a_nested_block_is_no_trap",
                  "var x;\nprocedure p; var x; x := 1;\ncall p.",
                  {}},
        hint_case{"declared_twice_in_one_block",
                  "const c = 1;\nvar x, c, x;\nbegin x := 1 end.",
                  {{twice, 2, 8, "c", 1, 7}, {twice, 2, 11, "x", 2, 5}}},
        hint_case{"long_names_declared_twice_in_one_block",
                  "var temperature1, temperature2;\nbegin temperature1 := 1 end.",
                  // The use finds the later declaration: the other spelling.
                  {{nine, 1, 19, "temperatu", 1, 5}, {nine, 2, 7, "temperatu", 1, 19}}},
        hint_case{"capital_letters", "VAR x;\nBegin x := 1 end.", {{capital, 1, 1, "VAR"}}},
        hint_case{"capital_letter_starting_a_word",
                  "var x;\nBegin x := 1 end.",
                  {{capital, 2, 1, "Begin"}}},
        hint_case{
            "capital_letter_inside_a_name", "var x;\nbegin xY := 1 end.", {{capital, 2, 8, "Y"}}},
        hint_case{"comment_openings",
                  "var x;\nbegin x := 1 { a }; x := 2 (* b *) end.\n",
                  {{comment, 2, 14, "{"}, {comment, 2, 28, "(*"}}},
        hint_case{"comment_openings_of_other_languages",
                  "var x;\nbegin x := 1 // a\n; x := 1 /* b */; x := 1 -- c\n end.",
                  {{comment, 2, 14, "//"}, {comment, 3, 10, "/*"}, {comment, 3, 26, "--"}}},
        hint_case{"operators_apart_are_no_comment",
                  "var x;\nbegin x := (x) * 2; x := 4 / 2 - x; x := ( 1 ) end.",
                  {}},
        // The place is the relation's; `other` is the `odd`'s.
        hint_case{"odd_followed_by_a_relation",
                  "var x;\nbegin if odd x = 0 then x := 1;\n"
                  "while odd (x + 1) * 2 >= 4 do x := 0 end.",
                  {{odd_relation, 2, 16, "", 2, 10}, {odd_relation, 3, 23, "", 3, 7}}},
        hint_case{"relations_that_are_not_after_odd_give_none",
                  "var x;\nbegin if odd x then x := 1; if odd (x = 1) then x := 2;\n"
                  "if x = 1 then x := 2; while odd x do x := x = 1 end.",
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(hint_list, keeps_the_first_hints_and_counts_the_rest) {
  std::string source = "var x;\nbegin x := 1";
  // Forty comment openings, more than the list can hold, each two characters wide with its blank.
  for (int i = 0; i < 40; ++i) source += " {";
  source += " end.";
  compilation run(source);
  const hint_list& found = run.state().hints;

  EXPECT_EQ(found.count, static_cast<std::int32_t>(hint_capacity));
  // Kept and dropped hints together make up all 40, so nothing found is lost from the count.
  EXPECT_EQ(found.dropped, 40 - static_cast<std::int64_t>(hint_capacity));
  // "begin x := 1" takes 12 columns, which puts the first brace at column 14 and brace i, counted
  // from 0, at 14 + 2 * i. The last kept hint is therefore the one with index hint_capacity - 1,
  // not a later one that replaced it.
  EXPECT_EQ(found.items[hint_capacity - 1].at.column, 14 + 2 * (hint_capacity - 1));
}

// The hint's message as a string.
std::string described(const hint& h) {
  std::string text;
  {
    // The sink writes into `text`, so it is flushed and leaves its scope before the string is
    // returned.
    output_sink to(text);
    describe_hint(h, to);
    to.flush();
  }
  return text;
}

TEST(hint_text, names_the_pieces_of_a_joined_word) {
  // `outer` and `end` make `outerend`, 8 characters. That is within the nine that are kept, so the
  // message can quote both pieces.
  compilation run("var x;\nprocedure outer; x := 1;\nbegin call outer\nend.");
  // items[0] is filled in only if a hint was found, hence the stop here.
  ASSERT_EQ(run.state().hints.count, 1);
  EXPECT_EQ(described(run.state().hints.items[0]),
            "`outer` at the end of a line and `end` on the next are read as one word, "
            "`outerend`: a line end does not separate symbols");
}

TEST(hint_text, says_that_odd_takes_no_relation) {
  compilation run("var x;\nbegin if odd x = 0 then x := 1 end.");
  ASSERT_EQ(run.state().hints.count, 1);
  // The hint itself stands at the relation, so the message has to give the place of the `odd`: in
  // "begin if odd" it begins at column 10.
  EXPECT_EQ(described(run.state().hints.items[0]),
            "`odd` (at 2:10) is a condition by itself and takes no relation: `odd x` is true when "
            "x is odd; to compare, leave out `odd`");
}

TEST(hint_text, a_joined_word_longer_than_nine_characters_is_shown_cut) {
  // `abcdefg` and `hijk` join to 11 characters, of which nine are kept. The message then shows
  // `abcdefghi` with dots and does not name the two pieces.
  compilation run("var x;\nprocedure p; x := 1;\nbegin call abcdefg\nhijk end.");
  ASSERT_EQ(run.state().hints.count, 1);
  EXPECT_EQ(described(run.state().hints.items[0]),
            "`abcdefghi`... runs across a line end, which does not separate symbols");
}

}  // namespace
}  // namespace pl0
