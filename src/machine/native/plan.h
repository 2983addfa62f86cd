// What the translator makes of the code store before it emits anything: where straight-line
// blocks begin, which instructions run as one group, how far the stack top has moved from the
// block's start at every instruction, and which cells the rest of a block touches, so that one
// test at a block's head covers every stack access in it, and those of the block a jump at its end
// goes to.
#pragma once

#include <array>
#include <cstdint>

#include "compiler/code.h"
#include "machine/fast_loop.h"

namespace pl0::native {

enum class group_kind : std::uint8_t {
  UNHANDLED,  // always runs on the one-instruction machine
  LIT,
  LOD,
  STO,
  RET,
  NEG,
  ODD,
  BINARY,
  LIT_BINARY,  // LIT, then a two-operand OPR
  LOD_BINARY,  // a local LOD, then a two-operand OPR
  RELATION_JPC,
  LIT_RELATION_JPC,
  LOD_RELATION_JPC,
  CAL,
  ING,
  JMP,
  JPC,
};

// Stack cells relative to the stack top at the block's start; empty when low > high.
struct cell_range {
  std::int32_t low = 1;
  std::int32_t high = 0;
  bool empty() const { return low > high; }
  void add(std::int32_t cell) {
    if (empty()) {
      low = high = cell;
      return;
    }
    if (cell < low) low = cell;
    if (cell > high) high = cell;
  }
  void add(const cell_range& other) {
    if (other.empty()) return;
    add(other.low);
    add(other.high);
  }
};

struct planned_instruction {
  bool block_start = false;
  // A block start reached only by falling through from the block before, whose head then
  // tests this block's cells too; an entry from outside makes the tests itself.
  bool tested_before = false;
  bool group_start = false;
  group_kind kind = group_kind::UNHANDLED;  // of the group that starts here
  std::int32_t length = 1;                  // instructions in that group
  std::int32_t level = 0;
  std::int32_t argument = 0;  // of the group's first instruction
  opr code = opr::RET;        // the OPR sub-code a group applies
  std::int32_t target = 0;    // where a group ending in a jump goes
  std::int32_t delta = 0;     // stack top minus the stack top at the block's start
  // What the instructions from here to the end of the block access, with the tests moved into
  // the block from the blocks after it and from the block a jump at its end goes to.
  cell_range cells;
  // The cells of `cells` that are read or written, without the stack tops of later blocks that
  // are tested against wrap-around.
  cell_range touched;
  // The largest offset from base_address read or written: of a local LOD or STO, or 0 for the
  // static link that an outer access or a call follows; -1 for none.
  std::int32_t highest_local = -1;
  // The largest offset of a local variable that a local LOD or STO (or a group beginning with one)
  // reads or writes, with the tests moved in; -1 for none.
  std::int32_t local_highest = -1;
  // The same for this block's own instructions alone, and whether tests of later blocks were
  // moved in: when such a test fails and the block's own passes, the block runs all the same
  // and the blocks after it make their own tests.
  cell_range own_cells;
  std::int32_t own_highest_local = -1;
  bool extended = false;
  // How many frames out the block keeps in registers (0 for none), tested once at its head: the
  // frames it reaches, when nothing in it can write a static link one of them was read from. Per
  // level, the block's largest offset into that frame (0 when it only passes through it or takes
  // it as a call's static link), and the stack cells of the whole block relative to its start.
  std::int32_t frame_levels = 0;
  std::array<std::int32_t, 4> outer_highest{};
  cell_range block_cells;
};

// The code is translated up to `length` (the instructions compiled); past it, and at it when
// the code runs off its end, everything hands over.
struct plan {
  std::int32_t length = 0;
  std::array<planned_instruction, code_max + 2> at;
  // Instructions that hand over whatever they are (the stores a listener watches).
  code_marks handed_over;
};

// The largest level difference and variable offset the translated code handles itself.
constexpr std::int32_t deepest_level = 3;
constexpr std::int32_t largest_offset = 500;

// Plans store[0, length), length 1 to code_max + 1; the instructions marked in `handed_over`
// (none when it is null) are left to the one-instruction machine.
void make_plan(const std::array<instruction, code_max + 1>& store, std::int32_t length, plan& p,
               const code_marks* handed_over = nullptr);

// Whether a group of this kind ends in a jump to its target (taken or not).
bool ends_in_jump(group_kind kind);
// Whether a group of this kind can go on with the next instruction.
bool falls_through(group_kind kind);
// Groups that end in a jump or reserve a frame: they set the stack top register themselves, and
// the block after them starts at a stack top known from this block's start.
bool known_fall_through(group_kind kind);

}  // namespace pl0::native
