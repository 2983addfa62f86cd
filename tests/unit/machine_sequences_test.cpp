// The machine runs common instruction sequences as one step. Random code, with jumps into the
// middle of such sequences, stack overflows and failed divisions, must give byte for byte the
// output it gives when every instruction is executed on its own.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "state_fixture.h"

namespace pl0::unit {
namespace {

// Code of `length` instructions drawn mostly from what the compiler emits, with operands small
// enough to hit the stack's edges, zero divisors and jumps to anywhere in the code.
void place_random_code(compiler_state& s, std::mt19937& random, std::int32_t length) {
  const auto pick = [&](std::int32_t low, std::int32_t high) {
    return std::uniform_int_distribution<std::int32_t>(low, high)(random);
  };
  s.code_index = 0;
  // Some frames start near the top of the stack, so that sequences meet its last cells.
  gen(s, fct::ING, 0, pick(0, 1) == 0 ? pick(3, 8) : pick(494, 502));
  while (s.code_index < length - 1) {
    switch (pick(0, 10)) {
      case 0:
      case 1:
        gen(s, fct::LIT, 0, pick(-3, 3));
        break;
      case 2:
      case 3:
        gen(s, fct::LOD, pick(0, 1) == 0 ? 0 : pick(-1, 2), pick(0, 8));
        break;
      case 4:
      case 5:
        gen(s, fct::OPR, 0, pick(1, 13));
        break;
      case 6:
        gen(s, fct::STO, 0, pick(3, 8));
        break;
      case 7:
        gen(s, fct::JPC, 0, pick(0, length));
        break;
      case 8:
        gen(s, fct::JMP, 0, pick(1, length));
        break;
      case 9:
        gen(s, fct::CAL, 0, pick(1, length));
        break;
      default:
        gen(s, fct::ING, 0, pick(-2, 2));
        break;
    }
  }
  gen(s, fct::OPR, 0, 0);
}

struct outcome {
  std::string output;
  bool budget_spent = false;
};

outcome run_once(std::uint32_t seed, bool fuse) {
  std::mt19937 random(seed);
  state_fixture fixture;
  compiler_state& s = fixture.state();
  place_random_code(s, random, std::uniform_int_distribution<std::int32_t>(4, 60)(random));
  s.fuse_sequences = fuse;
  s.instruction_budget = 20000;  // random jumps loop often
  outcome result;
  try {
    interpret(s);
  } catch (const early_exit& e) {
    EXPECT_EQ(e.kind, exit_kind::BUDGET_SPENT);
    result.budget_spent = true;
  }
  result.output = fixture.output();
  return result;
}

TEST(machine_sequences, random_code_runs_as_it_does_one_instruction_at_a_time) {
  int compared = 0;
  for (std::uint32_t seed = 1; seed <= 12000; ++seed) {
    const outcome single = run_once(seed, false);
    const outcome fused = run_once(seed, true);
    // A budget stops the two at slightly different points; those runs say nothing.
    if (single.budget_spent || fused.budget_spent) continue;
    ASSERT_EQ(fused.output, single.output) << "seed " << seed;
    ++compared;
  }
  // Most programs must reach an ending of their own, not only run out of budget.
  EXPECT_GT(compared, 6000);
}

}  // namespace
}  // namespace pl0::unit
