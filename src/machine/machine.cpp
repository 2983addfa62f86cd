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

// Runs until the return that leaves program_address at 0. Budgeted runs stop on their own
// after a given number of instructions; the plain loop has no such test.
template <bool budgeted>
void run(compiler_state& s) {
  std::int32_t program_address = 0;
  std::int32_t stack_top = 0;
  s.base_address = 1;
  output_sink& out = s.out;
  do {
    if constexpr (budgeted) {
      if (s.instruction_budget-- <= 0) throw early_exit{exit_kind::BUDGET_SPENT};
    }
    if (bits(program_address) > static_cast<std::uint32_t>(code_max)) fail_check();
    const instruction current = s.code_store[static_cast<std::size_t>(program_address)];
    ++program_address;
    const std::int32_t a = current.argument;
    switch (current.operation) {
      case fct::LIT:
        stack_top = plus(stack_top, 1);
        cell(s, stack_top) = a;
        break;
      case fct::OPR: {
        if (a == 0) {
          stack_top = plus(s.base_address, -1);
          program_address = cell(s, plus(stack_top, 3));
          s.base_address = cell(s, plus(stack_top, 2));
          break;
        }
        if (a == 1) {
          std::int32_t& top = cell(s, stack_top);
          top = wrap(0u - bits(top));
          break;
        }
        if (a == 6) {
          std::int32_t& top = cell(s, stack_top);
          top = (top % 2 != 0) ? 1 : 0;
          break;
        }
        if (a < 2 || a > 13 || a == 7) break;  // no operation
        stack_top = plus(stack_top, -1);
        std::int32_t& left = cell(s, stack_top);
        const std::int32_t right = cell(s, plus(stack_top, 1));
        switch (a) {
          case 2:
            left = wrap(bits(left) + bits(right));
            break;
          case 3:
            left = wrap(bits(left) - bits(right));
            break;
          case 4:
            left = wrap(bits(left) * bits(right));
            break;
          case 5:
            if (right == 0 || (left == most_negative && right == -1)) fail_check();
            left = left / right;
            break;
          case 8:
            left = left == right;
            break;
          case 9:
            left = left != right;
            break;
          case 10:
            left = left < right;
            break;
          case 11:
            left = left >= right;
            break;
          case 12:
            left = left > right;
            break;
          case 13:
            left = left <= right;
            break;
        }
        break;
      }
      case fct::LOD: {
        stack_top = plus(stack_top, 1);
        const std::int32_t value = cell(s, plus(base(s, current.level_difference), a));
        cell(s, stack_top) = value;
        break;
      }
      case fct::STO: {
        const std::int32_t value = cell(s, stack_top);
        cell(s, plus(base(s, current.level_difference), a)) = value;
        out.number(value, 11);
        out.line_end();
        stack_top = plus(stack_top, -1);
        break;
      }
      case fct::CAL: {
        const std::int32_t static_link = base(s, current.level_difference);
        cell(s, plus(stack_top, 1)) = static_link;
        cell(s, plus(stack_top, 2)) = s.base_address;
        cell(s, plus(stack_top, 3)) = program_address;
        s.base_address = plus(stack_top, 1);
        program_address = a;
        break;
      }
      case fct::ING:
        stack_top = plus(stack_top, a);
        break;
      case fct::JMP:
        program_address = a;
        break;
      case fct::JPC:
        if (cell(s, stack_top) == 0) program_address = a;
        stack_top = plus(stack_top, -1);
        break;
      default:
        fail_check();  // not an operation code
    }
  } while (program_address != 0);
}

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
    if (s.instruction_budget >= 0) {
      run<true>(s);
    } else {
      run<false>(s);
    }
    s.out.write(" END PL/0\n");
  });
}

}  // namespace pl0
