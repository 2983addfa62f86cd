// How a run's endings and the machine's failures are named and worded, once for both faces: the
// console's --explain, --trace, --trace-compile and --json, and the page (through
// web/bindings.cpp's vocabulary).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "driver/run_records.h"

namespace pl0 {

class output_sink;

// The number a sentence holds between its two parts.
enum class ending_number : std::uint8_t { NONE, CODE_LIMIT, NESTING_BOUND };

struct ending_info {
  std::string_view name;   // in a --json document
  std::string_view words;  // a few words: --trace-compile's early endings, the page's
  // --explain's sentence, for the endings it explains: before, the number, after.
  std::string_view before;
  ending_number number;
  std::string_view after;
};

inline constexpr std::array<ending_info, 11> ending_table = {{
    {"not_ended", "running", "", ending_number::NONE, ""},
    {"file_failed", "the output could not be written", "", ending_number::NONE, ""},
    {"ran", "ran to END PL/0", "", ending_number::NONE, ""},
    {"runtime_failure", "runtime failure", "", ending_number::NONE, ""},
    {"compile_errors", "compile errors: the code was not run", "", ending_number::NONE, ""},
    {"too_many_errors", "the 31st error", "the 31st error ended the compilation",
     ending_number::NONE, ""},
    {"program_too_long", "program too long", "the code needs more than ", ending_number::CODE_LIMIT,
     " instructions"},
    {"program_incomplete", "program incompleted", "the source ended in the middle of the program",
     ending_number::NONE, ""},
    {"too_deeply_nested", "program too deeply nested", "more than ", ending_number::NESTING_BOUND,
     " statements and expressions are being compiled at once"},
    {"check_failed", "a check failed in the compiler", "", ending_number::NONE, ""},
    {"step_limit", "stopped", "", ending_number::NONE, ""},
}};
static_assert(static_cast<std::size_t>(run_ending::BUDGET_SPENT) + 1 == ending_table.size());

constexpr const ending_info& ending_of(run_ending e) {
  return ending_table[static_cast<std::size_t>(e)];
}

// A failure's cause: before, the failure's index when it is shown, after; and a note added when
// the index is above note_above (a stack cell past the top: the calls went too deep).
struct cause_info {
  std::string_view name;  // in a --json document
  std::string_view before;
  bool index_shown;
  std::string_view after;
  std::string_view note;
  std::int32_t note_above;
};

inline constexpr std::array<cause_info, 6> cause_table = {{
    {"none", "no failure", false, "", "", 0},
    {"division_by_zero", "division by zero", false, "", "", 0},
    {"division_overflow", "-2147483648 / -1 does not fit in 32 bits", false, "", "", 0},
    {"stack_index", "stack cell ", true, " is outside 0..500",
     " (calls nested too deeply, or endless recursion)", 500},
    {"code_index", "no instruction at index ", true, "", "", 0},
    {"bad_operation", "an operation code that is none of the eight", false, "", "", 0},
}};
static_assert(static_cast<std::size_t>(machine_cause::BAD_OPERATION) + 1 == cause_table.size());

constexpr const cause_info& cause_of(machine_cause c) {
  return cause_table[static_cast<std::size_t>(c)];
}

// --explain's sentence about a runtime failure begins so, then the instruction's index, its
// instruction, ": " and the cause.
inline constexpr std::string_view failure_before = "runtime error at instruction ";

// Why the machine stopped, in words ("division by zero").
void write_failure_cause(const machine_failure& failure, output_sink& to);

// --explain's sentence about the ending, if it has one (else nothing is written and false comes
// back); `nesting_bound` is the run's bound on nesting.
bool write_ending_sentence(run_ending ending, std::int32_t nesting_bound, output_sink& to);

}  // namespace pl0
