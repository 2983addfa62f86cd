// The x86-64 code of a planned store. Registers while the code runs:
//   rbx  the stack cells          r12  base_address (zero-extended: only 32-bit writes)
//   r13  stack top at the block's start, so that a cell is [rbx + r13*4 + 4*delta]
//   r14  the native_context       r15  where the next trace line goes
//   rbp  the table of entry points, one per code index
//   r11  machine calls made by CAL that have not returned yet
//   r10, r9, r8  the frames one, two and three static links out, in a block that keeps them
// eax caches the value of one stack cell (the top, mostly). Within a stretch of groups that
// cannot leave the block (loads, literals, arithmetic, on a run without a budget; local loads
// only where the block's head tested that the locals lie below its stack cells), a stack cell's
// value may be only in eax, ecx or edi or in the code (a literal): it is written when the stretch
// ends, unless a later group of the stretch (or the block a loop's jump goes to) overwrites it
// first, and before a division that cannot be done or a store that finds no room hands over. A
// truth value that a jump takes is written after the jump, as 0 where the jump goes and 1 where
// it does not, unless the block there overwrites its cell first; the operand a comparison loaded
// goes to its cell on the ways whose blocks do not. An instruction handed over
// runs through the context's `step` from within the code, which goes on after it. A jump whose
// block's tests cover those of its target's head (the plan moves them in) goes past that head: a
// loop tests nothing per pass.
#include "machine/native/emit.h"

#include "machine/native/native.h"

#if PL0_NATIVE_TIER
#include <xbyak/xbyak.h>

#include <bitset>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "driver/output_sink.h"
#include "machine/arithmetic.h"

namespace pl0::native {
namespace {

using Xbyak::Label;

constexpr std::int32_t store_size = code_max + 1;
constexpr std::int32_t no_cell = std::numeric_limits<std::int32_t>::min();
constexpr int handover_code = static_cast<int>(native_stop::HANDOVER);
// Machine calls nested deeper than this jump without a return address on the machine stack.
constexpr std::int32_t deepest_native_call = 1024;
constexpr int ended_code = static_cast<int>(native_stop::ENDED);
constexpr std::size_t program_address_at =
    offsetof(native_context, registers) + offsetof(machine_registers, program_address);
constexpr std::size_t base_address_at =
    offsetof(native_context, registers) + offsetof(machine_registers, base_address);
constexpr std::size_t stack_top_at =
    offsetof(native_context, registers) + offsetof(machine_registers, stack_top);
// The four-character fields of the trace lines' numbers below field_count (output_sink.h), after
// the table of entry points (rbp).
constexpr std::int32_t fields_offset = store_size * 8;

enum class condition : std::uint8_t { EQ, NE, LT, GE, GT, LE };

condition relation(opr code) {
  switch (code) {
    case opr::EQL:
      return condition::EQ;
    case opr::NEQ:
      return condition::NE;
    case opr::LSS:
      return condition::LT;
    case opr::GEQ:
      return condition::GE;
    case opr::GTR:
      return condition::GT;
    default:
      return condition::LE;
  }
}

// The multiplier and shift that divide by `divisor` (2 <= |divisor| < 2^31), found as compilers
// find them (H. S. Warren, Hacker's Delight, 10-1).
struct division_magic {
  std::int32_t multiplier;
  int shift;
};

division_magic magic_for(std::int32_t divisor) {
  constexpr std::uint32_t two31 = 0x80000000u;
  const std::uint32_t d = static_cast<std::uint32_t>(divisor);
  const std::uint32_t ad = divisor < 0 ? 0u - d : d;
  const std::uint32_t t = two31 + (d >> 31);
  const std::uint32_t anc = t - 1 - t % ad;
  int p = 31;
  std::uint32_t q1 = two31 / anc;
  std::uint32_t r1 = two31 - q1 * anc;
  std::uint32_t q2 = two31 / ad;
  std::uint32_t r2 = two31 - q2 * ad;
  std::uint32_t delta = 0;
  do {
    ++p;
    q1 *= 2;
    r1 *= 2;
    if (r1 >= anc) {
      ++q1;
      r1 -= anc;
    }
    q2 *= 2;
    r2 *= 2;
    if (r2 >= ad) {
      ++q2;
      r2 -= ad;
    }
    delta = ad - r2;
  } while (q1 < delta || (q1 == delta && r1 == 0));
  std::uint32_t multiplier = q2 + 1;
  if (divisor < 0) multiplier = 0u - multiplier;
  return {static_cast<std::int32_t>(multiplier), p - 32};
}

class emitter : public Xbyak::CodeGenerator {
 public:
  emitter(const plan& p, bool budgeted, void* memory, std::size_t size)
      : CodeGenerator(size, memory), p_(p), length_(p.length), budgeted_(budgeted) {}

  void all() {
    prologue();
    exits();
    stepper();
    format_routine();
    handovers();
    for (std::int32_t i = 0; i < length_;) i = block(i, false);
    L(body_[length_]);
    jmp(hand(length_), T_NEAR);
    // The blocks whose heads test later blocks too, once more, with their own tests alone.
    for (std::int32_t i = 0; i < length_;) {
      i = at(i).extended || at(i).frame_levels > 0 ? block(i, true) : block_end(i);
    }
    frame_levels_ = 0;
    wide_stubs();
    leave_stubs();
    false_stubs();
    entries();
    table();
    ready();
  }

 private:
  const planned_instruction& at(std::int32_t i) const { return p_.at[static_cast<std::size_t>(i)]; }

  std::int32_t block_end(std::int32_t start) const {
    std::int32_t i = start;
    do {
      i += at(i).length;
    } while (!at(i).block_start);
    return i;
  }

  // The code of the block at `start`; returns the start of the next block. The usual copy's head
  // makes the tests of the block and of those after it that rely on it (when those fail, it goes
  // on to the second copy); the second copy's head tests the block's own accesses alone, and it
  // goes on into the next block through that block's own tests. A failed test thus costs one
  // more test, never a hand-over of every instruction for as long as the loop runs.
  std::int32_t block(std::int32_t start, bool own_tests) {
    const planned_instruction& head = at(start);
    L(own_tests ? own_body_[start] : body_[start]);
    // An entry at the block's start makes its head tests.
    (own_tests ? own_start_ : start_)[start] = getCurr();
    cache_at_[start] = cached_ = no_cell;
    odd_flags_ = false;
    frame_levels_ = own_tests ? 0 : head.frame_levels;
    own_copy_ = own_tests;
    if (own_tests) {
      block_checks(hand(start), head.own_cells, head.own_highest_local);
    } else if (!head.tested_before) {
      head_checks(start, head, &call_entry_[start]);
    } else {
      L(call_entry_[start]);
    }
    locals_apart_ = false;
    block_start_ = start;
    if (!own_tests) {
      // A block tested before is reached from the block before, whose test covers this one's, or
      // through its entry, which makes it.
      apart_[start] = locals_test(start);
      if (apart_[start].needed && !head.tested_before) apart_check(start, head);
      locals_apart_ = apart_[start].needed;
    }
    // The head's tests (or those of the block before) have tested base_address.
    if (frame_levels_ > 0) frame_checks(own_body_[start], head);
    // Where a jump goes whose own tests cover those of this block.
    if (!own_tests) L(tested_[start]);
    std::int32_t i = start;
    for (;;) {
      const planned_instruction& g = at(i);
      if (i != start && own_tests) {
        own_start_[i] = getCurr();
      } else if (i != start) {
        start_[i] = getCurr();
        cache_at_[i] = cached_;
        block_of_[i] = start;
      }
      delayed_at_[own_tests ? 1 : 0][static_cast<std::size_t>(i)] =
          delayed_count_ > 0 || odd_flags_;
      group(i, g);
      i += g.length;
      if (!at(i).block_start) continue;
      flush();
      if (falls_through(g.kind)) {
        const std::int32_t after = g.delta + movement(g);
        if (after != 0 && !known_fall_through(g.kind)) add(r13d, after);
        cached_ = no_cell;
        if (own_tests) jmp(at(i).tested_before ? checked_[i] : body_[i], T_NEAR);
      } else if (own_tests && g.kind == group_kind::CAL) {
        jmp(body_[i], T_NEAR);  // where the machine call returns to
      }
      return i;
    }
  }

