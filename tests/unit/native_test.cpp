// The machine code tier: which runs use it, the hand-overs of a long run (a full output buffer,
// an instruction budget) that leave the output as the interpreter writes it, loops that run
// with the stack near its last cell without handing over, and hand-made code whose stores
// rewrite the links that a block's head tested.
#include "machine/native/native.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "driver/run_steps.h"
#include "machine/accelerated.h"
#include "machine/arithmetic.h"
#include "machine/fast_loop.h"
#include "state_fixture.h"
#include "support/number_values.h"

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

// A recursion that leaves the stack top `498 - slack` (below the last cell, 500), then a loop of
// 4096 passes with a branch never taken that would pass cell 500: a deep expression or a call.
std::string edge_source(bool call, int locals, int slack) {
  const int step = 3 + locals;
  const int depth = (498 - slack - 7) / step;
  const int main_variables = 498 - slack - 3 - depth * step;
  std::string text = "var d, i, n, x";
  for (int k = 4; k < main_variables; ++k) text += ", m" + std::to_string(k);
  text += "; \nprocedure p; \n";
  for (int k = 0; k < locals; ++k) text += (k == 0 ? "var a" : ", a") + std::to_string(k);
  if (locals > 0) text += "; \n";
  text += "begin d := d + 1; \nif d < " + std::to_string(depth) +
          " then call p; \nif d = " + std::to_string(depth) +
          " then while i < n do begin \nif i < 0 then " +
          (call ? std::string("call p") : std::string("x := 1 + (2 + (3 + (4 + (5 + 6))))")) +
          "; \ni := i + 1 end end; \nbegin n := 2048 * 2; call p end.";
  return text;
}

tier_run run_source_on(const std::string& source, machine_tier tier, std::int64_t& handed_over) {
  state_fixture f;
  compiler_state& s = f.state();
  std::string listing;
  s.listing_file.capture_into(listing);
  f.load(source);
  prepare_compile(s);
  EXPECT_TRUE(compile_program(s) && s.error_count == 0) << source;
  f.take_output();
  s.tier = tier;
  interpret(s);
  handed_over = s.one_instruction_runs;
  return {f.take_output(), s.ran_native, false};
}

// A failed test that covers a later block too falls back to the block's own test: the loop runs
// on machine code, not one handed-over instruction at a time.
TEST(native_tier, a_loop_near_the_stack_end_with_an_untaken_branch_past_it_stays_on_machine_code) {
  struct edge_case {
    bool call;
    int locals;
    int slack;
  };
  for (const edge_case c : {edge_case{false, 0, 0}, edge_case{false, 3, 1}, edge_case{false, 9, 2},
                            edge_case{true, 0, 0}, edge_case{true, 5, 0}}) {
    const std::string source = edge_source(c.call, c.locals, c.slack);
    std::int64_t native_hand_overs = 0;
    std::int64_t interpreted_hand_overs = 0;
    const tier_run native = run_source_on(source, machine_tier::NATIVE, native_hand_overs);
    const tier_run interpreted =
        run_source_on(source, machine_tier::INTERPRETER, interpreted_hand_overs);
    EXPECT_EQ(native.output, interpreted.output) << source;
    EXPECT_TRUE(native.output.ends_with(" END PL/0\n")) << source;
    EXPECT_EQ(native.ran_native, native::available());
    // Each of the 4096 passes runs 11 instructions; none of them is handed over (a teaching
    // build runs every one on execute_one).
    if (!teaching_build) EXPECT_LT(native_hand_overs, 16) << source;
  }
}

// Every quotient by a literal, printed: n / d for each of `numerators`, as LIT n, LIT d, OPR 5,
// STO, which the machine code divides by a multiply.
std::string divide_all(std::int32_t d, const std::vector<std::int32_t>& numerators,
                       machine_tier tier, bool fuse) {
  state_fixture f;
  compiler_state& s = f.state();
  s.code_index = 0;
  gen<false>(s, fct::ING, 0, 4, {});
  for (const std::int32_t n : numerators) {
    gen<false>(s, fct::LIT, 0, n, {});
    gen<false>(s, fct::LIT, 0, d, {});
    gen<false>(s, fct::OPR, 0, 5, {});
    gen<false>(s, fct::STO, 0, 3, {});
  }
  gen<false>(s, fct::OPR, 0, 0, {});
  s.tier = tier;
  s.fuse_sequences = fuse;
  interpret(s);
  return f.output();
}

