// The fixed tables the scanner classifies text with, and the symbol sets with their operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "state_fixture.h"

namespace pl0::unit {
namespace {

// The array has no terminator, so its size bounds the copy and the padding blanks stay in the
// text: "do" comes out as ten characters, eight of them blanks.
std::string text_of(const ident_name& name) {
  return std::string(name.data(), name.size());
}

TEST(reserved_words, strictly_ascending_ten_character_entries) {
  state_fixture f;
  const auto& words = f.state().reserved_words;
  for (int i = 0; i < reserved_word_count; ++i) {
    const std::string word = text_of(words[i]);
    // Lower-case letters, then only blanks up to the tenth character.
    const std::size_t end = word.find(' ');
    // At least one blank must close the entry, so a reserved word has at most nine letters, as
    // "procedure" does. Going on without a blank would make the searches below meaningless, hence
    // ASSERT.
    ASSERT_NE(end, std::string::npos) << word;
    EXPECT_EQ(word.find_first_not_of(' ', end), std::string::npos) << word;
    // The first character that is no lower-case letter must be that first blank: for "do        "
    // both searches give 2, while a digit or capital inside the word would give a smaller index.
    EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), end) << word;
    if (i > 0) {
      // Strictly less rules out duplicates as well as wrong order. The comparison covers the
      // padding too, and a blank sorts before every letter, so a word would have to stand before a
      // longer one it begins.
      EXPECT_LT(std::memcmp(words[i - 1].data(), words[i].data(), ident_length), 0)
          << text_of(words[i - 1]) << " before " << word;
    }
  }
  EXPECT_EQ(text_of(words[0]), "begin     ");
  EXPECT_EQ(text_of(words[7]), "procedure ");
  EXPECT_EQ(text_of(words[10]), "while     ");
}

TEST(reserved_words, each_position_carries_its_symbol) {
  state_fixture f;
  const struct {
    const char* word;
    symbol sym;
  } table[] = {
      {"begin", symbol::BEGINSYM}, {"call", symbol::CALLSYM},      {"const", symbol::CONSTSYM},
      {"do", symbol::DOSYM},       {"end", symbol::ENDSYM},        {"if", symbol::IFSYM},
      {"odd", symbol::ODDSYM},     {"procedure", symbol::PROCSYM}, {"then", symbol::THENSYM},
      {"var", symbol::VARSYM},     {"while", symbol::WHILESYM}};
  // Row i is checked against position i of both arrays, so the rows must stay in the order of the
  // reserved words, and a new word needs its row here at the same place.
  for (int i = 0; i < reserved_word_count; ++i) {
    EXPECT_EQ(f.state().reserved_words[i], make_ident_name(table[i].word)) << i;
    EXPECT_EQ(f.state().reserved_symbols[i], table[i].sym) << table[i].word;
  }
}

TEST(char_symbols, thirteen_characters_have_a_symbol) {
  state_fixture f;
  const auto& map = f.state().char_symbols;
  const struct {
    char c;
    symbol sym;
  } own[] = {{'+', symbol::PLUS},     {'-', symbol::MINUS},  {'*', symbol::TIMES},
             {'/', symbol::SLASH},    {'(', symbol::LPAREN}, {')', symbol::RPAREN},
             {'=', symbol::EQL},      {',', symbol::COMMA},  {'.', symbol::PERIOD},
             {'#', symbol::NEQ},      {'<', symbol::LSS},    {'>', symbol::GTR},
             {';', symbol::SEMICOLON}};
  // Without the cast a negative char would turn into a huge index.
  for (const auto& e : own) EXPECT_EQ(map[static_cast<unsigned char>(e.c)], e.sym) << e.c;
  int mapped = 0;
  // Each comparison adds 0 or 1. With the thirteen entries already confirmed above, a total of 13
  // proves that no other character has a symbol.
  for (symbol sym : map) mapped += sym != symbol::NUL;
  EXPECT_EQ(mapped, 13);
}

