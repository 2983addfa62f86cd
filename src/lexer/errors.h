// Compile errors are reported by number as a marker line under the echoed chunk.
#pragma once

#include <cstdint>

namespace pl0 {

struct compiler_state;
struct symbol_set;

constexpr std::int32_t error_limit = 30;

// Prints the marker line for error n and counts it; the 31st error ends the run (EXIT_0).
template <bool listened>
void error(compiler_state& s, std::int32_t n);

// Unless the current symbol is in `expected`, reports error n and skips symbols until one is in
// `expected` or `stop`.
template <bool listened>
void test(compiler_state& s, const symbol_set& expected, const symbol_set& stop, std::int32_t n);

}  // namespace pl0