TEST(native_tier, division_by_a_literal_truncates_toward_zero_for_every_divisor) {
  constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  std::vector<std::int32_t> divisors;
  for (std::int32_t d = -300; d <= 300; ++d) divisors.push_back(d);
  for (int k = 9; k <= 30; ++k) {
    divisors.push_back(1 << k);
    divisors.push_back(-(1 << k));
    divisors.push_back((1 << k) + 1);
    divisors.push_back(-(1 << k) - 1);
  }
  for (const std::int32_t d :
       {lowest, lowest + 1, highest, highest - 1, 641, 1000000007, -1000000007, 2048, 7777777}) {
    divisors.push_back(d);
  }
  std::mt19937 random(21);
  int compared = 0;
  for (const std::int32_t d : divisors) {
    if (d == 0) continue;  // fails on every tier alike
    std::vector<std::int32_t> numerators = {0,
                                            1,
                                            -1,
                                            2,
                                            -2,
                                            highest,
                                            lowest + 1,
                                            d,
                                            plus(d, 1),
                                            plus(d, -1),
                                            wrap(0u - bits(d)),
                                            plus(wrap(0u - bits(d)), 1)};
    if (d != -1) numerators.push_back(lowest);
    while (numerators.size() < 48) numerators.push_back(static_cast<std::int32_t>(random()));
    const std::string native = divide_all(d, numerators, machine_tier::NATIVE, true);
    const std::string single = divide_all(d, numerators, machine_tier::INTERPRETER, false);
    ASSERT_EQ(native, single) << "divisor " << d;
    ASSERT_TRUE(single.ends_with(" END PL/0\n")) << "divisor " << d;
    ++compared;
  }
  EXPECT_GT(compared, 680);
}

// A trace line's number comes from a table of four-character fields below 10^4, from two of
// them below 10^8 (zeros inside the number), and two digits at a time beyond.
TEST(native_tier, trace_lines_of_every_width_and_sign_read_as_on_the_interpreter) {
  const std::vector<std::int32_t> values = number_line_values(7, 150);
  // Divided by 1 and stored: 48 to a program, as the code store holds.
  for (std::size_t from = 0; from < values.size(); from += 48) {
    const std::vector<std::int32_t> part(
        values.begin() + static_cast<std::ptrdiff_t>(from),
        values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), from + 48)));
    const std::string native = divide_all(1, part, machine_tier::NATIVE, true);
    const std::string single = divide_all(1, part, machine_tier::INTERPRETER, false);
    ASSERT_EQ(native, single) << "values from " << from;
    ASSERT_TRUE(single.ends_with(" END PL/0\n"));
  }
}

// What a run leaves behind: everything it printed, how it ended, and the machine's state then.
struct run_result {
  std::string output;
  bool budget_spent = false;
  machine_failure failure{};
  std::int32_t stopped_at = -1;
  std::int32_t base_address = 0;
  std::array<std::int32_t, stack_size + 1> cells{};
  bool ran_native = false;
};

run_result run_hand_made(const std::vector<instruction>& code, machine_tier tier,
                         std::int64_t budget) {
  state_fixture f;
  compiler_state& s = f.state();
  s.code_index = 0;
  for (const instruction& i : code) s.code_store.at(static_cast<std::size_t>(s.code_index++)) = i;
  s.tier = tier;
  s.fuse_sequences = tier != machine_tier::INTERPRETER;
  s.instruction_budget = budget;
  run_result run;
  try {
    interpret(s);
  } catch (const early_exit& e) {
    EXPECT_EQ(e.kind, exit_kind::BUDGET_SPENT);
    run.budget_spent = true;
  }
  run.output = f.output();
  run.failure = s.failure;
  run.stopped_at = s.stopped_at;
  run.base_address = s.base_address;
  run.cells = s.run_stack;
  run.ran_native = s.ran_native;
  return run;
}

