// The steps of a run after its files are open, shared by the console run, the run held in
// memory and the compilation that a caller steps through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/compiler_state.h"
#include "driver/failure.h"

namespace pl0 {

// Fills the fixed tables and prints the prompt: how every run begins.
void begin_run(compiler_state& s);

// A failed check in the driver's own steps: "c_e na imp. miste osetreni", and the run ends.
void driver_check_failed(compiler_state& s);

// Fills the character table and the begin sets and zeroes the counters; done once the source
// is open.
void prepare_compile(compiler_state& s);

// Compiles the whole text and writes the listing. False when an early exit ended the run: its
// text has been written and s.ending says which it was.
bool compile_program(compiler_state& s);

// Prints the error count, or "no error in PL/0 program" and an empty line when the code may run.
// True when it may.
bool report_compile(compiler_state& s);

// Runs the compiled code to its end on the whole-run machine.
void run_program(compiler_state& s);

// Writes the text of an early exit and records the ending.
void end_early(compiler_state& s, const early_exit& e);

// Runs fn(argument, nesting_bound) on a thread with a stack of its own, as deep as the deepest
// nesting the compiler accepts needs where the limits allow, or on this thread, grown as far as
// it can be, when no thread can be made. nesting_bound is max_nesting, or the deepest nesting
// that the stack obtained holds when that is less.
void on_deep_stack(void (*fn)(void*, std::int32_t nesting_bound), void* argument);

// The deepest nesting a stack of stack_bytes holds, at most max_nesting.
std::int32_t nesting_bound_for(std::size_t stack_bytes);

}  // namespace pl0
