// One instruction of the machine, exactly as it is defined: every other way of running the code
// must have the same effect on the cells, the registers and the output.
#include "machine/step.h"

#include <limits>

#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "machine/arithmetic.h"

namespace pl0 {
namespace {

// code_index is the address the instruction was fetched from, kept apart because the program
// address has already moved on when the helpers run.
struct step_context {
  compiler_state& s;
  std::int32_t code_index;
  store_listener* listener;
};

// Stores the cause before leaving by exception; execute_one catches it and turns it into FAILED.
[[noreturn]] void fail(step_context& c, machine_cause cause, std::int32_t index) {
  c.s.failure = {cause, c.code_index, index};
  fail_check();
}

std::int32_t& cell(step_context& c, std::int32_t index) {
  if (!in_stack(index)) fail(c, machine_cause::STACK_INDEX, index);
  return c.s.run_stack[static_cast<std::size_t>(index)];
}

// base() starts its walk from s.base_address, so the register is copied there first.
std::int32_t frame(step_context& c, const machine_registers& r, std::int32_t levels) {
  c.s.base_address = r.base_address;
  return base(c.s, levels);
}

// Prints `value` as a store prints it, for an instruction that prints without storing (an OPR
// sub-code added to the language; prints_value in step.h names it too), and tells the
// listener, so that --json and --trace record the line.
[[maybe_unused]] void print_value(step_context& c, std::int32_t value) {
  c.s.out.number_line(value, 11);
  if (c.listener != nullptr) c.listener->printed(c.code_index, value);
}

// The top is lowered first and the result replaces the left operand: with stack_top 6, left is
// cell 5, right is cell 6, and the result lands in cell 5.
void binary(step_context& c, machine_registers& r, std::int32_t code) {
  r.stack_top = plus(r.stack_top, -1);
  std::int32_t& left = cell(c, r.stack_top);
  const std::int32_t right = cell(c, plus(r.stack_top, 1));
  if (code == argument_of(opr::DIV) && !divisible(left, right)) {
    fail(c, right == 0 ? machine_cause::DIVISION_BY_ZERO : machine_cause::DIVISION_OVERFLOW,
         r.stack_top);
  }
  left = apply_binary(code, left, right);
}

void execute_opr(step_context& c, machine_registers& r, std::int32_t a) {
  switch (static_cast<opr>(a)) {
    case opr::RET: {
      // Undoes CAL's layout: for base 10 the top becomes 9, the return address comes from cell 12
      // and the caller's base from cell 11.
      r.stack_top = plus(r.base_address, -1);
      r.program_address = cell(c, plus(r.stack_top, 3));
      r.base_address = cell(c, plus(r.stack_top, 2));
      return;
    }
    case opr::NEG: {
      std::int32_t& top = cell(c, r.stack_top);
      top = wrap(0u - bits(top));
      return;
    }
    case opr::ODD: {
      std::int32_t& top = cell(c, r.stack_top);
      // Compared with 0, not 1, because the remainder of a negative odd number is -1.
      top = (top % 2 != 0) ? 1 : 0;
      return;
    }
    default:
      if (is_binary_code(a)) binary(c, r, a);
      return;  // NOP and every argument not named above do nothing
  }
}

void execute(step_context& c, machine_registers& r, const instruction& code) {
  const std::int32_t a = code.argument;
  const std::int32_t l = code.level_difference;
  switch (code.operation) {
    case fct::LIT:
      r.stack_top = plus(r.stack_top, 1);
      cell(c, r.stack_top) = a;
      return;
    case fct::OPR:
      execute_opr(c, r, a);
      return;
    case fct::LOD: {
      r.stack_top = plus(r.stack_top, 1);
      const std::int32_t value = cell(c, plus(frame(c, r, l), a));
      cell(c, r.stack_top) = value;
      return;
    }
    case fct::STO: {
      const std::int32_t value = cell(c, r.stack_top);
      const std::int32_t target = plus(frame(c, r, l), a);
      cell(c, target) = value;
      c.s.out.number_line(value, 11);
      if (c.listener != nullptr) c.listener->stored(c.code_index, target, value);
      r.stack_top = plus(r.stack_top, -1);
      return;
    }
    case fct::CAL: {
      // Found while base_address is still the caller's, since the levels count from there.
      const std::int32_t static_link = frame(c, r, l);
      // The links go above the top without raising it: with stack_top 9 they fill cells 10 to 12
      // and the new base is 10. A failure partway leaves the links already written in place.
      cell(c, plus(r.stack_top, 1)) = static_link;
      cell(c, plus(r.stack_top, 2)) = r.base_address;
      cell(c, plus(r.stack_top, 3)) = r.program_address;
      r.base_address = plus(r.stack_top, 1);
      r.program_address = a;
      return;
    }
    case fct::ING:
      // The new top is not checked here; a bad one fails at the next access through cell().
      r.stack_top = plus(r.stack_top, a);
      return;
    case fct::JMP:
      r.program_address = a;
      return;
    case fct::JPC: {
      const bool jump = cell(c, r.stack_top) == 0;
      if (jump) r.program_address = a;
      r.stack_top = plus(r.stack_top, -1);
      return;
    }
  }
  fail(c, machine_cause::BAD_OPERATION, c.code_index);
}

}  // namespace

// Works on a copy of the registers and commits it only on success, so a failure leaves r as it
// was; cells already written are not put back.
step_outcome execute_one(compiler_state& s, machine_registers& r, store_listener* listener) {
  step_context c{s, r.program_address, listener};
  machine_registers next = r;
  ++s.one_instruction_runs;
  try {
    // Compared as unsigned, so that a negative address is refused too.
    if (bits(next.program_address) > static_cast<std::uint32_t>(code_max)) {
      fail(c, machine_cause::CODE_INDEX, next.program_address);
    }
    const instruction code = s.code_store[static_cast<std::size_t>(next.program_address)];
    // Advanced before executing, so that jumps overwrite it and CAL saves the address after
    // itself.
    next.program_address = plus(next.program_address, 1);
    execute(c, next, code);
  } catch (const check_failure&) {
    s.base_address = r.base_address;
    return step_outcome::FAILED;
  }
  r = next;
  s.base_address = r.base_address;
  return r.program_address == 0 ? step_outcome::ENDED : step_outcome::NEXT;
}

// Each frame's first cell holds its static link: from base 20, with 10 in cell 20 and 1 in cell
// 10, two levels give 1. Zero levels give the current base unchecked.
std::int32_t base(compiler_state& s, std::int32_t levels) {
  std::int32_t reached = s.base_address;
  guarded(s, "base", [&] {
    for (; levels > 0; --levels) {
      if (!in_stack(reached)) fail_check();
      reached = s.run_stack[static_cast<std::size_t>(reached)];
    }
  });
  return reached;
}

}  // namespace pl0
