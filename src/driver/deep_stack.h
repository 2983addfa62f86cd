// The compiler recurses once per nested statement or parenthesis, so a run (and a compilation
// held for the playground) is done on a stack deep enough for the deepest nesting it accepts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pl0 {

// Runs fn(argument, nesting_bound) on a thread with a stack of its own, as deep as the deepest
// nesting the compiler accepts needs where the limits allow, or on this thread, grown as far as
// it can be, when no thread can be made. nesting_bound is max_nesting, or the deepest nesting
// that the stack obtained holds when that is less.
void on_deep_stack(void (*fn)(void*, std::int32_t nesting_bound), void* argument);

// One level of nesting takes at most 544 bytes of stack in an optimised build and 1,440 with the
// sanitizers; twice and more is allowed for, so that the deepest nesting, max_nesting, needs
// about 10 MiB (40 MiB).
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
