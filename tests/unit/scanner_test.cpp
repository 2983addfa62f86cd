// getsym: reserved words, identifiers of nine significant characters, numbers with the 14-digit
// limit and the saturated value, and the one- and two-character symbols.
#include "lexer/scanner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "state_fixture.h"

namespace pl0::unit {
namespace {

// Every symbol of `source`, up to the call of getsym that runs into the end of the text.
std::vector<symbol> scan_all(state_fixture& f, const std::string& source) {
  f.load(source);
  std::vector<symbol> symbols;
  for (;;) {
    // Running out of text does not come back as a symbol: getsym leaves through an exit, which
    // exit_of turns into a value the loop can test. An empty source therefore takes this path on
    // the first call and gives an empty list.
    const auto ended = exit_of([&] { getsym<false>(f.state()); });
    if (ended) {
      // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A
      // wrong exit kind is recorded and the symbols gathered so far are still returned for
      // comparison.
      EXPECT_EQ(*ended, exit_kind::EXIT_2);
      return symbols;
    }
    // Reached only when getsym returned normally, so the call that hits the end adds nothing. A
    // word that ends the source still counts: a closing blank follows the text and completes it,
    // and the next call is the one that exits.
    symbols.push_back(f.state().current_symbol);
  }
}

// Built from pointer and length, so the padding blanks stay in the result. Expected texts must be
// ten characters long: "x" is compared as x and nine blanks.
std::string ident_text(const compiler_state& s) {
  return std::string(s.current_ident.data(), s.current_ident.size());
}

struct scan_case {
  // Also becomes the last part of the gtest test name, so it must be unique in the list and made
  // of letters, digits and underscores.
  const char* name;
  // A std::string, not a C string, so that a case can hold a zero byte.
  std::string source;
  std::vector<symbol> symbols;
};
// Cases show their name, not their bytes, in the list of tests.
void PrintTo(const scan_case& c, std::ostream* os) {
  *os << c.name;
}

class getsym_cases : public ::testing::TestWithParam<scan_case> {};

TEST_P(getsym_cases, gives_the_symbols) {
  state_fixture f;
  EXPECT_EQ(scan_all(f, GetParam().source), GetParam().symbols);
  // Characters without meaning give NUL symbols but count no error in the scanner.
  EXPECT_EQ(f.state().error_count, 0);
}

using S = symbol;

// Cases to keep in mind when changing the scanner: "procedurex" is PROCSYM because its first nine
// characters are the reserved word, while "ends" differs within nine and stays a name. A line end
// yields no character, so "ab\ncd\r\nef" is one name, yet a lone \r inside a line separates like a
// blank. The control character source passes its length, 5, since construction from a plain
// literal would stop at the zero byte. Chunks hold 81 characters: after 80 blanks the ":" is the
// last of one chunk and the "=" the first of the next.
INSTANTIATE_TEST_SUITE_P(
    texts, getsym_cases,
    ::testing::Values(
        scan_case{"empty", "", {}}, scan_case{"capital_first_letter", "Begin", {S::NUL, S::IDENT}},
        scan_case{"upper_case_word", "END", {S::NUL, S::NUL, S::NUL}},
        scan_case{"procedure_and_more_letters", "procedurex", {S::PROCSYM}},
        scan_case{"procedure_and_a_digit", "procedure1", {S::PROCSYM}},
        scan_case{"prefix_of_a_word", "procedur beg", {S::IDENT, S::IDENT}},
        scan_case{"word_and_more_letters", "ends whilex oddity", {S::IDENT, S::IDENT, S::IDENT}},
        scan_case{"below_and_above_every_word", "a zzzz", {S::IDENT, S::IDENT}},
        scan_case{"letters_and_digits", "x1y2", {S::IDENT}},
        scan_case{"digits_then_letters", "12ab", {S::NUMBER, S::IDENT}},
        scan_case{"colon_then_blank", ": x", {S::NUL, S::IDENT}},
        scan_case{"colon_then_letter", ":x", {S::NUL, S::IDENT}},
        scan_case{"becomes", "x:=1", {S::IDENT, S::BECOMES, S::NUMBER}},
        scan_case{"colon_blank_equals", ": =", {S::NUL, S::EQL}},
        scan_case{"less_then_greater", "<>", {S::LSS, S::GTR}},
        scan_case{"leq_geq", "<=>=", {S::LEQ, S::GEQ}},
        scan_case{"less_before_blank", "< =", {S::LSS, S::EQL}},
        scan_case{"greater_alone", "x>y", {S::IDENT, S::GTR, S::IDENT}},
        scan_case{"single_characters",
                  "+-*/()=,.;#",
                  {S::PLUS, S::MINUS, S::TIMES, S::SLASH, S::LPAREN, S::RPAREN, S::EQL, S::COMMA,
                   S::PERIOD, S::SEMICOLON, S::NEQ}},
        scan_case{"characters_without_meaning", "!_?@", {S::NUL, S::NUL, S::NUL, S::NUL}},
        scan_case{"tab_between_symbols", "x\ty\t\t;", {S::IDENT, S::IDENT, S::SEMICOLON}},
        scan_case{"control_characters_are_white",
                  std::string("x\0\r\x1f"
                              "y",
                              5),
                  {S::IDENT, S::IDENT}},
        scan_case{"byte_above_127_is_consumed", "\xE9x\xFF", {S::NUL, S::IDENT, S::NUL}},
        scan_case{
            "byte_above_127_after_blanks", std::string(20, ' ') + "\xA0x", {S::NUL, S::IDENT}},
        scan_case{"words_meet_at_a_line_end", "ab\ncd\r\nef", {S::IDENT}},
        scan_case{"blanks_across_chunks", "x" + std::string(100, ' ') + "y", {S::IDENT, S::IDENT}},
        scan_case{"word_across_chunks", std::string(78, ' ') + "abcdef", {S::IDENT}},
        scan_case{"becomes_across_chunks", std::string(80, ' ') + ":=", {S::BECOMES}},
        scan_case{"leq_across_chunks", std::string(80, ' ') + "<=", {S::LEQ}},
        scan_case{"number_across_chunks", std::string(79, ' ') + "1234", {S::NUMBER}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(getsym, every_reserved_word_gives_its_symbol) {
  const struct {
    const char* word;
    symbol sym;
  } words[] = {{"begin", S::BEGINSYM}, {"call", S::CALLSYM},      {"const", S::CONSTSYM},
               {"do", S::DOSYM},       {"end", S::ENDSYM},        {"if", S::IFSYM},
               {"odd", S::ODDSYM},     {"procedure", S::PROCSYM}, {"then", S::THENSYM},
               {"var", S::VARSYM},     {"while", S::WHILESYM}};
  for (const auto& w : words) {
    // A fresh state for each word, since current_ident outlives a call and could otherwise hold a
    // value from the word before.
    state_fixture f;
    f.load(std::string(w.word) + ";");
    getsym<false>(f.state());
    EXPECT_EQ(f.state().current_symbol, w.sym) << w.word;
    // Reserved words pass through the same buffer as names and are left there, padded.
    EXPECT_EQ(f.state().current_ident, make_ident_name(w.word)) << w.word;
    EXPECT_EQ(f.state().current_char, ';') << w.word;
  }
}

TEST(getsym, identifiers_keep_nine_characters) {
  // The stored text is cut at nine characters and filled to ten, so its last position is a blank
  // in each case. Reserved words are looked up after the cut, which is why "procedure12" gives
  // PROCSYM.
  const struct {
    const char* source;
    const char* stored;
    symbol sym;
  } cases[] = {{"x", "x         ", S::IDENT},
               {"abcdefghi", "abcdefghi ", S::IDENT},
               {"abcdefghij", "abcdefghi ", S::IDENT},
               {"abcdefghijkl", "abcdefghi ", S::IDENT},
               {"procedurex", "procedure ", S::PROCSYM},
               {"procedure12", "procedure ", S::PROCSYM},
               {"egin", "egin      ", S::IDENT}};
  for (const auto& c : cases) {
    state_fixture f;
    f.load(c.source);
    getsym<false>(f.state());
    EXPECT_EQ(f.state().current_symbol, c.sym) << c.source;
    EXPECT_EQ(ident_text(f.state()), c.stored) << c.source;
    EXPECT_EQ(f.state().current_char, ' ') << c.source;  // the closing blank: all read
  }
}

TEST(getsym, names_agreeing_in_nine_characters_are_the_same) {
  state_fixture f;
  f.load("abcdefghij abcdefghik");
  getsym<false>(f.state());
  // A copy, because the next call writes current_ident again.
  const ident_name first = f.state().current_ident;
  getsym<false>(f.state());
  // Shows that the second call did read a name. Without this check, the equality below would also
  // hold if current_ident had merely been left untouched.
  EXPECT_EQ(f.state().current_symbol, S::IDENT);
  EXPECT_EQ(f.state().current_ident, first);
}

TEST(getsym, a_short_name_after_a_long_one_is_padded_again) {
  state_fixture f;
  f.load("abcdefgh x");
  getsym<false>(f.state());
  getsym<false>(f.state());
  // If the tail were not blanked again, the letters of the longer name would show through as
  // "xbcdefgh".
  EXPECT_EQ(ident_text(f.state()), "x         ");
}

TEST(getsym, capital_first_letter_leaves_the_rest_as_a_name) {
  state_fixture f;
  f.load("Begin");
  getsym<false>(f.state());
  EXPECT_EQ(f.state().current_symbol, S::NUL);
  // The capital is used up as a symbol of its own, and scanning goes on from the letter after it.
  EXPECT_EQ(f.state().current_char, 'e');
  getsym<false>(f.state());
  EXPECT_EQ(f.state().current_symbol, S::IDENT);
  EXPECT_EQ(ident_text(f.state()), "egin      ");
}

struct number_case {
  const char* source;
  std::int32_t value;
  // The limit counts digits as written, leading zeros included: 42 written with fourteen digits
  // passes, with fifteen it is an error though the value is still 42.
  bool too_many_digits;
};
// Cases show their name, not their bytes, in the list of tests.
void PrintTo(const number_case& c, std::ostream* os) {
  *os << c.source;
}

class number_cases : public ::testing::TestWithParam<number_case> {};

// A value above 2147483647 is held at 2147483647 rather than wrapping around, so that a
// literal too large for the machine is still caught as too large where it is used.
TEST_P(number_cases, value_and_digit_limit) {
  const number_case& c = GetParam();
  state_fixture f;
  f.load(std::string(c.source) + ";");
  getsym<false>(f.state());
  EXPECT_EQ(f.state().current_symbol, S::NUMBER);
  EXPECT_EQ(f.state().current_number, c.value);
  EXPECT_EQ(f.state().current_char, ';');  // every digit was read
  // One error per literal, however far it exceeds the limit: twenty digits also give 1.
  EXPECT_EQ(f.state().error_count, c.too_many_digits ? 1 : 0);
}

// 2147483648 is the first value to saturate. 4294967301 is 2^32 + 5, so 32-bit wrapping would show
// up as 5. Fourteen digits can saturate without an error, as the digit limit and the value limit
// are independent.
INSTANTIATE_TEST_SUITE_P(literals, number_cases,
                         ::testing::Values(number_case{"0", 0, false}, number_case{"007", 7, false},
                                           number_case{"2048", 2048, false},
                                           number_case{"2147483647", 2147483647, false},
                                           number_case{"2147483648", 2147483647, false},
                                           number_case{"4294967301", 2147483647, false},
                                           number_case{"12345678901234", 2147483647, false},
                                           number_case{"00000000000042", 42, false},
                                           number_case{"123456789012345", 2147483647, true},
                                           number_case{"000000000000042", 42, true},
                                           number_case{"99999999999999999999", 2147483647, true}));

TEST(getsym, fifteen_digits_report_error_30_after_the_last_digit) {
  state_fixture f;
  f.load("123456789012345+1");
  getsym<false>(f.state());
  EXPECT_EQ(f.state().current_symbol, S::NUMBER);
  // The marker stands under the "+" that follows the digits (column 16).
  EXPECT_EQ(f.output(), "123456789012345+1\n****" + std::string(15, ' ') + "30\n");
  // The error does not disturb scanning: the "+" already read as the character after the digits is
  // the next symbol.
  getsym<false>(f.state());
  EXPECT_EQ(f.state().current_symbol, S::PLUS);
  getsym<false>(f.state());
  EXPECT_EQ(f.state().current_symbol, S::NUMBER);
  EXPECT_EQ(f.state().current_number, 1);
  EXPECT_EQ(f.state().error_count, 1);
}

TEST(getsym, colon_alone_leaves_the_next_character) {
  state_fixture f;
  f.load(":x");
  getsym<false>(f.state());
  EXPECT_EQ(f.state().current_symbol, S::NUL);
  EXPECT_EQ(f.state().current_char, 'x');
  // Both characters have been taken from the line: telling ":" from ":=" needs the next one, which
  // then waits in current_char for the following call.
  EXPECT_EQ(f.state().char_count, 2);
}

TEST(getsym, less_before_a_blank_leaves_the_blank) {
  state_fixture f;
  f.load("< 1");
  getsym<false>(f.state());
  EXPECT_EQ(f.state().current_symbol, S::LSS);
  // The blank is not skipped in search of an "=", so "< =" remains two symbols.
  EXPECT_EQ(f.state().current_char, ' ');
  EXPECT_EQ(f.state().char_count, 2);
}

TEST(getsym, two_character_symbols_read_one_past_the_equals) {
  for (const char* source : {":=x", "<=x", ">=x"}) {
    state_fixture f;
    f.load(source);
    getsym<false>(f.state());
    // Were current_char left on the "=", the next call would report it again as EQL.
    EXPECT_EQ(f.state().current_char, 'x') << source;
  }
}

TEST(getsym, names_and_numbers_stay_until_the_next_of_their_kind) {
  state_fixture f;
  f.load("abc 12 + ; xyz");
  compiler_state& s = f.state();
  getsym<false>(s);
  getsym<false>(s);
  EXPECT_EQ(s.current_symbol, S::NUMBER);
  EXPECT_EQ(ident_text(s), "abc       ");
  getsym<false>(s);
  EXPECT_EQ(s.current_symbol, S::PLUS);
  EXPECT_EQ(ident_text(s), "abc       ");
  // The parser can thus still use a name or a value after getsym has moved on to the symbol behind
  // it.
  EXPECT_EQ(s.current_number, 12);
  // This call reads the ";" and the next one xyz, which replaces the name but leaves the number.
  getsym<false>(s);
  getsym<false>(s);
  EXPECT_EQ(s.current_symbol, S::IDENT);
  EXPECT_EQ(s.current_number, 12);
}

TEST(getsym, a_word_across_chunks_is_echoed_in_both) {
  state_fixture f;
  // 78 blanks and "abc" fill the first chunk of 81 characters, leaving "def" for the second.
  const std::string source = std::string(78, ' ') + "abcdef";
  f.load(source);
  getsym<false>(f.state());
  EXPECT_EQ(ident_text(f.state()), "abcdef    ");
  // Each chunk is echoed as a line of its own, so the word is split in the listing although the
  // scanner joins it into one name.
  EXPECT_EQ(f.output(), source.substr(0, 81) + "\n" + "def\n");
  EXPECT_EQ(f.state().char_count, 4);  // the closing blank after "def"
}

}  // namespace
}  // namespace pl0::unit
