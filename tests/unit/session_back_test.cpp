// Going back in the stepping session: every runnable golden case is driven forwards (single
// steps, steps over calls, runs to breakpoints, up to its end or failure) and then back to its
// start, and every state met going back must equal the state the forward run had there; the
// mirrors of step over and of a store; the bound of the history.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/compilation.h"
#include "support/program_run.h"

namespace pl0 {
namespace {

namespace fs = std::filesystem;

struct snapshot {
  session_state state = session_state::READY;
  machine_registers registers;
  std::array<std::int32_t, stack_size + 1> cells{};
  std::int64_t executed = 0;
  std::int64_t stores = 0;
  std::int64_t printed = 0;
  std::int64_t output_bytes = 0;
  std::vector<store_event> trace;  // every line kept
};

snapshot take(const machine_session& m) {
  snapshot s;
  s.state = m.state();
  s.registers = m.registers();
  s.cells = m.cells();
  s.executed = m.executed();
  s.stores = m.stores();
  s.printed = m.printed();
  s.output_bytes = m.output_bytes();
  for (std::size_t i = 0; i < m.stores_kept(); ++i) s.trace.push_back(m.store(i));
  return s;
}

// Empty when equal, else what differs.
std::string differences(const snapshot& want, const snapshot& got) {
  std::string d;
  const auto check = [&](bool same, const char* what) {
    if (!same) d += std::string(" ") + what;
  };
  check(want.state == got.state, "state");
  check(want.registers.program_address == got.registers.program_address, "P");
  check(want.registers.base_address == got.registers.base_address, "B");
  check(want.registers.stack_top == got.registers.stack_top, "T");
  check(want.cells == got.cells, "cells");
  check(want.executed == got.executed, "executed");
  check(want.stores == got.stores, "stores");
  check(want.printed == got.printed, "printed");
  check(want.output_bytes == got.output_bytes, "output length");
  check(want.trace.size() == got.trace.size() &&
            std::equal(want.trace.begin(), want.trace.end(), got.trace.begin(),
                       [](const store_event& a, const store_event& b) {
                         return a.code_index == b.code_index && a.cell == b.cell &&
                                a.value == b.value;
                       }),
        "trace");
  return d;
}

std::vector<std::string> runnable_cases() {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(GOLDEN_DIR)) {
    const fs::path source = item.path() / "ZDROJ.PL0";
    if (!fs::exists(source)) continue;
    compilation c(testing::read_file(source));
    if (c.start_session() != nullptr) names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The state after `n` instructions, from a session that keeps no history (so runs on the
// whole-run loop).
snapshot reference(const std::string& source, std::int64_t n) {
  compilation c(source);
  c.start_session();  // writes what a session writes first; the one below starts the machine anew
  machine_session m(c.state(), 0);
  m.run(n);
  return take(m);
}

class back_golden : public ::testing::TestWithParam<std::string> {};

// Forwards through a mix of single steps, steps over calls and runs to a breakpoint that moves
// through the code (runs keep no record as they go: going back makes it), within a budget of
// instructions, to the end or a failure; then back one instruction at a time to the start. The
// states going back are compared with those of a run by single steps and with every stop's.
TEST_P(back_golden, going_back_meets_every_state_of_the_forward_run) {
  const std::string source = testing::read_file(fs::path(GOLDEN_DIR) / GetParam() / "ZDROJ.PL0");
  constexpr std::int64_t single_steps = 3000;
  constexpr std::int64_t budget = 60000;
  std::map<std::int64_t, snapshot> seen;
  {
    compilation stepped(source);
    machine_session& by_steps = *stepped.start_session();
    const std::int64_t start_bytes = static_cast<std::int64_t>(stepped.output().size());
    seen[0] = take(by_steps);
    for (std::int64_t i = 0; i < single_steps && by_steps.state() == session_state::READY; ++i) {
      by_steps.step();
      const snapshot s = take(by_steps);
      if (s.state != session_state::FAILED) seen[s.executed] = s;
      // The length the session accounts for is the length of what the machine printed.
      if (by_steps.state() == session_state::READY) {
        ASSERT_EQ(start_bytes + by_steps.output_bytes(),
                  static_cast<std::int64_t>(stepped.output().size()));
      }
    }
  }
  compilation c(source);
  machine_session& m = *c.start_session();
  std::int32_t mark = 0;
  for (int op = 0; m.state() == session_state::READY && m.executed() < budget; ++op) {
    const std::int32_t at = m.registers().program_address;
    if (op % 3 == 0) {
      m.step();
    } else if (c.code(at).operation == fct::CAL) {
      m.step_over(budget);
    } else {
      m.set_breakpoint(mark, true);
      m.run(budget - m.executed());
      m.set_breakpoint(mark, false);
      mark = (mark + 7) % c.code_size();
    }
    if (m.state() != session_state::FAILED) seen[m.executed()] = take(m);
  }
  const snapshot last = take(m);
  ASSERT_GE(m.history(), m.executed()) << "the whole run is kept";
  if (last.state == session_state::FAILED) {
    // Back from the failure: the state before the failing instruction, which fails again.
    ASSERT_EQ(m.back().stop, session_stop::DONE);
    EXPECT_EQ(differences(reference(source, last.executed), take(m)), "")
        << "back from the failure";
    EXPECT_EQ(m.step().stop, session_stop::FAILED);
    EXPECT_EQ(differences(last, take(m)), "") << "the same failure again";
    ASSERT_EQ(m.back().stop, session_stop::DONE);
  }
  const std::size_t printed = c.output().size();
  std::int64_t compared = 0;
  while (m.executed() > 0) {
    const std::int64_t was = m.executed();
    const session_result r = m.back();
    ASSERT_EQ(r.stop, session_stop::DONE) << "at " << was;
    ASSERT_EQ(m.executed(), was - 1);
    const auto it = seen.find(m.executed());
    if (it == seen.end()) continue;
    snapshot want = it->second;
    want.state = session_state::READY;  // an end or failure is left behind going back
    const std::string d = differences(want, take(m));
    ASSERT_EQ(d, "") << "going back to " << m.executed() << " instructions executed";
    ++compared;
  }
  EXPECT_EQ(m.back().stop, session_stop::REFUSED) << "nothing is left to undo at the start";
  EXPECT_EQ(c.output().size(), printed) << "going back printed nothing";
  EXPECT_EQ(differences(seen[0], take(m)), "");
  EXPECT_GE(compared, std::min<std::int64_t>(single_steps, last.executed));
  // Forwards again from the start: the same run.
  while (m.state() == session_state::READY &&
         (m.executed() < last.executed || last.state != session_state::READY)) {
    m.step();
  }
  EXPECT_EQ(differences(last, take(m)), "") << "the run made again";
}

INSTANTIATE_TEST_SUITE_P(cases, back_golden, ::testing::ValuesIn(runnable_cases()),
                         [](const auto& info) { return info.param; });

// p calls q, which stores into y; the main program stores into x (cell 4) and y (cell 5).
const char* const calls =
    "var x, y;\n"
    "procedure p;\n"
    "  procedure q;\n"
    "    begin y := 7 end;\n"
    "  begin call q; x := x + 1 end;\n"
    "begin x := 1; call p; call p; y := x end.";

std::int32_t first_of(compilation& c, fct op, std::int32_t from = 0) {
  for (std::int32_t i = from; i < c.code_size(); ++i) {
    if (c.code(i).operation == op) return i;
  }
  return -1;
}

TEST(session_back, back_over_mirrors_step_over) {
  compilation c(calls);
  machine_session& m = *c.start_session();
  // To the main program's first "call p".
  while (!(m.registers().base_address == 1 &&
           c.code(m.registers().program_address).operation == fct::CAL)) {
    ASSERT_EQ(m.step().stop, session_stop::DONE);
  }
  const snapshot at_call = take(m);
  const session_result over = m.step_over(1000);
  ASSERT_EQ(over.stop, session_stop::DONE);
  const snapshot after = take(m);
  const session_result back = m.back_over();
  EXPECT_EQ(back.stop, session_stop::DONE);
  EXPECT_EQ(back.executed, over.executed);
  EXPECT_EQ(differences(at_call, take(m)), "");
  // Anything but the instruction after a returned call: one step back.
  m.step_over(1000);
  ASSERT_EQ(differences(after, take(m)), "");
  m.step();  // into the second call of p: the last instruction is no return
  const std::int64_t n = m.executed();
  EXPECT_EQ(m.back_over().executed, 1);
  EXPECT_EQ(m.executed(), n - 1);

  // A breakpoint inside the call stops it, as it stops step over.
  const std::int32_t sto_y = first_of(c, fct::STO);
  ASSERT_TRUE(m.set_breakpoint(sto_y, true));
  const session_result stopped = m.back_over();
  EXPECT_EQ(stopped.stop, session_stop::BREAKPOINT);
  EXPECT_EQ(m.registers().program_address, sto_y);
  ASSERT_TRUE(m.set_breakpoint(sto_y, false));
  EXPECT_EQ(m.back().stop, session_stop::DONE);
}

TEST(session_back, back_to_the_last_store_into_a_cell) {
  compilation c(calls);
  machine_session& m = *c.start_session();
  std::vector<snapshot> states{take(m)};
  for (session_stop stop = session_stop::DONE; stop == session_stop::DONE;) {
    stop = m.step().stop;
    states.push_back(take(m));
  }
  ASSERT_EQ(m.state(), session_state::ENDED);
  // states[k]: after k instructions.
  const auto last_store_into = [&](std::int32_t cell, std::int64_t before) {
    for (std::int64_t k = before - 1; k >= 0; --k) {
      const snapshot& s = states[static_cast<std::size_t>(k)];
      const instruction& code = c.code(s.registers.program_address);
      if (code.operation == fct::STO &&
          states[static_cast<std::size_t>(k + 1)].trace.back().cell == cell) {
        return k;
      }
    }
    return std::int64_t{-1};
  };
  for (const std::int32_t cell : {5, 4, 4, 5}) {
    const std::int64_t k = last_store_into(cell, m.executed());
    ASSERT_GE(k, 0);
    const session_result r = m.back_to_store(cell);
    EXPECT_EQ(r.stop, session_stop::DONE);
    EXPECT_EQ(differences(states[static_cast<std::size_t>(k)], take(m)), "") << "cell " << cell;
    EXPECT_EQ(c.code(m.registers().program_address).operation, fct::STO);
  }
  // No store into cell 3 (a link), nor into y before its first: nothing changes.
  const snapshot here = take(m);
  EXPECT_EQ(m.back_to_store(3).stop, session_stop::REFUSED);
  EXPECT_EQ(m.back_to_store(5).stop, session_stop::REFUSED);
  EXPECT_EQ(differences(here, take(m)), "");
}

TEST(session_back, the_history_keeps_the_last_instructions_only) {
  const char* const loop = "var i; begin i := 0; while i < 100 do i := i + 1 end.";
  compilation stepped(loop);
  machine_session& by_steps = *stepped.start_session();
  std::vector<snapshot> states{take(by_steps)};
  for (int i = 0; i < 40; ++i) {
    by_steps.step();
    states.push_back(take(by_steps));
  }
  compilation limited(loop);
  compiler_state& s = limited.state();
  ASSERT_NE(limited.start_session(), nullptr);
  // A session of its own that keeps 10 instructions, on the same compiled code.
  machine_session m(s, 10);
  EXPECT_EQ(m.history_capacity(), 10u);
  for (int i = 0; i < 25; ++i) m.step();
  EXPECT_EQ(m.history(), 10);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(m.back().stop, session_stop::DONE);
  EXPECT_EQ(m.history(), 0);
  EXPECT_EQ(differences(states[15], take(m)), "");
  EXPECT_EQ(m.back().stop, session_stop::REFUSED);
  EXPECT_EQ(differences(states[15], take(m)), "") << "nothing changed at the oldest state kept";
  // Forwards again fills the history anew; a run fills it too.
  for (int i = 0; i < 3; ++i) m.step();
  EXPECT_EQ(m.history(), 3);
  m.run(20);
  EXPECT_EQ(m.history(), 10);
  EXPECT_EQ(differences(states[38], take(m)), "");
  // The run kept no record as it went: going back makes it, for its last 10 instructions.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(m.back().stop, session_stop::DONE);
  EXPECT_EQ(differences(states[28], take(m)), "");
  EXPECT_EQ(m.back().stop, session_stop::REFUSED);
}

// Past the trace lines kept, a store pushes the oldest out; going back puts it back, after steps
// and after a run.
TEST(session_back, going_back_puts_back_the_trace_lines_pushed_out) {
  const char* const loop =
      "var i, j; begin i := 0; while i < 2000 do begin i := i + 1; j := i; j := j; j := j; j := j; "
      "j := j end end.";
  compilation c(loop);
  ASSERT_NE(c.start_session(), nullptr);
  machine_session& m = *c.start_session();
  std::vector<snapshot> states;
  while (m.stores() < static_cast<std::int64_t>(machine_session::trace_capacity) + 40) {
    m.step();
    if (m.stores() >= static_cast<std::int64_t>(machine_session::trace_capacity))
      states.push_back(take(m));
  }
  ASSERT_EQ(m.stores_kept(), machine_session::trace_capacity);
  // The same instructions, the last of them as one run, whose record going back makes (its
  // stores push out lines kept from before it).
  compilation ran(loop);
  machine_session& r = *ran.start_session();
  while (r.executed() < states.front().executed) r.step();
  r.run(m.executed() - r.executed());
  for (std::size_t k = states.size() - 1; k > 0; --k) {
    ASSERT_EQ(m.back().stop, session_stop::DONE);
    ASSERT_EQ(differences(states[k - 1], take(m)), "") << k;
    ASSERT_EQ(r.back().stop, session_stop::DONE);
    ASSERT_EQ(differences(states[k - 1], take(r)), "") << k << " after the run";
  }
}

TEST(session_back, back_over_stops_at_the_oldest_state_kept) {
  compilation c(calls);
  ASSERT_NE(c.start_session(), nullptr);
  machine_session m(c.state(), 4);
  while (!(m.registers().base_address == 1 &&
           c.code(m.registers().program_address).operation == fct::CAL)) {
    m.step();
  }
  ASSERT_GT(m.step_over(1000).executed, 4);
  const session_result r = m.back_over();
  EXPECT_EQ(r.stop, session_stop::OLDEST);
  EXPECT_EQ(r.executed, 4);
  EXPECT_EQ(m.history(), 0);
}

// A run with a history is made of stretches of the history's length; a breakpoint that one of
// them ends on still stops the run.
TEST(session_back, a_run_stops_at_every_pass_over_a_breakpoint_whatever_the_history_kept) {
  const char* const loop = "var i; begin i := 0; while i < 30 do i := i + 1 end.";
  for (std::size_t kept = 1; kept <= 12; ++kept) {
    compilation c(loop);
    ASSERT_NE(c.start_session(), nullptr);
    machine_session m(c.state(), kept);
    ASSERT_TRUE(m.set_breakpoint(first_of(c, fct::STO, first_of(c, fct::JPC)), true));
    int passes = 0;
    session_result r{};
    while ((r = m.run(100000)).stop == session_stop::BREAKPOINT) ++passes;
    EXPECT_EQ(r.stop, session_stop::ENDED) << kept;
    EXPECT_EQ(passes, 30) << "history of " << kept;
  }
}

TEST(session_back, going_back_from_the_end_and_a_failure_resumes_the_run) {
  compilation ended(calls);
  machine_session& m = *ended.start_session();
  ASSERT_EQ(m.run(1000).stop, session_stop::ENDED);
  ended.session_ended();
  ASSERT_EQ(ended.ending(), run_ending::RAN);
  const std::string whole = ended.output();
  ASSERT_EQ(m.back().stop, session_stop::DONE);
  EXPECT_EQ(m.state(), session_state::READY);
  ended.session_ended();
  EXPECT_EQ(ended.ending(), run_ending::NOT_ENDED);
  EXPECT_EQ(m.step().stop, session_stop::ENDED);
  // The output goes on where the state says it is: the end's words again after the lines.
  EXPECT_TRUE(ended.output().ends_with(" END PL/0\n END PL/0\n"));

  // The failing CAL wrote two of its links before the third fell outside the stack.
  compilation failed("procedure p; call p; call p.");
  machine_session& f = *failed.start_session();
  ASSERT_EQ(f.run(100000).stop, session_stop::FAILED);
  const machine_registers at = f.registers();
  ASSERT_EQ(at.stack_top, 498);
  const std::array<std::int32_t, stack_size + 1> cells_before = [&] {
    compilation again("procedure p; call p; call p.");
    machine_session& g = *again.start_session();
    g.run(f.executed());
    return g.cells();
  }();
  EXPECT_NE(f.cells(), cells_before);
  ASSERT_EQ(f.back().stop, session_stop::DONE);
  EXPECT_EQ(f.state(), session_state::READY);
  EXPECT_EQ(f.cells(), cells_before);
  EXPECT_EQ(f.failure().cause, machine_cause{});
}

}  // namespace
}  // namespace pl0
