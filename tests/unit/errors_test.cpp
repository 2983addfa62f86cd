// error: the marker line under the echoed chunk and the limit of 30 errors; test: recovery by
// skipping symbols up to one in the expected or the stop set.
#include "lexer/errors.h"

#include <gtest/gtest.h>

#include <string>

#include "lexer/scanner.h"
#include "state_fixture.h"

namespace pl0::unit {
namespace {

std::string blanks(std::size_t n) {
  return std::string(n, ' ');
}

TEST(error, marker_line_stands_under_the_current_column) {
  const struct {
    std::int32_t char_count;
    std::int32_t number;
    std::string line;
  } cases[] = {
      {0, 5, "**** 5\n"},
      {1, 5, "**** 5\n"},
      {1, 30, "****30\n"},
      {2, 5, "****  5\n"},
      {2, 11, "**** 11\n"},
      {10, 5, "****" + blanks(10) + "5\n"},
      {40, 23, "****" + blanks(39) + "23\n"},
      {82, 17, "****" + blanks(81) + "17\n"},
  };
  for (const auto& c : cases) {
    state_fixture f;
    f.state().char_count = c.char_count;
    error<false>(f.state(), c.number);
    EXPECT_EQ(f.output(), c.line) << "char_count " << c.char_count << ", error " << c.number;
    EXPECT_EQ(f.state().error_count, 1);
  }
}

// A symbol that ends at the last position of a chunk makes the scanner read the next chunk
// before the error is reported: the marker belongs under that chunk, at its first column.
TEST(error, marker_at_the_start_of_the_next_chunk) {
  state_fixture f;
  const std::string first = blanks(66) + "123456789012345";
  ASSERT_EQ(first.size(), 81u);
  f.load(first + "+");
  getsym<false>(f.state());
  EXPECT_EQ(f.state().char_count, 1);
  EXPECT_EQ(f.output(), first + "\n+\n****30\n");
}

TEST(error, the_31st_error_ends_the_run_after_its_marker_line) {
  state_fixture f;
  compiler_state& s = f.state();
  s.char_count = 3;
  for (int i = 1; i <= 30; ++i) {
    ASSERT_EQ(exit_of([&] { error<false>(s, i); }), std::nullopt) << "error " << i;
  }
  EXPECT_EQ(s.error_count, 30);
  f.take_output();
  EXPECT_EQ(exit_of([&] { error<false>(s, 8); }), exit_kind::EXIT_0);
  EXPECT_EQ(s.error_count, 31);
  EXPECT_EQ(f.output(), "****   8\n");
}

// Source "x + y ; z": positions 0 to 8, one blank between the symbols.
class recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    f.load("x + y ; z");
    getsym<false>(s);
    f.take_output();
    ASSERT_EQ(s.current_symbol, symbol::IDENT);
    ASSERT_EQ(s.char_count, 2);
  }
  state_fixture f;
  compiler_state& s = f.state();
};

TEST_F(recovery, symbol_in_the_expected_set_is_left_alone) {
  test<false>(s, set_of({symbol::IDENT, symbol::PERIOD}), set_of({}), 7);
  EXPECT_EQ(f.output(), "");
  EXPECT_EQ(s.error_count, 0);
  EXPECT_EQ(s.current_symbol, symbol::IDENT);
  EXPECT_EQ(s.char_count, 2);
}

TEST_F(recovery, symbol_in_the_stop_set_is_reported_but_not_consumed) {
  test<false>(s, set_of({symbol::SEMICOLON}), set_of({symbol::IDENT}), 7);
  EXPECT_EQ(f.output(), "****  7\n");
  EXPECT_EQ(s.error_count, 1);
  EXPECT_EQ(s.current_symbol, symbol::IDENT);
  EXPECT_EQ(s.char_count, 2);
}

TEST_F(recovery, skips_to_a_symbol_of_the_expected_set) {
  const symbol_set expected = set_of({symbol::SEMICOLON});
  const symbol_set stop = set_of({symbol::ENDSYM});
  test<false>(s, expected, stop, 10);
  // Reported at the symbol that was wrong, before anything is skipped.
  EXPECT_EQ(f.output(), "**** 10\n");
  EXPECT_EQ(s.current_symbol, symbol::SEMICOLON);
  EXPECT_EQ(s.char_count, 8);
  EXPECT_EQ(expected.flags, set_of({symbol::SEMICOLON}).flags);
  EXPECT_EQ(stop.flags, set_of({symbol::ENDSYM}).flags);
  getsym<false>(s);
  EXPECT_EQ(s.current_symbol, symbol::IDENT);
}

TEST_F(recovery, skips_to_a_symbol_of_the_stop_set) {
  test<false>(s, set_of({symbol::ENDSYM}), set_of({symbol::PLUS, symbol::SEMICOLON}), 19);
  EXPECT_EQ(f.output(), "**** 19\n");
  EXPECT_EQ(s.current_symbol, symbol::PLUS);
  EXPECT_EQ(s.char_count, 4);
  EXPECT_EQ(s.error_count, 1);
}

TEST_F(recovery, runs_into_the_end_of_the_text_when_nothing_in_its_sets_follows) {
  EXPECT_EQ(exit_of([&] { test<false>(s, set_of({symbol::PERIOD}), set_of({symbol::ENDSYM}), 8); }),
            exit_kind::EXIT_2);
  EXPECT_EQ(f.output(), "****  8\n");
  EXPECT_EQ(s.error_count, 1);
}

}  // namespace
}  // namespace pl0::unit