  // The frames 1 to g.frame_levels static links out in their registers, for the block of g; to
  // `failed` unless each frame lies below the one it was read from by more than the block's
  // largest offset into it (so every frame is in the stack, and no store into one reaches a static
  // link that was read), and every stack cell the block touches lies above base_address.
  template <typename Target>
  void frame_checks(const Target& failed, const planned_instruction& g) {
    Xbyak::Reg64 from = r12;
    for (std::int32_t level = 1; level <= g.frame_levels; ++level) {
      const Xbyak::Reg64 frame = frame_register(level);
      mov(frame.cvt32(), dword[rbx + from * 4]);
      lea(rax, ptr[frame + g.outer_highest[static_cast<std::size_t>(level)]]);
      cmp(rax, from);
      jump_above_or_equal(failed);
      from = frame;
    }
    if (!g.block_cells.empty()) {
      lea(rax, ptr[r13 + g.block_cells.low]);
      cmp(rax, r12);
      jump_less_or_equal(failed);
    }
  }
  // The frame `level` (1 to deepest_level) static links out, while a block keeps it.
  Xbyak::Reg64 frame_register(std::int32_t level) const {
    return level == 1 ? r10 : level == 2 ? r9 : r8;
  }
  void jump_above_or_equal(const Label& target) { jae(target, T_NEAR); }
  void jump_above_or_equal(const std::uint8_t* target) { jae(target); }
  void jump_less_or_equal(const Label& target) { jle(target, T_NEAR); }
  void jump_less_or_equal(const std::uint8_t* target) { jle(target); }

  // The tests at the head of a block, falling back to its own tests alone when tests of later
  // blocks were moved in.
  void head_checks(std::int32_t i, const planned_instruction& g, Label* call_entry = nullptr) {
    if (g.extended) {
      block_checks(own_body_[i], g.cells, g.highest_local, call_entry);
    } else {
      block_checks(hand(i), g.cells, g.highest_local, call_entry);
    }
  }
  // The hand-over stub of instruction i, emitted before the code that jumps to it.
  const std::uint8_t* hand(std::int32_t i) const { return hand_[static_cast<std::size_t>(i)]; }

  static std::int32_t movement(const planned_instruction& g) {
    switch (g.kind) {
      case group_kind::LIT:
      case group_kind::LOD:
        return 1;
      case group_kind::STO:
      case group_kind::BINARY:
      case group_kind::JPC:
      case group_kind::LIT_RELATION_JPC:
      case group_kind::LOD_RELATION_JPC:
        return -1;
      case group_kind::RELATION_JPC:
        return -2;
      default:
        return 0;
    }
  }

  // Whether the group after the one at i, in the same block, overwrites the new top cell with
  // no way to hand over or to read that cell from memory first: then the value of the top
  // need only be in eax (a budget that runs out first writes it before handing over). The
  // overwrite leaves the cell as the interpreter leaves it.
  bool top_overwritten_next(std::int32_t i, const planned_instruction& g) const {
    const std::int32_t next = i + g.length;
    if (next >= length_ || at(next).block_start) return false;
    switch (at(next).kind) {
      case group_kind::LIT_BINARY:
        return at(next).code != opr::DIV;
      case group_kind::LIT_RELATION_JPC:
      case group_kind::NEG:
      case group_kind::ODD:
        return true;
      default:
        return false;
    }
  }

  Xbyak::Address cell(std::int32_t delta) { return dword[rbx + r13 * 4 + delta * 4]; }
  Xbyak::Address variable(std::int32_t offset) { return dword[rbx + r12 * 4 + offset * 4]; }

  void top_to_eax(std::int32_t delta) {
    if (cached_ == delta) return;
    release(source::EAX, no_cell);
    read_cell(eax, delta);
    cached_ = delta;
  }

  // Where the value of a stack cell whose write is delayed is.
  enum class source : std::uint8_t { EAX, ECX, EDI, LITERAL };
  struct delayed_cell {
    std::int32_t cell;
    source from;
    std::int32_t value;  // of a literal
  };
  void write_cell(const delayed_cell& c) {
    switch (c.from) {
      case source::EAX:
        mov(cell(c.cell), eax);
        break;
      case source::ECX:
        mov(cell(c.cell), ecx);
        break;
      case source::EDI:
        mov(cell(c.cell), edi);
        break;
      case source::LITERAL:
        mov(cell(c.cell), c.value);
        break;
    }
  }
  // The writes of every delayed cell, which stay delayed on the code's own way on.
  void write_delayed() {
    for (std::int32_t k = 0; k < delayed_count_; ++k) {
      write_cell(delayed_[static_cast<std::size_t>(k)]);
    }
  }
  // Writes every delayed cell: before code that can leave the block, fail, read a cell or move r13.
  void flush() {
    write_delayed();
    delayed_count_ = 0;
  }
  // Writes the delayed cells whose value is in `reg` but `kept` (which is about to be
  // overwritten), before reg changes; a cell in eax or ecx moves to edi instead while edi holds
  // none (a move costs less than a store, and a later overwrite may drop it).
  void release(source reg, std::int32_t kept) {
    bool edi_free = true;
    for (std::int32_t k = 0; k < delayed_count_; ++k) {
      if (delayed_[static_cast<std::size_t>(k)].from == source::EDI) edi_free = false;
    }
    std::int32_t left = 0;
    for (std::int32_t k = 0; k < delayed_count_; ++k) {
      delayed_cell c = delayed_[static_cast<std::size_t>(k)];
      if (c.from == reg && c.cell != kept) {
        if (reg == source::EDI || !edi_free) {
          write_cell(c);
          continue;
        }
        mov(edi, reg == source::EAX ? eax : ecx);
        c.from = source::EDI;
        edi_free = false;
      }
      delayed_[static_cast<std::size_t>(left++)] = c;
    }
    delayed_count_ = left;
  }
  // The delayed cell `at`, whose value was in eax, has it in ecx too, and keeps it there.
  void moved_to_ecx(std::int32_t at) {
    for (std::int32_t k = 0; k < delayed_count_; ++k) {
      delayed_cell& c = delayed_[static_cast<std::size_t>(k)];
      if (c.cell == at && c.from == source::EAX) c.from = source::ECX;
    }
  }
  // The delayed writes of the cells that are overwritten before anything could read them.
  template <typename Overwritten>
  void drop_where(const Overwritten& overwritten) {
    std::int32_t left = 0;
    for (std::int32_t k = 0; k < delayed_count_; ++k) {
      const delayed_cell c = delayed_[static_cast<std::size_t>(k)];
      if (!overwritten(c.cell)) delayed_[static_cast<std::size_t>(left++)] = c;
    }
    delayed_count_ = left;
  }
  void drop(std::int32_t at) {
    drop_where([at](std::int32_t c) { return c == at; });
  }
  // The cell `at` gets the value in `from`: written now, or later within a delaying stretch.
  void set_cell(std::int32_t at, source from, std::int32_t value = 0) {
    const delayed_cell c{at, from, value};
    if (!delaying_) {
      write_cell(c);
      return;
    }
    drop(at);
    if (delayed_count_ == static_cast<std::int32_t>(delayed_.size())) flush();
    delayed_[static_cast<std::size_t>(delayed_count_++)] = c;
  }
  // reg = the value of the cell `at`, wherever it is.
  void read_cell(const Xbyak::Reg32& reg, std::int32_t at) {
    for (std::int32_t k = 0; k < delayed_count_; ++k) {
      const delayed_cell& c = delayed_[static_cast<std::size_t>(k)];
      if (c.cell != at) continue;
      if (c.from == source::LITERAL) {
        mov(reg, c.value);
      } else if (c.from == source::ECX && reg != ecx) {
        mov(reg, ecx);
      } else if (c.from == source::EDI) {
        mov(reg, edi);
      } else if (c.from == source::EAX && reg != eax) {
        mov(reg, eax);
      }
      return;
    }
    mov(reg, cell(at));
  }
  // Whether a group's frame is at hand: local, or kept in a register by the block.
  bool frame_at_hand(const planned_instruction& g) const {
    return g.level <= 0 || g.level <= frame_levels_;
  }
  // Groups that neither leave the block nor read a cell behind the delayed writes' back; a
  // division that fails writes them first.
  bool delays(const planned_instruction& g) const {
    if (budgeted_) return false;
    switch (g.kind) {
      case group_kind::LIT:
      case group_kind::NEG:
      case group_kind::ODD:
        return true;
      case group_kind::BINARY:
        return true;
      case group_kind::LIT_BINARY:
        // Division by a literal other than 0 and -1 cannot fail.
        return g.code != opr::DIV || (g.argument != 0 && g.argument != -1);
      case group_kind::LOD:
        return frame_at_hand(g);
      case group_kind::LOD_BINARY:
        return frame_at_hand(g);
      case group_kind::STO:
        // Into a frame that lies below the block's stack cells (the head tested it).
        return g.level <= 0 ? locals_apart_ : g.level <= frame_levels_;
      default:
        return false;
    }
  }
  // Relation jumps whose truth cell (the top) is overwritten with nothing that can leave or read
  // it first: a frame kept in a register lies below every stack cell of the block.
  bool overwrites_top(const planned_instruction& g) const {
    if (budgeted_) return false;
    return g.kind == group_kind::LIT_RELATION_JPC ||
           (g.kind == group_kind::LOD_RELATION_JPC &&
            (g.level > 0 ? g.level <= frame_levels_ : locals_apart_));
  }

