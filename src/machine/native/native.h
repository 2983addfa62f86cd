// The machine's second tier: the code store translated into x86-64 machine code when the run
// starts. The translated code runs from any instruction boundary with given registers, writes
// every stack cell and trace line as the one-instruction machine does, and stops at the boundary
// of any instruction it does not do itself (one that would fail, an instruction the compiler
// never emits, the end of an instruction budget), so that `interpret` executes that instruction
// on the one-instruction machine and comes back. Where no machine code can be made (another
// processor, a web build, a system that refuses executable memory), `translate` says so and the
// interpreter runs alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "machine/fast_loop.h"
#include "machine/machine.h"
#include "machine/step.h"

// The tier exists on x86-64 with the assembler's header at hand; elsewhere (a web build,
// another processor) `available` is false and the interpreter runs alone.
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__) && !defined(PL0_NO_NATIVE) && \
    __has_include(<xbyak/xbyak.h>)
#define PL0_NATIVE_TIER 1
#else
#define PL0_NATIVE_TIER 0
#endif

namespace pl0 {
struct compiler_state;
}

namespace pl0::native {

enum class native_stop : std::uint8_t {
  ENDED,     // the program address became 0
  HANDOVER,  // the instruction at r.program_address runs on the one-instruction machine
  FAILED,    // an instruction the code ran on the one-instruction machine failed: s.failure says
             // why
};

// What the machine code reads and writes; the layout is part of the generated code.
struct native_context {
  std::int32_t* stack;
  char* cursor;  // where the next trace line goes
  char* limit;   // the last place a whole trace line still fits
  std::int64_t budget;
  void* machine_stack;  // the stack pointer while the code runs, for the way out
  char* lines_start;    // where the trace lines not yet handed to the output begin
  // Runs the instruction at program_address on the one-instruction machine without leaving the
  // code; it returns keep_running, or the native_stop to leave with. Null: the code leaves.
  int (*step)(native_context*);
  void* step_owner;
  // In place, so that execute_one reads and writes them as the code does, one field at a time.
  machine_registers registers;
};

// What `step` returns when the code goes on at the new program_address.
constexpr int keep_running = -1;

// Whether this build can make machine code at all.
bool available();

class machine_code {
 public:
  machine_code() = default;
  ~machine_code();
  machine_code(const machine_code&) = delete;
  machine_code& operator=(const machine_code&) = delete;

  // Translates s.code_store; false when no machine code can run here. With `budgeted` the code
  // counts every instruction against the budget `run` is given. `refuse_memory` makes the
  // request for executable memory fail, as a system that forbids it would. The instructions
  // marked in `handed_over` always hand over, whatever they are.
  bool translate(const compiler_state& s, bool budgeted, bool refuse_memory,
                 const code_marks* handed_over = nullptr);

  // Runs from r until the program ends or hands over; r then holds the registers at that
  // boundary. The trace lines go straight into the free part of s.out's buffer; a store that
  // finds no room for its line is handed over, and the output makes room. With `step_here`, an
  // instruction handed over runs on execute_one from within the code, which goes on after it
  // (FAILED when it fails; what it throws is thrown again once the code has left).
  native_stop run(compiler_state& s, machine_registers& r, std::int64_t* budget,
                  bool step_here = false);

 private:
  void release();

  void* memory_ = nullptr;
  std::size_t size_ = 0;
  const void* entry_ = nullptr;
};

}  // namespace pl0::native
