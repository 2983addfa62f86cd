// The whole-run loop: the decoding of the store and the loop over the decoded operations.
#include "machine/fast_loop.h"

#include "driver/compiler_state.h"
#include "machine/accelerated.h"
#include "machine/arithmetic.h"

namespace pl0 {
namespace {

// The loop dispatches on one flat operation per decoded instruction: every OPR sub-code that
// accelerated.h names is an operation of its own (every other instruction is "bad": it is handed
// over to the one-instruction machine at its boundary, which alone gives it its meaning), loads and
// stores of the current frame stand apart from the others, and the commonest short sequences the
// compiler emits are single operations: a literal or a local variable followed by a two-operand OPR
// ("lit_add", "lod_lss"), and a relation followed by its conditional jump ("lss_jpc",
// "lod_lss_jpc"), `odd` followed by its jump ("odd_jpc", "lod_odd_jpc"). Loads and stores one,
// two and three frames out have operations of their own ("lod2", "sto3"), whose walk along the
// static links is unrolled, and such a load fuses as a local one does ("lod2_add"). A load
// followed by a literal, or a local load followed by a second local load, fuses with the
// two-operand OPR after them, and its JPC ("lodlit_add", "lod1lit_gtr_jpc", "lodlod_lss_jpc"),
// and a local store with the JMP after it ("sto_local_jmp"): the commonest statements of a loop's
// body. A CAL takes in the ING at its target ("cal_ing"), where every procedure begins. A
// sequence has exactly the effect of its instructions, on the stack cells and the output alike; a
// jump into its middle finds the later instructions decoded on their own. The store is decoded
// once when the run starts (it does not change while the program runs) and is itself only read.
#define PL0_SINGLE_OPS(X) \
  X(lit)                  \
  X(ret)                  \
  X(neg)                  \
  X(odd)                  \
  X(odd_jpc)              \
  X(lod_odd_jpc)          \
  X(lod1_odd_jpc)         \
  X(lod2_odd_jpc)         \
  X(lod3_odd_jpc)         \
  X(lod_local)            \
  X(lod1)                 \
  X(lod2)                 \
  X(lod3)                 \
  X(lod)                  \
  X(sto_local)            \
  X(sto_local_jmp)        \
  X(sto1)                 \
  X(sto2)                 \
  X(sto3)                 \
  X(sto)                  \
  X(cal)                  \
  X(cal_ing)              \
  X(ing)                  \
  X(jmp)                  \
  X(jpc)                  \
  X(bad)                  \
  X(stop)

enum op : std::uint8_t {
#define PL0_ENUM_SINGLE(name) op_##name,
#define PL0_ENUM_BINARY(name, code)                                                        \
  op_##name, op_lit_##name, op_lod_##name, op_lod1_##name, op_lod2_##name, op_lod3_##name, \
      op_lodlit_##name, op_lod1lit_##name, op_lod2lit_##name, op_lod3lit_##name, op_lodlod_##name,
#define PL0_ENUM_RELATION(name, code)                                                              \
  op_##name##_jpc, op_lit_##name##_jpc, op_lod_##name##_jpc, op_lod1_##name##_jpc,                 \
      op_lod2_##name##_jpc, op_lod3_##name##_jpc, op_lodlit_##name##_jpc, op_lod1lit_##name##_jpc, \
      op_lod2lit_##name##_jpc, op_lod3lit_##name##_jpc, op_lodlod_##name##_jpc,
  PL0_SINGLE_OPS(PL0_ENUM_SINGLE) PL0_BINARY(PL0_ENUM_BINARY) PL0_RELATIONS(PL0_ENUM_RELATION)
#undef PL0_ENUM_SINGLE
#undef PL0_ENUM_BINARY
#undef PL0_ENUM_RELATION
};

// The loads that fuse with what follows them: from the current frame and from one to three frames
// out.
constexpr std::int32_t fused_levels = 4;

// One operation for each way a two-operand OPR can be fused: alone, after LIT, after a LOD (by its
// level difference, 0 for the current frame), after a LOD and a LIT (likewise), after two local
// LODs.
struct fused_ops {
  op alone;
  op after_lit;
  std::array<op, fused_levels> after_lod;
  std::array<op, fused_levels> after_load_literal;
  op after_load_load;
};

constexpr fused_ops binary_ops(std::int32_t code) {
  switch (static_cast<opr>(code)) {
#define PL0_CASE_BINARY(name, c)                                                         \
  case opr::c:                                                                           \
    return {op_##name,                                                                   \
            op_lit_##name,                                                               \
            {op_lod_##name, op_lod1_##name, op_lod2_##name, op_lod3_##name},             \
            {op_lodlit_##name, op_lod1lit_##name, op_lod2lit_##name, op_lod3lit_##name}, \
            op_lodlod_##name};
    PL0_BINARY(PL0_CASE_BINARY)
#undef PL0_CASE_BINARY
    default:
      break;
  }
  return {
      op_bad, op_bad, {op_bad, op_bad, op_bad, op_bad}, {op_bad, op_bad, op_bad, op_bad}, op_bad};
}

constexpr fused_ops relation_jump_ops(std::int32_t code) {
  switch (static_cast<opr>(code)) {
#define PL0_CASE_RELATION(name, c)                                                               \
  case opr::c:                                                                                   \
    return {                                                                                     \
        op_##name##_jpc,                                                                         \
        op_lit_##name##_jpc,                                                                     \
        {op_lod_##name##_jpc, op_lod1_##name##_jpc, op_lod2_##name##_jpc, op_lod3_##name##_jpc}, \
        {op_lodlit_##name##_jpc, op_lod1lit_##name##_jpc, op_lod2lit_##name##_jpc,               \
         op_lod3lit_##name##_jpc},                                                               \
        op_lodlod_##name##_jpc};
    PL0_RELATIONS(PL0_CASE_RELATION)
#undef PL0_CASE_RELATION
    default:
      break;
  }
  return {
      op_bad, op_bad, {op_bad, op_bad, op_bad, op_bad}, {op_bad, op_bad, op_bad, op_bad}, op_bad};
}

// The level of a LOD or STO as a fused load counts it: 0 for the current frame (a negative
// difference means it too), 1 to 3 for the frames out; -1 for one further out.
constexpr std::int32_t fused_level(std::int32_t level_difference) {
  if (level_difference <= 0) return 0;
  return level_difference < fused_levels ? level_difference : -1;
}

constexpr op decode_single(const instruction& code) {
  if (!accelerated(code)) return op_bad;
  const std::int32_t a = code.argument;
  switch (code.operation) {
    case fct::LIT:
      return op_lit;
    case fct::OPR:
      switch (static_cast<opr>(a)) {
        case opr::RET:
          return op_ret;
        case opr::NEG:
          return op_neg;
        case opr::ODD:
          return op_odd;
        default:
          return binary_ops(a).alone;
      }
    case fct::LOD: {
      constexpr std::array<op, fused_levels> loads = {op_lod_local, op_lod1, op_lod2, op_lod3};
      const std::int32_t level = fused_level(code.level_difference);
      return level < 0 ? op_lod : loads[static_cast<std::size_t>(level)];
    }
    case fct::STO: {
      constexpr std::array<op, fused_levels> stores = {op_sto_local, op_sto1, op_sto2, op_sto3};
      const std::int32_t level = fused_level(code.level_difference);
      return level < 0 ? op_sto : stores[static_cast<std::size_t>(level)];
    }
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

constexpr bool is_binary(const instruction& code) {
  return accelerated(code) && code.operation == fct::OPR && is_binary_code(code.argument);
}
constexpr bool is_relation(const instruction& code) {
  return is_binary(code) && is_relation_code(code.argument);
}
constexpr bool is_odd(const instruction& code) {
  return accelerated(code) && code.operation == fct::OPR && code.argument == argument_of(opr::ODD);
}

// Exactly the instructions of the table run in the loop; every other one hands over.
constexpr bool decodes_as_table_says(std::int32_t operation, std::int32_t argument) {
  const instruction code{static_cast<fct>(operation), 0, argument};
  return (decode_single(code) != op_bad) == accelerated(code);
}
static_assert([] {
  for (std::int32_t operation = 0; operation < 256; ++operation) {
    for (std::int32_t argument = -5; argument <= 20; ++argument) {
      if (!decodes_as_table_says(operation, argument)) return false;
    }
  }
  return true;
}());

// The instruction at index i, or the sequence that begins there; a sequence reaches no further
// than `reach` instructions.
decoded_instruction decode(const std::array<instruction, code_max + 1>& store, std::size_t i,
                           std::size_t reach) {
  const instruction& first = store[i];
  decoded_instruction d{decode_single(first), first.level_difference, first.argument, 0, 0};
  const auto at = [&](std::size_t k) -> const instruction* {
    return k < reach && i + k < store.size() ? &store[i + k] : nullptr;
  };
  const instruction* second = at(1);
  const instruction* third = at(2);
  const bool jump_follows = third != nullptr && third->operation == fct::JPC && accelerated(*third);
  const bool literal = d.operation == op_lit;
  const std::int32_t level =
      first.operation == fct::LOD && accelerated(first) ? fused_level(first.level_difference) : -1;
  const bool operand = literal || level >= 0;
  const auto after = [&](const fused_ops& ops) {
    return literal ? ops.after_lit : ops.after_lod[static_cast<std::size_t>(level)];
  };
  // A load and a literal, or a local load and a second local load, a two-operand OPR (and a
  // JPC).
  const bool by_literal =
      second != nullptr && accelerated(*second) && second->operation == fct::LIT;
  const bool by_local = level == 0 && second != nullptr && accelerated(*second) &&
                        second->operation == fct::LOD && fused_level(second->level_difference) == 0;
  if (level >= 0 && (by_literal || by_local) && third != nullptr && is_binary(*third)) {
    const instruction* fourth = at(3);
    const auto pair = [&](const fused_ops& ops) {
      return by_literal ? ops.after_load_literal[static_cast<std::size_t>(level)]
                        : ops.after_load_load;
    };
    d.second = second->argument;
    if (is_relation(*third) && fourth != nullptr && fourth->operation == fct::JPC &&
        accelerated(*fourth)) {
      d.operation = pair(relation_jump_ops(third->argument));
      d.target = fourth->argument;
    } else {
      d.operation = pair(binary_ops(third->argument));
    }
    return d;
  }
  if (d.operation == op_sto_local && second != nullptr && second->operation == fct::JMP &&
      accelerated(*second)) {
    d.operation = op_sto_local_jmp;
    d.target = second->argument;
    return d;
  }
  if (operand && second != nullptr && is_binary(*second)) {
    if (is_relation(*second) && jump_follows) {
      d.operation = after(relation_jump_ops(second->argument));
      d.target = third->argument;
    } else {
      d.operation = after(binary_ops(second->argument));
    }
  } else if (level >= 0 && second != nullptr && is_odd(*second) && jump_follows) {
    constexpr std::array<op, fused_levels> odd_jumps = {op_lod_odd_jpc, op_lod1_odd_jpc,
                                                        op_lod2_odd_jpc, op_lod3_odd_jpc};
    d.operation = odd_jumps[static_cast<std::size_t>(level)];
    d.target = third->argument;
  } else if (second != nullptr && second->operation == fct::JPC && accelerated(*second) &&
             (is_relation(first) || is_odd(first))) {
    d.operation = is_odd(first) ? op_odd_jpc : relation_jump_ops(first.argument).alone;
    d.target = second->argument;
  }
  return d;
}

// Walks `levels` static links out from base_address into `reached`; false when a link lies
// outside the stack (the one-instruction machine reports that).
inline bool frame_base(const std::int32_t* stack, std::int32_t base_address, std::int32_t levels,
                       std::int32_t& reached) {
  // One level out is a procedure's use of the main program's variables: the common case.
  if (levels == 1 && in_stack(base_address)) {
    reached = stack[base_address];
    return true;
  }
  reached = base_address;
  for (std::int32_t k = levels; k > 0; --k) {
    if (!in_stack(reached)) return false;
    reached = stack[reached];
  }
  return true;
}

// The frame `levels` static links out, the walk unrolled; false when a link lies outside the
// stack.
template <std::int32_t levels>
inline bool outer_frame(const std::int32_t* stack, std::int32_t base_address,
                        std::int32_t& reached) {
  reached = base_address;
  for (std::int32_t k = 0; k < levels; ++k) {
    if (!in_stack(reached)) return false;
    reached = stack[reached];
  }
  return true;
}

// The cell at offset a of the frame `levels` out, for a load; false when the load must fail.
template <std::int32_t levels>
inline bool outer_cell(const std::int32_t* stack, std::int32_t base_address, std::int32_t a,
                       std::int32_t& cell) {
  std::int32_t frame = 0;
  if (!outer_frame<levels>(stack, base_address, frame)) return false;
  cell = plus(frame, a);
  return in_stack(cell);
}

#if defined(__GNUC__) && !defined(PL0_PORTABLE_DISPATCH)
#define PL0_JUMP_TABLE 1
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif

// Every operation first makes sure that it can be done to its end, and hands over to the
// one-instruction machine at its own boundary when it cannot: nothing is written before that.
// The registers live in locals; the listener and the budget cost nothing when they are absent.
// The result comes back in two registers, and nothing but the loop's own state stays live in
// it: every register more that the loop keeps is one that its hot operations lose.
struct loop_result {
  machine_registers r;
  fast_stop stop;
};

template <bool budgeted, bool listened>
loop_result run(compiler_state& s, std::int32_t* const stack, const decoded_code& code,
                const machine_registers r, std::int64_t& budget, store_listener* listener) {
  output_sink& out = s.out;
  // Read where it is: a copy on this frame (to address it from the stack pointer) cost as much as
  // it saved.
  const decoded_instruction* const decoded = code.at.data();
  std::int32_t stack_top = r.stack_top;
  std::int32_t base_address = r.base_address;
  std::int32_t program_address = r.program_address;  // held in `next` except around jumps
  std::int32_t a = 0;
  fast_stop stop = fast_stop::ENDED;
  const decoded_instruction* next = decoded;

#define PL0_SPEND(further)                       \
  do {                                           \
    if constexpr (budgeted) budget -= (further); \
  } while (0)
  // Hand-overs are rare: so marked, the call in them costs the hot operations fewer registers.
#define PL0_NEED(condition)      \
  if (!(condition)) [[unlikely]] \
  goto hand_over

  // After an instruction that does not jump, the next one is at most one past the store, which
  // the extra slot covers; a jump's target is tested against the store, and 0 ends the run.
#define PL0_FETCH()                               \
  if constexpr (budgeted) {                       \
    if (budget < longest_operation) {             \
      stop = fast_stop::BUDGET;                   \
      goto leave;                                 \
    }                                             \
  }                                               \
  const std::uint8_t operation = next->operation; \
  a = next->argument;                             \
  ++next;                                         \
  PL0_SPEND(1)
#define PL0_CHECK_TARGET()                                                             \
  if (program_address == 0) goto end;                                                  \
  if (bits(program_address) > static_cast<std::uint32_t>(code_max)) goto hand_over_at; \
  next = decoded + program_address

#ifdef PL0_JUMP_TABLE
  static const void* const handlers[] = {
#define PL0_LABEL_SINGLE(name) &&L_op_##name,
#define PL0_LABEL_BINARY(name, code)                                                           \
  &&L_op_##name, &&L_op_lit_##name, &&L_op_lod_##name, &&L_op_lod1_##name, &&L_op_lod2_##name, \
      &&L_op_lod3_##name, &&L_op_lodlit_##name, &&L_op_lod1lit_##name, &&L_op_lod2lit_##name,  \
      &&L_op_lod3lit_##name, &&L_op_lodlod_##name,
#define PL0_LABEL_RELATION(name, code)                                                             \
  &&L_op_##name##_jpc, &&L_op_lit_##name##_jpc, &&L_op_lod_##name##_jpc, &&L_op_lod1_##name##_jpc, \
      &&L_op_lod2_##name##_jpc, &&L_op_lod3_##name##_jpc, &&L_op_lodlit_##name##_jpc,              \
      &&L_op_lod1lit_##name##_jpc, &&L_op_lod2lit_##name##_jpc, &&L_op_lod3lit_##name##_jpc,       \
      &&L_op_lodlod_##name##_jpc,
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
  if (bits(program_address) > static_cast<std::uint32_t>(code_max)) goto hand_over_at;
  next = decoded + program_address;
  PL0_NEXT();
#else
#define PL0_CASE(name) case name:
#define PL0_NEXT() continue
#define PL0_JUMPED()    \
  {                     \
    PL0_CHECK_TARGET(); \
    continue;           \
  }
  if (bits(program_address) > static_cast<std::uint32_t>(code_max)) goto hand_over_at;
  next = decoded + program_address;
  goto resume;  // where a hand-over run within the loop comes back too
resume:
  for (;;) {
    PL0_FETCH();
    switch (operation) {
#endif

  PL0_CASE(op_lit) {
    const std::int32_t top = plus(stack_top, 1);
    PL0_NEED(in_stack(top));
    stack_top = top;
    stack[stack_top] = a;
    PL0_NEXT();
  }
  PL0_CASE(op_ret) {
    const std::int32_t below = plus(base_address, -1);
    const std::int32_t link = plus(below, 2);
    const std::int32_t back = plus(below, 3);
    PL0_NEED(in_stack(link) && in_stack(back));
    stack_top = below;
    program_address = stack[back];
    base_address = stack[link];
    PL0_JUMPED();
  }
  PL0_CASE(op_neg) {
    PL0_NEED(in_stack(stack_top));
    stack[stack_top] = wrap(0u - bits(stack[stack_top]));
    PL0_NEXT();
  }
  PL0_CASE(op_odd) {
    PL0_NEED(in_stack(stack_top));
    stack[stack_top] = (stack[stack_top] % 2 != 0) ? 1 : 0;
    PL0_NEXT();
  }
  // odd and the JPC after it: the truth value is left in its cell and popped.
  PL0_CASE(op_odd_jpc) {
    PL0_NEED(in_stack(stack_top));
    const std::int32_t truth = stack[stack_top] % 2 != 0 ? 1 : 0;
    stack[stack_top] = truth;
    stack_top -= 1;
    PL0_SPEND(1);
    if (truth == 0) {
      program_address = next[-1].target;
      PL0_JUMPED();
    }
    ++next;
    PL0_NEXT();
  }
  // A load, odd and JPC: the loaded value's cell above the top receives the truth value.
  // The jump of a fused test and JPC: two instructions spent, taken when the truth is 0.
#define PL0_BRANCH_UNLESS(truth)       \
  PL0_SPEND(2);                        \
  if ((truth) == 0) {                  \
    program_address = next[-1].target; \
    PL0_JUMPED();                      \
  }                                    \
  next += 2;                           \
  PL0_NEXT()
#define PL0_LOAD_ODD_AND_JUMP(levels)                         \
  std::int32_t from = 0;                                      \
  PL0_NEED(outer_cell<levels>(stack, base_address, a, from)); \
  PL0_NEED(bits(stack_top) < last_cell);                      \
  const std::int32_t truth = stack[from] % 2 != 0 ? 1 : 0;    \
  stack[stack_top + 1] = truth;                               \
  PL0_BRANCH_UNLESS(truth)
  PL0_CASE(op_lod_odd_jpc) {
    PL0_LOAD_ODD_AND_JUMP(0);
  }
  PL0_CASE(op_lod1_odd_jpc) {
    PL0_LOAD_ODD_AND_JUMP(1);
  }
  PL0_CASE(op_lod2_odd_jpc) {
    PL0_LOAD_ODD_AND_JUMP(2);
  }
  PL0_CASE(op_lod3_odd_jpc) {
    PL0_LOAD_ODD_AND_JUMP(3);
  }
#undef PL0_LOAD_ODD_AND_JUMP
  // A store's tail, once its cell `to` is known to be in the stack: the cell, the store line, the
  // listener, the pop.
#define PL0_STORE_INTO(to)                                                      \
  const std::int32_t value = stack[stack_top];                                  \
  stack[to] = value;                                                            \
  out.number_line(value, 11);                                                   \
  if constexpr (listened) {                                                     \
    listener->stored(static_cast<std::int32_t>(next - 1 - decoded), to, value); \
  }                                                                             \
  stack_top = plus(stack_top, -1);                                              \
  PL0_NEXT()
  // Loads and stores one to three frames out.
#define PL0_LOAD_OUT(levels)                                  \
  std::int32_t from = 0;                                      \
  PL0_NEED(outer_cell<levels>(stack, base_address, a, from)); \
  const std::int32_t top = plus(stack_top, 1);                \
  PL0_NEED(in_stack(top));                                    \
  stack[top] = stack[from];                                   \
  stack_top = top;                                            \
  PL0_NEXT()
#define PL0_STORE_OUT(levels)                               \
  PL0_NEED(in_stack(stack_top));                            \
  std::int32_t to = 0;                                      \
  PL0_NEED(outer_cell<levels>(stack, base_address, a, to)); \
  PL0_STORE_INTO(to)
  PL0_CASE(op_lod1) {
    PL0_LOAD_OUT(1);
  }
  PL0_CASE(op_lod2) {
    PL0_LOAD_OUT(2);
  }
  PL0_CASE(op_lod3) {
    PL0_LOAD_OUT(3);
  }
  PL0_CASE(op_sto1) {
    PL0_STORE_OUT(1);
  }
  PL0_CASE(op_sto2) {
    PL0_STORE_OUT(2);
  }
  PL0_CASE(op_sto3) {
    PL0_STORE_OUT(3);
  }
#undef PL0_LOAD_OUT
#undef PL0_STORE_OUT
  PL0_CASE(op_lod_local) {
    const std::int32_t from = plus(base_address, a);
    PL0_NEED(in_stack(from));
    const std::int32_t value = stack[from];
    PL0_NEED(in_stack(plus(stack_top, 1)));
    stack_top = plus(stack_top, 1);
    stack[stack_top] = value;
    PL0_NEXT();
  }
  PL0_CASE(op_lod) {
    std::int32_t frame = 0;
    PL0_NEED(frame_base(stack, base_address, next[-1].level_difference, frame));
    const std::int32_t top = plus(stack_top, 1);
    const std::int32_t from = plus(frame, a);
    PL0_NEED(in_stack(top) && in_stack(from));
    stack[top] = stack[from];
    stack_top = top;
    PL0_NEXT();
  }
  PL0_CASE(op_sto_local) {
    const std::int32_t to = plus(base_address, a);
    PL0_NEED(in_stack(stack_top) && in_stack(to));
    PL0_STORE_INTO(to);
  }
  PL0_CASE(op_sto_local_jmp) {
    const std::int32_t to = plus(base_address, a);
    PL0_NEED(in_stack(stack_top) && in_stack(to));
    const std::int32_t value = stack[stack_top];
    stack[to] = value;
    out.number_line(value, 11);
    if constexpr (listened) {
      listener->stored(static_cast<std::int32_t>(next - 1 - decoded), to, value);
    }
    stack_top = plus(stack_top, -1);
    PL0_SPEND(1);
    program_address = next[-1].target;
    PL0_JUMPED();
  }
  PL0_CASE(op_sto) {
    std::int32_t frame = 0;
    PL0_NEED(in_stack(stack_top));
    PL0_NEED(frame_base(stack, base_address, next[-1].level_difference, frame));
    const std::int32_t to = plus(frame, a);
    PL0_NEED(in_stack(to));
    PL0_STORE_INTO(to);
  }
  // The links of a call's frame, and its base.
#define PL0_CALL()                                                                           \
  std::int32_t static_link = 0;                                                              \
  PL0_NEED(frame_base(stack, base_address, next[-1].level_difference, static_link));         \
  const std::int32_t first = plus(stack_top, 1);                                             \
  PL0_NEED(in_stack(first) && in_stack(plus(stack_top, 2)) && in_stack(plus(stack_top, 3))); \
  stack[first] = static_link;                                                                \
  stack[first + 1] = base_address;                                                           \
  stack[first + 2] = static_cast<std::int32_t>(next - decoded);                              \
  base_address = first
  PL0_CASE(op_cal) {
    PL0_CALL();
    program_address = a;
    PL0_JUMPED();
  }
  // A call whose target is the ING that begins the procedure's block: both at once, on to the
  // instruction after the ING.
  PL0_CASE(op_cal_ing) {
    PL0_CALL();
    stack_top = plus(stack_top, next[-1].second);
    PL0_SPEND(1);
    program_address = a + 1;
    PL0_JUMPED();
  }
#undef PL0_CALL
  PL0_CASE(op_ing) {
    stack_top = plus(stack_top, a);
    PL0_NEXT();
  }
  PL0_CASE(op_jmp) {
    program_address = a;
    PL0_JUMPED();
  }
  PL0_CASE(op_jpc) {
    PL0_NEED(in_stack(stack_top));
    const bool jump = stack[stack_top] == 0;
    stack_top = plus(stack_top, -1);
    if (jump) {
      program_address = a;
      PL0_JUMPED();
    }
    PL0_NEXT();
  }
  PL0_CASE(op_bad) {
    goto hand_over;
  }
  PL0_CASE(op_stop) {
    --next;
    PL0_SPEND(-1);
    stop = fast_stop::STOPPED;
    goto leave;
  }

  // LIT or a local LOD, then a two-operand OPR: `value` is pushed and combined with the top.
  // The pushed operand stays in its cell above the top, as it would after the two instructions.
#define PL0_PUSH_AND_APPLY(value, code)                                         \
  PL0_NEED(bits(stack_top) < last_cell);                                        \
  if constexpr (code == opr::DIV) PL0_NEED(divisible(stack[stack_top], value)); \
  stack[stack_top + 1] = value;                                                 \
  stack[stack_top] = apply<code>(stack[stack_top], value);                      \
  ++next;                                                                       \
  PL0_SPEND(1);                                                                 \
  PL0_NEXT()
  // The same followed by JPC: the truth value is left in its cell and popped, and the jump is
  // taken when it is 0.
#define PL0_PUSH_COMPARE_AND_JUMP(value, code)                     \
  PL0_NEED(bits(stack_top) < last_cell);                           \
  stack[stack_top + 1] = value;                                    \
  const std::int32_t truth = apply<code>(stack[stack_top], value); \
  stack[stack_top] = truth;                                        \
  stack_top -= 1;                                                  \
  PL0_BRANCH_UNLESS(truth)

  // A local load and then a literal or a second local load: `first` and `second` are the two
  // values. The second load reads after the first push, so a local that is the cell above the
  // top reads the first value.
#define PL0_LOAD_PAIR(by_literal)                              \
  const std::int32_t from = plus(base_address, a);             \
  PL0_NEED(in_stack(from) && bits(stack_top) < last_cell - 1); \
  const std::int32_t first = stack[from];                      \
  std::int32_t second = next[-1].second;                       \
  if constexpr (!(by_literal)) {                               \
    const std::int32_t from2 = plus(base_address, second);     \
    PL0_NEED(in_stack(from2));                                 \
    second = from2 == stack_top + 1 ? first : stack[from2];    \
  }
  // The same for a load `levels` frames out and a literal.
#define PL0_LOAD_OUT_PAIR(levels)                                                                \
  std::int32_t from = 0;                                                                         \
  PL0_NEED(outer_cell<levels>(stack, base_address, a, from) && bits(stack_top) < last_cell - 1); \
  const std::int32_t first = stack[from];                                                        \
  const std::int32_t second = next[-1].second;
  // Both pushed and combined: the second stays in its cell above the new top.
#define PL0_PAIR_AND_APPLY(load, code)                                \
  load;                                                               \
  if constexpr (code == opr::DIV) PL0_NEED(divisible(first, second)); \
  stack[stack_top + 2] = second;                                      \
  stack[stack_top + 1] = apply<code>(first, second);                  \
  stack_top += 1;                                                     \
  next += 2;                                                          \
  PL0_SPEND(2);                                                       \
  PL0_NEXT()
  // Both pushed and compared, and the JPC: the truth value is left in its cell and popped.
#define PL0_PAIR_COMPARE_AND_JUMP(load, code)            \
  load;                                                  \
  const std::int32_t truth = apply<code>(first, second); \
  stack[stack_top + 2] = second;                         \
  stack[stack_top + 1] = truth;                          \
  PL0_SPEND(3);                                          \
  if (truth == 0) {                                      \
    program_address = next[-1].target;                   \
    PL0_JUMPED();                                        \
  }                                                      \
  next += 3;                                             \
  PL0_NEXT()

#define PL0_HANDLERS_BINARY(name, code)                                                      \
  PL0_CASE(op_##name) {                                                                      \
    const std::int32_t left = plus(stack_top, -1);                                           \
    PL0_NEED(in_stack(left) && in_stack(stack_top));                                         \
    if constexpr (opr::code == opr::DIV) PL0_NEED(divisible(stack[left], stack[stack_top])); \
    stack[left] = apply<opr::code>(stack[left], stack[stack_top]);                           \
    stack_top = left;                                                                        \
    PL0_NEXT();                                                                              \
  }                                                                                          \
  PL0_CASE(op_lit_##name) {                                                                  \
    PL0_PUSH_AND_APPLY(a, opr::code);                                                        \
  }                                                                                          \
  PL0_CASE(op_lod_##name) {                                                                  \
    const std::int32_t from = plus(base_address, a);                                         \
    PL0_NEED(in_stack(from));                                                                \
    const std::int32_t value = stack[from];                                                  \
    PL0_PUSH_AND_APPLY(value, opr::code);                                                    \
  }                                                                                          \
  PL0_CASE(op_lod1_##name) {                                                                 \
    PL0_LOAD_OUT_AND(1, PL0_PUSH_AND_APPLY, opr::code);                                      \
  }                                                                                          \
  PL0_CASE(op_lod2_##name) {                                                                 \
    PL0_LOAD_OUT_AND(2, PL0_PUSH_AND_APPLY, opr::code);                                      \
  }                                                                                          \
  PL0_CASE(op_lod3_##name) {                                                                 \
    PL0_LOAD_OUT_AND(3, PL0_PUSH_AND_APPLY, opr::code);                                      \
  }                                                                                          \
  PL0_CASE(op_lodlit_##name) {                                                               \
    PL0_PAIR_AND_APPLY(PL0_LOAD_PAIR(true), opr::code);                                      \
  }                                                                                          \
  PL0_CASE(op_lod1lit_##name) {                                                              \
    PL0_PAIR_AND_APPLY(PL0_LOAD_OUT_PAIR(1), opr::code);                                     \
  }                                                                                          \
  PL0_CASE(op_lod2lit_##name) {                                                              \
    PL0_PAIR_AND_APPLY(PL0_LOAD_OUT_PAIR(2), opr::code);                                     \
  }                                                                                          \
  PL0_CASE(op_lod3lit_##name) {                                                              \
    PL0_PAIR_AND_APPLY(PL0_LOAD_OUT_PAIR(3), opr::code);                                     \
  }                                                                                          \
  PL0_CASE(op_lodlod_##name) {                                                               \
    PL0_PAIR_AND_APPLY(PL0_LOAD_PAIR(false), opr::code);                                     \
  }
  // A load from `levels` frames out, then `then` with the loaded value.
#define PL0_LOAD_OUT_AND(levels, then, code)                  \
  std::int32_t from = 0;                                      \
  PL0_NEED(outer_cell<levels>(stack, base_address, a, from)); \
  const std::int32_t value = stack[from];                     \
  then(value, code)
  PL0_BINARY(PL0_HANDLERS_BINARY)
#undef PL0_HANDLERS_BINARY

  // A relation and the JPC after it, alone or after LIT or a local LOD.
#define PL0_HANDLERS_RELATION(name, code)                                                \
  PL0_CASE(op_##name##_jpc) {                                                            \
    PL0_NEED(bits(stack_top) - 1 < last_cell);                                           \
    const std::int32_t truth = apply<opr::code>(stack[stack_top - 1], stack[stack_top]); \
    stack[stack_top - 1] = truth;                                                        \
    stack_top -= 2;                                                                      \
    PL0_SPEND(1);                                                                        \
    if (truth == 0) {                                                                    \
      program_address = next[-1].target;                                                 \
      PL0_JUMPED();                                                                      \
    }                                                                                    \
    ++next;                                                                              \
    PL0_NEXT();                                                                          \
  }                                                                                      \
  PL0_CASE(op_lit_##name##_jpc) {                                                        \
    PL0_PUSH_COMPARE_AND_JUMP(a, opr::code);                                             \
  }                                                                                      \
  PL0_CASE(op_lod_##name##_jpc) {                                                        \
    const std::int32_t from = plus(base_address, a);                                     \
    PL0_NEED(in_stack(from));                                                            \
    const std::int32_t value = stack[from];                                              \
    PL0_PUSH_COMPARE_AND_JUMP(value, opr::code);                                         \
  }                                                                                      \
  PL0_CASE(op_lod1_##name##_jpc) {                                                       \
    PL0_LOAD_OUT_AND(1, PL0_PUSH_COMPARE_AND_JUMP, opr::code);                           \
  }                                                                                      \
  PL0_CASE(op_lod2_##name##_jpc) {                                                       \
    PL0_LOAD_OUT_AND(2, PL0_PUSH_COMPARE_AND_JUMP, opr::code);                           \
  }                                                                                      \
  PL0_CASE(op_lod3_##name##_jpc) {                                                       \
    PL0_LOAD_OUT_AND(3, PL0_PUSH_COMPARE_AND_JUMP, opr::code);                           \
  }                                                                                      \
  PL0_CASE(op_lodlit_##name##_jpc) {                                                     \
    PL0_PAIR_COMPARE_AND_JUMP(PL0_LOAD_PAIR(true), opr::code);                           \
  }                                                                                      \
  PL0_CASE(op_lod1lit_##name##_jpc) {                                                    \
    PL0_PAIR_COMPARE_AND_JUMP(PL0_LOAD_OUT_PAIR(1), opr::code);                          \
  }                                                                                      \
  PL0_CASE(op_lod2lit_##name##_jpc) {                                                    \
    PL0_PAIR_COMPARE_AND_JUMP(PL0_LOAD_OUT_PAIR(2), opr::code);                          \
  }                                                                                      \
  PL0_CASE(op_lod3lit_##name##_jpc) {                                                    \
    PL0_PAIR_COMPARE_AND_JUMP(PL0_LOAD_OUT_PAIR(3), opr::code);                          \
  }                                                                                      \
  PL0_CASE(op_lodlod_##name##_jpc) {                                                     \
    PL0_PAIR_COMPARE_AND_JUMP(PL0_LOAD_PAIR(false), opr::code);                          \
  }
  PL0_RELATIONS(PL0_HANDLERS_RELATION)
#undef PL0_HANDLERS_RELATION
#undef PL0_LOAD_OUT_AND
#undef PL0_LOAD_PAIR
#undef PL0_LOAD_OUT_PAIR
#undef PL0_PAIR_AND_APPLY
#undef PL0_PAIR_COMPARE_AND_JUMP

#ifndef PL0_JUMP_TABLE
}
}
#endif

hand_over :
    // The operation just fetched must run on the one-instruction machine. Without a listener (whose
    // caller decides what it is told) it runs from here, counted as it was fetched, and the loop
    // goes on after it: leaving the loop and entering it again for every such instruction cost more
    // than the instruction itself. A failure ends the run; the failing instruction stays counted,
    // as a caller counts it before it runs it.
    --next;
if constexpr (!listened) {
  machine_registers at{static_cast<std::int32_t>(next - decoded), base_address, stack_top};
  const step_outcome outcome = execute_one(s, at, nullptr);
  if (outcome == step_outcome::FAILED) {
    stop = fast_stop::FAILED;
    goto leave;
  }
  stack_top = at.stack_top;
  base_address = at.base_address;
  program_address = at.program_address;
  if (outcome == step_outcome::ENDED) goto end;
#ifdef PL0_JUMP_TABLE
  PL0_JUMPED();
#else
        PL0_CHECK_TARGET();
        goto resume;
#endif
}
PL0_SPEND(-1);
stop = fast_stop::HANDOVER;
goto leave;
leave : program_address = static_cast<std::int32_t>(next - decoded);
goto done;
hand_over_at :
    // A jump led outside the store: the fetch there fails.
    stop = fast_stop::HANDOVER;
goto done;
end : stop = fast_stop::ENDED;
done : return {{program_address, base_address, stack_top}, stop};
}

#undef PL0_FETCH
#undef PL0_NEED
#undef PL0_BRANCH_UNLESS
#undef PL0_STORE_INTO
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

// A CAL whose target is an ING (a procedure's block begins there) takes the ING in, unless the
// loop must stop at it. A target of 0 ends the run instead.
void fuse_entry(const std::array<instruction, code_max + 1>& store, const code_marks* stops,
                decoded_instruction& d) {
  if (d.operation != op_cal || d.argument < 1 || d.argument > code_max) return;
  const auto target = static_cast<std::size_t>(d.argument);
  const instruction& entry = store[target];
  if (entry.operation != fct::ING || !accelerated(entry)) return;
  if (stops != nullptr && (*stops)[target]) return;
  d.operation = op_cal_ing;
  d.second = entry.argument;
}

}  // namespace

void decode_store(const compiler_state& s, bool fuse, const code_marks* stops, decoded_code& code) {
  for (std::size_t i = 0; i < s.code_store.size(); ++i) {
    std::size_t reach = fuse ? longest_operation : 1;
    if (stops != nullptr) {
      if ((*stops)[i]) {
        code.at[i] = {op_stop, 0, 0, 0, 0};
        continue;
      }
      for (std::size_t k = 1; k < reach; ++k) {
        if (i + k < stops->size() && (*stops)[i + k]) reach = k;
      }
    }
    code.at[i] = decode(s.code_store, i, reach);
    if (fuse) fuse_entry(s.code_store, stops, code.at[i]);
  }
  code.at[code_max + 1] = {op_bad, 0, 0, 0, 0};
}

fast_stop run_fast(compiler_state& s, const decoded_code& code, machine_registers& r,
                   std::int64_t* budget, store_listener* listener) {
  // Nothing is decoded in a teaching build: every instruction runs on the one-instruction machine.
  if constexpr (teaching_build) return fast_stop::HANDOVER;
  std::int64_t unlimited = 0;
  std::int32_t* const stack = s.run_stack.data();
  loop_result result;
  if (budget != nullptr) {
    result = listener != nullptr ? run<true, true>(s, stack, code, r, *budget, listener)
                                 : run<true, false>(s, stack, code, r, *budget, listener);
  } else {
    result = listener != nullptr ? run<false, true>(s, stack, code, r, unlimited, listener)
                                 : run<false, false>(s, stack, code, r, unlimited, listener);
  }
  r = result.r;
  s.base_address = r.base_address;
  return result.stop;
}

}  // namespace pl0
