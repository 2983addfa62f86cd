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
#include "machine/accelerated.h"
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
  std::int64_t steps = 0;  // of a stepped run: its steps before the last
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
  result.steps = steps;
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
    // Without a budget, where the single steps ended on their own, the loop runs what it hands
    // over itself.
    if (!stepped.budget_spent) {
      state_fixture unlimited;
      place_for_seed(unlimited, seed);
      const outcome whole = run_code(unlimited, -1, true, machine_tier::INTERPRETER);
      ASSERT_EQ(whole.output, stepped.output) << "seed " << seed;
      ASSERT_EQ(whole.cells, stepped.cells) << "seed " << seed;
    }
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

// Code the compiler never makes: loads, stores, odd and relations one to three frames out (the
// loop's unrolled walks and its fused loads) before and after stores rewrite the static links,
// near the stack's last cell, returns in frames at its end, and sub-codes no tier names.
std::vector<instruction> three_frames_out() {
  return {{fct::ING, 0, 6},
          {fct::LIT, 0, 11},
          {fct::STO, 0, 3},
          {fct::LIT, 0, 12},
          {fct::STO, 0, 4},
          {fct::CAL, 0, 7},
          {fct::OPR, 0, 0},
          // p: frame 7, its variable in cell 10
          {fct::ING, 0, 4},
          {fct::LIT, 0, 21},
          {fct::STO, 0, 3},
          {fct::CAL, 0, 12},
          {fct::OPR, 0, 0},
          // q: frame 11, cell 14
          {fct::ING, 0, 4},
          {fct::LIT, 0, 31},
          {fct::STO, 0, 3},
          {fct::CAL, 0, 17},
          {fct::OPR, 0, 0},
          // r: frame 15, cell 18
          {fct::ING, 0, 4},
          {fct::LOD, 3, 3},
          {fct::LOD, 2, 3},
          {fct::OPR, 0, 2},
          {fct::STO, 0, 3},
          {fct::LOD, 3, 4},
          {fct::OPR, 0, 6},
          {fct::JPC, 0, 27},
          {fct::LIT, 0, 99},
          {fct::STO, 3, 3},
          {fct::LOD, 2, 3},
          {fct::LIT, 0, 5},
          {fct::OPR, 0, 4},
          {fct::STO, 2, 3},
          {fct::LOD, 1, 3},
          {fct::LIT, 0, 31},
          {fct::OPR, 0, 8},
          {fct::JPC, 0, 37},
          {fct::LIT, 0, 7},
          {fct::STO, 3, 4},
          // p's static link (two out) now leads to q's frame: three out is q
          {fct::LIT, 0, 11},
          {fct::STO, 2, 0},
          {fct::LOD, 3, 3},
          {fct::STO, 0, 3},
          {fct::LOD, 3, 3},
          {fct::OPR, 0, 6},
          {fct::JPC, 0, 46},
          {fct::LOD, 2, 3},
          {fct::OPR, 0, 13},
          {fct::STO, 1, 3},
          // q's static link (one out) now lies past the stack: a load two out fails
          {fct::LIT, 0, 600},
          {fct::STO, 1, 0},
          {fct::LOD, 2, 3},
          {fct::OPR, 0, 2},
          {fct::STO, 0, 3},
          {fct::OPR, 0, 0}};
}

