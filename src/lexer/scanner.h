// Turns characters into symbols, one symbol of look-ahead for the parser.
#pragma once

#include <cstdint>

namespace pl0 {

struct compiler_state;

constexpr int ident_significant = 9;
constexpr int max_digits = 14;

// Leaves the next symbol in current_symbol (with current_ident or current_number) and the
// character after it in current_char. A watched compile (`listened`) tells it to s.listener.
template <bool listened>
void getsym(compiler_state& s);

}  // namespace pl0