void expect_same_run(const run_result& native, const run_result& single, const std::string& what) {
  EXPECT_EQ(native.output, single.output) << what;
  EXPECT_EQ(native.budget_spent, single.budget_spent) << what;
  EXPECT_EQ(native.failure.cause, single.failure.cause) << what;
  EXPECT_EQ(native.failure.code_index, single.failure.code_index) << what;
  EXPECT_EQ(native.failure.index, single.failure.index) << what;
  EXPECT_EQ(native.stopped_at, single.stopped_at) << what;
  EXPECT_EQ(native.base_address, single.base_address) << what;
  const auto differ = std::mismatch(native.cells.begin(), native.cells.end(), single.cells.begin());
  EXPECT_TRUE(differ.first == native.cells.end())
      << what << ": cell " << differ.first - native.cells.begin() << " holds " << *differ.first
      << ", not " << *differ.second;
  EXPECT_EQ(native.ran_native, native::available()) << what;
}

// A main frame at 1 with variables 50 and 60 in cells 5 and 6 calls p (frame 7, static link 1),
// whose block makes three accesses one frame out, the first a store at offset `first`: at 6 it
// writes p's own static link, and the two accesses after it go through the new link.
std::vector<instruction> outer_store_at(std::int32_t first) {
  return {{fct::ING, 0, 6}, {fct::LIT, 0, 50},    {fct::STO, 0, 4}, {fct::LIT, 0, 60},
          {fct::STO, 0, 5}, {fct::CAL, 0, 7},     {fct::OPR, 0, 0}, {fct::ING, 0, 3},
          {fct::LIT, 0, 2}, {fct::STO, 1, first}, {fct::LOD, 1, 4}, {fct::STO, 1, 5},
          {fct::OPR, 0, 0}};
}

// Main (frame 1, 40 in cell 4) calls p (frame 5, 80 in cell 8), which calls q (frame 9, static
// link 5); q first rewrites its static link to 1 with `rewrite`, then loads and stores offset 3
// one frame out: main's cell 4 through the new link, p's cell 8 through the old one.
std::vector<instruction> link_rewritten_by(instruction rewrite) {
  return {{fct::ING, 0, 4},  {fct::LIT, 0, 40}, {fct::STO, 0, 3},  {fct::CAL, 0, 5},
          {fct::OPR, 0, 0},  {fct::ING, 0, 4},  {fct::LIT, 0, 80}, {fct::STO, 0, 3},
          {fct::CAL, 0, 10}, {fct::OPR, 0, 0},  {fct::ING, 0, 3},  {fct::LIT, 0, 1},
          rewrite,           {fct::LOD, 1, 3},  {fct::STO, 1, 3},  {fct::OPR, 0, 0}};
}

// Main (frame 1) calls p (frame 4), which rewrites its dynamic link and return address so that
// its return goes to `address` in a frame at `base`, where a return (at 8, after a literal)
// reads the links at base + 1 and base + 2.
std::vector<instruction> return_in_frame_at(std::int32_t base, std::int32_t address) {
  return {{fct::ING, 0, 3}, {fct::CAL, 0, 2},       {fct::LIT, 0, base},
          {fct::STO, 0, 1}, {fct::LIT, 0, address}, {fct::STO, 0, 2},
          {fct::OPR, 0, 0}, {fct::LIT, 0, 9},       {fct::OPR, 0, 0}};
}

// Main (d = 2 at offset 3) calls p, which returns at once when d > 0 fails, with the truth
// value left in its cell, and otherwise stores d - 1, calls itself and jumps to the return.
std::vector<instruction> returns_from_a_test_and_a_jump() {
  return {{fct::ING, 0, 4}, {fct::LIT, 0, 2},  {fct::STO, 0, 3},  {fct::CAL, 0, 7},
          {fct::LOD, 0, 3}, {fct::STO, 0, 3},  {fct::OPR, 0, 0},  {fct::ING, 0, 3},
          {fct::LOD, 1, 3}, {fct::LIT, 0, 0},  {fct::OPR, 0, 12}, {fct::JPC, 0, 19},
          {fct::LOD, 1, 3}, {fct::LIT, 0, 1},  {fct::OPR, 0, 3},  {fct::STO, 1, 3},
          {fct::CAL, 1, 7}, {fct::JMP, 0, 19}, {fct::LIT, 0, 5},  {fct::OPR, 0, 0}};
}

