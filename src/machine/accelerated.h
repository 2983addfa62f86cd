// The instructions that the fast ways of running the code do themselves: the whole-run loop
// (with its fused sequences, in the console and the web build alike) and the machine code tier.
// Every other instruction, an OPR sub-code not named here or an operation not named here, stops
// them at its boundary and runs on `execute_one`, which alone says what any instruction does.
// An instruction added to `execute_one` alone therefore does the same on every tier, only more
// slowly; naming it here and in each tier only makes it faster.
//
// A teaching build (PL0_TEACHING) names nothing: every instruction runs on `execute_one`, so
// that a change to the machine shows in every run as it is made.
#pragma once

#include <array>
#include <cstdint>

#include "compiler/code.h"

namespace pl0 {

#ifdef PL0_TEACHING
inline constexpr bool teaching_build = true;
#else
inline constexpr bool teaching_build = false;
#endif

// The operations done by the fast tiers for every argument; OPR only for the sub-codes below.
inline constexpr std::array<fct, 7> accelerated_operations = {
    fct::LIT, fct::LOD, fct::STO, fct::CAL, fct::ING, fct::JMP, fct::JPC};

// OPR sub-codes: return, negate, the four arithmetic operators, odd, the six relations (NOP runs
// on execute_one).
inline constexpr std::array<opr, 13> accelerated_opr_codes = {
    opr::RET, opr::NEG, opr::ADD, opr::SUB, opr::MUL, opr::DIV, opr::ODD,
    opr::EQL, opr::NEQ, opr::LSS, opr::GEQ, opr::GTR, opr::LEQ};

constexpr bool accelerated(fct operation, std::int32_t argument) {
  if (teaching_build) return false;
  if (operation == fct::OPR) {
    for (const opr code : accelerated_opr_codes) {
      if (argument_of(code) == argument) return true;
    }
    return false;
  }
  for (const fct named : accelerated_operations) {
    if (named == operation) return true;
  }
  return false;
}

constexpr bool accelerated(const instruction& code) {
  return accelerated(code.operation, code.argument);
}

}  // namespace pl0
