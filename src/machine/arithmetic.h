// The machine's arithmetic: 32-bit two's complement that wraps around, division that truncates,
// and the index test every stack access makes.
#pragma once

#include <cstdint>
#include <limits>

#include "compiler/code.h"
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

// The two-operand OPR sub-codes (compiler/code.h), and among them the relations, as a list
// the tiers make an operation of each from: the operation's name and its sub-code.
#define PL0_BINARY(X) \
  X(add, ADD)         \
  X(sub, SUB)         \
  X(mul, MUL)         \
  X(div, DIV)         \
  PL0_RELATIONS(X)
#define PL0_RELATIONS(X) \
  X(eql, EQL)            \
  X(neq, NEQ)            \
  X(lss, LSS)            \
  X(geq, GEQ)            \
  X(gtr, GTR)            \
  X(leq, LEQ)

// The lists name exactly the sub-codes the table gives two operands, and the relations.
#define PL0_CODE_BIT(name, code) | (std::uint32_t{1} << argument_of(opr::code))
static_assert((0u PL0_BINARY(PL0_CODE_BIT)) == binary_opr_codes,
              "PL0_BINARY lists every sub-code that opr_table gives two operands");
static_assert((0u PL0_RELATIONS(PL0_CODE_BIT)) == relation_opr_codes,
              "PL0_RELATIONS lists every relation of opr_table");
#undef PL0_CODE_BIT

// left (code) right for a two-operand sub-code; a division must be divisible.
template <opr code>
constexpr std::int32_t apply(std::int32_t left, std::int32_t right) {
  if constexpr (code == opr::ADD) {
    return wrap(bits(left) + bits(right));
  } else if constexpr (code == opr::SUB) {
    return wrap(bits(left) - bits(right));
  } else if constexpr (code == opr::MUL) {
    return wrap(bits(left) * bits(right));
  } else if constexpr (code == opr::DIV) {
    return left / right;
  } else if constexpr (code == opr::EQL) {
    return left == right;
  } else if constexpr (code == opr::NEQ) {
    return left != right;
  } else if constexpr (code == opr::LSS) {
    return left < right;
  } else if constexpr (code == opr::GEQ) {
    return left >= right;
  } else if constexpr (code == opr::GTR) {
    return left > right;
  } else if constexpr (code == opr::LEQ) {
    return left <= right;
  } else {
    static_assert(code == opr::ADD, "a sub-code of PL0_BINARY needs its case here");
  }
}

constexpr std::int32_t apply_binary(std::int32_t code, std::int32_t left, std::int32_t right) {
  switch (static_cast<opr>(code)) {
#define PL0_APPLY_CASE(name, c) \
  case opr::c:                  \
    return apply<opr::c>(left, right);
    PL0_BINARY(PL0_APPLY_CASE)
#undef PL0_APPLY_CASE
    default:
      break;
  }
  return left;
}

}  // namespace pl0