// The main frame's static link made a chain 1 -> 100 -> 200 -> 300 -> 400, with 2, 3, 4, 7 and 8
// at offset 3 of its frames (odd and even by turns); then its top at `top`, a load `levels` out
// between `before` and `then` (odd or a relation, and JPC), so that the pushed cell is the
// stack's last, or past it, and a store `levels` out where the jump is not taken.
std::vector<instruction> near_the_end(std::int32_t top, std::int32_t levels,
                                      const std::vector<instruction>& before,
                                      const std::vector<instruction>& then) {
  // The frame's three link cells first, so that the literals are pushed above them.
  std::vector<instruction> code = {{fct::ING, 0, 3}};
  const std::pair<std::int32_t, std::int32_t> cells[] = {
      {0, 100}, {99, 200}, {199, 300}, {299, 400}, {3, 2}, {102, 3}, {202, 4}, {302, 7}, {402, 8}};
  for (const auto& [offset, value] : cells) {
    code.push_back({fct::LIT, 0, value});
    code.push_back({fct::STO, 0, offset});
  }
  code.push_back({fct::ING, 0, top - 3});
  code.insert(code.end(), before.begin(), before.end());
  code.push_back({fct::LOD, levels, 3});
  code.insert(code.end(), then.begin(), then.end());
  const std::int32_t after = static_cast<std::int32_t>(code.size()) + 3;
  code.push_back({fct::JPC, 0, after});
  code.push_back({fct::LIT, 0, 9});
  code.push_back({fct::STO, levels, 3});
  code.push_back({fct::OPR, 0, 0});
  return code;
}

// Main (frame 1) calls p (frame 4), which rewrites its dynamic link and return address so that
// its return goes to 8 in a frame at `base`, where a literal and a return read base + 1 and 2.
std::vector<instruction> return_at(std::int32_t base) {
  return {{fct::ING, 0, 3}, {fct::CAL, 0, 2}, {fct::LIT, 0, base},
          {fct::STO, 0, 1}, {fct::LIT, 0, 8}, {fct::STO, 0, 2},
          {fct::OPR, 0, 0}, {fct::LIT, 0, 9}, {fct::OPR, 0, 0}};
}

// A countdown from 3 whose body holds a sub-code no tier names; after it NOP, then an operation
// code outside the machine's, which fails.
const std::vector<instruction> unnamed_then_bad = {
    {fct::ING, 0, 4},           {fct::LIT, 0, 3},  {fct::STO, 0, 3}, {fct::OPR, 0, 20},
    {fct::LOD, 0, 3},           {fct::LIT, 0, 1},  {fct::OPR, 0, 3}, {fct::STO, 0, 3},
    {fct::LOD, 0, 3},           {fct::JPC, 0, 11}, {fct::JMP, 0, 3}, {fct::OPR, 0, 7},
    {static_cast<fct>(9), 0, 0}};

// The trace lines of stores of `values`, in order.
std::string lines(std::initializer_list<std::int32_t> values) {
  std::string text;
  for (const std::int32_t v : values) {
    char line[16];
    std::snprintf(line, sizeof line, "%11d\n", v);
    text += line;
  }
  return text;
}

struct hand_made_run {
  outcome run;
  machine_failure failure{};
  std::int64_t handed_over = 0;
  std::int64_t budget_left = 0;
};

hand_made_run run_hand_made(const std::vector<instruction>& code, bool stepped, std::int64_t budget,
                            machine_tier tier = machine_tier::INTERPRETER) {
  state_fixture fixture;
  compiler_state& s = fixture.state();
  s.code_index = 0;
  for (const instruction& i : code) s.code_store.at(static_cast<std::size_t>(s.code_index++)) = i;
  hand_made_run r;
  r.run = stepped ? step_code(fixture, 1000) : run_code(fixture, budget, true, tier);
  r.failure = s.failure;
  r.handed_over = s.one_instruction_runs;
  r.budget_left = s.instruction_budget;
  return r;
}

