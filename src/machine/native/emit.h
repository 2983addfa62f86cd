// Machine code for a planned store, written into memory the caller owns.
#pragma once

#include <cstddef>

#include "machine/native/plan.h"

namespace pl0::native {

// Writes the code into `memory` (`size` bytes, writable); the entry point is at its start and
// takes a native_context*. Returns false when the code does not fit.
bool emit_code(const plan& p, bool budgeted, void* memory, std::size_t size);

}  // namespace pl0::native
