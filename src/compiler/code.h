// The instruction format of the stack machine, the code store and its emission.
#pragma once

#include <array>
#include <cstdint>

#include "lexer/source_reader.h"
#include "lexer/symbols.h"

namespace pl0 {

struct compiler_state;
class output_sink;

enum class fct : std::uint8_t { LIT, OPR, LOD, STO, CAL, ING, JMP, JPC };
constexpr int fct_count = 8;

struct instruction {
  fct operation;
  std::int32_t level_difference;
  std::int32_t argument;
};

constexpr std::int32_t code_max = 200;

// What an OPR instruction does, chosen by its argument. The relations follow the machine's own
// order, not the symbols'; 7 does nothing.
enum class opr : std::int32_t {
  RET,  // 0
  NEG,  // 1
  ADD,  // 2
  SUB,  // 3
  MUL,  // 4
  DIV,  // 5
  ODD,  // 6
  NOP,  // 7
  EQL,  // 8
  NEQ,  // 9
  LSS,  // 10
  GEQ,  // 11
  GTR,  // 12
  LEQ,  // 13
};
constexpr int opr_count = 14;

// The argument of an OPR instruction that does `code`.
constexpr std::int32_t argument_of(opr code) {
  return static_cast<std::int32_t>(code);
}

// How each sub-code uses the stack, for the tiers and the faces that show the machine: `pops`
// cells are taken from the top and `pushes` put back (RET instead drops the whole frame);
// a relation leaves 1 for true and 0 for false.
struct opr_mode {
  std::int8_t pops;
  std::int8_t pushes;
  bool relation;
};

struct opr_entry {
  const char* name;     // a short word a face shows, e.g. "add"
  const char* meaning;  // one line of what it does
  opr_mode mode;
};

constexpr std::array<opr_entry, opr_count> opr_table = {{
    {"ret", "return from the procedure: drop its frame, resume the caller", {0, 0, false}},
    {"neg", "negate the top", {1, 1, false}},
    {"add", "add the top to the cell below it", {2, 1, false}},
    {"sub", "subtract the top from the cell below it", {2, 1, false}},
    {"mul", "multiply the cell below the top by the top", {2, 1, false}},
    {"div", "divide the cell below the top by the top, truncating", {2, 1, false}},
    {"odd", "1 if the top is odd, else 0", {1, 1, false}},
    {"nop", "nothing", {0, 0, false}},
    {"eql", "1 if the two top cells are equal, else 0", {2, 1, true}},
    {"neq", "1 if the two top cells differ, else 0", {2, 1, true}},
    {"lss", "1 if the cell below the top is less than the top, else 0", {2, 1, true}},
    {"geq", "1 if the cell below the top is at least the top, else 0", {2, 1, true}},
    {"gtr", "1 if the cell below the top is greater than the top, else 0", {2, 1, true}},
    {"leq", "1 if the cell below the top is at most the top, else 0", {2, 1, true}},
}};

constexpr const opr_entry& entry_of(opr code) {
  return opr_table[static_cast<std::size_t>(code)];
}
// The entry of an OPR argument, or nullptr for an argument that names no sub-code.
constexpr const opr_entry* opr_entry_of(std::int32_t argument) {
  return argument >= 0 && argument < opr_count ? &opr_table[static_cast<std::size_t>(argument)]
                                               : nullptr;
}

// The sub-codes that match `wanted`, one bit each, so that a test of an argument is one shift.
template <typename Predicate>
constexpr std::uint32_t opr_codes_where(Predicate wanted) {
  std::uint32_t codes = 0;
  for (std::size_t i = 0; i < opr_table.size(); ++i) {
    if (wanted(opr_table[i].mode)) codes |= std::uint32_t{1} << i;
  }
  return codes;
}
inline constexpr std::uint32_t binary_opr_codes =
    opr_codes_where([](const opr_mode& m) { return m.pops == 2; });
inline constexpr std::uint32_t relation_opr_codes =
    opr_codes_where([](const opr_mode& m) { return m.relation; });
static_assert(opr_count <= 32, "the sub-code sets above hold 32");

constexpr bool in_opr_codes(std::uint32_t codes, std::int32_t argument) {
  return static_cast<std::uint32_t>(argument) < static_cast<std::uint32_t>(opr_count) &&
         ((codes >> argument) & 1u) != 0;
}
// The sub-codes that combine the two top cells into one, and among them the relations.
constexpr bool is_binary_code(std::int32_t argument) {
  return in_opr_codes(binary_opr_codes, argument);
}
constexpr bool is_relation_code(std::int32_t argument) {
  return in_opr_codes(relation_opr_codes, argument);
}

// The relational symbols and the sub-codes they compile to.
struct relation_code_entry {
  symbol relation;
  opr code;
};
inline constexpr std::array<relation_code_entry, 6> relation_codes = {{
    {symbol::EQL, opr::EQL},
    {symbol::NEQ, opr::NEQ},
    {symbol::LSS, opr::LSS},
    {symbol::LEQ, opr::LEQ},
    {symbol::GTR, opr::GTR},
    {symbol::GEQ, opr::GEQ},
}};

// The entry of relational symbol `sym`, or nullptr for any other symbol.
constexpr const relation_code_entry* relation_entry(symbol sym) {
  for (const relation_code_entry& entry : relation_codes) {
    if (entry.relation == sym) return &entry;
  }
  return nullptr;
}

// Printed names, five characters each; ING prints as "INT" and JPC as "JMC".
constexpr std::array<std::array<char, 5>, fct_count> mnemonic_table = {{
    {'L', 'I', 'T', ' ', ' '},
    {'O', 'P', 'R', ' ', ' '},
    {'L', 'O', 'D', ' ', ' '},
    {'S', 'T', 'O', ' ', ' '},
    {'C', 'A', 'L', ' ', ' '},
    {'I', 'N', 'T', ' ', ' '},
    {'J', 'M', 'P', ' ', ' '},
    {'J', 'M', 'C', ' ', ' '},
}};

// Appends one instruction made by the construct at `construct` (see code_constructs); raises
// EXIT_1 when the store already holds code_max + 1 of them.
template <bool listened = false>
void gen(compiler_state& s, fct operation, std::int32_t level_difference, std::int32_t argument,
         const source_span& construct);

// Makes the jump (JMP, JPC) at index `jump` lead to where the code now stands: the instruction
// generated next. A jump forward is generated with argument 0 and filled in so, once its target
// is known.
template <bool listened>
void fix_jump_here(compiler_state& s, std::int32_t jump);

// Records that the instruction generated last names table entry `entry`.
void note_entry(compiler_state& s, std::int32_t entry);

// Writes instruction i of the store as a listing line without its line end: the index
// right-aligned in `index_width`, the printed name, the level difference in 3 and the argument
// in 5 characters, one blank between them.
void write_instruction(compiler_state& s, output_sink& to, std::int32_t i, int index_width);

// Prints the instructions from block_code_start to code_index - 1 on standard output.
void listcode(compiler_state& s);

}  // namespace pl0
