// The machine's arithmetic: 32-bit two's complement that wraps around, division that truncates,
// and the index test every stack access makes.
#pragma once

#include <cstdint>
#include <limits>

#include "driver/compiler_state.h"

namespace pl0 {

constexpr std::int32_t most_negative = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t last_cell = static_cast<std::uint32_t>(stack_size);

constexpr std::int32_t wrap(std::uint32_t value) {
  return static_cast<std::int32_t>(value);
}
constexpr std::uint32_t bits(std::int32_t value) {
  return static_cast<std::uint32_t>(value);
}
// Index arithmetic wraps too, so that any code placed in the store has a defined effect.
constexpr std::int32_t plus(std::int32_t a, std::int32_t b) {
  return wrap(bits(a) + bits(b));
}
constexpr bool in_stack(std::int32_t index) {
  return bits(index) <= last_cell;
}

// A quotient that exists: not by zero, and not the one that does not fit in 32 bits.
constexpr bool divisible(std::int32_t left, std::int32_t right) {
  return right != 0 && !(left == most_negative && right == -1);
}

// The OPR sub-codes that take two operands, and among them the relations.
#define PL0_BINARY(X) \
  X(add, 2)           \
  X(sub, 3)           \
  X(mul, 4)           \
  X(div, 5)           \
  PL0_RELATIONS(X)
#define PL0_RELATIONS(X) \
  X(eql, 8)              \
  X(neq, 9)              \
  X(lss, 10)             \
  X(geq, 11)             \
  X(gtr, 12)             \
  X(leq, 13)

constexpr bool is_binary_code(std::int32_t code) {
  return (code >= 2 && code <= 5) || (code >= 8 && code <= 13);
}
constexpr bool is_relation_code(std::int32_t code) {
  return code >= 8 && code <= 13;
}

// left (code) right for a two-operand sub-code; a division must be divisible.
template <int code>
constexpr std::int32_t apply(std::int32_t left, std::int32_t right) {
  if constexpr (code == 2) return wrap(bits(left) + bits(right));
  if constexpr (code == 3) return wrap(bits(left) - bits(right));
  if constexpr (code == 4) return wrap(bits(left) * bits(right));
  if constexpr (code == 5) return left / right;
  if constexpr (code == 8) return left == right;
  if constexpr (code == 9) return left != right;
  if constexpr (code == 10) return left < right;
  if constexpr (code == 11) return left >= right;
  if constexpr (code == 12) return left > right;
  if constexpr (code == 13) return left <= right;
}

constexpr std::int32_t apply_binary(std::int32_t code, std::int32_t left, std::int32_t right) {
  switch (code) {
#define PL0_APPLY_CASE(name, c) \
  case c:                       \
    return apply<c>(left, right);
    PL0_BINARY(PL0_APPLY_CASE)
#undef PL0_APPLY_CASE
  }
  return left;
}

}  // namespace pl0
