#include "machine/machine.h"

#include <limits>

#include "driver/compiler_state.h"
#include "driver/failure.h"

namespace pl0 {
namespace {

constexpr std::int32_t most_negative = std::numeric_limits<std::int32_t>::min();

// Two's-complement arithmetic that wraps around instead of overflowing.
std::int32_t wrap(std::uint32_t value) {
  return static_cast<std::int32_t>(value);
}
std::uint32_t bits(std::int32_t value) {
  return static_cast<std::uint32_t>(value);
}
// Index arithmetic wraps too, so that any code placed in the store has a defined effect.
std::int32_t plus(std::int32_t a, std::int32_t b) {
  return wrap(bits(a) + bits(b));
}

std::int32_t& cell(compiler_state& s, std::int32_t index) {
  if (bits(index) > static_cast<std::uint32_t>(stack_size)) fail_check();
  return s.run_stack[static_cast<std::size_t>(index)];
}

// The loop dispatches on one flat operation code per instruction, with each OPR sub-code an
// operation of its own and loads and stores of the current frame apart from the others: the
// hardware then predicts each handler's successor well. The store is decoded once when the run
// starts (it does not change while the program runs) and is itself only read.
enum op : std::uint8_t {
  op_lit,
  op_ret,
  op_neg,
  op_add,
  op_sub,
  op_mul,
  op_div,
  op_odd,
  op_eql,
  op_neq,
  op_lss,
  op_geq,
  op_gtr,
  op_leq,
  op_nop,
  op_lod_local,
  op_lod,
  op_sto_local,
  op_sto,
  op_cal,
  op_ing,
  op_jmp,
  op_jpc,
  op_bad,
};

struct decoded_instruction {
  op operation;
  std::int32_t level_difference;
  std::int32_t argument;
};

op decode(const instruction& code) {
  const std::int32_t a = code.argument;
  const bool local = code.level_difference <= 0;
  switch (code.operation) {
    case fct::LIT:
      return op_lit;
    case fct::OPR:
      if (a >= 0 && a <= 13) {
        constexpr op sub[] = {op_ret, op_neg, op_add, op_sub, op_mul, op_div, op_odd,
                              op_nop, op_eql, op_neq, op_lss, op_geq, op_gtr, op_leq};
        return sub[a];
      }
      return op_nop;
    case fct::LOD:
      return local ? op_lod_local : op_lod;
    case fct::STO:
      return local ? op_sto_local : op_sto;
    case fct::CAL:
      return op_cal;
    case fct::ING:
      return op_ing;
    case fct::JMP:
      return op_jmp;
    case fct::JPC:
      return op_jpc;
  }
  return op_bad;
}

#if defined(__GNUC__) && !defined(PL0_PORTABLE_DISPATCH)
#define PL0_JUMP_TABLE 1
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif

// Runs until the instruction that leaves program_address at 0 (the main block's return).
// Budgeted runs stop on their own after a given number of instructions; the plain loop has no
// such test. The registers live in locals; base_address is written back before `base` reads it.
template <bool budgeted>
void run(compiler_state& s) {
  std::int32_t* const stack = s.run_stack.data();
  const instruction* const code = s.code_store.data();
  output_sink& out = s.out;
  std::int32_t stack_top = 0;
  std::int32_t base_address = 1;
  std::int32_t program_address = 0;  // held in `next` except around jumps and calls
  std::int32_t a = 0;

  // One slot past the store: running off its end is a failed fetch like any other.
  std::array<decoded_instruction, code_max + 2> decoded;
  for (std::size_t i = 0; i <= static_cast<std::size_t>(code_max); ++i) {
    decoded[i] = {decode(code[i]), code[i].level_difference, code[i].argument};
  }
  decoded[code_max + 1] = {op_bad, 0, 0};
  const decoded_instruction* next = decoded.data();

  const auto at = [stack](std::int32_t index) -> std::int32_t& {
    if (bits(index) > static_cast<std::uint32_t>(stack_size)) fail_check();
    return stack[index];
  };
  // The frame base for the level difference of the instruction being executed.
  const auto frame = [&] {
    const std::int32_t levels = next[-1].level_difference;
    if (levels <= 0) return base_address;
    s.base_address = base_address;
    return base(s, levels);
  };
  // Pops the right operand; the left one stays on top and receives the result.
  const auto operands = [&](std::int32_t& right) -> std::int32_t& {
    stack_top = plus(stack_top, -1);
    std::int32_t& left = at(stack_top);
    right = at(plus(stack_top, 1));
    return left;
  };

  // After an instruction that does not jump, the next one is at most one past the store, which
  // the extra slot covers; a jump's target is tested against the store, and 0 ends the run.
#define PL0_FETCH()                                                             \
  if constexpr (budgeted) {                                                     \
    if (s.instruction_budget-- <= 0) throw early_exit{exit_kind::BUDGET_SPENT}; \
  }                                                                             \
  const op operation = next->operation;                                         \
  a = next->argument;                                                           \
  ++next
#define PL0_CHECK_TARGET()                                                        \
  if (program_address == 0) goto end;                                             \
  if (bits(program_address) > static_cast<std::uint32_t>(code_max)) fail_check(); \
  next = decoded.data() + program_address

#ifdef PL0_JUMP_TABLE
  static const void* const handlers[] = {
      &&L_op_lit, &&L_op_ret, &&L_op_neg, &&L_op_add,       &&L_op_sub, &&L_op_mul,
      &&L_op_div, &&L_op_odd, &&L_op_eql, &&L_op_neq,       &&L_op_lss, &&L_op_geq,
      &&L_op_gtr, &&L_op_leq, &&L_op_nop, &&L_op_lod_local, &&L_op_lod, &&L_op_sto_local,
      &&L_op_sto, &&L_op_cal, &&L_op_ing, &&L_op_jmp,       &&L_op_jpc, &&L_op_bad};
#define PL0_CASE(name) L_##name:
#define PL0_NEXT()             \
  do {                         \
    PL0_FETCH();               \
    goto* handlers[operation]; \
  } while (0)
#define PL0_JUMPED()    \
  do {                  \
    PL0_CHECK_TARGET(); \
    PL0_NEXT();         \
  } while (0)
  PL0_NEXT();
#else
#define PL0_CASE(name) case name:
#define PL0_NEXT() continue
#define PL0_JUMPED()    \
  {                     \
    PL0_CHECK_TARGET(); \
    continue;           \
  }
  for (;;) {
    PL0_FETCH();
    switch (operation) {
#endif

  PL0_CASE(op_lit) {
    stack_top = plus(stack_top, 1);
    at(stack_top) = a;
    PL0_NEXT();
  }
  PL0_CASE(op_ret) {
    stack_top = plus(base_address, -1);
    program_address = at(plus(stack_top, 3));
    base_address = at(plus(stack_top, 2));
    PL0_JUMPED();
  }
  PL0_CASE(op_neg) {
    std::int32_t& top = at(stack_top);
    top = wrap(0u - bits(top));
    PL0_NEXT();
  }
  PL0_CASE(op_add) {
    std::int32_t right;
    std::int32_t& left = operands(right);
    left = wrap(bits(left) + bits(right));
    PL0_NEXT();
  }
  PL0_CASE(op_sub) {
    std::int32_t right;
    std::int32_t& left = operands(right);
    left = wrap(bits(left) - bits(right));
    PL0_NEXT();
  }
  PL0_CASE(op_mul) {
    std::int32_t right;
    std::int32_t& left = operands(right);
    left = wrap(bits(left) * bits(right));
    PL0_NEXT();
  }
  PL0_CASE(op_div) {
    std::int32_t right;
    std::int32_t& left = operands(right);
    if (right == 0 || (left == most_negative && right == -1)) fail_check();
    left = left / right;
    PL0_NEXT();
  }
  PL0_CASE(op_odd) {
    std::int32_t& top = at(stack_top);
    top = (top % 2 != 0) ? 1 : 0;
    PL0_NEXT();
  }
  PL0_CASE(op_eql) {
    std::int32_t right;
    std::int32_t& left = operands(right);
    left = left == right;
    PL0_NEXT();
  }
  PL0_CASE(op_neq) {
    std::int32_t right;
    std::int32_t& left = operands(right);
    left = left != right;
    PL0_NEXT();
  }
  PL0_CASE(op_lss) {
    std::int32_t right;
    std::int32_t& left = operands(right);
    left = left < right;
    PL0_NEXT();
  }
  PL0_CASE(op_geq) {
    std::int32_t right;
    std::int32_t& left = operands(right);
    left = left >= right;
    PL0_NEXT();
  }
  PL0_CASE(op_gtr) {
    std::int32_t right;
    std::int32_t& left = operands(right);
    left = left > right;
    PL0_NEXT();
  }
  PL0_CASE(op_leq) {
    std::int32_t right;
    std::int32_t& left = operands(right);
    left = left <= right;
    PL0_NEXT();
  }
  PL0_CASE(op_nop) {
    PL0_NEXT();
  }
  PL0_CASE(op_lod_local) {
    stack_top = plus(stack_top, 1);
    at(stack_top) = at(plus(base_address, a));
    PL0_NEXT();
  }
  PL0_CASE(op_lod) {
    stack_top = plus(stack_top, 1);
    const std::int32_t value = at(plus(frame(), a));
    at(stack_top) = value;
    PL0_NEXT();
  }
  PL0_CASE(op_sto_local) {
    const std::int32_t value = at(stack_top);
    at(plus(base_address, a)) = value;
    out.number_line(value, 11);
    stack_top = plus(stack_top, -1);
    PL0_NEXT();
  }
  PL0_CASE(op_sto) {
    const std::int32_t value = at(stack_top);
    at(plus(frame(), a)) = value;
    out.number_line(value, 11);
    stack_top = plus(stack_top, -1);
    PL0_NEXT();
  }
  PL0_CASE(op_cal) {
    const std::int32_t static_link = frame();
    at(plus(stack_top, 1)) = static_link;
    at(plus(stack_top, 2)) = base_address;
    at(plus(stack_top, 3)) = static_cast<std::int32_t>(next - decoded.data());
    base_address = plus(stack_top, 1);
    program_address = a;
    PL0_JUMPED();
  }
  PL0_CASE(op_ing) {
    stack_top = plus(stack_top, a);
    PL0_NEXT();
  }
  PL0_CASE(op_jmp) {
    program_address = a;
    PL0_JUMPED();
  }
  PL0_CASE(op_jpc) {
    const bool jump = at(stack_top) == 0;
    stack_top = plus(stack_top, -1);
    if (jump) {
      program_address = a;
      PL0_JUMPED();
    }
    PL0_NEXT();
  }
  PL0_CASE(op_bad) {
    fail_check();
  }

#ifndef PL0_JUMP_TABLE
}
}
#endif
end : s.base_address = base_address;
}

#undef PL0_FETCH
#undef PL0_CHECK_TARGET
#undef PL0_JUMPED
#undef PL0_CASE
#undef PL0_NEXT
#ifdef PL0_JUMP_TABLE
#pragma GCC diagnostic pop
#endif

}  // namespace

std::int32_t base(compiler_state& s, std::int32_t levels) {
  std::int32_t reached = s.base_address;
  guarded(s, "base", [&] {
    for (; levels > 0; --levels) reached = cell(s, reached);
  });
  return reached;
}

void interpret(compiler_state& s) {
  guarded(s, "interpret", [&] {
    s.out.write("START PL/0\n");
    // A variable read before its first store yields 0, not what an earlier run left behind.
    s.run_stack.fill(0);
    s.base_address = 1;
    if (s.instruction_budget >= 0) {
      run<true>(s);
    } else {
      run<false>(s);
    }
    s.out.write(" END PL/0\n");
  });
}

}  // namespace pl0