  // The locals a block reads or writes (loads and stores: a store among the delayed writes must
  // not land on one of their cells), and the lowest stack cell it touches, each with the tests
  // moved in: when every such local lies below that cell, no local is a stack cell whose write is
  // delayed, and the block's local loads and stores need not write the delayed cells first.
  struct apart_test {
    bool needed = false;
    std::int32_t highest_local = 0;
    std::int32_t lowest_cell = 0;
  };
  apart_test locals_test(std::int32_t start) const {
    apart_test test;
    const planned_instruction& head = at(start);
    if (budgeted_ || head.touched.empty() || head.local_highest < 0) return test;
    test.needed = true;
    test.highest_local = head.local_highest;
    test.lowest_cell = head.touched.low;
    return test;
  }
  // The locals test of the block at `start`, falling back to its own tests alone when tests of
  // later blocks were moved in.
  void apart_check(std::int32_t start, const planned_instruction& head) {
    const apart_test& test = apart_[static_cast<std::size_t>(start)];
    if (head.extended) {
      locals_check(own_body_[start], test);
    } else {
      locals_check(hand(start), test);
    }
  }

  // Whether the tests that every way into the group at i has made cover those at the head of the
  // block at `target`, which the group jumps to with the stack top moved by `shift`: then the jump
  // goes past them.
  bool covers_tests_of(std::int32_t i, std::int32_t target, std::int32_t shift) const {
    const planned_instruction& g = at(i);
    const planned_instruction& t = at(target);
    if (own_copy_ || t.frame_levels > 0 || t.tested_before) return false;
    const auto covered = [&](std::int64_t cell) {
      return cell >= g.cells.low && cell <= g.cells.high;
    };
    if (!t.cells.empty() &&
        (!covered(shift) || !covered(static_cast<std::int64_t>(shift) + t.cells.low) ||
         !covered(static_cast<std::int64_t>(shift) + t.cells.high))) {
      return false;
    }
    if (t.highest_local > g.highest_local) return false;
    const apart_test needed = locals_test(target);
    if (!needed.needed) return true;
    const apart_test& made = apart_[static_cast<std::size_t>(block_start_)];
    return made.needed && made.highest_local >= needed.highest_local &&
           made.lowest_cell <= static_cast<std::int64_t>(shift) + needed.lowest_cell;
  }
  // Whether a jump to `target` that goes past its tests (`past_tests`) goes into a return: then
  // the jump makes the return itself, one taken jump fewer on the way out of a procedure (without
  // a budget, which the target's group would test first). A jump costs far more than its one
  // instruction: taking one out of every failed test of the call-heavy workload made it a tenth
  // faster.
  bool jumps_into_return(bool past_tests, std::int32_t target) const {
    return past_tests && !budgeted_ && at(target).kind == group_kind::RET;
  }
  const Label& jump_target(std::int32_t i, std::int32_t target, std::int32_t shift) {
    return covers_tests_of(i, target, shift) ? tested_[target] : body_[target];
  }
  // To `failed` unless base_address + highest_local < the stack top at the block's start +
  // lowest_cell (both zero-extended, far from the ends of the 64-bit range).
  template <typename Target>
  void locals_check(const Target& failed, const apart_test& test) {
    lea(rax, ptr[r12 + test.highest_local]);
    lea(rcx, ptr[r13 + test.lowest_cell]);
    cmp(rax, rcx);
    jump_greater_or_equal(failed);
  }
  void jump_greater_or_equal(const Label& target) { jge(target, T_NEAR); }
  void jump_greater_or_equal(const std::uint8_t* target) { jge(target); }

  // One test that every cell in `cells` (relative to r13) and every local offset up to
  // `highest_local` lies in the stack; to `failed` when not. A CAL makes base_address the stack
  // top plus one, so that where the cells reach as high as the highest local's, the test of the
  // cells alone covers the locals: `call_entry` (when given) is placed after the locals' test
  // then, and before both otherwise.
  template <typename Target>
  void block_checks(const Target& failed, const cell_range& cells, std::int32_t highest_local,
                    Label* call_entry = nullptr) {
    const bool locals_covered = !cells.empty() && highest_local + 1 <= cells.high;
    if (call_entry != nullptr && !locals_covered) L(*call_entry);
    if (highest_local >= 0) below_or_fail(failed, r12, stack_size - highest_local);
    if (call_entry != nullptr && locals_covered) L(*call_entry);
    if (!cells.empty()) {
      const std::int64_t span = static_cast<std::int64_t>(cells.high) - cells.low;
      if (span > stack_size) {
        jmp(failed, T_NEAR);
      } else if (cells.low >= 0) {
        // r13 is zero-extended: r13 + low <= limit as r13 <= limit - low.
        below_or_fail(failed, r13, stack_size - span - cells.low);
      } else {
        lea(rax, ptr[r13 + cells.low]);
        cmp(rax, static_cast<std::int32_t>(stack_size - span));
        jump_above(failed);
      }
    }
  }
  // To `failed` unless the zero-extended reg is at most `limit`.
  template <typename Target>
  void below_or_fail(const Target& failed, const Xbyak::Reg64& reg, std::int64_t limit) {
    if (limit < 0) {
      jmp(failed, T_NEAR);
      return;
    }
    cmp(reg, static_cast<std::int32_t>(limit));
    jump_above(failed);
  }
  void jump_above(const Label& target) { ja(target, T_NEAR); }
  void jump_above(const std::uint8_t* target) { ja(target); }

