// getch: the text as one stream of characters, read and echoed in chunks of up to 81, with a
// closing blank after the last chunk and EXIT_2 on the call after it.
#include "lexer/source_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "state_fixture.h"

namespace pl0::unit {
namespace {

// n characters that differ from their neighbours, so that a shifted position shows.
std::string pattern(std::size_t n, std::size_t from = 0) {
  std::string text;
  for (std::size_t i = from; i < from + n; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

struct reader_case {
  const char* name;
  std::string source;
  std::string echo;       // standard output once the whole text has been delivered
  std::string delivered;  // every character getch hands over, the closing blank included
};
// Cases show their name, not their bytes, in the list of tests.
void PrintTo(const reader_case& c, std::ostream* os) {
  *os << c.name;
}

class getch_cases : public ::testing::TestWithParam<reader_case> {};

TEST_P(getch_cases, delivers_echoes_and_then_ends) {
  const reader_case& c = GetParam();
  state_fixture f;
  f.load(c.source);
  std::string delivered;
  for (std::size_t i = 0; i < c.delivered.size(); ++i) {
    ASSERT_EQ(exit_of([&] { getch(f.state()); }), std::nullopt) << "call " << i + 1;
    delivered += f.state().current_char;
  }
  EXPECT_EQ(delivered, c.delivered);
  EXPECT_EQ(exit_of([&] { getch(f.state()); }), exit_kind::EXIT_2);
  EXPECT_EQ(f.output(), c.echo);
}

const std::string s81 = pattern(81);
const std::string s100 = pattern(100);
const std::string s162 = pattern(162);

INSTANTIATE_TEST_SUITE_P(
    texts, getch_cases,
    ::testing::Values(
        reader_case{"empty", "", "", ""}, reader_case{"only_line_ends", "\n\r\n\n\f\r\n", "", ""},
        reader_case{"one_word", "abc", "abc\n", "abc "},
        reader_case{"one_word_and_line_end", "abc\n", "abc\n", "abc "},
        reader_case{"lines_joined", "ab\ncd\n", "abcd\n", "abcd "},
        reader_case{"cr_lf_lines_joined", "ab\r\ncd\r\n", "abcd\n", "abcd "},
        reader_case{"lone_cr_is_a_character", "a\rb\r", "a\rb\r\n", "a\rb\r "},
        reader_case{"cr_before_cr_lf", "a\r\r\nb", "a\rb\n", "a\rb "},
        reader_case{"tab_is_a_character", "a\tb\n", "a\tb\n", "a\tb "},
        reader_case{"form_feed_is_skipped", "a\fb\f\n", "ab\n", "ab "},
        reader_case{"trailing_empty_lines", "ab\n\n\n\f\n", "ab\n", "ab "},
        reader_case{"high_bytes_and_nul",
                    std::string("a\xE9\0\xFF"
                                "b",
                                5),
                    std::string("a\xE9\0\xFF"
                                "b\n",
                                6),
                    std::string("a\xE9\0\xFF"
                                "b ",
                                6)},
        reader_case{"nul_alone", std::string(1, '\0'), std::string("\0\n", 2),
                    std::string("\0 ", 2)},
        reader_case{"full_chunk", s81, s81 + "\n", s81 + " "},
        reader_case{"full_chunk_and_line_ends", s81 + "\n\r\n\n", s81 + "\n", s81 + " "},
        reader_case{"chunk_and_a_rest", s100, s81 + "\n" + s100.substr(81) + "\n", s100 + " "},
        reader_case{"line_end_at_chunk_end", s81 + "\nxyz", s81 + "\nxyz\n", s81 + "xyz "},
        reader_case{"two_full_chunks", s162.substr(0, 40) + "\r\n" + s162.substr(40) + "\n",
                    s162.substr(0, 81) + "\n" + s162.substr(81) + "\n", s162 + " "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(getch, first_call_reads_the_chunk_and_delivers_position_0) {
  state_fixture f;
  f.load("xyz");
  getch(f.state());
  EXPECT_EQ(f.state().current_char, 'x');
  EXPECT_EQ(f.state().char_count, 1);
  EXPECT_EQ(f.state().line_length, 4);  // three characters and the closing blank
  EXPECT_EQ(f.output(), "xyz\n");
}

TEST(getch, a_full_last_chunk_keeps_its_closing_blank_at_position_81) {
  state_fixture f;
  f.load(s81);
  getch(f.state());
  EXPECT_EQ(f.state().line_length, 82);
  EXPECT_EQ(f.state().line_buffer[80], s81[80]);
  EXPECT_EQ(f.state().line_buffer[81], ' ');
}

TEST(getch, the_next_chunk_is_read_only_when_the_current_one_is_used_up) {
  state_fixture f;
  f.load(s100);
  compiler_state& s = f.state();
  getch(s);
  EXPECT_EQ(f.take_output(), s81 + "\n");
  EXPECT_EQ(s.line_length, 81);  // more text follows: no closing blank yet
  for (int i = 1; i < 81; ++i) getch(s);
  EXPECT_EQ(s.current_char, s100[80]);
  EXPECT_EQ(s.char_count, 81);
  EXPECT_EQ(f.take_output(), "");

  getch(s);
  EXPECT_EQ(s.current_char, s100[81]);
  EXPECT_EQ(s.char_count, 1);
  EXPECT_EQ(s.line_length, 20);  // 19 characters and the closing blank
  EXPECT_EQ(f.take_output(), s100.substr(81) + "\n");
}

// The reader takes the file in large blocks; a line end split between two of them is still one
// line end, and a carriage return at the end of a block that no line feed follows is still a
// character.
TEST(getch, carriage_returns_at_a_block_boundary) {
  for (const char after : {'\n', 'z'}) {
    state_fixture f;
    std::string source((1 << 16) - 1, 'x');
    source += '\r';
    source += after;
    source += 'y';
    f.load(source);
    std::string expected((1 << 16) - 1, 'x');
    if (after != '\n') {
      expected += '\r';
      expected += after;
    }
    expected += "y ";
    std::string delivered;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      getch(f.state());
      delivered += f.state().current_char;
    }
    EXPECT_TRUE(delivered == expected) << "after the carriage return: " << int{after};
    EXPECT_EQ(exit_of([&] { getch(f.state()); }), exit_kind::EXIT_2);
  }
}

}  // namespace
}  // namespace pl0::unit
