// The stack machine that runs the code store: one frame per activation in run_stack, and a
// trace line for every value stored.
//
// Two loops share one definition of every instruction. `execute_one` (step.h) is the machine
// itself: it executes exactly the instruction at the program address and is the only code that
// reports a failure. The whole-run loop (fast_loop.cpp) runs decoded, partly fused code much
// faster; before any instruction that would fail, it stops at that instruction's boundary and hands
// the registers to `execute_one`, which executes it and fails exactly as it must. Where it can, the
// whole run uses the code store translated into machine code instead (machine/native), which
// hands over in the same way.
#pragma once

#include <cstdint>

#include "machine/step.h"

namespace pl0 {

struct compiler_state;

// Writes "START PL/0" (and hands what was printed so far to the file, so that it shows before
// the program runs, however long that runs) and sets the machine up as every run starts.
void start_machine(compiler_state& s);

// Runs the whole program: "START PL/0", the trace, " END PL/0", or "c_e na konci interpret" when
// it fails (s.failure then says why).
// `listener`, when given, receives the stores it watches (store_listener::watches); the run
// takes the same tier as without it, except that a listener of every store (watches_every_store)
// keeps it off machine code.
void interpret(compiler_state& s, store_listener* listener = nullptr);

}  // namespace pl0