// Main (frame 1, `main_size` cells: 11 and 12 at offsets 3 and 4) calls p, p calls q and q calls
// r, each frame five cells, each static link the frame that calls it (p: 21, 22; q: 31, 32). r's
// block reads and writes one, two and three frames out, with `rewrite` (code that writes a static
// link, say) after its first two loads, then returns through every frame.
std::vector<instruction> three_frames_out(std::int32_t main_size,
                                          const std::vector<instruction>& rewrite) {
  std::vector<instruction> code = {{fct::ING, 0, main_size}, {fct::LIT, 0, 11}, {fct::STO, 0, 3},
                                   {fct::LIT, 0, 12},        {fct::STO, 0, 4},  {fct::CAL, 0, 7},
                                   {fct::OPR, 0, 0}};
  for (const std::int32_t frame : {2, 3}) {
    const std::int32_t at = static_cast<std::int32_t>(code.size());
    code.insert(code.end(), {{fct::ING, 0, 5},
                             {fct::LIT, 0, 10 * frame + 1},
                             {fct::STO, 0, 3},
                             {fct::LIT, 0, 10 * frame + 2},
                             {fct::STO, 0, 4},
                             {fct::CAL, 0, at + 7},
                             {fct::OPR, 0, 0}});
  }
  code.insert(code.end(), {{fct::ING, 0, 5}, {fct::LOD, 1, 3}, {fct::LOD, 2, 3}});
  code.insert(code.end(), rewrite.begin(), rewrite.end());
  code.insert(code.end(), {{fct::OPR, 0, argument_of(opr::ADD)},
                           {fct::LOD, 3, 4},
                           {fct::OPR, 0, argument_of(opr::MUL)},
                           {fct::STO, 0, 3},
                           {fct::LOD, 3, 3},
                           {fct::LOD, 2, 4},
                           {fct::OPR, 0, argument_of(opr::SUB)},
                           {fct::STO, 1, 4},
                           {fct::LOD, 1, 3},
                           {fct::STO, 3, 3},
                           {fct::LOD, 0, 3},
                           {fct::STO, 2, 4},
                           {fct::OPR, 0, 0}});
  return code;
}

