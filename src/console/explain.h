// The diagnostics of --explain: compile errors and hints in the form compilers use
// ("file:line:column: error N: meaning"), each with its source line and a caret under the symbol,
// the cause of a runtime failure, and why an early ending came.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/compiler_state.h"
#include "driver/endings.h"
#include "driver/output_sink.h"
#include "driver/run_observer.h"
#include "driver/run_records.h"

namespace pl0 {

// Writes the diagnostics of a finished run to `to`; `name` names the source file.
void explain_run(compiler_state& s, const source_text& text, const char* name, output_sink& to);

// Where in the source instruction `index` of the code store comes from.
source_span instruction_place(const compiler_state& s, std::int32_t index);

// After a step limit stopped the run: where the instruction that was next comes from, with its
// source line.
void explain_stop(compiler_state& s, const source_text& text, const char* name, output_sink& to);

// A number of any size in decimal, as it is.
void write_int(output_sink& to, std::int64_t value);

}  // namespace pl0