  void budget_check(std::int32_t i, std::int32_t length) {
    if (!budgeted_) return;
    cmp(qword[r14 + offsetof(native_context, budget)], length);
    if (unwritten_ == no_cell) {
      jl(hand(i));
      return;
    }
    Label enough;
    jge(enough);
    mov(cell(unwritten_), eax);
    jmp(hand(i), T_NEAR);
    L(enough);
  }
  void spend(std::int32_t length) {
    if (budgeted_) sub(qword[r14 + offsetof(native_context, budget)], length);
  }

  // edx = base(levels) for 1 <= levels <= deepest_level, handing over when a link is outside
  // the stack. The block's head has tested base_address itself.
  void frame_to_edx(std::int32_t i, std::int32_t levels) {
    mov(edx, dword[rbx + r12 * 4]);
    for (std::int32_t k = 1; k < levels; ++k) {
      cmp(rdx, stack_size);
      ja(hand(i));
      mov(edx, dword[rbx + rdx * 4]);
    }
  }
  // The cell of a variable `levels` frames out (rdx and rsi change). An offset within the stack
  // is tested with the frame (zero-extended: frame <= stack_size - offset) and added in the
  // address; any other offset is added first.
  Xbyak::Address outer_variable(std::int32_t i, std::int32_t levels, std::int32_t offset) {
    frame_to_edx(i, levels);
    if (offset >= 0 && offset <= stack_size) {
      cmp(rdx, stack_size - offset);
      ja(hand(i));
      return dword[rbx + rdx * 4 + offset * 4];
    }
    lea(rsi, ptr[rdx + offset]);
    cmp(rsi, stack_size);
    ja(hand(i));
    return dword[rbx + rsi * 4];
  }
  // The cell of the variable that instruction i reaches: in the current frame, in a frame the
  // block keeps in a register, or found by walking the links (handing over when one is outside
  // the stack; rdx and rsi change).
  Xbyak::Address variable_of(std::int32_t i, std::int32_t levels, std::int32_t offset) {
    if (levels <= 0) return variable(offset);
    if (levels <= frame_levels_) return dword[rbx + frame_register(levels) * 4 + offset * 4];
    return outer_variable(i, levels, offset);
  }

  void set_truth(condition c, const Xbyak::Reg8& r) {
    switch (c) {
      case condition::EQ:
        sete(r);
        break;
      case condition::NE:
        setne(r);
        break;
      case condition::LT:
        setl(r);
        break;
      case condition::GE:
        setge(r);
        break;
      case condition::GT:
        setg(r);
        break;
      case condition::LE:
        setle(r);
        break;
    }
  }
  // Jumps when the relation is false, as JPC does on a truth value of 0.
  void jump_if_false(condition c, const Label& target) {
    switch (c) {
      case condition::EQ:
        jne(target, T_NEAR);
        break;
      case condition::NE:
        je(target, T_NEAR);
        break;
      case condition::LT:
        jge(target, T_NEAR);
        break;
      case condition::GE:
        jl(target, T_NEAR);
        break;
      case condition::GT:
        jle(target, T_NEAR);
        break;
      case condition::LE:
        jg(target, T_NEAR);
        break;
    }
  }

  // eax = eax (code) ecx, for the arithmetic sub-codes; the division's operands are divisible.
  void arithmetic_ecx(opr code) {
    switch (code) {
      case opr::ADD:
        add(eax, ecx);
        break;
      case opr::SUB:
        sub(eax, ecx);
        break;
      case opr::MUL:
        imul(eax, ecx);
        break;
      default:
        cdq();
        idiv(ecx);
        break;
    }
  }
  // To the hand-over of i unless eax can be divided by ecx. The cells whose writes are delayed
  // are written on the way, so that the one-instruction machine finds the operands it divides
  // (a cell above them gets the divisor, which the group's own load writes there again). One
  // test on the way (a divisor of 0 or -1, unsigned: ecx + 1 <= 1), the rest in a stub after
  // the blocks.
  void divisible_check(std::int32_t i) {
    leave_stub& stub = stub_for(i, true);
    lea(edx, ptr[rcx + 1]);
    cmp(edx, 1);
    jbe(stub.entry, T_NEAR);
    L(stub.back);
  }
  // A stub after the blocks that writes the cells whose writes are delayed here and hands i
  // over: out of the way of the code that goes on. A division's first tests there whether it
  // can be done after all (a divisor of -1 and a dividend other than the most negative value)
  // and goes back if so.
  struct leave_stub {
    Label entry, back;
    std::array<delayed_cell, 8> cells{};
    std::int32_t count = 0;
    std::int32_t at = 0;
    bool division = false;
  };
  leave_stub& stub_for(std::int32_t i, bool division) {
    // One per division and store of each copy: never more than the array holds.
    if (leave_count_ == static_cast<std::int32_t>(leave_stubs_.size())) {
      throw std::length_error("leave stubs");
    }
    leave_stub& stub = leave_stubs_[static_cast<std::size_t>(leave_count_++)];
    stub.cells = delayed_;
    stub.count = delayed_count_;
    stub.at = i;
    stub.division = division;
    return stub;
  }
  void leave_stubs() {
    for (std::int32_t k = 0; k < leave_count_; ++k) {
      leave_stub& stub = leave_stubs_[static_cast<std::size_t>(k)];
      Label fails;
      L(stub.entry);
      if (stub.division) {
        test(ecx, ecx);
        jz(fails);
        cmp(eax, std::numeric_limits<std::int32_t>::min());
        jne(stub.back, T_NEAR);
        L(fails);
      }
      for (std::int32_t c = 0; c < stub.count; ++c) {
        write_cell(stub.cells[static_cast<std::size_t>(c)]);
      }
      jmp(hand(stub.at), T_NEAR);
    }
  }

  // eax (left, the cell at `left`) combined with ecx (right); the result goes to the left cell.
  void apply_ecx(opr code, std::int32_t left) {
    operation_ecx(code);
    mov(cell(left), eax);
    cached_ = left;
  }
  void operation_ecx(opr code) {
    if (is_relation_code(argument_of(code))) {
      cmp(eax, ecx);
      set_truth(relation(code), al);
      movzx(eax, al);
    } else {
      arithmetic_ecx(code);
    }
  }