// Code the compiler never makes, where what the block's head tested can change inside the
// block, or a link lies at the stack's end: run whole and stopped by every budget up to its end,
// on machine code and on single steps alike.
TEST(native_tier, hand_made_code_on_links_and_frame_edges_runs_as_on_single_steps) {
  struct hand_made {
    const char* name;
    std::vector<instruction> code;
  };
  const hand_made cases[] = {
      {"an outer store onto the frame's own static link", outer_store_at(6)},
      {"an outer store just below the frame", outer_store_at(5)},
      {"a store two frames out onto the static link", link_rewritten_by({fct::STO, 2, 8})},
      {"a local store onto the static link", link_rewritten_by({fct::STO, 0, 0})},
      {"a return in a frame at 498", return_in_frame_at(498, 8)},
      {"returns from a failed test and from a jump", returns_from_a_test_and_a_jump()},
      {"a return in a frame at 499", return_in_frame_at(499, 8)},
      {"a return in a frame at 499, entered at the block's head", return_in_frame_at(499, 7)},
      {"a return in a frame at 500", return_in_frame_at(500, 8)},
      // The main frame at 1 with its top at 4: an expression's cells from 5 on are local
      // variables too, read while the expression is being worked out.
      {"a local load of the cell a literal was pushed to",
       {{fct::ING, 0, 4},
        {fct::LIT, 0, 7},
        {fct::LOD, 0, 4},
        {fct::OPR, 0, argument_of(opr::ADD)},
        {fct::STO, 0, 3},
        {fct::OPR, 0, 0}}},
      {"a local load of an operand's cell above the top",
       {{fct::ING, 0, 4},
        {fct::LIT, 0, 5},
        {fct::LIT, 0, 9},
        {fct::OPR, 0, argument_of(opr::ADD)},
        {fct::LOD, 0, 5},
        {fct::OPR, 0, argument_of(opr::MUL)},
        {fct::LOD, 0, 4},
        {fct::OPR, 0, argument_of(opr::SUB)},
        {fct::STO, 0, 3},
        {fct::OPR, 0, 0}}},
      {"a comparison with a local that is the operand's cell",
       {{fct::ING, 0, 4},
        {fct::LIT, 0, 5},
        {fct::LIT, 0, 9},
        {fct::OPR, 0, argument_of(opr::SUB)},
        {fct::LOD, 0, 5},
        {fct::OPR, 0, argument_of(opr::LSS)},
        {fct::JPC, 0, 8},
        {fct::LIT, 0, 1},
        {fct::STO, 0, 3},
        {fct::OPR, 0, 0}}},
      // The same at a jump's target, whose head tests that the locals lie below the cells.
      {"a local load of an operand's cell above the top, at a jump's target",
       {{fct::ING, 0, 4},
        {fct::JMP, 0, 2},
        {fct::LIT, 0, 5},
        {fct::LIT, 0, 9},
        {fct::OPR, 0, argument_of(opr::ADD)},
        {fct::LOD, 0, 5},
        {fct::OPR, 0, argument_of(opr::MUL)},
        {fct::STO, 0, 3},
        {fct::OPR, 0, 0}}},
      {"a comparison with a local that is the operand's cell, at a jump's target",
       {{fct::ING, 0, 4},
        {fct::JMP, 0, 2},
        {fct::LIT, 0, 14},
        {fct::LIT, 0, 9},
        {fct::OPR, 0, argument_of(opr::SUB)},
        {fct::LOD, 0, 5},
        {fct::OPR, 0, argument_of(opr::LSS)},
        {fct::JPC, 0, 9},
        {fct::LIT, 0, 1},
        {fct::STO, 0, 3},
        {fct::OPR, 0, 0}}},
      {"a local store onto the cell of a pushed literal, at a jump's target",
       {{fct::ING, 0, 4},
        {fct::JMP, 0, 2},
        {fct::LIT, 0, 5},
        {fct::LIT, 0, 9},
        {fct::LOD, 0, 3},
        {fct::OPR, 0, argument_of(opr::ADD)},
        {fct::STO, 0, 4},
        {fct::STO, 0, 3},
        {fct::OPR, 0, 0}}},
      // A comparison's truth value left in the cell that a local of the block after it is.
      {"a false comparison's jump to a load of its truth value's cell",
       {{fct::ING, 0, 4},
        {fct::LIT, 0, 1},
        {fct::LIT, 0, 2},
        {fct::OPR, 0, argument_of(opr::GTR)},
        {fct::JPC, 0, 6},
        {fct::LIT, 0, 3},
        {fct::LOD, 0, 4},
        {fct::STO, 0, 3},
        {fct::OPR, 0, 0}}},
      {"a true comparison going on to a load of its truth value's cell",
       {{fct::ING, 0, 4},
        {fct::LIT, 0, 1},
        {fct::LIT, 0, 2},
        {fct::OPR, 0, argument_of(opr::LSS)},
        {fct::JPC, 0, 7},
        {fct::LOD, 0, 4},
        {fct::STO, 0, 3},
        {fct::OPR, 0, 0}}},
      // The same where a jump reaches that block too: its own head tests the locals, and fails.
      {"a true comparison going on to a load of its truth value's cell, at a jump's target",
       {{fct::ING, 0, 4},
        {fct::LIT, 0, 7},
        {fct::JPC, 0, 7},
        {fct::LIT, 0, 1},
        {fct::LIT, 0, 2},
        {fct::OPR, 0, argument_of(opr::LSS)},
        {fct::JPC, 0, 10},
        {fct::LOD, 0, 4},
        {fct::STO, 0, 3},
        {fct::OPR, 0, 0},
        {fct::OPR, 0, 0}}},
      {"three frames out", three_frames_out(5, {})},
      {"three frames out, the stack's end in the last expression", three_frames_out(483, {})},
      {"three frames out, the stack's end in a frame", three_frames_out(481, {})},
      {"three frames out, past the stack's end", three_frames_out(484, {})},
      {"three frames out, the frame's own link written",
       three_frames_out(5, {{fct::LIT, 0, 6}, {fct::STO, 0, 0}})},
      {"three frames out, the link one frame out written",
       three_frames_out(5, {{fct::LIT, 0, 1}, {fct::STO, 1, 0}})},
      {"three frames out, the link two frames out written",
       three_frames_out(5, {{fct::LIT, 0, 11}, {fct::STO, 2, 0}})},
      {"three frames out, the link three frames out written",
       three_frames_out(5, {{fct::LIT, 0, 7}, {fct::STO, 3, 0}})},
      {"three frames out, a link to the frame itself",
       three_frames_out(5, {{fct::LIT, 0, 16}, {fct::STO, 0, 0}})},
      {"three frames out, a link above the frame",
       three_frames_out(5, {{fct::LIT, 0, 495}, {fct::STO, 1, 0}})},
      {"three frames out, a link at the stack's end",
       three_frames_out(5, {{fct::LIT, 0, 500}, {fct::STO, 2, 0}})},
      {"three frames out, a link past the stack's end",
       three_frames_out(5, {{fct::LIT, 0, 501}, {fct::STO, 1, 0}})},
      {"three frames out, a negative link",
       three_frames_out(5, {{fct::LIT, 0, -1}, {fct::STO, 0, 0}})},
      {"three frames out, near the stack's end, a link at its last cell",
       three_frames_out(481, {{fct::LIT, 0, 500}, {fct::STO, 0, 0}})},
      {"three frames out, a store into a frame's static link cell through another frame",
       three_frames_out(5, {{fct::LIT, 0, 3}, {fct::STO, 2, 5}})},
      {"three frames out, a load past the next frame in",
       three_frames_out(5, {{fct::LOD, 3, 14}, {fct::STO, 2, 400}})},
      {"three frames out, a load past the stack's end", three_frames_out(5, {{fct::LOD, 3, 500}})},
  };
  for (const hand_made& c : cases) {
    // Every budget that stops the run, and the first that does not: a run gone astray on machine
    // code then shows without looping for ever.
    for (std::int64_t budget = 0;; ++budget) {
      const run_result stopped = run_hand_made(c.code, machine_tier::INTERPRETER, budget);
      expect_same_run(run_hand_made(c.code, machine_tier::NATIVE, budget), stopped,
                      std::string(c.name) + ", budget " + std::to_string(budget));
      if (!stopped.budget_spent) break;
      ASSERT_LT(budget, 100) << c.name;
    }
    if (HasFailure()) return;
    // And with no budget, which runs code made without the budget's tests.
    expect_same_run(run_hand_made(c.code, machine_tier::NATIVE, -1),
                    run_hand_made(c.code, machine_tier::INTERPRETER, -1), c.name);
  }
}

