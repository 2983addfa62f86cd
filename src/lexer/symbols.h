// The vocabulary of the scanner and the sets of symbols the parser decides and recovers with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pl0 {

struct compiler_state;

// The ordinals index symbol_set, so their order matters.
enum class symbol : std::uint8_t {
  NUL,
  IDENT,
  NUMBER,
  PLUS,
  MINUS,
  TIMES,
  SLASH,
  ODDSYM,
  EQL,
  NEQ,
  LSS,
  LEQ,
  GTR,
  GEQ,
  LPAREN,
  RPAREN,
  COMMA,
  SEMICOLON,
  PERIOD,
  BECOMES,
  BEGINSYM,
  ENDSYM,
  IFSYM,
  THENSYM,
  WHILESYM,
  DOSYM,
  CALLSYM,
  CONSTSYM,
  VARSYM,
  PROCSYM,
};

constexpr int symbol_count = 30;
constexpr int ident_length = 10;
constexpr int reserved_word_count = 11;

// An identifier: ident_length characters padded with blanks, compared by character code.
using ident_name = std::array<char, ident_length>;

// A name padded with blanks to its fixed width (an identifier, a mnemonic), without the blanks:
// the one way a face prints either. An entry never filled in holds zero bytes, which go too.
template <std::size_t N>
constexpr std::string_view trimmed(const std::array<char, N>& padded) {
  std::size_t length = N;
  while (length > 0 && (padded[length - 1] == ' ' || padded[length - 1] == '\0')) --length;
  return {padded.data(), length};
}

// One flag per symbol, 1 for a member and 0 otherwise.
struct symbol_set {
  std::array<std::int32_t, symbol_count> flags;

  bool has(symbol sym) const { return flags[static_cast<std::size_t>(sym)] == 1; }
  void add(symbol sym) { flags[static_cast<std::size_t>(sym)] = 1; }
};

void nuluj(compiler_state& s, symbol_set& set);
void sjednot(compiler_state& s, symbol_set& target, const symbol_set& source);

// target becomes base with the extra symbols added, built the way the parser builds the wider
// sets it hands to the constructs it calls.
template <typename... Extra>
void widen(compiler_state& s, symbol_set& target, const symbol_set& base, Extra... extra) {
  nuluj(s, target);
  sjednot(s, target, base);
  (target.add(extra), ...);
}

// Fills reserved_words, reserved_symbols, char_symbols and the three begin sets.
void fill_reserved_words(compiler_state& s);
void fill_char_symbols(compiler_state& s);
void fill_begin_sets(compiler_state& s);

// The name as it is stored: text followed by blanks up to ident_length characters.
ident_name make_ident_name(const char* text);

}  // namespace pl0