  void group(std::int32_t i, const planned_instruction& g) {
    const std::int32_t d = g.delta;
    const bool odd_flags = odd_flags_;
    odd_flags_ = false;
    delaying_ = delays(g);
    if (overwrites_top(g)) {
      // The truth value goes to the top and the operand loaded to the cell above it.
      top_to_eax(d);
      drop(d);
      drop(d + 1);
    }
    if (g.kind == group_kind::JMP && covers_tests_of(i, g.target, d)) {
      // The target's first groups write these cells before anything could read them.
      const cells_written dead = written_first(g.target);
      drop_where([&](std::int32_t c) { return dead.has(c - d); });
    }
    if (g.kind == group_kind::CAL && (g.level <= 0 || g.level <= frame_levels_)) {
      // The call writes the frame's three links over these cells before anything could read them.
      drop(d + 1);
      drop(d + 2);
      drop(d + 3);
    }
    if (!delaying_) flush();
    budget_check(i, g.length);
    unwritten_ = no_cell;
    if (delaying_) {
      delayed_group(i, g);
      return;
    }
    switch (g.kind) {
      case group_kind::UNHANDLED:
        jmp(hand(i), T_NEAR);
        return;
      case group_kind::LIT:
        spend(1);
        if (top_overwritten_next(i, g)) {
          unwritten_ = d + 1;
        } else {
          mov(cell(d + 1), g.argument);
        }
        mov(eax, g.argument);
        cached_ = d + 1;
        return;
      case group_kind::LOD: {
        const Xbyak::Address source = variable_of(i, g.level, g.argument);
        spend(1);
        mov(eax, source);
        if (top_overwritten_next(i, g)) {
          unwritten_ = d + 1;
        } else {
          mov(cell(d + 1), eax);
        }
        cached_ = d + 1;
        return;
      }
      case group_kind::STO:
        store(i, g);
        return;
      case group_kind::RET:
        ret_group();
        return;
      case group_kind::NEG:
      case group_kind::ODD:
        spend(1);
        top_to_eax(d);
        if (g.kind == group_kind::NEG) {
          neg(eax);
        } else {
          and_(eax, 1);
        }
        mov(cell(d), eax);
        return;
      case group_kind::BINARY:
        operands_in_eax_ecx(d);
        if (g.code == opr::DIV) divisible_check(i);
        spend(1);
        apply_ecx(g.code, d - 1);
        return;
      case group_kind::LIT_BINARY:
        lit_binary(i, g);
        return;
      case group_kind::LOD_BINARY:
        mov(ecx, variable_of(i, g.level, g.argument));
        top_to_eax(d);
        if (g.code == opr::DIV) divisible_check(i);
        spend(2);
        mov(cell(d + 1), ecx);
        apply_ecx(g.code, d);
        return;
      case group_kind::RELATION_JPC:
        operands_in_eax_ecx(d);
        spend(2);
        compare_and_jump(i, g, d - 1, d - 2, {no_cell, source::ECX, 0});
        return;
      case group_kind::LIT_RELATION_JPC:
        top_to_eax(d);
        spend(3);
        compare_and_jump(i, g, d, d - 1, {d + 1, source::LITERAL, g.argument});
        return;
      case group_kind::LOD_RELATION_JPC:
        mov(ecx, variable_of(i, g.level, g.argument));
        top_to_eax(d);
        spend(3);
        compare_and_jump(i, g, d, d - 1, {d + 1, source::ECX, 0});
        return;
      case group_kind::CAL:
        call_group(i, g);
        return;
      case group_kind::ING: {
        spend(1);
        const std::int32_t moved = plus(d, g.argument);
        if (moved != 0) add(r13d, moved);
        cached_ = no_cell;
        return;
      }
      case group_kind::JMP:
        spend(1);
        if (jumps_into_return(covers_tests_of(i, g.target, d), g.target)) {
          ret_group();  // the return sets the stack top itself
          return;
        }
        if (d != 0) add(r13d, d);
        jmp(jump_target(i, g.target, d), T_NEAR);
        return;
      case group_kind::JPC:
        top_to_eax(d);
        spend(1);
        if (d != 1) lea(r13d, ptr[r13 + d - 1]);
        // Right after odd the flags hold the test of eax already.
        if (!odd_flags) test(eax, eax);
        jz(jump_target(i, g.target, d - 1), T_NEAR);
        cached_ = no_cell;
        return;
    }
  }

  // A group of a delaying stretch (no budget, so nothing is spent).
  void delayed_group(std::int32_t i, const planned_instruction& g) {
    const std::int32_t d = g.delta;
    switch (g.kind) {
      case group_kind::LIT:
        release(source::EAX, d + 1);
        mov(eax, g.argument);
        set_cell(d + 1, source::LITERAL, g.argument);
        cached_ = d + 1;
        return;
      case group_kind::LOD:
        // A local variable may be one of the delayed cells, unless the head tested otherwise.
        if (g.level <= 0 && !locals_apart_) flush();
        release(source::EAX, d + 1);
        mov(eax, variable_of(i, g.level, g.argument));
        set_cell(d + 1, source::EAX);
        cached_ = d + 1;
        return;
      case group_kind::NEG:
      case group_kind::ODD:
        top_to_eax(d);
        release(source::EAX, d);
        if (g.kind == group_kind::NEG) {
          neg(eax);
        } else {
          and_(eax, 1);
          odd_flags_ = true;  // nothing but moves come before a JPC right after
        }
        set_cell(d, source::EAX);
        return;
      case group_kind::LIT_BINARY:
        top_to_eax(d);
        release(source::EAX, d);
        literal_operation(g.code, g.argument);
        set_cell(d + 1, source::LITERAL, g.argument);
        set_cell(d, source::EAX);
        cached_ = d;
        return;
      case group_kind::BINARY:
        // The right operand (the top) to ecx, the left to eax; the top keeps its value.
        release(source::ECX, d);
        if (cached_ == d) {
          mov(ecx, eax);
          moved_to_ecx(d);
        } else {
          read_cell(ecx, d);
        }
        top_to_eax(d - 1);
        release(source::EAX, d - 1);
        if (g.code == opr::DIV) divisible_check(i);
        operation_ecx(g.code);
        set_cell(d - 1, source::EAX);
        cached_ = d - 1;
        return;
      case group_kind::STO:
        store(i, g);
        return;
      case group_kind::LOD_BINARY:
        if (g.level <= 0 && !locals_apart_) flush();
        release(source::ECX, d + 1);
        mov(ecx, variable_of(i, g.level, g.argument));
        top_to_eax(d);
        release(source::EAX, d);
        if (g.code == opr::DIV) divisible_check(i);
        operation_ecx(g.code);
        set_cell(d + 1, source::ECX);
        set_cell(d, source::EAX);
        cached_ = d;
        return;
      default:
        return;
    }
  }

  void operands_in_eax_ecx(std::int32_t d) {
    if (cached_ == d) {
      mov(ecx, eax);
      mov(eax, cell(d - 1));
    } else {
      mov(ecx, cell(d));
      if (cached_ != d - 1) mov(eax, cell(d - 1));
    }
    cached_ = no_cell;
  }

