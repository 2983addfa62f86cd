#include "machine/machine.h"

#include <limits>

#include "driver/compiler_state.h"
#include "driver/failure.h"

namespace pl0 {
namespace {

constexpr std::int32_t most_negative = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t last_cell = static_cast<std::uint32_t>(stack_size);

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
  if (bits(index) > last_cell) fail_check();
  return s.run_stack[static_cast<std::size_t>(index)];
}

// The OPR sub-codes that take two operands, and among them the relations.
#define PL0_BINARY(X) \
  X(add, 2)           \
  X(sub, 3)           \
  X(mul, 4)           \
  X(div, 5)           \
  PL0_RELATIONS(X)
#define PL0_RELATIONS(X) \
  X(eql, 8)              \
  X(neq, 9)              \
  X(lss, 10)             \
  X(geq, 11)             \
  X(gtr, 12)             \
  X(leq, 13)

template <int code>
std::int32_t apply(std::int32_t left, std::int32_t right) {
  if constexpr (code == 2) return wrap(bits(left) + bits(right));
  if constexpr (code == 3) return wrap(bits(left) - bits(right));
  if constexpr (code == 4) return wrap(bits(left) * bits(right));
  if constexpr (code == 5) {
    if (right == 0 || (left == most_negative && right == -1)) fail_check();
    return left / right;
  }
  if constexpr (code == 8) return left == right;
  if constexpr (code == 9) return left != right;
  if constexpr (code == 10) return left < right;
  if constexpr (code == 11) return left >= right;
  if constexpr (code == 12) return left > right;
  if constexpr (code == 13) return left <= right;
}

// The loop dispatches on one flat operation per decoded instruction: every OPR sub-code is an
// operation of its own, loads and stores of the current frame stand apart from the others, and
// the commonest short sequences the compiler emits are single operations: a literal or a local
// variable followed by a two-operand OPR ("lit_add", "lod_lss"), and a relation followed by its
// conditional jump ("lss_jpc", "lod_lss_jpc"). A sequence has exactly the effect of its
// instructions, on the stack cells and the output alike; a jump into its middle finds the later
// instructions decoded on their own. The store is decoded once when the run starts (it does not
// change while the program runs) and is itself only read.
#define PL0_SINGLE_OPS(X) \
  X(lit)                  \
  X(ret)                  \
  X(neg)                  \
  X(odd)                  \
  X(nop)                  \
  X(lod_local)            \
  X(lod)                  \
  X(sto_local)            \
  X(sto)                  \
  X(cal)                  \
  X(ing)                  \
  X(jmp)                  \
  X(jpc)                  \
  X(bad)

enum op : std::uint8_t {
#define PL0_ENUM_SINGLE(name) op_##name,
#define PL0_ENUM_BINARY(name, code) op_##name, op_lit_##name, op_lod_##name,
#define PL0_ENUM_RELATION(name, code) op_##name##_jpc, op_lit_##name##_jpc, op_lod_##name##_jpc,
  PL0_SINGLE_OPS(PL0_ENUM_SINGLE) PL0_BINARY(PL0_ENUM_BINARY) PL0_RELATIONS(PL0_ENUM_RELATION)
#undef PL0_ENUM_SINGLE
#undef PL0_ENUM_BINARY
#undef PL0_ENUM_RELATION
};

// One operation for each way a two-operand OPR can be fused: alone, after LIT, after a local LOD.
struct fused_ops {
  op alone;
  op after_lit;
  op after_lod;
};

fused_ops binary_ops(std::int32_t code) {
  switch (code) {
#define PL0_CASE_BINARY(name, c) \
  case c:                        \
    return {op_##name, op_lit_##name, op_lod_##name};
    PL0_BINARY(PL0_CASE_BINARY)
#undef PL0_CASE_BINARY
  }
  return {op_nop, op_nop, op_nop};
}

fused_ops relation_jump_ops(std::int32_t code) {
  switch (code) {
#define PL0_CASE_RELATION(name, c) \
  case c:                          \
    return {op_##name##_jpc, op_lit_##name##_jpc, op_lod_##name##_jpc};
    PL0_RELATIONS(PL0_CASE_RELATION)
#undef PL0_CASE_RELATION
  }
  return {op_bad, op_bad, op_bad};
}

struct decoded_instruction {
  op operation;
  std::int32_t level_difference;
  std::int32_t argument;  // the first instruction's
  std::int32_t target;    // the jump target of a sequence that ends in JPC
};

op decode_single(const instruction& code) {
  const std::int32_t a = code.argument;
  const bool local = code.level_difference <= 0;
  switch (code.operation) {
    case fct::LIT:
      return op_lit;
    case fct::OPR:
      switch (a) {
        case 0:
          return op_ret;
        case 1:
          return op_neg;
        case 6:
          return op_odd;
        default:
          return binary_ops(a).alone;  // 7 and unknown sub-codes do nothing
      }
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

bool is_relation(const instruction& code) {
  return code.operation == fct::OPR && code.argument >= 8 && code.argument <= 13;
}
bool is_binary(const instruction& code) {
  return code.operation == fct::OPR && binary_ops(code.argument).alone != op_nop;
}

// The instruction at index i, or the sequence that begins there.
decoded_instruction decode(const std::array<instruction, code_max + 1>& store, std::size_t i,
                           bool fuse) {
  const instruction& first = store[i];
  decoded_instruction d{decode_single(first), first.level_difference, first.argument, 0};
  if (!fuse) return d;
  const auto at = [&](std::size_t k) -> const instruction* {
    return i + k < store.size() ? &store[i + k] : nullptr;
  };
  const instruction* second = at(1);
  const instruction* third = at(2);
  const bool operand = d.operation == op_lit || d.operation == op_lod_local;
  if (operand && second != nullptr && is_binary(*second)) {
    if (is_relation(*second) && third != nullptr && third->operation == fct::JPC) {
      const fused_ops ops = relation_jump_ops(second->argument);
      d.operation = d.operation == op_lit ? ops.after_lit : ops.after_lod;
      d.target = third->argument;
    } else {
      const fused_ops ops = binary_ops(second->argument);
      d.operation = d.operation == op_lit ? ops.after_lit : ops.after_lod;
    }
  } else if (is_relation(first) && second != nullptr && second->operation == fct::JPC) {
    d.operation = relation_jump_ops(first.argument).alone;
    d.target = second->argument;
  }
  return d;
}

// Cell `index` of the run stack, or a failed check outside it.
std::int32_t& slot(std::int32_t* stack, std::int32_t index) {
  if (bits(index) > last_cell) fail_check();
  return stack[index];
}

// A sequence pushes one operand above the top and combines it with the top: both cells must lie
// in the stack.
void check_push_and_top(std::int32_t stack_top) {
  if (bits(stack_top) >= last_cell) fail_check();
}

// The frame base `levels` (two or more) static links out from base_address. The walk is made
// here; only a static link outside the stack goes to `base`, which reports it.
std::int32_t far_frame_base(compiler_state& s, std::int32_t base_address, std::int32_t levels) {
  const std::int32_t* const stack = s.run_stack.data();
  std::int32_t reached = base_address;
  for (std::int32_t k = levels; k > 0; --k) {
    if (bits(reached) > last_cell) {
      s.base_address = base_address;
      return base(s, levels);
    }
    reached = stack[reached];
  }
  return reached;
}

// The frame base `levels` static links out from base_address: the current frame, or the one
// around it (a procedure's use of the main program's variables), at once.
inline std::int32_t frame_base(compiler_state& s, std::int32_t base_address, std::int32_t levels) {
  if (levels <= 0) return base_address;
  if (levels == 1 && bits(base_address) <= last_cell) return s.run_stack[base_address];
  return far_frame_base(s, base_address, levels);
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
  output_sink& out = s.out;
  std::int32_t stack_top = 0;
  std::int32_t base_address = 1;
  std::int32_t program_address = 0;  // held in `next` except around jumps and calls
  std::int32_t a = 0;

  // One slot past the store: running off its end is a failed fetch like any other.
  std::array<decoded_instruction, code_max + 2> decoded;
  for (std::size_t i = 0; i < s.code_store.size(); ++i)
    decoded[i] = decode(s.code_store, i, s.fuse_sequences);
  decoded[code_max + 1] = {op_bad, 0, 0, 0};
  const decoded_instruction* next = decoded.data();

  // The handlers use only functions of values: a lambda that held the registers by reference
  // would keep them in memory.
  const auto at = [stack](std::int32_t index) -> std::int32_t& { return slot(stack, index); };
#define PL0_SPEND(further)                                     \
  do {                                                         \
    if constexpr (budgeted) s.instruction_budget -= (further); \
  } while (0)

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
#define PL0_LABEL_SINGLE(name) &&L_op_##name,
#define PL0_LABEL_BINARY(name, code) &&L_op_##name, &&L_op_lit_##name, &&L_op_lod_##name,
#define PL0_LABEL_RELATION(name, code) \
  &&L_op_##name##_jpc, &&L_op_lit_##name##_jpc, &&L_op_lod_##name##_jpc,
      PL0_SINGLE_OPS(PL0_LABEL_SINGLE) PL0_BINARY(PL0_LABEL_BINARY)
          PL0_RELATIONS(PL0_LABEL_RELATION)
#undef PL0_LABEL_SINGLE
#undef PL0_LABEL_BINARY
#undef PL0_LABEL_RELATION
  };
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
  PL0_CASE(op_odd) {
    std::int32_t& top = at(stack_top);
    top = (top % 2 != 0) ? 1 : 0;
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
    const std::int32_t value = at(plus(frame_base(s, base_address, next[-1].level_difference), a));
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
    at(plus(frame_base(s, base_address, next[-1].level_difference), a)) = value;
    out.number_line(value, 11);
    stack_top = plus(stack_top, -1);
    PL0_NEXT();
  }
  PL0_CASE(op_cal) {
    const std::int32_t static_link = frame_base(s, base_address, next[-1].level_difference);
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

  // LIT or a local LOD, then a two-operand OPR: `value` is pushed and combined with the top.
  // The pushed operand stays in its cell above the top, as it would after the two instructions.
#define PL0_PUSH_AND_APPLY(value, code)                    \
  check_push_and_top(stack_top);                           \
  stack[stack_top + 1] = value;                            \
  stack[stack_top] = apply<code>(stack[stack_top], value); \
  ++next;                                                  \
  PL0_SPEND(1);                                            \
  PL0_NEXT()
  // The same followed by JPC: the truth value is left in its cell and popped, and the jump is
  // taken when it is 0.
#define PL0_PUSH_COMPARE_AND_JUMP(value, code)                     \
  check_push_and_top(stack_top);                                   \
  stack[stack_top + 1] = value;                                    \
  const std::int32_t truth = apply<code>(stack[stack_top], value); \
  stack[stack_top] = truth;                                        \
  stack_top -= 1;                                                  \
  PL0_SPEND(2);                                                    \
  if (truth == 0) {                                                \
    program_address = next[-1].target;                             \
    PL0_JUMPED();                                                  \
  }                                                                \
  next += 2;                                                       \
  PL0_NEXT()

#define PL0_HANDLERS_BINARY(name, code)                   \
  PL0_CASE(op_##name) {                                   \
    stack_top = plus(stack_top, -1);                      \
    std::int32_t& left = at(stack_top);                   \
    const std::int32_t right = at(plus(stack_top, 1));    \
    left = apply<code>(left, right);                      \
    PL0_NEXT();                                           \
  }                                                       \
  PL0_CASE(op_lit_##name) {                               \
    PL0_PUSH_AND_APPLY(a, code);                          \
  }                                                       \
  PL0_CASE(op_lod_##name) {                               \
    const std::int32_t value = at(plus(base_address, a)); \
    PL0_PUSH_AND_APPLY(value, code);                      \
  }
  PL0_BINARY(PL0_HANDLERS_BINARY)
#undef PL0_HANDLERS_BINARY

  // A relation and the JPC after it, alone or after LIT or a local LOD.
#define PL0_HANDLERS_RELATION(name, code)                                           \
  PL0_CASE(op_##name##_jpc) {                                                       \
    if (bits(stack_top) - 1 >= last_cell) fail_check();                             \
    const std::int32_t truth = apply<code>(stack[stack_top - 1], stack[stack_top]); \
    stack[stack_top - 1] = truth;                                                   \
    stack_top -= 2;                                                                 \
    PL0_SPEND(1);                                                                   \
    if (truth == 0) {                                                               \
      program_address = next[-1].target;                                            \
      PL0_JUMPED();                                                                 \
    }                                                                               \
    ++next;                                                                         \
    PL0_NEXT();                                                                     \
  }                                                                                 \
  PL0_CASE(op_lit_##name##_jpc) {                                                   \
    PL0_PUSH_COMPARE_AND_JUMP(a, code);                                             \
  }                                                                                 \
  PL0_CASE(op_lod_##name##_jpc) {                                                   \
    const std::int32_t value = at(plus(base_address, a));                           \
    PL0_PUSH_COMPARE_AND_JUMP(value, code);                                         \
  }
  PL0_RELATIONS(PL0_HANDLERS_RELATION)
#undef PL0_HANDLERS_RELATION

#ifndef PL0_JUMP_TABLE
}
}
#endif
end : s.base_address = base_address;
}

#undef PL0_FETCH
#undef PL0_PUSH_AND_APPLY
#undef PL0_PUSH_COMPARE_AND_JUMP
#undef PL0_SPEND
#undef PL0_CHECK_TARGET
#undef PL0_JUMPED
#undef PL0_CASE
#undef PL0_NEXT
#ifdef PL0_JUMP_TABLE
#pragma GCC diagnostic pop
#endif
#undef PL0_SINGLE_OPS
#undef PL0_BINARY
#undef PL0_RELATIONS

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
