#include "machine/native/plan.h"

#include "machine/accelerated.h"
#include "machine/arithmetic.h"

namespace pl0::native {
namespace {

constexpr std::int32_t store_size = code_max + 1;

// A jump the translated code makes itself: not to 0 (which ends the run) and not past the code.
constexpr bool valid_target(std::int32_t target, std::int32_t length) {
  return target >= 1 && target < length;
}

// Whether the translated code does this instruction itself: only what accelerated.h names, and
// of that only what stays inside the limits of the code made for it.
constexpr bool handled(const instruction& code, std::int32_t length) {
  if (!accelerated(code)) return false;
  switch (code.operation) {
    case fct::LIT:
    case fct::OPR:
    case fct::ING:
      return true;
    case fct::LOD:
    case fct::STO:
      return code.level_difference <= deepest_level && code.argument >= 0 &&
             code.argument <= largest_offset;
    case fct::CAL:
      return code.level_difference <= deepest_level && valid_target(code.argument, length);
    case fct::JMP:
    case fct::JPC:
      return valid_target(code.argument, length);
  }
  return false;
}

bool ends_block(const instruction& code, std::int32_t length) {
  switch (code.operation) {
    case fct::CAL:
    case fct::ING:
    case fct::JMP:
    case fct::JPC:
      return true;
    case fct::OPR:
      return code.argument == argument_of(opr::RET);
    default:
      return !handled(code, length);
  }
}

void mark_blocks(const std::array<instruction, store_size>& store, plan& p,
                 std::array<bool, store_size + 1>& targeted) {
  p.at[0].block_start = true;
  p.at[static_cast<std::size_t>(p.length)].block_start = true;
  for (std::int32_t i = 0; i < p.length; ++i) {
    const instruction& code = store[static_cast<std::size_t>(i)];
    const bool jumps =
        code.operation == fct::JMP || code.operation == fct::JPC || code.operation == fct::CAL;
    if (jumps && valid_target(code.argument, p.length)) {
      p.at[static_cast<std::size_t>(code.argument)].block_start = true;
      targeted[static_cast<std::size_t>(code.argument)] = true;
    }
    const bool handed = p.handed_over[static_cast<std::size_t>(i)];
    if (handed || !handled(code, p.length)) p.at[static_cast<std::size_t>(i)].block_start = true;
    if (handed || ends_block(code, p.length)) {
      p.at[static_cast<std::size_t>(i) + 1].block_start = true;
    }
  }
}

constexpr group_kind single_kind(const instruction& code, std::int32_t length) {
  if (!handled(code, length)) return group_kind::UNHANDLED;
  switch (code.operation) {
    case fct::LIT:
      return group_kind::LIT;
    case fct::LOD:
      return group_kind::LOD;
    case fct::STO:
      return group_kind::STO;
    case fct::CAL:
      return group_kind::CAL;
    case fct::ING:
      return group_kind::ING;
    case fct::JMP:
      return group_kind::JMP;
    case fct::JPC:
      return group_kind::JPC;
    case fct::OPR:
      break;
  }
  switch (static_cast<opr>(code.argument)) {
    case opr::RET:
      return group_kind::RET;
    case opr::NEG:
      return group_kind::NEG;
    case opr::ODD:
      return group_kind::ODD;
    default:
      return is_binary_code(code.argument) ? group_kind::BINARY : group_kind::UNHANDLED;
  }
}

// Every instruction that accelerated.h does not name hands over.
static_assert([] {
  for (std::int32_t operation = 0; operation < 256; ++operation) {
    for (std::int32_t argument = -5; argument <= 20; ++argument) {
      const instruction code{static_cast<fct>(operation), 0, argument};
      if (!accelerated(code) && single_kind(code, store_size) != group_kind::UNHANDLED) {
        return false;
      }
    }
  }
  return true;
}());

// The group that starts at i: the instruction alone, or the sequence the code uses most, when
// no later instruction of it is the start of a block.
planned_instruction group_at(const std::array<instruction, store_size>& store, const plan& p,
                             std::int32_t i) {
  const instruction& first = store[static_cast<std::size_t>(i)];
  planned_instruction g;
  g.kind = p.handed_over[static_cast<std::size_t>(i)] ? group_kind::UNHANDLED
                                                      : single_kind(first, p.length);
  g.level = first.level_difference;
  g.argument = first.argument;
  g.code = first.operation == fct::OPR ? static_cast<opr>(first.argument) : opr::RET;
  g.target = first.argument;
  const auto inside = [&](std::int32_t k) {
    return i + k < p.length && !p.at[static_cast<std::size_t>(i + k)].block_start;
  };
  const auto at = [&](std::int32_t k) -> const instruction& {
    return store[static_cast<std::size_t>(i + k)];
  };
  const auto binary = [&](std::int32_t k) {
    return inside(k) && at(k).operation == fct::OPR && accelerated(at(k)) &&
           is_binary_code(at(k).argument);
  };
  const auto relation_jump = [&](std::int32_t k) {
    return binary(k) && is_relation_code(at(k).argument) && inside(k + 1) &&
           at(k + 1).operation == fct::JPC && handled(at(k + 1), p.length);
  };
  const bool operand = g.kind == group_kind::LIT || g.kind == group_kind::LOD;
  if (operand && relation_jump(1)) {
    g.kind =
        g.kind == group_kind::LIT ? group_kind::LIT_RELATION_JPC : group_kind::LOD_RELATION_JPC;
    g.code = static_cast<opr>(at(1).argument);
    g.target = at(2).argument;
    g.length = 3;
  } else if (operand && binary(1)) {
    g.kind = g.kind == group_kind::LIT ? group_kind::LIT_BINARY : group_kind::LOD_BINARY;
    g.code = static_cast<opr>(at(1).argument);
    g.length = 2;
  } else if (g.kind == group_kind::BINARY && relation_jump(0)) {
    g.kind = group_kind::RELATION_JPC;
    g.target = at(1).argument;
    g.length = 2;
  }
  return g;
}

// The stack cells a group touches, relative to the stack top before it, and how it moves the top.
struct group_effect {
  cell_range cells;
  std::int32_t move = 0;
};

group_effect effect_of(const planned_instruction& g) {
  group_effect e;
  switch (g.kind) {
    case group_kind::LIT:
    case group_kind::LOD:
      e.cells.add(1);
      e.move = 1;
      break;
    case group_kind::STO:
    case group_kind::JPC:
      e.cells.add(0);
      e.move = -1;
      break;
    case group_kind::NEG:
    case group_kind::ODD:
      e.cells.add(0);
      break;
    case group_kind::BINARY:
      e.cells.add(-1);
      e.cells.add(0);
      e.move = -1;
      break;
    case group_kind::LIT_BINARY:
    case group_kind::LOD_BINARY:
      e.cells.add(0);
      e.cells.add(1);
      break;
    case group_kind::RELATION_JPC:
      e.cells.add(-1);
      e.cells.add(0);
      e.move = -2;
      break;
    case group_kind::LIT_RELATION_JPC:
    case group_kind::LOD_RELATION_JPC:
      e.cells.add(0);
      e.cells.add(1);
      e.move = -1;
      break;
    case group_kind::CAL:
      e.cells.add(1);
      e.cells.add(3);
      break;
    default:
      break;
  }
  return e;
}

// The largest offset from base_address a group reads or writes: a local variable's, or 0 for
// the static link an outer access or a call follows first, 2 for the links a return reads;
// -1 for none.
std::int32_t offset_used(const planned_instruction& g) {
  switch (g.kind) {
    case group_kind::LOD:
    case group_kind::STO:
      return g.level <= 0 ? g.argument : 0;
    case group_kind::CAL:
      return g.level <= 0 ? -1 : 0;
    case group_kind::RET:
      return 2;  // the links it reads
    case group_kind::LOD_BINARY:
    case group_kind::LOD_RELATION_JPC:
      return g.level <= 0 ? g.argument : 0;
    default:
      return -1;
  }
}

// The offset of the local variable a group reads or writes; -1 for none.
std::int32_t local_offset_used(const planned_instruction& g) {
  switch (g.kind) {
    case group_kind::LOD:
    case group_kind::STO:
    case group_kind::LOD_BINARY:
    case group_kind::LOD_RELATION_JPC:
      return g.level <= 0 ? g.argument : -1;
    default:
      return -1;
  }
}

// Walks one block from `start`: groups and the stack top's movement forward, then what the rest
// of the block accesses backward. Returns the start of the next block.
std::int32_t plan_block(const std::array<instruction, store_size>& store, plan& p,
                        std::int32_t start) {
  std::int32_t i = start;
  std::int32_t delta = 0;
  std::array<std::int32_t, store_size> groups{};
  std::int32_t count = 0;
  do {
    planned_instruction g = group_at(store, p, i);
    g.block_start = p.at[static_cast<std::size_t>(i)].block_start;
    g.group_start = true;
    g.delta = delta;
    delta += effect_of(g).move;
    p.at[static_cast<std::size_t>(i)] = g;
    for (std::int32_t k = 1; k < g.length; ++k) {
      p.at[static_cast<std::size_t>(i + k)].delta = delta;
    }
    groups[static_cast<std::size_t>(count++)] = i;
    i += g.length;
  } while (i < p.length && !p.at[static_cast<std::size_t>(i)].block_start);
  // The registers' tests cost about what one walk of one link does, so the frames are kept when
  // the walks they save are more than the links the head reads. A write to a static link that a
  // kept frame was read from (a local store at offset 0, a store at offset 0 of a frame that is not
  // the outermost kept) keeps the frames out of the registers; the head's tests make every other
  // store land between the frame it goes to and the next one in.
  std::array<std::int32_t, 4> outer_highest{};
  std::int32_t levels = 0;
  std::int32_t walks = 0;
  for (std::int32_t k = 0; k < count; ++k) {
    const planned_instruction& g =
        p.at[static_cast<std::size_t>(groups[static_cast<std::size_t>(k)])];
    const bool access = g.kind == group_kind::LOD || g.kind == group_kind::STO ||
                        g.kind == group_kind::LOD_BINARY || g.kind == group_kind::LOD_RELATION_JPC;
    if ((!access && g.kind != group_kind::CAL) || g.level <= 0) continue;
    const auto level = static_cast<std::size_t>(g.level);
    if (access && g.argument > outer_highest[level]) outer_highest[level] = g.argument;
    if (g.level > levels) levels = g.level;
    walks += g.level;
  }
  bool writes_link = false;
  for (std::int32_t k = 0; k < count; ++k) {
    const planned_instruction& g =
        p.at[static_cast<std::size_t>(groups[static_cast<std::size_t>(k)])];
    if (g.kind == group_kind::STO && g.argument == 0 && g.level < levels) writes_link = true;
  }
  if (walks <= levels || writes_link) levels = 0;
  cell_range cells;
  std::int32_t highest = -1;
  std::int32_t local = -1;
  for (std::int32_t k = count - 1; k >= 0; --k) {
    planned_instruction& g = p.at[static_cast<std::size_t>(groups[static_cast<std::size_t>(k)])];
    group_effect e = effect_of(g);
    if (!e.cells.empty()) {
      e.cells.low += g.delta;
      e.cells.high += g.delta;
      cells.add(e.cells);
    }
    if (offset_used(g) > highest) highest = offset_used(g);
    if (local_offset_used(g) > local) local = local_offset_used(g);
    g.cells = g.own_cells = g.touched = cells;
    g.highest_local = g.own_highest_local = highest;
    g.local_highest = local;
    g.frame_levels = levels;
    g.outer_highest = outer_highest;
  }
  for (std::int32_t k = 0; k < count; ++k) {
    p.at[static_cast<std::size_t>(groups[static_cast<std::size_t>(k)])].block_cells = cells;
  }
  return i;
}

// The last group of the block [start, next).
std::int32_t last_group(const plan& p, std::int32_t start, std::int32_t next) {
  std::int32_t last = start;
  while (last + p.at[static_cast<std::size_t>(last)].length < next) {
    last += p.at[static_cast<std::size_t>(last)].length;
  }
  return last;
}

// How far the stack top has moved from the block's start when its last group, g, goes on into
// the next block or jumps.
std::int64_t shift_after(const planned_instruction& g) {
  return g.kind == group_kind::ING ? static_cast<std::int64_t>(g.delta) + g.argument
                                   : static_cast<std::int64_t>(g.delta) + effect_of(g).move;
}

// Moves the tests of the block at `next` into the block [start, next) when that block can only
// be left into it by falling through, so that one test at the earlier head covers both. The
// earlier head also tests the later block's stack top itself, so that the move of the top in
// between cannot wrap around. `next`'s own tests (and those moved into it) are final.
void test_ahead(plan& p, const std::array<bool, store_size + 1>& targeted, std::int32_t start,
                std::int32_t next) {
  if (next >= p.length || targeted[static_cast<std::size_t>(next)]) return;
  planned_instruction& later = p.at[static_cast<std::size_t>(next)];
  if (later.kind == group_kind::UNHANDLED) return;
  const planned_instruction& g = p.at[static_cast<std::size_t>(last_group(p, start, next))];
  if (!known_fall_through(g.kind)) return;
  const std::int64_t shift = shift_after(g);
  if (shift < -stack_size || shift > stack_size) return;
  cell_range extra;
  if (!later.cells.empty()) {
    extra.add(static_cast<std::int32_t>(shift));
    extra.add(later.cells.low + static_cast<std::int32_t>(shift));
    extra.add(later.cells.high + static_cast<std::int32_t>(shift));
  }
  cell_range touched;
  if (!later.touched.empty()) {
    touched.add(later.touched.low + static_cast<std::int32_t>(shift));
    touched.add(later.touched.high + static_cast<std::int32_t>(shift));
  }
  cell_range whole = p.at[static_cast<std::size_t>(start)].cells;
  whole.add(extra);
  if (!whole.empty() && static_cast<std::int64_t>(whole.high) - whole.low > stack_size) return;
  for (std::int32_t i = start; i < next; i += p.at[static_cast<std::size_t>(i)].length) {
    planned_instruction& k = p.at[static_cast<std::size_t>(i)];
    k.cells.add(extra);
    k.touched.add(touched);
    if (later.highest_local > k.highest_local) k.highest_local = later.highest_local;
    if (later.local_highest > k.local_highest) k.local_highest = later.local_highest;
    k.extended = true;
  }
  later.tested_before = true;
}

using block_starts = std::array<std::int32_t, store_size + 1>;

// The tests a block moves in: cells relative to its start (those of them read or written in
// `touched`), and the largest offsets from base_address.
struct moved_tests {
  cell_range cells;
  cell_range touched;
  std::int32_t highest = -1;
  std::int32_t local = -1;
};

void shift_range(cell_range& r, std::int32_t shift) {
  if (r.empty()) return;
  r.low += shift;
  r.high += shift;
}

// Moves tests into block k, and on into the blocks whose heads test block k before it is
// reached, when every one of them can take them; returns whether a test grew.
bool move_tests_into(plan& p, const block_starts& starts, std::int32_t k,
                     const moved_tests& moved) {
  const std::int32_t highest = moved.highest;
  const std::int32_t local = moved.local;
  bool grew = false;
  // First whether every block can take the tests, then the moves.
  for (int pass = 0; pass < 2; ++pass) {
    cell_range e = moved.cells;
    cell_range touched = moved.touched;
    for (std::int32_t j = k;; --j) {
      const std::int32_t start = starts[static_cast<std::size_t>(j)];
      planned_instruction& head = p.at[static_cast<std::size_t>(start)];
      if (pass == 0) {
        // A cell further than the stack's size from the block's stack top never passes a test.
        if (!e.empty() && (e.low < -stack_size || e.high > stack_size)) return false;
        cell_range whole = head.cells;
        whole.add(e);
        if (!whole.empty() && static_cast<std::int64_t>(whole.high) - whole.low > stack_size) {
          return false;
        }
      } else {
        const std::int32_t next = starts[static_cast<std::size_t>(j) + 1];
        bool grows = false;
        for (std::int32_t i = start; i < next; i += p.at[static_cast<std::size_t>(i)].length) {
          planned_instruction& g = p.at[static_cast<std::size_t>(i)];
          const cell_range before = g.cells;
          const cell_range touched_before = g.touched;
          g.cells.add(e);
          g.touched.add(touched);
          grows = grows || g.cells.low != before.low || g.cells.high != before.high ||
                  g.touched.low != touched_before.low || g.touched.high != touched_before.high ||
                  highest > g.highest_local || local > g.local_highest;
          if (highest > g.highest_local) g.highest_local = highest;
          if (local > g.local_highest) g.local_highest = local;
        }
        // A block whose tests grew gets a second copy with its own tests alone.
        for (std::int32_t i = start; grows && i < next;
             i += p.at[static_cast<std::size_t>(i)].length) {
          p.at[static_cast<std::size_t>(i)].extended = true;
        }
        grew = grew || grows;
      }
      if (!head.tested_before) break;
      // The block before tested this one from its own start: |shift| <= stack_size.
      const std::int32_t before = starts[static_cast<std::size_t>(j) - 1];
      const auto shift = static_cast<std::int32_t>(
          shift_after(p.at[static_cast<std::size_t>(last_group(p, before, start))]));
      shift_range(e, shift);
      shift_range(touched, shift);
    }
  }
  return grew;
}

// Moves the tests of the block that a jump at a block's end goes to into that block, so that the
// jump can go past them: a loop's back jump and a false condition's jump then test nothing. The
// target's stack top is tested too, so that the move of the top in between cannot wrap around.
// Loops make targets grow after their jumps were looked at, so this is repeated a few times; a
// jump whose target's tests are not all covered at the end goes through them.
void test_targets(plan& p, const block_starts& starts, std::int32_t blocks) {
  constexpr int rounds = 3;
  for (int round = 0; round < rounds; ++round) {
    bool grew = false;
    for (std::int32_t k = blocks - 1; k >= 0; --k) {
      const std::int32_t start = starts[static_cast<std::size_t>(k)];
      const std::int32_t next = starts[static_cast<std::size_t>(k) + 1];
      const planned_instruction& g = p.at[static_cast<std::size_t>(last_group(p, start, next))];
      if (!ends_in_jump(g.kind)) continue;
      const planned_instruction& target = p.at[static_cast<std::size_t>(g.target)];
      if (target.frame_levels > 0 || target.kind == group_kind::UNHANDLED) continue;
      const std::int64_t shift = shift_after(g);
      if (shift < -stack_size || shift > stack_size) continue;
      moved_tests moved{target.cells, target.touched, target.highest_local, target.local_highest};
      shift_range(moved.cells, static_cast<std::int32_t>(shift));
      shift_range(moved.touched, static_cast<std::int32_t>(shift));
      if (!moved.cells.empty()) moved.cells.add(static_cast<std::int32_t>(shift));
      if (moved.cells.empty() && moved.highest < 0) continue;
      grew = move_tests_into(p, starts, k, moved) || grew;
    }
    if (!grew) return;
  }
}

}  // namespace

bool ends_in_jump(group_kind kind) {
  switch (kind) {
    case group_kind::JMP:
    case group_kind::JPC:
    case group_kind::RELATION_JPC:
    case group_kind::LIT_RELATION_JPC:
    case group_kind::LOD_RELATION_JPC:
      return true;
    default:
      return false;
  }
}

bool known_fall_through(group_kind kind) {
  switch (kind) {
    case group_kind::JPC:
    case group_kind::RELATION_JPC:
    case group_kind::LIT_RELATION_JPC:
    case group_kind::LOD_RELATION_JPC:
    case group_kind::ING:
      return true;
    default:
      return false;
  }
}

bool falls_through(group_kind kind) {
  switch (kind) {
    case group_kind::UNHANDLED:
    case group_kind::RET:
    case group_kind::CAL:
    case group_kind::JMP:
      return false;
    default:
      return true;
  }
}

void make_plan(const std::array<instruction, code_max + 1>& store, std::int32_t length, plan& p,
               const code_marks* handed_over) {
  p = {};
  p.length = length < 1 ? 1 : (length > store_size ? store_size : length);
  if (handed_over != nullptr) p.handed_over = *handed_over;
  std::array<bool, store_size + 1> targeted{};
  mark_blocks(store, p, targeted);
  block_starts starts{};
  std::int32_t blocks = 0;
  for (std::int32_t i = 0; i < p.length;) {
    starts[static_cast<std::size_t>(blocks++)] = i;
    i = plan_block(store, p, i);
  }
  starts[static_cast<std::size_t>(blocks)] = p.length;
  // Backward, so that tests moved into a block move on with its own.
  for (std::int32_t k = blocks - 1; k >= 0; --k) {
    test_ahead(p, targeted, starts[static_cast<std::size_t>(k)],
               starts[static_cast<std::size_t>(k) + 1]);
  }
  test_targets(p, starts, blocks);
}

}  // namespace pl0::native
