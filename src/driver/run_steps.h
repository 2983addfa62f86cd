// The steps of a run after its files are open, shared by the console run, the run held in
// memory and the compilation that a caller steps through.
#pragma once

#include "driver/compiler_state.h"
#include "driver/failure.h"

namespace pl0 {

// Fills the fixed tables and prints the prompt: how every run begins.
void begin_run(compiler_state& s);

// Fills the character table and the begin sets and zeroes the counters; done once the source
// is open.
void prepare_compile(compiler_state& s);

// Compiles the whole text and writes the listing. False when an early exit ended the run: its
// text has been written and s.ending says which it was.
bool compile_program(compiler_state& s);
// The same compile, telling every event of it to `listener` (compiler/compile_events.h).
bool compile_program_watched(compiler_state& s, compile_listener& listener);

// Prints the error count, or "no error in PL/0 program" and an empty line when the code may run.
// True when it may.
bool report_compile(compiler_state& s);

// Runs the compiled code to its end on the whole-run machine.
void run_program(compiler_state& s);

// Writes the text of an early exit and records the ending.
void end_early(compiler_state& s, const early_exit& e);

}  // namespace pl0
