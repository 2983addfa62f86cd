/*
 * Fills the scanner's and parser's lookup tables and holds the basic operations on symbol sets.
 * The reserved words and one-character symbols are picked out of symbol_table, while the begin
 * sets are listed by hand. Each begin set is emptied with nuluj before its members are added,
 * because add sets flags and clears none.
 */
#include "lexer/symbols.h"

#include <algorithm>
#include <cstring>

#include "driver/compiler_state.h"
#include "driver/failure.h"

namespace pl0 {

void nuluj(compiler_state& s, symbol_set& set) {
  guarded(s, "nuluj", [&] {
    for (int i = 0; i < symbol_count; ++i) checked(set.flags, i) = 0;
  });
}

void sjednot(compiler_state& s, symbol_set& target, const symbol_set& source) {
  guarded(s, "sjednot", [&] {
    for (int i = 0; i < symbol_count; ++i) {
      // The write needs no check of its own: the condition has just passed the same index of
      // target.flags through checked.
      if (checked(target.flags, i) == 1 || checked(source.flags, i) == 1) target.flags[i] = 1;
    }
  });
}

ident_name make_ident_name(const char* text) {
  ident_name name;
  name.fill(' ');
  // Longer text is cut to the width of the array; shorter text keeps the blanks already filled in.
  const std::size_t n = std::min<std::size_t>(std::strlen(text), name.size());
  std::memcpy(name.data(), text, n);
  return name;
}

namespace {

// The reserved words in ascending character-code order: the scanner finds them by binary search.
constexpr std::array<symbol, reserved_word_count> reserved_in_order = [] {
  std::array<symbol, reserved_word_count> words{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < symbol_table.size(); ++i) {
    if (symbol_table[i].kind == spelling_kind::WORD) words[n++] = static_cast<symbol>(i);
  }
  // symbol_table lists the words as odd, begin, end, if and so on; sorted they run begin, call,
  // const, do, end.
  std::sort(words.begin(), words.end(),
            [](symbol a, symbol b) { return symbol_spelling(a) < symbol_spelling(b); });
  return words;
}();

}  // namespace

void fill_reserved_words(compiler_state& s) {
  for (int i = 0; i < reserved_word_count; ++i) {
    const symbol sym = reserved_in_order[static_cast<std::size_t>(i)];
    const std::string_view word = symbol_spelling(sym);
    ident_name name;
    name.fill(' ');
    std::copy_n(word.data(), std::min(word.size(), name.size()), name.data());
    // The two arrays run in parallel: a word found at index i has its symbol at index i.
    s.reserved_words[i] = name;
    s.reserved_symbols[i] = sym;
  }
}

// The symbols written with one character.
void fill_char_symbols(compiler_state& s) {
  // Characters that spell no symbol stay NUL. So does a lone colon, since ":=" has two characters
  // and is passed over below.
  s.char_symbols.fill(symbol::NUL);
  for (std::size_t i = 0; i < symbol_table.size(); ++i) {
    const symbol_info& info = symbol_table[i];
    const bool character =
        info.kind == spelling_kind::OPERATOR || info.kind == spelling_kind::PUNCTUATION;
    if (character && info.spelling.size() == 1) {
      s.char_symbols[static_cast<unsigned char>(info.spelling[0])] = static_cast<symbol>(i);
    }
  }
}

void fill_begin_sets(compiler_state& s) {
  nuluj(s, s.decl_begin_symbols);
  s.decl_begin_symbols.add(symbol::CONSTSYM);
  s.decl_begin_symbols.add(symbol::VARSYM);
  s.decl_begin_symbols.add(symbol::PROCSYM);
  nuluj(s, s.stat_begin_symbols);
  s.stat_begin_symbols.add(symbol::BEGINSYM);
  s.stat_begin_symbols.add(symbol::CALLSYM);
  s.stat_begin_symbols.add(symbol::IFSYM);
  s.stat_begin_symbols.add(symbol::WHILESYM);
  nuluj(s, s.factor_begin_symbols);
  s.factor_begin_symbols.add(symbol::IDENT);
  s.factor_begin_symbols.add(symbol::NUMBER);
  s.factor_begin_symbols.add(symbol::LPAREN);
}

}  // namespace pl0