// A listener that records the stores it is told of, of the STOs it watches (all when `every`).
struct store_heard {
  std::int32_t code_index;
  std::int32_t cell;
  std::int32_t value;
  bool operator==(const store_heard&) const = default;
};

struct watching_listener final : store_listener {
  bool every = true;
  code_marks marked;
  std::vector<store_heard> heard;
  bool told_unwatched = false;
  void stored(std::int32_t code_index, std::int32_t cell, std::int32_t value) override {
    if (!watches(code_index)) told_unwatched = true;
    heard.push_back({code_index, cell, value});
  }
  bool watches(std::int32_t code_index) const override {
    return every || marked[static_cast<std::size_t>(code_index)];
  }
  bool watches_every_store() const override { return every; }
};

// i counts to 300; p copies it into its u, and q, two levels in, stores u * u into the main
// program's sq and adds it to t; the last store divides by zero.
constexpr std::string_view watched_program =
    "var i, sq, t;\n"
    "procedure p;\n"
    "  var u;\n"
    "  procedure q;\n"
    "    begin sq := u * u; t := t + sq end;\n"
    "  begin u := i; call q end;\n"
    "begin\n"
    "  i := 0;\n"
    "  while i < 300 do begin i := i + 1; call p end;\n"
    "  t := t / (i - 300)\n"
    "end.";

struct watched_run {
  run_result run;
  std::vector<store_heard> heard;
  bool told_unwatched = false;
  std::int64_t handed_over = 0;
};

// Which STOs a run watches, from the compiled code: every store whatever the code, none, those
// of sq, every other STO, each STO of the code marked.
enum class watch { every, none, sq, alternate, each_marked };

