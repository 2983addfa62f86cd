// The run of --trace: the machine one instruction at a time, a line for each on the trace sink.
#pragma once

namespace pl0 {

struct compiler_state;
class store_listener;

// Runs the compiled code as interpret does, with the same output on standard output, and writes
// to *s.trace, for every executed instruction, its index, name, level difference and argument,
// then the registers and the top cell after it:
//     "    2 LIT     0     7  P=  3 B=  1 T=  5 top=          7"
// An instruction that fails gets "failed: " and the cause after its fields instead. `listener`,
// when given, receives every store as a whole run's listener does.
void trace_program(compiler_state& s, store_listener* listener = nullptr);

}  // namespace pl0
