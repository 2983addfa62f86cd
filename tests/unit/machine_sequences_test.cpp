// The machine runs common instruction sequences as one step, and runs the code translated into
// machine code. Random code, with jumps into the middle of such sequences, stack overflows and
// failed divisions, and random programs from the compiler must give byte for byte the output
// (and leave the stack cells) they give when every instruction is executed on its own.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "driver/run_steps.h"
#include "machine/native/native.h"
#include "machine/session.h"
#include "state_fixture.h"
#include "support/random_program.h"

namespace pl0::unit {
namespace {

// An unusual level difference now and then: negative ones (which mean the current frame), and
// ones that walk further out than any program nests.
std::int32_t random_level(const std::function<std::int32_t(std::int32_t, std::int32_t)>& pick) {
  static constexpr std::int32_t unusual[] = {
      std::numeric_limits<std::int32_t>::min(), -7, -1, 4, 5, 40};
  if (pick(0, 3) != 0) return pick(0, 1) == 0 ? 0 : pick(-1, 3);
  return unusual[pick(0, 5)];
}

// Code of `length` instructions drawn mostly from what the compiler emits, with operands small
// enough to hit the stack's edges, zero divisors and jumps to anywhere in the code; and now and
// then an OPR sub-code from -5 to 20 (most of which the machine gives no effect), an operation
// code outside the machine's, or an unusual level difference.
void place_random_code(compiler_state& s, std::mt19937& random, std::int32_t length) {
  const std::function<std::int32_t(std::int32_t, std::int32_t)> pick = [&](std::int32_t low,
                                                                           std::int32_t high) {
    return std::uniform_int_distribution<std::int32_t>(low, high)(random);
  };
  s.code_index = 0;
  // Some frames start near the top of the stack, so that sequences meet its last cells.
  gen<false>(s, fct::ING, 0, pick(0, 1) == 0 ? pick(3, 8) : pick(494, 502), {});
  while (s.code_index < length - 1) {
    switch (pick(0, 12)) {
      case 0:
      case 1:
        gen<false>(s, fct::LIT, 0, pick(-3, 3), {});
        break;
      case 2:
      case 3:
        gen<false>(s, fct::LOD, random_level(pick), pick(0, 8), {});
        break;
      case 4:
      case 5:
        gen<false>(s, fct::OPR, 0, pick(1, 13), {});
        break;
      case 6:
        gen<false>(s, fct::STO, pick(0, 3) == 0 ? random_level(pick) : 0, pick(3, 8), {});
        break;
      case 7:
        gen<false>(s, fct::JPC, 0, pick(0, length), {});
        break;
      case 8:
        gen<false>(s, fct::JMP, 0, pick(1, length), {});
        break;
      case 9:
        gen<false>(s, fct::CAL, pick(0, 2) == 0 ? random_level(pick) : 0, pick(1, length), {});
        break;
      case 10:
        gen<false>(s, fct::OPR, pick(0, 3) == 0 ? random_level(pick) : 0, pick(-5, 20), {});
        break;
      case 11:
        if (pick(0, 7) == 0) {
          gen<false>(s, static_cast<fct>(pick(fct_count, 255)), random_level(pick), pick(-5, 20),
                     {});
          break;
        }
        [[fallthrough]];
      default:
        gen<false>(s, fct::ING, 0, pick(-2, 2), {});
        break;
    }
  }
  gen<false>(s, fct::OPR, 0, 0, {});
}

struct outcome {
  std::string output;
  std::array<std::int32_t, stack_size + 1> cells{};
  bool budget_spent = false;
  bool ran_native = false;
};

// Runs the code in `s` to its end or to the end of its budget.
outcome run_code(state_fixture& fixture, std::int64_t budget, bool fuse, machine_tier tier) {
  compiler_state& s = fixture.state();
  s.fuse_sequences = fuse;
  s.tier = tier;
  s.instruction_budget = budget;
  fixture.take_output();
  outcome result;
  try {
    interpret(s);
  } catch (const early_exit& e) {
    EXPECT_EQ(e.kind, exit_kind::BUDGET_SPENT);
    result.budget_spent = true;
  }
  result.output = fixture.take_output();
  result.cells = s.run_stack;
  result.ran_native = s.ran_native;
  return result;
}

// The same code stepped one instruction at a time, every one on the one-instruction machine.
outcome step_code(state_fixture& fixture, std::int64_t budget) {
  compiler_state& s = fixture.state();
  s.fuse_sequences = false;
  fixture.take_output();
  outcome result;
  machine_session session(s, 64);  // a short history: many sessions are started
  std::int64_t steps = 0;
  while (session.step().stop == session_stop::DONE) {
    if (++steps == budget) {
      result.budget_spent = session.state() == session_state::READY;
      break;
    }
  }
  result.output = fixture.take_output();
  result.cells = s.run_stack;
  return result;
}

constexpr std::int64_t random_code_budget = 20000;  // random jumps loop often

void place_for_seed(state_fixture& fixture, std::uint32_t seed) {
  std::mt19937 random(seed);
  place_random_code(fixture.state(), random,
                    std::uniform_int_distribution<std::int32_t>(4, 60)(random));
}

outcome run_once(std::uint32_t seed, bool fuse, machine_tier tier) {
  state_fixture fixture;
  place_for_seed(fixture, seed);
  return run_code(fixture, random_code_budget, fuse, tier);
}

outcome step_once(std::uint32_t seed) {
  state_fixture fixture;
  place_for_seed(fixture, seed);
  return step_code(fixture, random_code_budget);
}

TEST(machine_sequences, random_code_runs_as_it_does_one_instruction_at_a_time) {
  int compared = 0;
  int native = 0;
  for (std::uint32_t seed = 1; seed <= 12000; ++seed) {
    const outcome single = run_once(seed, false, machine_tier::INTERPRETER);
    const outcome stepped = step_once(seed);
    ASSERT_EQ(single.output, stepped.output) << "seed " << seed;
    ASSERT_EQ(single.cells, stepped.cells) << "seed " << seed;
    ASSERT_EQ(single.budget_spent, stepped.budget_spent) << "seed " << seed;
    const outcome fused = run_once(seed, true, machine_tier::INTERPRETER);
    // The machine code counts the budget exactly as single steps do, to the same instruction.
    const outcome translated = run_once(seed, true, machine_tier::NATIVE);
    ASSERT_EQ(translated.output, single.output) << "seed " << seed;
    ASSERT_EQ(translated.cells, single.cells) << "seed " << seed;
    ASSERT_EQ(translated.budget_spent, single.budget_spent) << "seed " << seed;
    native += translated.ran_native ? 1 : 0;
    // A budget stops the fused loop at slightly different points; those runs say nothing.
    if (single.budget_spent || fused.budget_spent) continue;
    // Code made for no budget (which keeps stack cells in registers for a while) ends as well;
    // every third seed, since each translation costs a fresh mapping of executable memory.
    if (seed % 3 == 0) {
      state_fixture fixture;
      place_for_seed(fixture, seed);
      const outcome unbudgeted = run_code(fixture, -1, true, machine_tier::NATIVE);
      ASSERT_EQ(unbudgeted.output, single.output) << "seed " << seed << ", no budget";
      ASSERT_EQ(unbudgeted.cells, single.cells) << "seed " << seed << ", no budget";
    }
    ASSERT_EQ(fused.output, single.output) << "seed " << seed;
    ++compared;
  }
  // Most programs must reach an ending of their own, not only run out of budget.
  EXPECT_GT(compared, 6000);
  EXPECT_EQ(native == 12000, native::available());
}

TEST(machine_sequences, random_programs_run_alike_on_machine_code_and_interpreter) {
  int compiled = 0;
  int native = 0;
  int failed = 0;
  int budget_spent = 0;
  // Some programs are too long for the code store; seeds are drawn until 12,000 have compiled.
  for (std::uint32_t seed = 1; compiled < 12000 && seed <= 20000; ++seed) {
    const std::string source = pl0::testing::source_generator(seed).program();
    state_fixture fixture;
    compiler_state& s = fixture.state();
    std::string listing;
    s.listing_file.capture_into(listing);
    fixture.load(source);
    prepare_compile(s);
    if (!compile_program(s) || s.error_count != 0) continue;
    ++compiled;
    const outcome interpreted = run_code(fixture, 200000, false, machine_tier::INTERPRETER);
    const outcome translated = run_code(fixture, 200000, true, machine_tier::NATIVE);
    ASSERT_EQ(translated.output, interpreted.output) << source;
    ASSERT_EQ(translated.cells, interpreted.cells) << source;
    ASSERT_EQ(translated.budget_spent, interpreted.budget_spent) << source;
    if (!interpreted.budget_spent) {
      const outcome unbudgeted = run_code(fixture, -1, true, machine_tier::NATIVE);
      ASSERT_EQ(unbudgeted.output, interpreted.output) << source << "\n(no budget)";
      ASSERT_EQ(unbudgeted.cells, interpreted.cells) << source << "\n(no budget)";
    }
    native += translated.ran_native ? 1 : 0;
    failed += interpreted.output.ends_with("c_e na konci interpret") ? 1 : 0;
    budget_spent += interpreted.budget_spent ? 1 : 0;
  }
  std::printf(
      "random programs: %d compiled, %d ran on machine code, %d failed part-way, %d ran "
      "out of budget\n",
      compiled, native, failed, budget_spent);
  EXPECT_EQ(compiled, 12000);
  EXPECT_GT(failed, 500);
  EXPECT_EQ(native == compiled, native::available());
}

}  // namespace
}  // namespace pl0::unit
