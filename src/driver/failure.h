// The two ways control leaves a procedure early.
//
// An early exit ends the whole run: it unwinds every active procedure and is caught only by the
// driver, which turns it into the run's ending. A failed check (an index outside its array, a
// field read under the wrong kind, a division that cannot be done) is caught by the procedure in
// which it happens: that procedure reports "c_e na konci <name>" and returns to its caller, which
// goes on. `guarded` is the one place where that handler is written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pl0 {

struct compiler_state;

enum class exit_kind {
  EXIT_0,        // more than 30 errors
  EXIT_1,        // code store full: "program too long"
  EXIT_2,        // source ended too soon: "program incompleted"
  EXIT_NESTING,  // statements or expressions nested too deeply
  WRITE_FAILED,  // standard output or the listing file could not be written
  BUDGET_SPENT,  // the machine ran out of the instruction budget a test harness gave it
};

struct early_exit {
  exit_kind kind;
};

struct check_failure {};

[[noreturn]] inline void fail_check() {
  throw check_failure{};
}

// Element i of a, or a failed check when i is outside the array.
template <typename T, std::size_t N>
constexpr T& checked(std::array<T, N>& a, std::int32_t i) {
  if (i < 0 || static_cast<std::size_t>(i) >= N) fail_check();
  return a[static_cast<std::size_t>(i)];
}
template <typename T, std::size_t N>
constexpr const T& checked(const std::array<T, N>& a, std::int32_t i) {
  if (i < 0 || static_cast<std::size_t>(i) >= N) fail_check();
  return a[static_cast<std::size_t>(i)];
}

// Writes "c_e na konci " and the procedure's name to standard output (with a line end when asked).
void report_failed_check(compiler_state& s, const char* procedure, bool with_line_end);

// A failed check in the driver's own steps: "c_e na imp. miste osetreni", and the run ends.
void driver_check_failed(compiler_state& s);

// Runs body as the procedure named `procedure`: a failed check inside it is reported under that
// name and the procedure returns normally. Early exits pass through untouched.
template <typename Body>
inline void guarded(compiler_state& s, const char* procedure, Body&& body,
                    bool with_line_end = false) {
  try {
    body();
  } catch (const check_failure&) {
    report_failed_check(s, procedure, with_line_end);
  }
}

}  // namespace pl0
