// The one-instruction machine: its registers, the instruction that runs at the program address,
// and the listener told of what it prints. Every other way of running the code hands over to it.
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
  // Whether the listener needs the stores of the STO at code_index. A whole run (interpret)
  // tells it of exactly those: they run on execute_one, every other store at full speed.
  virtual bool watches(std::int32_t /*code_index*/) const { return true; }
  // Whether it needs every store, whatever the code: the whole-run loop then tells it of each
  // itself, which costs less than handing each over from machine code where stores are frequent.
  virtual bool watches_every_store() const { return true; }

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

// The frame base `levels` static links away from the current frame.
std::int32_t base(compiler_state& s, std::int32_t levels);

}  // namespace pl0