TEST(machine_sequences, hand_made_code_on_links_and_the_stack_end_runs_as_on_single_steps) {
  struct hand_made {
    std::string name;
    std::vector<instruction> code;
  };
  std::vector<hand_made> cases = {{"three frames out, links rewritten", three_frames_out()},
                                  {"an unnamed sub-code, then a bad operation", unnamed_then_bad}};
  for (const std::int32_t base : {497, 498, 499, 500, 501}) {
    cases.push_back({"a return in a frame at " + std::to_string(base), return_at(base)});
  }
  struct around_a_load {
    const char* what;
    std::vector<instruction> before;
    std::vector<instruction> after;
  };
  const around_a_load tests[] = {
      {"odd", {}, {{fct::OPR, 0, 6}}},
      {"4 less than it", {{fct::LIT, 0, 4}}, {{fct::OPR, 0, 10}}},
      {"4 equal to it", {{fct::LIT, 0, 4}}, {{fct::OPR, 0, 8}}},
      {"it less than 5", {}, {{fct::LIT, 0, 5}, {fct::OPR, 0, 10}}},
      {"it minus 3, odd", {}, {{fct::LIT, 0, 3}, {fct::OPR, 0, 3}, {fct::OPR, 0, 6}}},
      {"1 plus it, odd", {{fct::LIT, 0, 1}}, {{fct::OPR, 0, 2}, {fct::OPR, 0, 6}}},
      {"it at least the current frame's", {}, {{fct::LOD, 0, 3}, {fct::OPR, 0, 11}}},
      {"it divided by 0, odd", {}, {{fct::LIT, 0, 0}, {fct::OPR, 0, 5}, {fct::OPR, 0, 6}}}};
  for (const std::int32_t top : {497, 498, 499, 500}) {
    for (std::int32_t levels = 0; levels <= 4; ++levels) {
      for (const around_a_load& a : tests) {
        cases.push_back({"top " + std::to_string(top) + ", a load " + std::to_string(levels) +
                             " out, " + a.what,
                         near_the_end(top, levels, a.before, a.after)});
      }
    }
  }
  for (const hand_made& c : cases) {
    const hand_made_run stepped = run_hand_made(c.code, true, -1);
    ASSERT_FALSE(stepped.run.budget_spent) << c.name;
    // Without a budget (what the loop hands over runs within run_fast), and with every budget up
    // to the end, which stops the loop and lets the caller finish one instruction at a time.
    // Without a budget (what the loop hands over runs within it), with a budget just large
    // enough (the failing instruction counts) and with one to spare; what is left of the budget
    // must be what the machine code leaves.
    // The stepped count leaves out the last step (the one that ended the run or failed).
    const std::int64_t needed = stepped.run.steps + 1;
    for (const std::int64_t budget : {std::int64_t{-1}, needed, needed + 100}) {
      const hand_made_run fused = run_hand_made(c.code, false, budget);
      const std::string what = c.name + ", budget " + std::to_string(budget);
      EXPECT_FALSE(fused.run.budget_spent) << what;
      EXPECT_EQ(fused.run.output, stepped.run.output) << what;
      EXPECT_EQ(fused.run.cells, stepped.run.cells) << what;
      EXPECT_EQ(fused.failure.cause, stepped.failure.cause) << what;
      EXPECT_EQ(fused.failure.code_index, stepped.failure.code_index) << what;
      EXPECT_EQ(fused.failure.index, stepped.failure.index) << what;
      if (budget >= 0) {
        EXPECT_EQ(fused.budget_left,
                  run_hand_made(c.code, false, budget, machine_tier::NATIVE).budget_left)
            << what;
      }
    }
    // One instruction short, the budget runs out.
    EXPECT_TRUE(run_hand_made(c.code, false, needed - 1).run.budget_spent) << c.name;
  }
  // The codes above must reach what they are made for: the three-frame code fails at its last
  // load (code index 49) on the link past the stack, and the unnamed sub-code runs on execute_one
  // once a pass, with NOP and the failing operation: five hand-overs outside a teaching build.
  const hand_made_run three = run_hand_made(three_frames_out(), false, -1);
  EXPECT_EQ(three.failure.cause, machine_cause::STACK_INDEX);
  EXPECT_EQ(three.failure.code_index, 49);
  EXPECT_EQ(three.run.output, "START PL/0\n" + lines({11, 12, 21, 31, 32, 105, 7, 11, 31, 1, 600}) +
                                  "c_e na konci interpret");
  const hand_made_run unnamed = run_hand_made(unnamed_then_bad, false, -1);
  EXPECT_EQ(unnamed.failure.cause, machine_cause::BAD_OPERATION);
  if (!teaching_build) EXPECT_EQ(unnamed.handed_over, 5);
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
