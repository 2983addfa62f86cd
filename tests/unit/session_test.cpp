// The machine driven one step at a time: registers, frames and cells after chosen steps of a
// program with two nested procedures, worked out by hand; breakpoints; step over; failures.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "driver/compilation.h"
#include "driver/run.h"

namespace pl0 {
namespace {

// Entries: a 1, outer 2, b 3, inner 4. Code:
//    0 JMP 0 14   1 JMP 0 9   2 JMP 0 3
//    3 INT 0 3    4 LOD 1 3   5 LIT 0 1   6 OPR 0 2   7 STO 2 3   8 OPR 0 0      (inner)
//    9 INT 0 4   10 LIT 0 5  11 STO 0 3  12 CAL 0 3  13 OPR 0 0                  (outer)
//   14 INT 0 4   15 LIT 0 0  16 STO 0 3  17 CAL 0 9  18 OPR 0 0                  (main)
const char* const nested =
    "var a;\n"
    "procedure outer;\n"
    "  var b;\n"
    "  procedure inner;\n"
    "    begin a := b + 1 end;\n"
    "  begin b := 5; call inner end;\n"
    "begin a := 0; call outer end.";

std::vector<frame_info> frames_of(const machine_session& m) {
  std::vector<frame_info> frames(machine_session::frame_capacity);
  frames.resize(m.frames(frames.data(), frames.size()));
  return frames;
}

void expect_registers(const machine_session& m, std::int32_t p, std::int32_t b, std::int32_t t) {
  EXPECT_EQ(m.registers().program_address, p);
  EXPECT_EQ(m.registers().base_address, b);
  EXPECT_EQ(m.registers().stack_top, t);
}

void expect_frame(const frame_info& f, std::int32_t base, std::int32_t block, std::int32_t sl,
                  std::int32_t dl, std::int32_t ra) {
  EXPECT_EQ(f.base, base);
  EXPECT_EQ(f.block, block);
  EXPECT_EQ(f.static_link, sl);
  EXPECT_EQ(f.dynamic_link, dl);
  EXPECT_EQ(f.return_address, ra);
}

void steps(machine_session& m, int n) {
  for (int i = 0; i < n; ++i) ASSERT_EQ(m.step().stop, session_stop::DONE) << "step " << i;
}

TEST(session, steps_through_nested_procedures) {
  compilation c(nested);
  ASSERT_TRUE(c.compiled());
  machine_session* m = c.start_session();
  ASSERT_NE(m, nullptr);
  expect_registers(*m, 0, 1, 0);

  steps(*m, 5);  // JMP, INT, LIT, STO a, CAL outer
  expect_registers(*m, 9, 5, 4);
  EXPECT_EQ(m->cells()[4], 0);
  ASSERT_EQ(frames_of(*m).size(), 2u);
  expect_frame(frames_of(*m)[0], 5, 2, 1, 1, 18);

  steps(*m, 5);  // INT, LIT 5, STO b, CAL inner, INT
  expect_registers(*m, 4, 9, 11);
  EXPECT_EQ(m->cells()[8], 5);  // b in outer's frame
  const auto frames = frames_of(*m);
  ASSERT_EQ(frames.size(), 3u);
  expect_frame(frames[0], 9, 4, 5, 5, 13);  // inner: both links lead to outer's frame
  expect_frame(frames[1], 5, 2, 1, 1, 18);
  expect_frame(frames[2], 1, 0, 0, 0, 0);

  steps(*m, 4);  // LOD b one level out, LIT 1, OPR add, STO a two levels out
  expect_registers(*m, 8, 9, 11);
  EXPECT_EQ(m->cells()[12], 6);  // the sum stays in its cell above the top
  EXPECT_EQ(m->cells()[4], 6);
  ASSERT_EQ(m->stores(), 3);
  EXPECT_EQ(m->store(2).code_index, 7);
  EXPECT_EQ(m->store(2).cell, 4);
  EXPECT_EQ(m->store(2).value, 6);

  steps(*m, 2);  // the returns of inner and outer
  expect_registers(*m, 18, 1, 4);
  EXPECT_EQ(m->step().stop, session_stop::ENDED);
  EXPECT_EQ(m->executed(), 17);
  EXPECT_EQ(m->step().stop, session_stop::REFUSED);
  c.session_ended();
  EXPECT_EQ(c.ending(), run_ending::RAN);
  EXPECT_EQ(c.output(), run_in_memory(nested).out);
}

TEST(session, steps_over_a_call_as_one_step) {
  compilation c(nested);
  machine_session& m = *c.start_session();
  steps(m, 4);
  expect_registers(m, 17, 1, 4);
  const session_result over = m.step_over(1000);
  EXPECT_EQ(over.stop, session_stop::DONE);
  EXPECT_EQ(over.executed, 12);
  expect_registers(m, 18, 1, 4);
  EXPECT_EQ(m.stores(), 3);
  // Anything else than a CAL is one step.
  EXPECT_EQ(m.step_over(1000).stop, session_stop::ENDED);
}

TEST(session, step_over_stops_at_a_breakpoint_inside_the_call_and_at_its_limit) {
  compilation c(nested);
  machine_session& m = *c.start_session();
  steps(m, 4);
  ASSERT_TRUE(m.set_breakpoint(11, true));
  EXPECT_EQ(m.step_over(1000).stop, session_stop::BREAKPOINT);
  expect_registers(m, 11, 5, 9);
  ASSERT_TRUE(m.set_breakpoint(11, false));
  steps(m, 1);  // STO b; CAL inner is next
  const session_result limited = m.step_over(2);
  EXPECT_EQ(limited.stop, session_stop::DONE);
  EXPECT_EQ(limited.executed, 2);
  expect_registers(m, 4, 9, 11);  // inside inner, which is still running
}

TEST(session, runs_to_a_breakpoint_and_on) {
  compilation c(nested);
  machine_session& m = *c.start_session();
  EXPECT_FALSE(m.set_breakpoint(19, true));  // past the code
  EXPECT_FALSE(m.set_breakpoint(-1, true));
  ASSERT_TRUE(m.set_breakpoint(7, true));
  const session_result first = m.run(1000);
  EXPECT_EQ(first.stop, session_stop::BREAKPOINT);
  EXPECT_EQ(first.executed, 13);
  expect_registers(m, 7, 9, 12);
  // The breakpoint it starts on does not stop it again.
  const session_result rest = m.run(1000);
  EXPECT_EQ(rest.stop, session_stop::ENDED);
  EXPECT_EQ(rest.executed, 4);
  EXPECT_EQ(m.run(1000).stop, session_stop::REFUSED);
}

// A breakpoint on the INT that begins a procedure stops every call at it.
TEST(session, runs_to_a_breakpoint_on_a_procedures_first_instruction) {
  compilation c(nested);
  machine_session& m = *c.start_session();
  ASSERT_TRUE(m.set_breakpoint(9, true));
  ASSERT_TRUE(m.set_breakpoint(3, true));
  const session_result outer = m.run(1000);
  EXPECT_EQ(outer.stop, session_stop::BREAKPOINT);
  EXPECT_EQ(outer.executed, 5);
  expect_registers(m, 9, 5, 4);
  const session_result inner = m.run(1000);
  EXPECT_EQ(inner.stop, session_stop::BREAKPOINT);
  EXPECT_EQ(inner.executed, 4);
  expect_registers(m, 3, 9, 8);
  EXPECT_EQ(m.run(1000).stop, session_stop::ENDED);
}

TEST(session, runs_exactly_the_number_of_instructions_asked) {
  for (std::int64_t n = 0; n <= 17; ++n) {
    compilation stepped(nested);
    machine_session& by_steps = *stepped.start_session();
    for (std::int64_t i = 0; i < n; ++i) by_steps.step();
    compilation ran(nested);
    machine_session& by_run = *ran.start_session();
    const session_result r = by_run.run(n);
    EXPECT_EQ(r.executed, n);
    EXPECT_EQ(by_run.registers().program_address, by_steps.registers().program_address) << n;
    EXPECT_EQ(by_run.registers().stack_top, by_steps.registers().stack_top) << n;
    EXPECT_EQ(by_run.cells(), by_steps.cells()) << n;
    EXPECT_EQ(ran.output(), stepped.output()) << n;
  }
}

struct failure_case {
  const char* name;
  const char* source;
  machine_cause cause;
  std::int32_t code_index;
  std::int32_t index;
  std::int64_t construct_offset;  // where the failing instruction's construct begins
};
// Cases show their name, not their bytes, in the list of tests.
void PrintTo(const failure_case& c, std::ostream* os) {
  *os << c.name;
}

class session_failure : public ::testing::TestWithParam<failure_case> {};

TEST_P(session_failure, stops_with_its_cause_and_the_state_before_it) {
  const failure_case& f = GetParam();
  compilation c(f.source);
  ASSERT_NE(c.start_session(), nullptr);
  machine_session& m = *c.start_session();
  session_result r{};
  std::int64_t completed = 0;
  for (; completed < 10000 && (r = m.step()).stop == session_stop::DONE; ++completed) {
  }
  EXPECT_EQ(r.stop, session_stop::FAILED);
  // The failing instruction did not complete, stepped or run.
  EXPECT_EQ(r.executed, 0);
  EXPECT_EQ(m.executed(), completed);
  compilation ran(f.source);
  const session_result at_once = ran.start_session()->run(100000);
  EXPECT_EQ(at_once.stop, session_stop::FAILED);
  EXPECT_EQ(at_once.executed, completed);
  EXPECT_EQ(ran.start_session()->executed(), completed);
  EXPECT_EQ(m.state(), session_state::FAILED);
  EXPECT_EQ(m.failure().cause, f.cause);
  EXPECT_EQ(m.failure().code_index, f.code_index);
  EXPECT_EQ(m.failure().index, f.index);
  EXPECT_EQ(m.registers().program_address, f.code_index);
  ASSERT_NE(m.construct_at(f.code_index), nullptr);
  EXPECT_EQ(m.construct_at(f.code_index)->offset, f.construct_offset);
  EXPECT_EQ(m.construct_at(c.code_size()), nullptr);
  EXPECT_EQ(m.construct_at(-1), nullptr);
  EXPECT_EQ(m.step().stop, session_stop::REFUSED);
  c.session_ended();
  EXPECT_EQ(c.ending(), run_ending::RUNTIME_FAILURE);
  // The same ending, byte for byte, as the whole run, and the same cause.
  const memory_run whole = run_in_memory(f.source);
  EXPECT_EQ(c.output(), whole.out);
  EXPECT_EQ(whole.ending, run_ending::RUNTIME_FAILURE);
}

INSTANTIATE_TEST_SUITE_P(
    causes, session_failure,
    ::testing::Values(
        // 0 JMP, 1 INT 0 4, 2 LIT 1, 3 LIT 0, 4 OPR 0 5: the divisor is cell 6.
        failure_case{"division_by_zero", "var x; begin x := 1 / 0 end.",
                     machine_cause::DIVISION_BY_ZERO, 4, 5, 20},
        failure_case{"quotient_too_large",
                     "var x; begin x := -2048 * 2048 * 512; x := x / (0 - 1) end.",
                     machine_cause::DIVISION_OVERFLOW, 13, 5, 45},
        // Each call of p takes three cells; the 167th call has none left for its return address.
        // The failing CAL is the first "call p", inside p.
        failure_case{"endless_recursion", "procedure p; call p; call p.",
                     machine_cause::STACK_INDEX, 3, 501, 18}),
    [](const auto& info) { return std::string(info.param.name); });

// p calls itself until n is 0: step over the call made from inside p returns to the same
// activation of p, not to the deeper one that reaches the same instruction first.
const char* const recursive =
    "var n;\n"
    "procedure p;\n"
    "  begin if n > 0 then begin n := n - 1; call p end end;\n"
    "begin n := 3; call p end.";

TEST(session, step_over_a_recursive_call_ends_in_the_frame_it_was_made_from) {
  compilation c(recursive);
  ASSERT_TRUE(c.compiled());
  machine_session& m = *c.start_session();
  // The first call of p from inside p.
  const auto at_recursive_call = [&] {
    const machine_registers& r = m.registers();
    return r.base_address != 1 && c.code(r.program_address).operation == fct::CAL;
  };
  for (int i = 0; i < 1000 && !at_recursive_call(); ++i)
    ASSERT_EQ(m.step().stop, session_stop::DONE);
  ASSERT_TRUE(at_recursive_call());
  const machine_registers before = m.registers();
  const std::size_t depth = frames_of(m).size();

  // By single steps: the first time control is back after the call in this very frame.
  compilation stepped(recursive);
  machine_session& by_steps = *stepped.start_session();
  while (by_steps.executed() < m.executed()) by_steps.step();
  std::int64_t steps_over = 0;
  do {
    ASSERT_EQ(by_steps.step().stop, session_stop::DONE);
    ++steps_over;
  } while (by_steps.registers().program_address != before.program_address + 1 ||
           by_steps.registers().base_address != before.base_address);

  const session_result over = m.step_over(100000);
  EXPECT_EQ(over.stop, session_stop::DONE);
  EXPECT_EQ(over.executed, steps_over);
  expect_registers(m, before.program_address + 1, before.base_address, before.stack_top);
  EXPECT_EQ(frames_of(m).size(), depth);
}

TEST(session, at_a_failure_by_deep_recursion_every_frame_is_listed) {
  // Every frame takes seven cells: frames at 1, 8, ..., 498, whose links fill the stack's last
  // three cells and whose variables then do not fit.
  compilation c("var a, b, c, d; procedure p; var e, f, g, h; call p; call p.");
  machine_session& m = *c.start_session();
  ASSERT_EQ(m.run(100000).stop, session_stop::FAILED);
  ASSERT_EQ(m.registers().base_address, 498);
  const auto frames = frames_of(m);
  ASSERT_EQ(frames.size(), 72u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].base, 498 - 7 * static_cast<std::int32_t>(i)) << i;
    EXPECT_EQ(frames[i].block, i + 1 == frames.size() ? 0 : 5) << i;
  }
}

