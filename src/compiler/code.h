// The instruction format of the stack machine, the code store and its emission.
#pragma once

#include <array>
#include <cstdint>

#include "lexer/source_reader.h"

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
template <bool listened>
void gen(compiler_state& s, fct operation, std::int32_t level_difference, std::int32_t argument,
         const source_span& construct);

// Records that the instruction generated last names table entry `entry`.
void note_entry(compiler_state& s, std::int32_t entry);

// Writes instruction i of the store as a listing line without its line end: the index
// right-aligned in `index_width`, the printed name, the level difference in 3 and the argument
// in 5 characters, one blank between them.
void write_instruction(compiler_state& s, output_sink& to, std::int32_t i, int index_width);

// Prints the instructions from block_code_start to code_index - 1 on standard output.
void listcode(compiler_state& s);

}  // namespace pl0