  // Compares eax with ecx or the operand's literal; the stack top moves to `top` and the jump is
  // taken on a false relation. The truth value goes to the cell at `truth_cell` (the one above
  // the new top) after the jump: 1 here, 0 in a stub on the way to the target. The operand
  // loaded (a literal or ecx, none for `no_cell`) goes to its cell before the jump, or after it
  // on the one way that needs it. Neither is written on a way whose block overwrites its cell
  // first.
  void compare_and_jump(std::int32_t i, const planned_instruction& g, std::int32_t truth_cell,
                        std::int32_t top, delayed_cell operand) {
    const condition c = relation(g.code);
    const std::size_t copy = own_copy_ ? 1 : 0;
    const std::size_t k = static_cast<std::size_t>(i);
    const bool past_tests = covers_tests_of(i, g.target, top);
    const cells_written on_true = written_on_fall_through(i + g.length);
    const cells_written on_false = past_tests ? written_first(g.target) : cells_written{};
    const bool truth_true = !on_true.has(truth_cell - top);
    const bool truth_false = !on_false.has(truth_cell - top);
    const bool loaded = operand.cell != no_cell;
    bool operand_true = loaded && !on_true.has(operand.cell - top);
    bool operand_false = loaded && !on_false.has(operand.cell - top);
    if (operand_true && operand_false) {
      write_cell(operand);
      operand_true = operand_false = false;
    }
    if (operand.from == source::LITERAL) {
      cmp(eax, operand.value);
    } else {
      cmp(eax, ecx);
    }
    if (!truth_false && !operand_false) {
      // The target's tests, which the block's cover, put the new top in the stack.
      if (top != 0) lea(r13d, ptr[r13 + top]);
      jump_if_false(c, tested_[g.target]);
      if (truth_true) mov(cell(truth_cell - top), 1);
      if (operand_true) write_cell({operand.cell - top, operand.from, operand.value});
      cached_ = no_cell;
      return;
    }
    jump_if_false(c, false_[copy][k]);
    if (truth_true) mov(cell(truth_cell), 1);
    if (operand_true) write_cell(operand);
    // After the cells' writes: a stack top of -1 would make r13 a cell far past the stack.
    if (top != 0) lea(r13d, ptr[r13 + top]);
    false_used_[copy][k] = true;
    false_way_[copy][k] = {truth_false ? truth_cell : no_cell,
                           top,
                           {operand_false ? operand.cell : no_cell, operand.from, operand.value},
                           past_tests};
    cached_ = no_cell;
  }
  // Cells near a block's stack top (relative to it), as bits.
  struct cells_written {
    static constexpr std::int32_t lowest = -16;
    std::bitset<64> bits;
    bool has(std::int32_t c) const {
      return c >= lowest && c < lowest + 64 && bits[static_cast<std::size_t>(c - lowest)];
    }
    void set(std::int32_t c) {
      if (c >= lowest && c < lowest + 64) bits.set(static_cast<std::size_t>(c - lowest));
    }
  };
  // The cells that the block at `start`, entered past its head's tests in the usual copy, writes
  // before anything could read them, hand over or leave: those its first groups push or compute
  // before they read them, up to the first group that could hand over, a store or a jump's
  // comparison (included, as it cannot hand over).
  cells_written written_first(std::int32_t start) const {
    cells_written written;
    cells_written read_before;
    if (budgeted_) return written;
    const bool apart = locals_test(start).needed;
    const auto read = [&](std::int32_t c) {
      if (!written.has(c)) read_before.set(c);
    };
    const auto finish = [&] {
      written.bits &= ~read_before.bits;
      return written;
    };
    for (std::int32_t i = start; i < length_ && (i == start || !at(i).block_start);
         i += at(i).length) {
      const planned_instruction& g = at(i);
      const std::int32_t d = g.delta;
      const bool local = g.level <= 0 && apart;
      switch (g.kind) {
        case group_kind::LIT:
          written.set(d + 1);
          continue;
        case group_kind::LOD:
          if (!local) return finish();
          written.set(d + 1);
          continue;
        case group_kind::LIT_BINARY:
          if (g.code == opr::DIV && (g.argument == 0 || g.argument == -1)) return finish();
          read(d);
          written.set(d + 1);
          written.set(d);
          continue;
        case group_kind::LOD_BINARY:
          if (!local || g.code == opr::DIV) return finish();
          read(d);
          written.set(d + 1);
          written.set(d);
          continue;
        case group_kind::BINARY:
          if (g.code == opr::DIV) return finish();
          read(d - 1);
          read(d);
          written.set(d - 1);
          continue;
        case group_kind::NEG:
        case group_kind::ODD:
          read(d);
          written.set(d);
          continue;
        case group_kind::LIT_RELATION_JPC:
          read(d);
          written.set(d + 1);
          return finish();
        case group_kind::LOD_RELATION_JPC:
          if (!local) return finish();
          read(d);
          written.set(d + 1);
          return finish();
        default:
          return finish();
      }
    }
    return finish();
  }
  // The cells (relative to its stack top) that the block at `next` writes first when the code
  // falls into it from the block before: only in the usual copy, where the block before made
  // `next`'s tests (it is tested before) and `next` keeps no outer frames (whose test goes on to
  // the second copy).
  cells_written written_on_fall_through(std::int32_t next) const {
    if (own_copy_ || next >= length_) return {};
    const planned_instruction& t = at(next);
    if (!t.block_start || !t.tested_before || t.frame_levels > 0) return {};
    return written_first(next);
  }
  void false_stubs() {
    for (std::size_t copy = 0; copy < 2; ++copy) {
      for (std::size_t k = 0; k < false_used_[copy].size(); ++k) {
        if (!false_used_[copy][k]) continue;
        const false_way& way = false_way_[copy][k];
        L(false_[copy][k]);
        if (way.truth_cell != no_cell) mov(cell(way.truth_cell), 0);
        if (way.operand.cell != no_cell) write_cell(way.operand);
        const std::int32_t target = at(static_cast<std::int32_t>(k)).target;
        if (jumps_into_return(way.past_tests, target)) {
          ret_group();  // the return sets the stack top itself
          continue;
        }
        if (way.top != 0) lea(r13d, ptr[r13 + way.top]);
        jmp(way.past_tests ? tested_[target] : body_[target], T_NEAR);
      }
    }
  }

  void lit_binary(std::int32_t i, const planned_instruction& g) {
    const std::int32_t d = g.delta;
    const std::int32_t a = g.argument;
    top_to_eax(d);
    if (g.code == opr::DIV) {
      if (a == 0) {
        jmp(hand(i), T_NEAR);
        cached_ = no_cell;
        return;
      }
      if (a == -1) {
        cmp(eax, std::numeric_limits<std::int32_t>::min());
        je(hand(i));
      }
    }
    spend(2);
    mov(cell(d + 1), a);
    literal_operation(g.code, a);
    mov(cell(d), eax);
    cached_ = d;
  }
  // eax = eax (code) a.
  void literal_operation(opr code, std::int32_t a) {
    switch (code) {
      case opr::ADD:
        add(eax, a);
        break;
      case opr::SUB:
        sub(eax, a);
        break;
      case opr::MUL:
        imul(eax, eax, a);
        break;
      case opr::DIV:
        divide_by(a);
        break;
      default:
        cmp(eax, a);
        set_truth(relation(code), al);
        movzx(eax, al);
        break;
    }
  }

  // eax = eax / divisor, truncated toward zero, for a divisor other than 0, and other than -1
  // when eax is the most negative value: a multiply by a magic number and shifts.
  void divide_by(std::int32_t divisor) {
    switch (divisor) {
      case 1:
        return;
      case -1:
        neg(eax);
        return;
      case std::numeric_limits<std::int32_t>::min():
        cmp(eax, divisor);
        sete(al);
        movzx(eax, al);
        return;
      default:
        break;
    }
    const division_magic m = magic_for(divisor);
    mov(ecx, eax);
    mov(eax, m.multiplier);
    imul(ecx);  // edx: the high half of multiplier * dividend
    if (divisor > 0 && m.multiplier < 0) add(edx, ecx);
    if (divisor < 0 && m.multiplier > 0) sub(edx, ecx);
    if (m.shift > 0) sar(edx, m.shift);
    mov(eax, edx);
    shr(eax, 31);
    add(eax, edx);  // one more for a negative quotient: truncation toward zero
  }

  void store(std::int32_t i, const planned_instruction& g) {
    const std::int32_t d = g.delta;
    const Xbyak::Address target = variable_of(i, g.level, g.argument);
    if (delaying_) {
      top_to_eax(d);
      release(source::ECX, no_cell);  // the line writer uses ecx
      room_check(i);
    } else {
      cmp(r15, qword[r14 + offsetof(native_context, limit)]);
      ja(hand(i));
      spend(1);
      top_to_eax(d);
    }
    mov(target, eax);
    trace_line(i);
    cached_ = d;  // the line writer keeps eax, and the popped cell still holds it
  }

  // To the hand-over of i when no trace line fits before the limit, writing the delayed cells on
  // the way.
  void room_check(std::int32_t i) {
    cmp(r15, qword[r14 + offsetof(native_context, limit)]);
    if (delayed_count_ == 0) {
      ja(hand(i));
      return;
    }
    ja(stub_for(i, false).entry, T_NEAR);
  }