// Runs that stop at a breakpoint stop there wherever it is, inside a sequence of instructions the
// machine runs as one step too: at the first time single steps reach it.
TEST(session, a_breakpoint_on_any_instruction_stops_a_run_there) {
  const char* const source =
      "var x, y;\n"
      "begin x := 1; y := x + 2 * 3; while x < 5 do begin x := x + 1; y := y - x * 2 end;\n"
      "  if odd x then y := -y; x := (x + 1) / 2 end.";
  compilation probe(source);
  ASSERT_TRUE(probe.compiled());
  for (std::int32_t at = 0; at < probe.code_size(); ++at) {
    SCOPED_TRACE("breakpoint at " + std::to_string(at));
    compilation stepped(source);
    machine_session& by_steps = *stepped.start_session();
    session_result step{};
    std::int64_t reached = -1;
    while ((step = by_steps.step()).stop == session_stop::DONE) {
      if (by_steps.registers().program_address == at) {
        reached = by_steps.executed();
        break;
      }
    }
    compilation ran(source);
    machine_session& m = *ran.start_session();
    ASSERT_TRUE(m.set_breakpoint(at, true));
    const session_result r = m.run(100000);
    if (reached < 0) {
      EXPECT_EQ(r.stop, session_stop::ENDED);
    } else {
      EXPECT_EQ(r.stop, session_stop::BREAKPOINT);
      EXPECT_EQ(r.executed, reached);
      EXPECT_EQ(m.registers().program_address, at);
      EXPECT_EQ(m.cells(), by_steps.cells());
    }
  }
}

}  // namespace
}  // namespace pl0
