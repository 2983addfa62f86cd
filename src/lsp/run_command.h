// Running a document from the editor: compiled as the console compiles it, then run on a machine
// session in slices, so that a step limit, a time bound and a cancellation each stop it between
// two slices.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

namespace pl0::lsp {

struct run_bounds {
  std::int64_t max_steps = 10'000'000;
  std::chrono::milliseconds max_time{5000};
};

// The most bytes of the program's output a result carries, and the most stores it lists (the
// last ones).
constexpr std::size_t run_output_cap = 64 * 1024;
constexpr std::size_t run_stores_cap = 1000;

// The result: how the run ended ("ran", "runtime_failure", "compile_errors", "step_limit",
// "time_limit", "cancelled", or an early ending's name), the instructions executed, the output,
// and the stores with the names of the variables stored to.
nlohmann::json run_document(std::string_view text, const run_bounds& bounds,
                            const std::atomic<bool>& cancelled);

}  // namespace pl0::lsp
