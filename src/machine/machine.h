// The stack machine that runs the code store: one frame per activation in run_stack, and a
// trace line for every value stored.
#pragma once

#include <cstdint>

namespace pl0 {

struct compiler_state;

void interpret(compiler_state& s);

// The frame base `levels` static links away from the current frame.
std::int32_t base(compiler_state& s, std::int32_t levels);

}  // namespace pl0
