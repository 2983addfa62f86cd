// The machine code tier: which runs use it, and the hand-overs of a long run (a full output
// buffer, an instruction budget) that leave the output as the interpreter writes it.
#include "machine/native/native.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "state_fixture.h"

namespace pl0::unit {
namespace {

// x := 0; while x < 20000 do x := x + 1: 240,012 bytes of trace, several times what the
// output holds at once.
constexpr instruction counting[] = {
    {fct::ING, 0, 4},  {fct::LIT, 0, 0},  {fct::STO, 0, 3}, {fct::LOD, 0, 3}, {fct::LIT, 0, 20000},
    {fct::OPR, 0, 10}, {fct::JPC, 0, 12}, {fct::LOD, 0, 3}, {fct::LIT, 0, 1}, {fct::OPR, 0, 2},
    {fct::STO, 0, 3},  {fct::JMP, 0, 3},  {fct::OPR, 0, 0}};

struct tier_run {
  std::string output;
  bool ran_native = false;
  bool budget_spent = false;
};

tier_run run_counting(machine_tier tier, bool fuse, std::int64_t budget) {
  state_fixture f;
  compiler_state& s = f.state();
  s.code_index = 0;
  for (const instruction& i : counting)
    s.code_store.at(static_cast<std::size_t>(s.code_index++)) = i;
  s.tier = tier;
  s.fuse_sequences = fuse;
  s.instruction_budget = budget;
  tier_run run;
  try {
    interpret(s);
  } catch (const early_exit& e) {
    EXPECT_EQ(e.kind, exit_kind::BUDGET_SPENT);
    run.budget_spent = true;
  }
  run.output = f.output();
  run.ran_native = s.ran_native;
  return run;
}

TEST(native_tier, runs_where_it_can_and_only_when_asked) {
  EXPECT_EQ(run_counting(machine_tier::NATIVE, true, -1).ran_native, native::available());
  EXPECT_FALSE(run_counting(machine_tier::INTERPRETER, true, -1).ran_native);
  EXPECT_FALSE(run_counting(machine_tier::NATIVE_REFUSED, true, -1).ran_native);
  // Single steps are the interpreter's, whatever the tier.
  EXPECT_FALSE(run_counting(machine_tier::NATIVE, false, -1).ran_native);
}

TEST(native_tier, a_trace_longer_than_the_output_buffer_is_written_whole_and_in_order) {
  const tier_run native = run_counting(machine_tier::NATIVE, true, -1);
  std::string expected = "START PL/0\n" + std::string(10, ' ') + "0\n";
  for (int v = 1; v <= 20000; ++v) {
    const std::string digits = std::to_string(v);
    expected += std::string(11 - digits.size(), ' ') + digits + "\n";
  }
  expected += " END PL/0\n";
  EXPECT_EQ(native.output, expected);
  EXPECT_EQ(run_counting(machine_tier::INTERPRETER, false, -1).output, expected);
}

// The budget runs out inside the loop, in the middle of fused groups and between them alike.
TEST(native_tier, a_budget_ends_at_the_same_instruction_as_on_single_steps) {
  for (const std::int64_t budget : {0, 1, 2, 3, 4, 5, 6, 7, 8, 1000, 1001, 1002, 1003, 54321}) {
    const tier_run native = run_counting(machine_tier::NATIVE, true, budget);
    const tier_run single = run_counting(machine_tier::INTERPRETER, false, budget);
    EXPECT_TRUE(native.budget_spent) << budget;
    EXPECT_TRUE(single.budget_spent) << budget;
    EXPECT_EQ(native.output, single.output) << budget;
  }
}

}  // namespace
}  // namespace pl0::unit

namespace pl0::unit {
namespace {

#if PL0_NATIVE_TIER
// What a stop signal would find, looked at after every single processor instruction: the end of
// the complete lines it would write must not fall back when the machine code stops watching the
// buffer it filled, or a signal there loses those lines.
struct signal_view {
  output_sink* sink = nullptr;
  bool was_watching = false;
  std::size_t watched_end = 0;
  bool fell_back = false;
  std::size_t stretches = 0;
};
signal_view* view = nullptr;

void look_as_a_signal_would(int) {
  const bool watching = view->sink->watching_external_end();
  const std::size_t end = view->sink->complete_lines_at_signal();
  if (watching) {
    view->watched_end = end;
  } else if (view->was_watching) {
    ++view->stretches;
    if (end < view->watched_end) view->fell_back = true;
  }
  view->was_watching = watching;
}
#endif

TEST(native_tier, a_signal_right_after_a_stretch_of_machine_code_finds_its_lines) {
#if !PL0_NATIVE_TIER
  GTEST_SKIP() << "no machine code tier in this build";
#else
  state_fixture f;
  compiler_state& s = f.state();
  // x := 0; while x < 300 do x := x + 1: the values fit in the buffer, so nothing drains it.
  s.code_index = 0;
  for (instruction i : counting) {
    if (i.operation == fct::LIT && i.argument == 20000) i.argument = 300;
    s.code_store.at(static_cast<std::size_t>(s.code_index++)) = i;
  }
  signal_view seen;
  seen.sink = &s.out;
  view = &seen;
  struct sigaction step {};
  step.sa_handler = look_as_a_signal_would;
  sigemptyset(&step.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGTRAP, &step, &previous), 0);
  // The trap flag: a SIGTRAP after every instruction until it is cleared.
  asm volatile("pushfq\n\torq $0x100, (%%rsp)\n\tpopfq" ::: "memory", "cc");
  interpret(s);
  asm volatile("pushfq\n\tandq $-257, (%%rsp)\n\tpopfq" ::: "memory", "cc");
  sigaction(SIGTRAP, &previous, nullptr);
  view = nullptr;

  EXPECT_TRUE(s.ran_native);
  EXPECT_GT(seen.stretches, 0u);
  EXPECT_FALSE(seen.fell_back);
  EXPECT_TRUE(f.output().ends_with("        300\n END PL/0\n"));
#endif
}

}  // namespace
}  // namespace pl0::unit
