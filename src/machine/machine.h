// The stack machine that runs the code store: one frame per activation in run_stack, and a
// trace line for every value stored.
//
// Two loops share one definition of every instruction. `execute_one` is the machine itself: it
// executes exactly the instruction at the program address and is the only code that reports a
// failure. The whole-run loop (machine.cpp) runs decoded, partly fused code much faster; before
// any instruction that would fail, it stops at that instruction's boundary and hands the
// registers to `execute_one`, which executes it and fails exactly as it must. Where it can, the
// whole run uses the code store translated into machine code instead (machine/native), which
// hands over in the same way.
#pragma once

#include <cstdint>

#include "compiler/code.h"

namespace pl0 {

struct compiler_state;

struct machine_registers {
  std::int32_t program_address = 0;
  std::int32_t base_address = 1;
  std::int32_t stack_top = 0;
};

// Receives every store as it is made, for a caller that follows the run, and every value that an
// instruction other than STO prints (an OPR sub-code a language extension adds, which prints
// through print_value in step.cpp); prints_value says which instructions print.
class store_listener {
 public:
  virtual void stored(std::int32_t code_index, std::int32_t cell, std::int32_t value) = 0;
  virtual void printed(std::int32_t /*code_index*/, std::int32_t /*value*/) {}

 protected:
  ~store_listener() = default;
};

// True for an instruction that prints a value when it runs: STO. An OPR sub-code that prints
// (through print_value) belongs here too, so that a caller knows before the run which lines
// of the program's output may be other than stores.
constexpr bool prints_value(const instruction& code) {
  return code.operation == fct::STO;
}

enum class step_outcome : std::uint8_t {
  NEXT,    // executed; the run goes on
  ENDED,   // executed, and it left the program address at 0
  FAILED,  // the instruction failed: s.failure says why; the registers are as before it
};

// Executes the one instruction at r.program_address. Writes the trace line of a store.
step_outcome execute_one(compiler_state& s, machine_registers& r, store_listener* listener);

// Writes "START PL/0" (and hands what was printed so far to the file, so that it shows before
// the program runs, however long that runs) and sets the machine up as every run starts.
void start_machine(compiler_state& s);

// Runs the whole program: "START PL/0", the trace, " END PL/0", or "c_e na konci interpret" when
// it fails (s.failure then says why).
// `listener`, when given, receives every store (the run then stays on the interpreter).
void interpret(compiler_state& s, store_listener* listener = nullptr);

// The frame base `levels` static links away from the current frame.
std::int32_t base(compiler_state& s, std::int32_t levels);

}  // namespace pl0