  // The trace line of eax at r15: the number right-aligned in 11 characters, a line end. A value
  // from 0 to 9999 is one move from the table of four-character fields; one below 10^8 two, in a
  // stub after the blocks (the low field's blanks turned into zeros), which calls the line writer
  // for the others.
  void trace_line(std::int32_t i) {
    const std::size_t copy = own_copy_ ? 1 : 0;
    const std::size_t k = static_cast<std::size_t>(i);
    // The blanks and the line end in one move; the 4 bytes past the line are free space, which
    // the next line overwrites.
    movdqu(xword[r15], xmm7);
    cmp(eax, static_cast<std::int32_t>(field_count - 1));
    ja(wide_[copy][k], T_NEAR);  // unsigned: a negative value too
    // rax is eax zero-extended: every write of the value is a 32-bit one.
    mov(ecx, dword[rbp + rax * 4 + fields_offset]);
    mov(dword[r15 + 7], ecx);
    L(wide_done_[copy][k]);
    wide_used_[copy][k] = true;
    add(r15, 12);
    // Where the complete lines end, for a stop signal that comes while the code runs.
    mov(qword[r14 + offsetof(native_context, cursor)], r15);
  }
  void wide_stubs() {
    for (std::size_t copy = 0; copy < 2; ++copy) {
      for (std::size_t k = 0; k < wide_used_[copy].size(); ++k) {
        if (!wide_used_[copy][k]) continue;
        Label widest;
        L(wide_[copy][k]);
        cmp(eax, static_cast<std::int32_t>(field_count * field_count - 1));
        ja(widest);
        imul(rcx, rax, 109951163);  // 2^40 / 10^4, rounded up: exact below 10^8
        shr(rcx, 40);
        imul(edx, ecx, -static_cast<std::int32_t>(field_count));
        add(edx, eax);  // the low four digits
        mov(ecx, dword[rbp + rcx * 4 + fields_offset]);
        mov(dword[r15 + 3], ecx);
        mov(edx, dword[rbp + rdx * 4 + fields_offset]);
        or_(edx, blanks_to_zeros);
        mov(dword[r15 + 7], edx);
        jmp(wide_done_[copy][k], T_NEAR);
        L(widest);
        call(format_);
        jmp(wide_done_[copy][k], T_NEAR);
      }
    }
  }

  void call_group(std::int32_t i, const planned_instruction& g) {
    const std::int32_t d = g.delta;
    const bool in_register = g.level > 0 && g.level <= frame_levels_;
    if (g.level > 0 && !in_register) frame_to_edx(i, g.level);
    spend(1);
    mov(cell(d + 1), in_register ? frame_register(g.level).cvt32() : g.level > 0 ? edx : r12d);
    mov(cell(d + 2), r12d);
    mov(cell(d + 3), i + 1);
    lea(r12d, ptr[r13 + d + 1]);
    if (d != 0) add(r13d, d);
    cached_ = no_cell;
    // A machine call as well, so that the processor predicts the return; the return lands
    // here only when the frame's return address is the one this call wrote.
    cmp(r11d, deepest_native_call);
    jae(call_entry_[g.target], T_NEAR);
    inc(r11d);
    call(call_entry_[g.target]);
    cmp(eax, i + 1);
    jne(returned_, T_NEAR);  // else on to the instruction after the CAL, which follows
  }

  void ret_group() {
    // base + 1 and base + 2 hold the links (the block's head has tested them); base - 1
    // becomes the top. A machine return lands where the call site tests the address.
    spend(1);
    mov(eax, dword[rbx + r12 * 4 + 8]);
    lea(r13d, ptr[r12 - 1]);
    mov(r12d, dword[rbx + r12 * 4 + 4]);
    test(r11d, r11d);
    jz(returned_, T_NEAR);
    dec(r11d);
    ret();
    cached_ = no_cell;
  }

  void prologue() {
    push(rbp);
    push(rbx);
    push(r12);
    push(r13);
    push(r14);
    push(r15);
    mov(r14, rdi);
    mov(rbx, qword[r14 + offsetof(native_context, stack)]);
    lea(rbp, ptr[rip + table_]);
    mov(r12d, dword[r14 + base_address_at]);
    mov(r13d, dword[r14 + stack_top_at]);
    mov(r15, qword[r14 + offsetof(native_context, cursor)]);
    mov(qword[r14 + offsetof(native_context, machine_stack)], rsp);
    movdqu(xmm7, xword[rip + blank_line_]);
    xor_(r11d, r11d);
    mov(eax, dword[r14 + program_address_at]);
    cmp(eax, code_max);
    ja(outside_, T_NEAR);
    L(dispatch_);
    jmp(qword[rbp + rax * 8]);
    // A return to an address that no call site here expects: 0 ends the run, one outside the
    // store fails its fetch, any other goes on through the table.
    L(returned_);
    test(eax, eax);
    jz(ended_, T_NEAR);
    cmp(eax, code_max);
    ja(outside_, T_NEAR);
    jmp(dispatch_, T_NEAR);
  }

  // Entering in the middle of a block: r13 holds the real stack top, the block's view of it is
  // restored, and what the rest of the block accesses is tested from there (falling back to the
  // second copy when only tests moved in from later blocks fail). Entering in the middle of a
  // group hands that instruction over.
  void entries() {
    for (std::int32_t i = 0; i < length_; ++i) {
      const planned_instruction& g = at(i);
      if (g.block_start && !g.tested_before) {
        entry_[i] = start_[i];
        continue;
      }
      entry_[i] = getCurr();
      if (g.block_start) {
        L(checked_[i]);
        head_checks(i, g);
        if (apart_[static_cast<std::size_t>(i)].needed) apart_check(i, g);
        jmp(start_[i], T_NEAR);
        continue;
      }
      const bool delayed = delayed_at_[0][static_cast<std::size_t>(i)] ||
                           (second_copy_of(g) && delayed_at_[1][static_cast<std::size_t>(i)]);
      if (!g.group_start || delayed) {
        step_at(i);
        continue;
      }
      if (g.delta != 0) sub(r13d, g.delta);
      const std::int32_t cached = cache_at_[i];
      cell_range cells = g.cells;
      cell_range own = g.own_cells;
      if (cached != no_cell) {
        cells.add(cached);
        own.add(cached);
      }
      Label own_tests;
      const bool second_copy = second_copy_of(g);
      const apart_test& apart = apart_[static_cast<std::size_t>(block_of_[i])];
      if (second_copy) {
        block_checks(own_tests, cells, g.highest_local);
        if (apart.needed) locals_check(own_tests, apart);
      } else {
        block_checks(hand(i), cells, g.highest_local);
        if (apart.needed) locals_check(hand(i), apart);
      }
      if (g.frame_levels > 0) {
        cmp(r12, stack_size);
        ja(own_tests, T_NEAR);
        frame_checks(own_tests, g);
      }
      if (cached != no_cell) mov(eax, cell(cached));
      jmp(start_[i], T_NEAR);
      if (!second_copy) continue;
      L(own_tests);
      block_checks(hand(i), own, g.own_highest_local);
      if (cached != no_cell) mov(eax, cell(cached));
      jmp(own_start_[i], T_NEAR);
    }
  }

  static bool second_copy_of(const planned_instruction& g) {
    return g.extended || g.frame_levels > 0;
  }

  void leave_at(std::int32_t i, int code) {
    mov(dword[r14 + program_address_at], i);
    mov(eax, code);
    jmp(exit_, T_NEAR);
  }

  // Hands the instruction at i over to the one-instruction machine.
  void step_at(std::int32_t i) {
    mov(dword[r14 + program_address_at], i);
    jmp(step_, T_NEAR);
  }

  void handovers() {
    for (std::int32_t i = 0; i <= length_; ++i) {
      hand_[i] = getCurr();
      const std::int32_t d = at(i).delta;
      if (d != 0) add(r13d, d);
      step_at(i);
    }
  }