// With `hear_every` the listener watches every store, and those not in `which` are dropped after
// the run.
watched_run run_watched(watch which, machine_tier tier, bool fuse, std::int64_t budget,
                        bool hear_every = false) {
  state_fixture f;
  compiler_state& s = f.state();
  std::string listing;
  s.listing_file.capture_into(listing);
  f.load(std::string(watched_program));
  prepare_compile(s);
  EXPECT_TRUE(compile_program(s) && s.error_count == 0);
  f.take_output();
  watching_listener listener;
  listener.every = which == watch::every || hear_every;
  code_marks wanted;
  std::int32_t stores = 0;
  for (std::int32_t i = 0; i < s.code_index; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    if (s.code_store[at].operation != fct::STO) continue;
    const std::int32_t entry = s.code_origins[at].entry;
    const bool sq = entry >= 1 &&
                    s.identifier_table[static_cast<std::size_t>(entry)].name[0] == 's' &&
                    s.identifier_table[static_cast<std::size_t>(entry)].name[1] == 'q';
    wanted[at] = which == watch::every || which == watch::each_marked ||
                 (which == watch::sq && sq) || (which == watch::alternate && stores % 2 == 1);
    ++stores;
  }
  listener.marked = wanted;
  s.tier = tier;
  s.fuse_sequences = fuse;
  s.instruction_budget = budget;
  watched_run w;
  try {
    interpret(s, &listener);
  } catch (const early_exit& e) {
    EXPECT_EQ(e.kind, exit_kind::BUDGET_SPENT);
    w.run.budget_spent = true;
  }
  w.run.output = f.output();
  w.run.failure = s.failure;
  w.run.stopped_at = s.stopped_at;
  w.run.base_address = s.base_address;
  w.run.cells = s.run_stack;
  w.run.ran_native = s.ran_native;
  w.heard = listener.heard;
  w.told_unwatched = listener.told_unwatched;
  w.handed_over = s.one_instruction_runs;
  std::erase_if(w.heard, [&](const store_heard& h) {
    return !wanted[static_cast<std::size_t>(h.code_index)];
  });
  return w;
}

// A listener is told of exactly the stores it watches, in order, with their instruction, cell
// and value, on machine code and on the whole-run loop as on single steps; the run takes machine
// code all the same, and the stores it does not watch do not leave it. A listener of every store
// keeps the run on the whole-run loop, which tells it of each.
TEST(native_tier, a_listener_hears_the_stores_it_watches_on_every_tier) {
  const std::pair<watch, const char*> watches[] = {{watch::every, "every store"},
                                                   {watch::none, "no store"},
                                                   {watch::sq, "the stores of sq"},
                                                   {watch::alternate, "every other STO"},
                                                   {watch::each_marked, "each STO marked"}};
  for (const auto& [which, name] : watches) {
    for (const std::int64_t budget : {-1, 0, 7, 100, 1001, 5000}) {
      const std::string what = std::string(name) + ", budget " + std::to_string(budget);
      // The reference: every store heard on single steps, then those not watched left out.
      const watched_run single = run_watched(which, machine_tier::INTERPRETER, false, budget, true);
      const watched_run native = run_watched(which, machine_tier::NATIVE, true, budget);
      const watched_run loop = run_watched(which, machine_tier::INTERPRETER, true, budget);
      run_result compared = native.run;
      if (which == watch::every) {
        EXPECT_FALSE(native.run.ran_native) << what;
        compared.ran_native = native::available();
      }
      expect_same_run(compared, single.run, what);
      EXPECT_EQ(native.heard, single.heard) << what;
      EXPECT_EQ(loop.heard, single.heard) << what;
      EXPECT_EQ(loop.run.output, single.run.output) << what;
      EXPECT_FALSE(native.told_unwatched) << what;
      EXPECT_FALSE(loop.told_unwatched) << what;
      if (budget < 0) {
        EXPECT_EQ(single.run.failure.cause, machine_cause::DIVISION_BY_ZERO) << what;
        // i, u, sq and t 300 times each, and i once before: 1201 stores, 300 of them of sq. The
        // STOs in code order store sq, t, u, i, i, t: every other one is q's t and main's first
        // i (the last t fails).
        const std::size_t expected[] = {1201, 0, 300, 301, 1201};
        EXPECT_EQ(single.heard.size(), expected[static_cast<int>(which)]) << what;
        EXPECT_EQ(native.heard.size(), expected[static_cast<int>(which)]) << what;
        // Only the watched stores and the failing division leave the machine code.
        if (native::available() && !teaching_build && which != watch::every) {
          EXPECT_LE(native.handed_over, static_cast<std::int64_t>(native.heard.size()) + 2) << what;
        }
      }
    }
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
