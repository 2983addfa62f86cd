#include "lexer/scanner.h"

#include <compare>
#include <cstring>
#include <limits>

#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "lexer/errors.h"
#include "lexer/hints.h"
#include "lexer/source_reader.h"

namespace pl0 {
namespace {

bool is_letter(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Names compare character by character by their unsigned codes, as memcmp does.
int compare(const ident_name& a, const ident_name& b) {
  return std::memcmp(a.data(), b.data(), a.size());
}

// Returns the word's length in characters.
std::int32_t scan_word(compiler_state& s) {
  int p = 1;
  std::int32_t length = 0;
  std::uint32_t tail = 0;
  do {
    if (p <= ident_significant) {
      checked(s.ident_buffer, p - 1) = s.current_char;
      ++p;
    } else {
      // The characters that do not count, kept as a hash to tell spellings apart.
      tail = tail * 31u + static_cast<unsigned char>(s.current_char);
    }
    ++length;
    getch(s);
  } while (is_letter(s.current_char) || is_digit(s.current_char));
  s.current_ident = s.ident_buffer;
  s.ident_spelling = {length, tail};

  int i = 0;
  int j = reserved_word_count - 1;
  int k = 0;
  do {
    k = (i + j) / 2;
    const int order = compare(s.current_ident, checked(s.reserved_words, k));
    if (order <= 0) j = k - 1;
    if (order >= 0) i = k + 1;
  } while (i <= j);
  s.current_symbol = i - 1 > j ? checked(s.reserved_symbols, k) : symbol::IDENT;
  return length;
}

// Where the current character lies in the text.
source_span current_char_span(compiler_state& s) {
  return s.source_file.span_in_taken(static_cast<std::size_t>(s.char_count - 1));
}

// The symbol ends just before the current character, the one read ahead.
void end_symbol(compiler_state& s) {
  const std::int64_t end =
      s.char_count >= 2
          ? s.source_file.span_in_taken(static_cast<std::size_t>(s.char_count - 2)).offset + 1
          : s.previous_chunk_end;
  s.symbol_span.length = end - s.symbol_span.offset;
}

// Returns the number's length in characters.
std::int32_t scan_number(compiler_state& s) {
  // A value too large for 32 bits is held at the largest one instead of wrapping, so that the
  // bound on numbers in expressions and constants still catches it.
  constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
  int digits = 0;
  std::int64_t value = 0;
  s.current_symbol = symbol::NUMBER;
  do {
    value = std::min(largest, 10 * value + (s.current_char - '0'));
    ++digits;
    getch(s);
  } while (is_digit(s.current_char));
  s.current_number = static_cast<std::int32_t>(value);
  if (digits > max_digits) {
    end_symbol(s);
    error(s, 30);
  }
  return digits;
}

// ":", "<" and ">" may start a two-character symbol ending in "="; returns its length.
std::int32_t scan_pair(compiler_state& s, symbol with_equals, symbol alone) {
  getch(s);
  if (s.current_char == '=') {
    s.current_symbol = with_equals;
    getch(s);
    return 2;
  }
  s.current_symbol = alone;
  return 1;
}

// Characters after which a hint may be due: the openings of other languages' comments, and
// characters that are no symbol (capital letters among them).
bool may_need_hint(char c, symbol sym) {
  return sym == symbol::NUL || c == '(' || c == '/' || c == '-';
}

}  // namespace

void getsym(compiler_state& s) {
  guarded(s, "getsym", [&] {
    s.previous_span = s.symbol_span;
    skip_white_space(s);
    s.symbol_span = current_char_span(s);
    s.ident_buffer.fill(' ');
    const char c = s.current_char;
    std::int32_t characters = 1;
    if (is_letter(c)) {
      characters = scan_word(s);
    } else if (is_digit(c)) {
      characters = scan_number(s);
    } else if (c == ':') {
      characters = scan_pair(s, symbol::BECOMES, symbol::NUL);
    } else if (c == '<') {
      characters = scan_pair(s, symbol::LEQ, symbol::LSS);
    } else if (c == '>') {
      characters = scan_pair(s, symbol::GEQ, symbol::GTR);
    } else {
      s.current_symbol = s.char_symbols[static_cast<unsigned char>(c)];
      getch(s);
      if (may_need_hint(c, s.current_symbol)) hint_odd_character(s, c);
    }
    end_symbol(s);
    // Only line ends and form feeds inside a symbol make it longer in bytes than in characters.
    if (s.symbol_span.length > characters) hint_joined(s, characters);
    if (is_letter(c)) s.ident_span = s.symbol_span;
    if (s.hints.after_odd || s.current_symbol == symbol::ODDSYM) hint_after_odd(s);
  });
}

}  // namespace pl0