  // The instruction at program_address runs on the one-instruction machine through the
  // context's step, and the code goes on at the address it leaves (the entry there tests what
  // the block needs, as after entering the code); without a step, or when the step says so, the
  // code leaves. Machine calls not yet returned stay on the machine stack: a return tests its
  // address wherever it lands.
  void stepper() {
    L(step_);
    mov(eax, handover_code);
    cmp(qword[r14 + offsetof(native_context, step)], 0);
    je(exit_, T_NEAR);
    mov(dword[r14 + base_address_at], r12d);
    mov(dword[r14 + stack_top_at], r13d);
    mov(qword[r14 + offsetof(native_context, cursor)], r15);
    // The machine stack is aligned for the call wherever the code is; r12 is reloaded after it.
    mov(r12, rsp);
    and_(rsp, -16);
    push(r11);
    push(r11);
    mov(rdi, r14);
    call(qword[r14 + offsetof(native_context, step)]);
    pop(r11);
    pop(r11);
    mov(rsp, r12);
    mov(r12d, dword[r14 + base_address_at]);
    mov(r13d, dword[r14 + stack_top_at]);
    mov(r15, qword[r14 + offsetof(native_context, cursor)]);
    cmp(eax, keep_running);
    jne(exit_, T_NEAR);
    movdqu(xmm7, xword[rip + blank_line_]);
    mov(eax, dword[r14 + program_address_at]);
    cmp(eax, code_max);
    ja(outside_, T_NEAR);
    jmp(dispatch_, T_NEAR);
  }

  void exits() {
    L(ended_);
    leave_at(0, ended_code);
    // A return or an entry to an address outside the store: its fetch fails.
    L(outside_);
    outside_address_ = getCurr();
    mov(dword[r14 + program_address_at], eax);
    mov(eax, handover_code);
    L(exit_);
    mov(rsp, qword[r14 + offsetof(native_context, machine_stack)]);
    mov(dword[r14 + base_address_at], r12d);
    mov(dword[r14 + stack_top_at], r13d);
    mov(qword[r14 + offsetof(native_context, cursor)], r15);
    pop(r15);
    pop(r14);
    pop(r13);
    pop(r12);
    pop(rbx);
    pop(rbp);
    ret();
  }

  // The digits of the trace line at r15 whose blanks and line end are written, for eax negative
  // or from 10^8 on: two digits at a time. r8 and r9 (frame registers) and rdi (a delayed cell)
  // are kept.
  void format_routine() {
    Label pair, tail, single, sign, done;
    L(format_);
    push(r8);
    push(r9);
    push(rdi);
    mov(edx, eax);
    neg(edx);
    cmovs(edx, eax);  // the magnitude; the most negative value stays 2^31 as unsigned
    lea(rdi, ptr[r15 + 10]);
    lea(r9, ptr[rip + digits_]);
    L(pair);
    cmp(edx, 100);
    jb(tail);
    mov(esi, edx);
    imul(rsi, rsi, 0x51EB851F);
    shr(rsi, 37);  // the magnitude divided by 100
    imul(ecx, esi, 100);
    mov(r8d, edx);
    sub(r8d, ecx);
    movzx(ecx, word[r9 + r8 * 2]);
    mov(word[rdi - 1], cx);
    sub(rdi, 2);
    mov(edx, esi);
    jmp(pair);
    L(tail);
    cmp(edx, 10);
    jb(single);
    movzx(ecx, word[r9 + rdx * 2]);
    mov(word[rdi - 1], cx);
    sub(rdi, 2);
    jmp(sign);
    L(single);
    add(edx, '0');
    mov(byte[rdi], dl);
    sub(rdi, 1);
    L(sign);
    test(eax, eax);
    jns(done);
    mov(byte[rdi], '-');
    L(done);
    pop(rdi);
    pop(r9);
    pop(r8);
    ret();
  }

  // Code indices past the translated code hand over at once: the one-instruction machine runs
  // what is there.
  void table() {
    align(8);
    L(table_);
    for (std::int32_t i = 0; i < store_size; ++i) {
      dq(reinterpret_cast<std::uint64_t>(i < length_ ? entry_[i] : outside_address_));
    }
    // At fields_offset from the entry table: 0 to 9999 right-aligned in four characters.
    bytes(four_digit_fields.data(), four_digit_fields.size());
    L(blank_line_);
    bytes(blank_trace_line.data(), blank_trace_line.size());
    L(digits_);
    bytes(digit_pairs, sizeof digit_pairs - 1);
  }
  // Data copied into the code as it is: one copy, where a byte at a time took 3% of a short
  // run for the 40,000 of the fields.
  void bytes(const char* data, std::size_t size) {
    const std::size_t at = getSize();
    setSize(at + size);  // throws when the code's memory has no room for them
    std::memcpy(const_cast<std::uint8_t*>(getCode()) + at, data, size);
  }

  const plan& p_;
  const std::int32_t length_;
  const bool budgeted_;
  std::int32_t cached_ = no_cell;
  std::int32_t unwritten_ = no_cell;  // a cell whose value is only in eax
  std::int32_t frame_levels_ = 0;     // r10, r9, r8 hold the frames 1, 2, 3 links out
  bool own_copy_ = false;             // the block being emitted is the second copy
  // Per copy and code index of a STO: the stub that writes a wide number, and where it returns.
  std::array<std::array<Label, store_size>, 2> wide_, wide_done_;
  std::array<std::array<bool, store_size>, 2> wide_used_{};
  // Per copy and code index of a relation jump: the stub on its false way, which writes the
  // truth value and the operand there (each unless no_cell), moves the stack top and jumps past
  // the target's tests or through them.
  struct false_way {
    std::int32_t truth_cell = no_cell;
    std::int32_t top = 0;
    delayed_cell operand{no_cell, source::ECX, 0};
    bool past_tests = false;
  };
  std::array<std::array<Label, store_size>, 2> false_;
  std::array<std::array<bool, store_size>, 2> false_used_{};
  std::array<std::array<false_way, store_size>, 2> false_way_{};
  // The cells whose writes are delayed, and where each group's code begins with some delayed
  // (an entry there from outside cannot go on, since the values are not in the registers).
  std::array<delayed_cell, 8> delayed_{};
  std::int32_t delayed_count_ = 0;
  // Per division and store in either copy: its stub, with the cells whose writes were delayed
  // there.
  std::array<leave_stub, 2 * store_size> leave_stubs_;
  std::int32_t leave_count_ = 0;
  bool delaying_ = false;
  // Whether the block's head tested that its locals lie below its stack cells (apart_).
  bool locals_apart_ = false;
  std::array<apart_test, store_size + 1> apart_{};   // per block start, of the usual copy
  std::array<std::int32_t, store_size> block_of_{};  // the block start of each group
  bool odd_flags_ = false;  // the group before was a delayed odd, whose flags test eax
  std::array<std::array<bool, store_size>, 2> delayed_at_{};
  std::array<std::int32_t, store_size> cache_at_{};
  std::array<Label, store_size + 1> body_;  // defined at block starts only
  // At the starts of blocks with tests moved in: their second copy; at the starts of blocks
  // tested before: the tests that the block before did not make.
  std::array<Label, store_size + 1> own_body_, checked_;
  // At the starts of blocks, in the usual copy: past the head's tests.
  std::array<Label, store_size + 1> tested_;
  // At the starts of blocks, in the usual copy: where a CAL enters, past the tests it makes hold.
  std::array<Label, store_size + 1> call_entry_;
  std::int32_t block_start_ = 0;                             // of the block being emitted
  std::array<const std::uint8_t*, store_size> own_start_{};  // of each group's second copy
  std::array<const std::uint8_t*, store_size + 1> hand_{};
  std::array<const std::uint8_t*, store_size> start_{};  // of each group's code
  std::array<const std::uint8_t*, store_size> entry_{};
  const std::uint8_t* outside_address_ = nullptr;
  Label table_, digits_, blank_line_, format_, exit_, ended_, outside_, dispatch_, returned_, step_;
};

}  // namespace

bool emit_code(const plan& p, bool budgeted, void* memory, std::size_t size) {
  try {
    emitter e(p, budgeted, memory, size);
    e.all();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace pl0::native

#else

namespace pl0::native {
bool emit_code(const plan&, bool, void*, std::size_t) {
  return false;
}
}  // namespace pl0::native

#endif
