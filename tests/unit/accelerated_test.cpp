// Every instruction that the table of accelerated instructions does not name runs on the
// one-instruction machine on every tier: the faster tiers hand it over at its boundary each time
// it is reached, so that execute_one alone gives it its meaning. Counted through the machine's
// count of instructions it executed one at a time.
#include "machine/accelerated.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "driver/compilation.h"
#include "machine/native/native.h"
#include "machine/session.h"
#include "state_fixture.h"

namespace pl0::unit {
namespace {

struct tier_case {
  const char* name;
  machine_tier tier;
  bool fuse;
};

constexpr tier_case tiers[] = {
    {"machine code", machine_tier::NATIVE, true},
    {"fused loop", machine_tier::INTERPRETER, true},
    {"unfused loop", machine_tier::INTERPRETER, false},
};

struct run_result {
  std::string output;
  std::int64_t one_instruction_runs = 0;
  machine_failure failure{};
};

run_result run_on(const std::vector<instruction>& code, const tier_case& t) {
  state_fixture f;
  compiler_state& s = f.state();
  s.code_index = 0;
  for (const instruction& i : code) s.code_store.at(static_cast<std::size_t>(s.code_index++)) = i;
  s.tier = t.tier;
  s.fuse_sequences = t.fuse;
  interpret(s);
  return {f.output(), s.one_instruction_runs, s.failure};
}

// The session stepped to its end, and run to its end: the stepping machine's two ways.
run_result session_on(const std::vector<instruction>& code, bool stepped) {
  state_fixture f;
  compiler_state& s = f.state();
  s.code_index = 0;
  for (const instruction& i : code) s.code_store.at(static_cast<std::size_t>(s.code_index++)) = i;
  machine_session session(s);
  if (stepped) {
    while (session.step().stop == session_stop::DONE) {
    }
  } else {
    session.run(1000000);
  }
  return {f.output(), s.one_instruction_runs, session.failure()};
}

constexpr std::int32_t loop_count = 10;
// Every instruction the loop below executes: what a teaching build runs one at a time.
constexpr std::int64_t loop_instructions = 3 + 10 * loop_count + 5;

// counter := 10; while counter > 0 do counter := (counter - 1) with `extra` applied to the 1
// before the subtraction: each pass executes `extra` once.
std::vector<instruction> loop_with(instruction extra) {
  return {{fct::ING, 0, 5},  {fct::LIT, 0, loop_count},
          {fct::STO, 0, 4},  {fct::LOD, 0, 4},
          {fct::LIT, 0, 0},  {fct::OPR, 0, 12},
          {fct::JPC, 0, 13}, {fct::LOD, 0, 4},
          {fct::LIT, 0, 1},  extra,
          {fct::OPR, 0, 3},  {fct::STO, 0, 4},
          {fct::JMP, 0, 3},  {fct::OPR, 0, 0}};
}

std::string counted_down() {
  std::string out = "START PL/0\n";
  for (int v = loop_count; v >= 0; --v) {
    const std::string digits = std::to_string(v);
    out += std::string(11 - digits.size(), ' ') + digits + "\n";
  }
  return out + " END PL/0\n";
}

TEST(accelerated, every_sub_code_the_table_does_not_name_runs_on_execute_one_on_every_tier) {
  int unnamed = 0;
  for (std::int32_t code = -5; code <= 20; ++code) {
    // The sub-codes of the list have effects of their own (a teaching build names none of them).
    if (std::find(accelerated_opr_codes.begin(), accelerated_opr_codes.end(),
                  static_cast<opr>(code)) != accelerated_opr_codes.end()) {
      continue;
    }
    EXPECT_FALSE(accelerated(fct::OPR, code));
    ++unnamed;
    // Such a sub-code has no effect: the loop counts down as it would without it.
    const std::vector<instruction> program = loop_with({fct::OPR, 0, code});
    for (const tier_case& t : tiers) {
      const run_result r = run_on(program, t);
      EXPECT_EQ(r.output, counted_down()) << t.name << ", sub-code " << code;
      EXPECT_EQ(r.one_instruction_runs, teaching_build ? loop_instructions : loop_count)
          << t.name << ", sub-code " << code;
    }
    EXPECT_EQ(session_on(program, false).one_instruction_runs,
              teaching_build ? loop_instructions : loop_count)
        << code;
    EXPECT_EQ(session_on(program, true).output, counted_down()) << code;
  }
  // The compiler's own sub-codes are named; 7 and the rest are not.
  EXPECT_EQ(unnamed, 26 - static_cast<int>(accelerated_opr_codes.size()));
}

TEST(accelerated, a_named_instruction_runs_without_hand_over_outside_a_teaching_build) {
  // In place of the unnamed sub-code: an instruction that the table names and that does nothing.
  const std::vector<instruction> program = loop_with({fct::ING, 0, 0});
  for (const tier_case& t : tiers) {
    const run_result r = run_on(program, t);
    EXPECT_EQ(r.output, counted_down()) << t.name;
    EXPECT_EQ(r.one_instruction_runs, teaching_build ? loop_instructions : 0) << t.name;
  }
}

// Every operation and OPR sub-code the compiler emits, compiled from the source constructs that
// make them: losing one from the table changes no output, only the hand-overs counted here.
TEST(accelerated, every_instruction_the_compiler_emits_runs_without_hand_over) {
  compilation c(
      "var a, b; \n"
      "procedure p; a := -a; \n"
      "begin a := 7; b := 2; a := a + b * b - b / b; \n"
      "  if odd a then a := 1; if a = b then a := 2; if a # b then a := 3; \n"
      "  if a < b then a := 4; if a <= b then a := 5; if a > b then a := 6; \n"
      "  if a >= b then a := 7; while a < 10 do a := a + 1; call p \n"
      "end.");
  ASSERT_TRUE(c.compiled());
  ASSERT_EQ(c.error_count(), 0);
  std::vector<instruction> code;
  std::set<fct> operations;
  std::set<std::int32_t> opr_codes;
  for (std::int32_t i = 0; i < c.code_size(); ++i) {
    const instruction& made = c.code(i);
    code.push_back(made);
    operations.insert(made.operation);
    if (made.operation == fct::OPR) opr_codes.insert(made.argument);
    EXPECT_EQ(accelerated(made), !teaching_build)
        << "instruction " << i << ": " << static_cast<int>(made.operation) << " " << made.argument;
  }
  // The program makes every instruction the compiler has: all eight operations, and every OPR
  // sub-code but 7.
  EXPECT_EQ(operations.size(), static_cast<std::size_t>(fct_count));
  EXPECT_EQ(opr_codes, (std::set<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13}));
  const run_result plain = run_on(code, tiers[2]);
  EXPECT_EQ(plain.failure.cause, machine_cause::NONE);
  // 7 + 2 * 2 - 2 / 2 is 10; then #, > and >= hold, the loop counts to 10, and p negates it.
  EXPECT_EQ(plain.output,
            "START PL/0\n          7\n          2\n         10\n          3\n"
            "          6\n          7\n          8\n          9\n         10\n"
            "        -10\n END PL/0\n");
  for (const tier_case& t : tiers) {
    const run_result r = run_on(code, t);
    EXPECT_EQ(r.output, plain.output) << t.name;
    if (teaching_build) {
      EXPECT_GT(r.one_instruction_runs, 0) << t.name;
    } else {
      EXPECT_EQ(r.one_instruction_runs, 0) << t.name;
    }
  }
}

TEST(accelerated, an_operation_code_outside_the_machine_fails_on_execute_one_on_every_tier) {
  for (int operation = fct_count; operation < 256; operation += 31) {
    const std::vector<instruction> program = {{fct::ING, 0, 4},
                                              {fct::LIT, 0, 7},
                                              {fct::STO, 0, 3},
                                              {static_cast<fct>(operation), 0, 0},
                                              {fct::OPR, 0, 0}};
    const run_result stepped = session_on(program, true);
    EXPECT_EQ(stepped.failure.cause, machine_cause::BAD_OPERATION);
    EXPECT_EQ(stepped.failure.code_index, 3);
    for (const tier_case& t : tiers) {
      const run_result r = run_on(program, t);
      EXPECT_EQ(r.output, stepped.output) << t.name << ", operation " << operation;
      EXPECT_EQ(r.failure.cause, machine_cause::BAD_OPERATION) << t.name;
      EXPECT_EQ(r.failure.code_index, 3) << t.name;
      EXPECT_EQ(r.one_instruction_runs, teaching_build ? 4 : 1) << t.name;
    }
  }
}

}  // namespace
}  // namespace pl0::unit