TEST(char_symbols, other_characters_give_nul) {
  state_fixture f;
  const auto& map = f.state().char_symbols;
  // The codes are ints because 128, 200 and 255 could be negative as char; they probe the upper
  // half of the map, and 0 its first entry.
  for (const int code : std::initializer_list<int>{':', 'A', 'Z', 'a', '0', '9', '!', '_', '?', ' ',
                                                   128, 200, 255, 0}) {
    EXPECT_EQ(map[static_cast<std::size_t>(code)], symbol::NUL) << "code " << code;
  }
}

TEST(begin_sets, hold_exactly_their_members) {
  state_fixture f;
  // Comparing the whole flag array makes an extra member fail just as a missing one does.
  EXPECT_EQ(f.state().decl_begin_symbols.flags,
            set_of({symbol::CONSTSYM, symbol::VARSYM, symbol::PROCSYM}).flags);
  EXPECT_EQ(f.state().stat_begin_symbols.flags,
            set_of({symbol::BEGINSYM, symbol::CALLSYM, symbol::IFSYM, symbol::WHILESYM}).flags);
  EXPECT_EQ(f.state().factor_begin_symbols.flags,
            set_of({symbol::IDENT, symbol::NUMBER, symbol::LPAREN}).flags);
}

TEST(symbol_set, nuluj_clears_every_flag) {
  state_fixture f;
  symbol_set set;
  // Every flag starts set, so one that nuluj skipped would show.
  set.flags.fill(1);
  nuluj(f.state(), set);
  for (int flag : set.flags) EXPECT_EQ(flag, 0);
  EXPECT_EQ(f.output(), "");
}

TEST(symbol_set, sjednot_keeps_target_members_and_adds_the_source) {
  state_fixture f;
  // PERIOD is in both sets, and its flag must still equal what a single add gives; summing the
  // flags would fail here.
  symbol_set target = set_of({symbol::NUL, symbol::PERIOD, symbol::PROCSYM});
  const symbol_set source = set_of({symbol::PERIOD, symbol::IDENT, symbol::ENDSYM});
  const symbol_set source_before = source;
  sjednot(f.state(), target, source);
  EXPECT_EQ(
      target.flags,
      set_of({symbol::NUL, symbol::IDENT, symbol::PERIOD, symbol::ENDSYM, symbol::PROCSYM}).flags);
  EXPECT_EQ(source.flags, source_before.flags);
}

TEST(symbol_set, sjednot_with_an_empty_source_leaves_the_target) {
  state_fixture f;
  symbol_set target = set_of({symbol::BECOMES, symbol::CALLSYM});
  const symbol_set empty = set_of({});
  sjednot(f.state(), target, empty);
  EXPECT_EQ(target.flags, set_of({symbol::BECOMES, symbol::CALLSYM}).flags);
  EXPECT_EQ(empty.flags, set_of({}).flags);
}

TEST(symbol_set, sjednot_of_a_set_with_itself_leaves_it) {
  state_fixture f;
  symbol_set set = set_of({symbol::NUL, symbol::LSS, symbol::PROCSYM});
  // Target and source are the same object, so clearing the target before reading the source would
  // lose all three members.
  sjednot(f.state(), set, set);
  EXPECT_EQ(set.flags, set_of({symbol::NUL, symbol::LSS, symbol::PROCSYM}).flags);
}

TEST(symbol_set, widen_replaces_the_target_with_base_and_extras) {
  state_fixture f;
  // ODDSYM is in neither the base nor the extras, so it would survive if widen joined to the old
  // target instead of replacing it.
  symbol_set target = set_of({symbol::ODDSYM});
  widen(f.state(), target, f.state().stat_begin_symbols, symbol::SEMICOLON, symbol::ENDSYM);
  EXPECT_EQ(target.flags, set_of({symbol::BEGINSYM, symbol::CALLSYM, symbol::IFSYM,
                                  symbol::WHILESYM, symbol::SEMICOLON, symbol::ENDSYM})
                              .flags);
}

}  // namespace
}  // namespace pl0::unit
