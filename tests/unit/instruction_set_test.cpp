// The table of OPR sub-codes in compiler/code.h is what the faces show and what the tiers read
// the stack use from: every sub-code the compiler emits has an entry, each entry's pops and
// pushes are what the machine does, and the relations compile from exactly the six relational
// symbols.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "compiler/code.h"
#include "driver/compilation.h"
#include "state_fixture.h"

namespace pl0::unit {
namespace {

TEST(instruction_set, every_sub_code_the_compiler_emits_has_a_name_and_a_mode) {
  compilation c(
      "var a, b; \n"
      "procedure p; a := -a; \n"
      "begin a := a + b * b - b / b; \n"
      "  if odd a then a := 1; if a = b then a := 2; if a # b then a := 3; \n"
      "  if a < b then a := 4; if a <= b then a := 5; if a > b then a := 6; \n"
      "  if a >= b then a := 7; call p \n"
      "end.");
  ASSERT_TRUE(c.compiled());
  ASSERT_EQ(c.error_count(), 0);
  std::set<std::int32_t> emitted;
  for (std::int32_t i = 0; i < c.code_size(); ++i) {
    if (c.code(i).operation == fct::OPR) emitted.insert(c.code(i).argument);
  }
  // The program makes every sub-code of the table but NOP, which the compiler never makes: a
  // sub-code added to the table needs its construct in the program above.
  for (std::int32_t code = 0; code < opr_count; ++code) {
    if (code == argument_of(opr::NOP)) continue;
    EXPECT_EQ(emitted.count(code), 1u) << "not made: " << opr_table[code].name;
  }
  // Each has an entry; every entry has a name of its own and a meaning.
  for (const std::int32_t code : emitted) EXPECT_NE(opr_entry_of(code), nullptr) << code;
  std::set<std::string> names;
  for (const opr_entry& entry : opr_table) {
    EXPECT_FALSE(std::string(entry.name).empty());
    EXPECT_FALSE(std::string(entry.meaning).empty()) << entry.name;
    names.insert(entry.name);
  }
  EXPECT_EQ(names.size(), opr_table.size()) << "two sub-codes share a name";
  EXPECT_EQ(emitted.count(argument_of(opr::NOP)), 0u);
  EXPECT_EQ(opr_entry_of(-1), nullptr);
  EXPECT_EQ(opr_entry_of(opr_count), nullptr);
}

// The sub-code run once on the one-instruction machine, with cells 4 and 5 on the stack (7 and 3,
// so that no division fails): the top moves by pushes - pops.
TEST(instruction_set, each_mode_is_what_the_machine_does_to_the_stack) {
  for (std::int32_t code = 0; code < opr_count; ++code) {
    if (code == argument_of(opr::RET)) continue;  // it drops the whole frame instead
    state_fixture f;
    compiler_state& s = f.state();
    s.code_store[1] = {fct::OPR, 0, code};
    s.run_stack[4] = 7;
    s.run_stack[5] = 3;
    machine_registers r{1, 1, 5};
    ASSERT_EQ(execute_one(s, r, nullptr), step_outcome::NEXT) << opr_table[code].name;
    const opr_mode mode = opr_table[static_cast<std::size_t>(code)].mode;
    EXPECT_EQ(r.stack_top, 5 - mode.pops + mode.pushes) << opr_table[code].name;
    if (mode.relation) {
      EXPECT_TRUE(s.run_stack[4] == 0 || s.run_stack[4] == 1) << opr_table[code].name;
    }
    EXPECT_EQ(is_binary_code(code), mode.pops == 2) << opr_table[code].name;
    EXPECT_EQ(is_relation_code(code), mode.relation) << opr_table[code].name;
  }
  EXPECT_FALSE(is_binary_code(-6));
  EXPECT_FALSE(is_binary_code(opr_count + 2));
}

TEST(instruction_set, the_relations_compile_from_exactly_the_six_relational_symbols) {
  const std::set<symbol> relational = {symbol::EQL, symbol::NEQ, symbol::LSS,
                                       symbol::LEQ, symbol::GTR, symbol::GEQ};
  std::set<opr> codes;
  for (int i = 0; i < symbol_count; ++i) {
    const symbol sym = static_cast<symbol>(i);
    const relation_code_entry* const entry = relation_entry(sym);
    ASSERT_EQ(entry != nullptr, relational.count(sym) == 1) << i;
    if (entry != nullptr) {
      EXPECT_TRUE(entry_of(entry->code).mode.relation) << i;
      codes.insert(entry->code);
    }
  }
  EXPECT_EQ(codes.size(), relational.size()) << "two symbols compile to one sub-code";
  // Each symbol's own meaning, as the machine has it for 2 (symbol) 3 and 3 (symbol) 3.
  const auto holds = [](symbol sym, std::int32_t left, std::int32_t right) {
    state_fixture f;
    compiler_state& s = f.state();
    s.code_store[1] = {fct::OPR, 0, argument_of(relation_entry(sym)->code)};
    s.run_stack[4] = left;
    s.run_stack[5] = right;
    machine_registers r{1, 1, 5};
    execute_one(s, r, nullptr);
    return s.run_stack[4] == 1;
  };
  EXPECT_TRUE(holds(symbol::EQL, 3, 3) && !holds(symbol::EQL, 2, 3));
  EXPECT_TRUE(!holds(symbol::NEQ, 3, 3) && holds(symbol::NEQ, 2, 3));
  EXPECT_TRUE(!holds(symbol::LSS, 3, 3) && holds(symbol::LSS, 2, 3));
  EXPECT_TRUE(holds(symbol::LEQ, 3, 3) && holds(symbol::LEQ, 2, 3) && !holds(symbol::LEQ, 3, 2));
  EXPECT_TRUE(!holds(symbol::GTR, 3, 3) && !holds(symbol::GTR, 2, 3) && holds(symbol::GTR, 3, 2));
  EXPECT_TRUE(holds(symbol::GEQ, 3, 3) && !holds(symbol::GEQ, 2, 3));
}

}  // namespace
}  // namespace pl0::unit
