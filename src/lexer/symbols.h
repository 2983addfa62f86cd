// The vocabulary of the scanner and the sets of symbols the parser decides and recovers with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pl0 {

struct compiler_state;

// Every symbol once: its name, how it is written and what kind of word it is. The order gives
// the ordinals, which index symbol_set; the scanner's reserved words and one-character symbols,
// --trace-compile, the page and its editor all read this list, so a symbol added is one line
// here (and its place in the scanner and the parser).
#define PL0_SYMBOLS(X)           \
  X(NUL, "nul", NAME)            \
  X(IDENT, "ident", NAME)        \
  X(NUMBER, "number", NAME)      \
  X(PLUS, "+", OPERATOR)         \
  X(MINUS, "-", OPERATOR)        \
  X(TIMES, "*", OPERATOR)        \
  X(SLASH, "/", OPERATOR)        \
  X(ODDSYM, "odd", WORD)         \
  X(EQL, "=", OPERATOR)          \
  X(NEQ, "#", OPERATOR)          \
  X(LSS, "<", OPERATOR)          \
  X(LEQ, "<=", OPERATOR)         \
  X(GTR, ">", OPERATOR)          \
  X(GEQ, ">=", OPERATOR)         \
  X(LPAREN, "(", PUNCTUATION)    \
  X(RPAREN, ")", PUNCTUATION)    \
  X(COMMA, ",", PUNCTUATION)     \
  X(SEMICOLON, ";", PUNCTUATION) \
  X(PERIOD, ".", PUNCTUATION)    \
  X(BECOMES, ":=", OPERATOR)     \
  X(BEGINSYM, "begin", WORD)     \
  X(ENDSYM, "end", WORD)         \
  X(IFSYM, "if", WORD)           \
  X(THENSYM, "then", WORD)       \
  X(WHILESYM, "while", WORD)     \
  X(DOSYM, "do", WORD)           \
  X(CALLSYM, "call", WORD)       \
  X(CONSTSYM, "const", WORD)     \
  X(VARSYM, "var", WORD)         \
  X(PROCSYM, "procedure", WORD)

enum class symbol : std::uint8_t {
#define PL0_SYMBOL_ENUMERATOR(name, spelling, kind) name,
  PL0_SYMBOLS(PL0_SYMBOL_ENUMERATOR)
#undef PL0_SYMBOL_ENUMERATOR
};

// NAME: a symbol without a spelling of its own (a name, a number, a character that is none);
// WORD: a reserved word; OPERATOR and PUNCTUATION: the others, as the editor colours them.
enum class spelling_kind : std::uint8_t { NAME, OPERATOR, PUNCTUATION, WORD };

struct symbol_info {
  std::string_view name;      // the enumerator's name
  std::string_view spelling;  // as written in the source; the name in lower case for a NAME
  spelling_kind kind;
};

inline constexpr std::array symbol_table = {
#define PL0_SYMBOL_INFO(name, spelling, kind) symbol_info{#name, spelling, spelling_kind::kind},
    PL0_SYMBOLS(PL0_SYMBOL_INFO)
#undef PL0_SYMBOL_INFO
};

constexpr int symbol_count = static_cast<int>(symbol_table.size());

constexpr std::string_view symbol_spelling(symbol sym) {
  return symbol_table[static_cast<std::size_t>(sym)].spelling;
}

constexpr int reserved_word_count = [] {
  int n = 0;
  for (const symbol_info& i : symbol_table) n += i.kind == spelling_kind::WORD ? 1 : 0;
  return n;
}();

constexpr int ident_length = 10;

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
