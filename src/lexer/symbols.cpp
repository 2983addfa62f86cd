#include "lexer/symbols.h"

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
      if (checked(target.flags, i) == 1 || checked(source.flags, i) == 1) target.flags[i] = 1;
    }
  });
}

ident_name make_ident_name(const char* text) {
  ident_name name;
  name.fill(' ');
  const std::size_t n = std::min<std::size_t>(std::strlen(text), name.size());
  std::memcpy(name.data(), text, n);
  return name;
}

void fill_reserved_words(compiler_state& s) {
  // In ascending character-code order: the scanner finds them by binary search.
  static constexpr const char* words[reserved_word_count] = {
      "begin", "call", "const", "do", "end", "if", "odd", "procedure", "then", "var", "while"};
  static constexpr symbol symbols[reserved_word_count] = {
      symbol::BEGINSYM, symbol::CALLSYM, symbol::CONSTSYM, symbol::DOSYM,
      symbol::ENDSYM,   symbol::IFSYM,   symbol::ODDSYM,   symbol::PROCSYM,
      symbol::THENSYM,  symbol::VARSYM,  symbol::WHILESYM};
  for (int i = 0; i < reserved_word_count; ++i) {
    s.reserved_words[i] = make_ident_name(words[i]);
    s.reserved_symbols[i] = symbols[i];
  }
}

void fill_char_symbols(compiler_state& s) {
  s.char_symbols.fill(symbol::NUL);
  auto set = [&](char c, symbol sym) { s.char_symbols[static_cast<unsigned char>(c)] = sym; };
  set('+', symbol::PLUS);
  set('-', symbol::MINUS);
  set('*', symbol::TIMES);
  set('/', symbol::SLASH);
  set('(', symbol::LPAREN);
  set(')', symbol::RPAREN);
  set('=', symbol::EQL);
  set(',', symbol::COMMA);
  set('.', symbol::PERIOD);
  set('#', symbol::NEQ);
  set('<', symbol::LSS);
  set('>', symbol::GTR);
  set(';', symbol::SEMICOLON);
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
