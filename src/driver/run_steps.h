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
// The same compile, telling every event of it to `listener` (compiler/compile_events.h).
bool compile_program_watched(compiler_state& s, compile_listener& listener);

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

// The compiler recurses once per nested statement or parenthesis. One level takes at most 544
// bytes of stack in an optimised build and 1,440 with the sanitizers; twice and more is allowed
// for, so that the deepest nesting, max_nesting, needs about 10 MiB (40 MiB).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PL0_STACK_HUNGRY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
#define PL0_STACK_HUNGRY 1
#endif
#ifdef PL0_STACK_HUNGRY
constexpr std::size_t nesting_level_bytes = 4096;
#else
constexpr std::size_t nesting_level_bytes = 1024;
#endif
// What the run takes of its stack besides the nesting: the steps of the run, the machine, the
// explanation, a signal handler.
constexpr std::size_t stack_reserve_bytes = std::size_t{128} << 10;

// The deepest nesting a stack of stack_bytes holds, at most max_nesting.
std::int32_t nesting_bound_for(std::size_t stack_bytes);

}  // namespace pl0
