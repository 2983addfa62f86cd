// interpret: frames with static and dynamic links, every operation and OPR sub-code, the trace of
// stores, and the "c_e na konci interpret" ending of a failed division or an overflowing stack.
#include "machine/machine.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "state_fixture.h"

namespace pl0::unit {
namespace {

constexpr std::int32_t most_negative = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t most_positive = std::numeric_limits<std::int32_t>::max();

instruction lit(std::int32_t a) {
  return {fct::LIT, 0, a};
}
instruction opr(std::int32_t a) {
  return {fct::OPR, 0, a};
}
instruction lod(std::int32_t l, std::int32_t a) {
  return {fct::LOD, l, a};
}
instruction sto(std::int32_t l, std::int32_t a) {
  return {fct::STO, l, a};
}
instruction cal(std::int32_t l, std::int32_t a) {
  return {fct::CAL, l, a};
}
instruction ing(std::int32_t a) {
  return {fct::ING, 0, a};
}
instruction jmp(std::int32_t a) {
  return {fct::JMP, 0, a};
}
instruction jpc(std::int32_t a) {
  return {fct::JPC, 0, a};
}

// One trace line: the value right-aligned in 11 characters.
std::string line(std::int32_t value) {
  const std::string digits = std::to_string(value);
  return std::string(digits.size() < 11 ? 11 - digits.size() : 0, ' ') + digits + "\n";
}

// The output of a run that stores `values` in this order and ends normally.
std::string trace(const std::vector<std::int32_t>& values) {
  std::string text = "START PL/0\n";
  for (std::int32_t v : values) text += line(v);
  return text + " END PL/0\n";
}

const std::string failed = "c_e na konci interpret";

TEST(interpret, the_example_program) {
  state_fixture f;
  EXPECT_EQ(f.run({jmp(1), ing(4), lit(5), sto(0, 3), opr(0)}),
            "START PL/0\n"
            "          5\n"
            " END PL/0\n");
  EXPECT_EQ(f.state().run_stack[4], 5);
}

TEST(interpret, a_main_block_without_stores) {
  state_fixture f;
  EXPECT_EQ(f.run({ing(3), opr(0)}), "START PL/0\n END PL/0\n");
}

TEST(interpret, trace_lines_fill_eleven_characters) {
  state_fixture f;
  EXPECT_EQ(f.run({ing(4), lit(-7), sto(0, 3), lit(most_negative), sto(0, 3), opr(0)}),
            "START PL/0\n"
            "         -7\n"
            "-2147483648\n"
            " END PL/0\n");
}

struct opr_case {
  const char* name;
  std::vector<std::int32_t> pushed;
  std::int32_t sub_code;
  std::vector<std::int32_t> stored;  // what the stores after the operation print, top first
};
// Cases show their name, not their bytes, in the list of tests.
void PrintTo(const opr_case& c, std::ostream* os) {
  *os << c.name;
}

class opr_cases : public ::testing::TestWithParam<opr_case> {};

TEST_P(opr_cases, result_on_top) {
  const opr_case& c = GetParam();
  state_fixture f;
  compiler_state& s = f.state();
  s.code_index = 0;
  gen<false>(s, fct::ING, 0, 4, {});
  for (std::int32_t v : c.pushed) gen<false>(s, fct::LIT, 0, v, {});
  gen<false>(s, fct::OPR, 0, c.sub_code, {});
  for (std::size_t i = 0; i < c.stored.size(); ++i) gen<false>(s, fct::STO, 0, 3, {});
  gen<false>(s, fct::OPR, 0, 0, {});
  interpret(s);
  EXPECT_EQ(f.output(), trace(c.stored));
}

INSTANTIATE_TEST_SUITE_P(
    sub_codes, opr_cases,
    ::testing::Values(
        opr_case{"negate", {5}, 1, {-5}}, opr_case{"negate_negative", {-9}, 1, {9}},
        opr_case{"negate_most_negative", {most_negative}, 1, {most_negative}},
        opr_case{"add", {2, 3}, 2, {5}},
        opr_case{"add_wraps", {most_positive, 1}, 2, {most_negative}},
        opr_case{"subtract_left_minus_right", {3, 10}, 3, {-7}},
        opr_case{"subtract_wraps", {most_negative, 1}, 3, {most_positive}},
        opr_case{"multiply", {6, -7}, 4, {-42}},
        opr_case{"multiply_keeps_low_bits", {65536, 65537}, 4, {65536}},
        opr_case{"multiply_to_most_negative", {2048 * 2048, 512}, 4, {most_negative}},
        opr_case{"divide", {7, 2}, 5, {3}}, opr_case{"divide_negative_left", {-7, 2}, 5, {-3}},
        opr_case{"divide_negative_right", {7, -2}, 5, {-3}},
        opr_case{"divide_both_negative", {-7, -2}, 5, {3}},
        opr_case{"divide_smaller_left", {1, 2}, 5, {0}},
        opr_case{"divide_most_negative_by_1", {most_negative, 1}, 5, {most_negative}},
        opr_case{"odd_negative", {-3}, 6, {1}}, opr_case{"odd_zero", {0}, 6, {0}},
        opr_case{"odd_even", {4}, 6, {0}}, opr_case{"odd_positive", {7}, 6, {1}},
        opr_case{"odd_most_negative", {most_negative}, 6, {0}},
        opr_case{"seven_does_nothing", {1, 2}, 7, {2, 1}}, opr_case{"equal", {3, 3}, 8, {1}},
        opr_case{"equal_differs", {3, 4}, 8, {0}}, opr_case{"not_equal", {3, 4}, 9, {1}},
        opr_case{"not_equal_same", {3, 3}, 9, {0}}, opr_case{"less", {-1, 0}, 10, {1}},
        opr_case{"less_reversed", {0, -1}, 10, {0}}, opr_case{"less_same", {2, 2}, 10, {0}},
        opr_case{"less_extremes", {most_negative, most_positive}, 10, {1}},
        opr_case{"greater_or_equal_same", {2, 2}, 11, {1}},
        opr_case{"greater_or_equal_less", {1, 2}, 11, {0}},
        opr_case{"greater_or_equal_extremes", {most_negative, most_positive}, 11, {0}},
        opr_case{"greater", {3, 2}, 12, {1}}, opr_case{"greater_same", {2, 2}, 12, {0}},
        opr_case{"greater_extremes", {most_positive, most_negative}, 12, {1}},
        opr_case{"less_or_equal_same", {2, 2}, 13, {1}},
        opr_case{"less_or_equal_greater", {3, 2}, 13, {0}},
        opr_case{"less_or_equal_extremes", {most_positive, most_negative}, 13, {0}},
        opr_case{"fourteen_does_nothing", {1, 2}, 14, {2, 1}},
        opr_case{"minus_one_does_nothing", {1, 2}, -1, {2, 1}},
        opr_case{"most_negative_does_nothing", {1, 2}, most_negative, {2, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a listener hears of one instruction.
struct heard_lines final : store_listener {
  std::vector<std::pair<bool, std::int32_t>> lines;  // stored (true) or printed, and the value
  void stored(std::int32_t, std::int32_t, std::int32_t value) override {
    lines.emplace_back(true, value);
  }
  void printed(std::int32_t code_index, std::int32_t value) override {
    EXPECT_EQ(code_index, 0);
    lines.emplace_back(false, value);
  }
};

// prints_value names exactly the instructions that print a line, and the listener hears of
// every such line as a store (STO) or as a printed value (any other): --json relies on both to
// record every line of the program's output.
TEST(execute_one, prints_a_line_for_exactly_the_instructions_prints_value_names) {
  std::vector<instruction> every;
  for (int f = 0; f < fct_count; ++f) every.push_back({static_cast<fct>(f), 0, 3});
  for (std::int32_t code = 1; code < 26; ++code) every.push_back(opr(code));
  for (const instruction& code : every) {
    state_fixture f;
    compiler_state& s = f.state();
    s.code_store[0] = code;
    s.code_index = 1;
    for (std::int32_t i = 1; i <= 6; ++i) s.run_stack[static_cast<std::size_t>(i)] = 40 + i;
    machine_registers r{0, 1, 6};
    heard_lines heard;
    f.take_output();
    EXPECT_NE(execute_one(s, r, &heard), step_outcome::FAILED);
    const std::string printed = f.take_output();
    SCOPED_TRACE(::testing::Message() << static_cast<int>(code.operation) << " " << code.argument);
    if (!prints_value(code)) {
      EXPECT_EQ(printed, "");
      EXPECT_TRUE(heard.lines.empty());
      continue;
    }
    ASSERT_EQ(heard.lines.size(), 1u);
    EXPECT_EQ(heard.lines[0].first, code.operation == fct::STO);
    EXPECT_EQ(printed, line(heard.lines[0].second));
  }
}

TEST(interpret, products_wrap_around) {
  state_fixture f;
  EXPECT_EQ(f.run({ing(4), lit(2048), lit(2048), opr(4), lit(512), opr(4), sto(0, 3), lod(0, 3),
                   opr(1), sto(0, 3), opr(0)}),
            trace({most_negative, most_negative}));
}

TEST(interpret, division_by_zero_ends_the_run_after_the_stores_before_it) {
  state_fixture f;
  EXPECT_EQ(f.run({ing(4), lit(1), sto(0, 3), lit(2), sto(0, 3), lit(5), lit(0), opr(5), sto(0, 3),
                   opr(0)}),
            "START PL/0\n"
            "          1\n"
            "          2\n" +
                failed);
}

TEST(interpret, most_negative_divided_by_minus_one_ends_the_run) {
  state_fixture f;
  EXPECT_EQ(f.run({ing(4), lit(2048), lit(2048), opr(4), lit(512), opr(4), sto(0, 3), lod(0, 3),
                   lit(-1), opr(5), sto(0, 3), opr(0)}),
            "START PL/0\n-2147483648\n" + failed);
}

// The programs below are laid out one statement to a line, each block's entry index noted.
// clang-format off

// main (x at 3) declares p (y at 3), p declares q; q reaches y one level out and x two levels
// out, then p and main go on with what q stored.
TEST(interpret, nested_procedures_reach_outer_variables_by_static_links) {
  state_fixture f;
  EXPECT_EQ(f.run({
                jmp(18),
                ing(3),                                 // 1, q:
                lod(2, 3), lit(10), opr(2), sto(1, 3),  //   y := x + 10
                lod(1, 3), lit(1), opr(2), sto(2, 3),   //   x := y + 1
                opr(0),
                ing(4),                                 // 11, p:
                lit(100), sto(0, 3),                    //   y := 100
                cal(0, 1),                              //   call q
                lod(0, 3), sto(1, 3),                   //   x := y
                opr(0),
                ing(4),                                 // 18, main:
                lit(7), sto(0, 3),                      //   x := 7
                cal(0, 11),                             //   call p
                lod(0, 3), lit(1000), opr(2), sto(0, 3),  // x := x + 1000
                opr(0),
            }),
            trace({7, 100, 17, 18, 17, 1017}));
}

// main (x at 3) declares p and r; r (z at 3) calls p. p's static link is main's frame, its
// dynamic link r's frame; p prints its three link cells and then x through the static link.
TEST(interpret, a_call_records_static_link_dynamic_link_and_return_address) {
  state_fixture f;
  EXPECT_EQ(f.run({
                jmp(16),
                ing(4),                // 1, p:
                lod(0, 0), sto(0, 3),  //   static link
                lod(0, 1), sto(0, 3),  //   dynamic link
                lod(0, 2), sto(0, 3),  //   return address
                lod(1, 3), sto(0, 3),  //   x
                opr(0),
                ing(4),                // 11, r:
                lit(55), sto(0, 3),    //   z := 55
                cal(1, 1),             //   call p
                opr(0),
                ing(4),                // 16, main:
                lit(7), sto(0, 3),     //   x := 7
                cal(0, 11),            //   call r
                opr(0),
            }),
            // main's frame is at cell 1, r's at 5; p returns to index 15
            trace({7, 55, 1, 5, 15, 7}));
}

TEST(interpret, call_leaves_the_top_of_the_stack_unchanged) {
  state_fixture f;
  // The callee has no ING: its store takes the value the caller left on top, not a link cell.
  EXPECT_EQ(f.run({
                ing(4), lit(7), cal(0, 4), opr(0),
                sto(0, 3), opr(0),  // 4
            }),
            trace({7}));
}

TEST(interpret, jpc_removes_the_tested_value_whether_it_jumps_or_not) {
  state_fixture f;
  EXPECT_EQ(f.run({
                ing(4),
                lit(42), lit(0), jpc(5), lit(99),  // jumps over the 99
                sto(0, 3),                         // 5: stores 42
                lit(43), lit(1), jpc(10),          // does not jump
                sto(0, 3),                         // stores 43
                lit(44), lit(-1), jpc(14),         // 10: does not jump either
                sto(0, 3),                         // stores 44
                opr(0),                            // 14
            }),
            trace({42, 43, 44}));
}

TEST(interpret, a_jump_to_index_0_ends_the_run) {
  state_fixture f;
  EXPECT_EQ(f.run({ing(4), lit(9), sto(0, 3), jmp(0), lit(1), sto(0, 3), opr(0)}), trace({9}));
  EXPECT_EQ(f.run({ing(4), lit(0), jpc(0), lit(1), sto(0, 3), opr(0)}), trace({}));
}

// The stack is cleared when the run starts, so nothing of an earlier run shows through.
TEST(interpret, a_variable_read_before_any_store_is_0) {
  state_fixture f;
  f.state().run_stack.fill(777);
  EXPECT_EQ(f.run({ing(6), lod(0, 4), sto(0, 3), lod(0, 5), sto(0, 3), opr(0)}), trace({0, 0}));
}

TEST(interpret, a_frame_finds_what_an_earlier_frame_left_in_its_cells) {
  state_fixture f;
  EXPECT_EQ(f.run({
                ing(3), cal(0, 4), cal(0, 8), opr(0),
                ing(4), lit(42), sto(0, 3), opr(0),    // 4, p: stores 42 into its variable
                ing(4), lod(0, 3), sto(0, 3), opr(0),  // 8, q: reads the same cell
            }),
            trace({42, 42}));
}

// main holds cells 1 to 6; the k-th frame of p starts at cell 4k + 3. Frame 123 still pushes
// into cell 500 and prints, and its call then needs cell 501.
TEST(interpret, runaway_recursion_ends_once_frames_pass_cell_500) {
  state_fixture f;
  const std::string out = f.run({
      ing(6), cal(0, 3), opr(0),
      ing(4),                                 // 3, p:
      lod(1, 3), lit(1), opr(2), sto(1, 3),   //   x := x + 1
      cal(1, 3),                              //   call p
      opr(0),
  });
  std::string expected = "START PL/0\n";
  for (int k = 1; k <= 123; ++k) expected += line(k);
  EXPECT_EQ(out, expected + failed);
}

TEST(interpret, temporaries_may_use_cell_500_but_not_501) {
  state_fixture f;
  EXPECT_EQ(f.run({
                ing(497),
                lit(1), lit(2), lit(3), sto(0, 3),  // cells 498 to 500
                lit(4), lit(5), sto(0, 3),          // the 5 needs cell 501
                opr(0),
            }),
            "START PL/0\n" + line(3) + failed);
}

// clang-format on

// A static link that leads outside the stack: base reports its own failure and hands back the
// index it could not follow, and the instruction goes on with it.
TEST(interpret, base_reports_a_broken_static_link_and_the_instruction_goes_on) {
  state_fixture f;
  EXPECT_EQ(f.run({ing(4), lit(600), sto(0, 0), lod(2, -590), sto(0, 3), opr(0)}),
            "START PL/0\n" + line(600) + "c_e na konci base" + line(0) + " END PL/0\n");
}

}  // namespace
}  // namespace pl0::unit
