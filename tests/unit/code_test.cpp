// gen fills the 201-slot code store and stops the compilation when it is full; listcode prints a
// block's instructions as fixed-width lines.
#include "compiler/code.h"

#include <gtest/gtest.h>

#include <string>

#include "state_fixture.h"
#include "support/program_run.h"

namespace pl0::unit {
namespace {

// gen stores its operands unchecked: a negative level difference and the largest 32-bit argument
// come back as given. Each call writes at code_index and moves it on by one, so the second call
// leaves slot 0 as it was.
TEST(gen, appends_the_instruction_as_given) {
  state_fixture f;
  compiler_state& s = f.state();
  gen<false>(s, fct::JMP, 0, 0, {});
  gen<false>(s, fct::LOD, -3, 2147483647, {});
  EXPECT_EQ(s.code_index, 2);
  EXPECT_EQ(s.code_store[1].operation, fct::LOD);
  EXPECT_EQ(s.code_store[1].level_difference, -3);
  EXPECT_EQ(s.code_store[1].argument, 2147483647);
  EXPECT_EQ(s.code_store[0].operation, fct::JMP);
  EXPECT_EQ(f.output(), "");
}

TEST(gen, the_store_holds_201_instructions_and_the_202nd_ends_the_compilation) {
  state_fixture f;
  compiler_state& s = f.state();
  // The loop runs code_max + 1 times, for i from 0 to 200. Passing i as the argument lets a slot
  // be told by its content: slot 200 must hold 200.
  for (std::int32_t i = 0; i <= code_max; ++i) {
    ASSERT_EQ(exit_of([&] { gen<false>(s, fct::LIT, 0, i, {}); }), std::nullopt)
        << "instruction " << i;
  }
  EXPECT_EQ(s.code_index, 201);
  EXPECT_EQ(s.code_store[200].argument, 200);
  // A full store is noticed before anything is written, so code_index stays at 201 and slot 200
  // keeps its LIT 200.
  EXPECT_EQ(exit_of([&] { gen<false>(s, fct::OPR, 0, 0, {}); }), exit_kind::EXIT_1);
  EXPECT_EQ(s.code_index, 201);
  EXPECT_EQ(s.code_store[200].operation, fct::LIT);
  EXPECT_EQ(s.code_store[200].argument, 200);
  EXPECT_EQ(f.output(), "");
}

// "var x; begin x := 1; ... end." with n assignments compiles to 3 + 2n instructions.
std::string assignments(int n) {
  // Line ends do not separate symbols: every symbol is followed by a blank.
  std::string source = "var x; begin ";
  // The last assignment takes no semicolon before "end". Each assignment gives a LIT and a STO;
  // the other three instructions are the opening JMP, the INT and the closing OPR.
  for (int i = 0; i < n; ++i) source += i + 1 < n ? "x := 1; " : "x := 1 ";
  return source + "end.";
}

TEST(gen, a_whole_program_of_201_instructions_runs) {
  const auto result = pl0::testing::run_source(assignments(99));
  // 3 + 2 * 99 = 201, so the closing OPR lands in slot 200, the last one.
  EXPECT_NE(result.out.find("        200 OPR     0     0\nCompiled\n"), std::string::npos);
  std::string trace = "START PL/0\n";
  for (int i = 0; i < 99; ++i) trace += "          1\n";
  trace += " END PL/0\n";
  // If the output were shorter than the trace, the unsigned subtraction below would wrap round and
  // substr would throw.
  ASSERT_GE(result.out.size(), trace.size());
  EXPECT_EQ(result.out.substr(result.out.size() - trace.size()), trace);
}

TEST(gen, a_whole_program_of_202_instructions_is_too_long) {
  // 3 + 2 * 100 = 203 instructions are wanted. The LIT of the last assignment takes slot 200, and
  // its STO, the 202nd instruction, ends the compile.
  const auto result = pl0::testing::run_source(assignments(100));
  const std::string ending = "end.\nprogram too long";
  ASSERT_GE(result.out.size(), ending.size());
  EXPECT_EQ(result.out.substr(result.out.size() - ending.size()), ending);
  EXPECT_EQ(result.out.find(" INT "), std::string::npos);  // the block is never listed
  EXPECT_EQ(result.out.find("Compiled"), std::string::npos);
  EXPECT_EQ(result.out.find("START PL/0"), std::string::npos);
  EXPECT_EQ(result.listing, "\n");
  EXPECT_EQ(result.status, 0);
}

TEST(listcode, the_main_block_of_the_example) {
  state_fixture f;
  compiler_state& s = f.state();
  gen<false>(s, fct::JMP, 0, 1, {});
  // Taken after the JMP, so the start is 1 and slot 0 stays out of the listing.
  s.block_code_start = s.code_index;
  gen<false>(s, fct::ING, 0, 4, {});
  gen<false>(s, fct::LIT, 0, 5, {});
  gen<false>(s, fct::STO, 0, 3, {});
  gen<false>(s, fct::OPR, 0, 0, {});
  listcode(s);
  EXPECT_EQ(f.output(),
            "          1 INT     0     4\n"
            "          2 LIT     0     5\n"
            "          3 STO     0     3\n"
            "          4 OPR     0     0\n");
}

// Two enumerators print under another name: ING as INT and JPC as JMC.
TEST(listcode, every_operation_prints_its_mnemonic) {
  state_fixture f;
  compiler_state& s = f.state();
  for (const fct op :
       {fct::LIT, fct::OPR, fct::LOD, fct::STO, fct::CAL, fct::ING, fct::JMP, fct::JPC}) {
    gen<false>(s, op, 1, 12, {});
  }
  s.block_code_start = 0;
  listcode(s);
  EXPECT_EQ(f.output(),
            "          0 LIT     1    12\n"
            "          1 OPR     1    12\n"
            "          2 LOD     1    12\n"
            "          3 STO     1    12\n"
            "          4 CAL     1    12\n"
            "          5 INT     1    12\n"
            "          6 JMP     1    12\n"
            "          7 JMC     1    12\n");
}

TEST(listcode, an_empty_range_prints_nothing) {
  state_fixture f;
  compiler_state& s = f.state();
  gen<false>(s, fct::JMP, 0, 0, {});
  gen<false>(s, fct::ING, 0, 3, {});
  // The start equals code_index, and listing stops before code_index, so no slot is left to print.
  s.block_code_start = 2;
  listcode(s);
  EXPECT_EQ(f.output(), "");
}

TEST(listcode, numbers_wider_than_their_fields_push_the_line_right) {
  state_fixture f;
  compiler_state& s = f.state();
  // The level has 3 columns after three blanks, the argument 5 columns after one. -100 and 123456
  // are each one column too wide and are printed whole, while 99999 just fits.
  gen<false>(s, fct::LOD, -1, -5, {});
  gen<false>(s, fct::STO, -100, 123456, {});
  gen<false>(s, fct::LIT, 0, -2147483648, {});
  gen<false>(s, fct::CAL, 2147483647, 99999, {});
  s.block_code_start = 0;
  listcode(s);
  EXPECT_EQ(f.output(),
            "          0 LOD    -1    -5\n"
            "          1 STO   -100 123456\n"
            "          2 LIT     0 -2147483648\n"
            "          3 CAL   2147483647 99999\n");
}

TEST(listcode, the_last_slot_of_the_store) {
  state_fixture f;
  compiler_state& s = f.state();
  // The remainder tells neighbouring slots apart: 199 % 14 is 3 and 200 % 14 is 4.
  for (std::int32_t i = 0; i <= code_max; ++i) gen<false>(s, fct::OPR, 0, i % 14, {});
  s.block_code_start = 199;
  listcode(s);
  EXPECT_EQ(f.output(),
            "        199 OPR     0     3\n"
            "        200 OPR     0     4\n");
}

}  // namespace
}  // namespace pl0::unit
