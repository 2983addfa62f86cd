/*
 * Reports failed checks on standard output: one inside a procedure leaves the run's ending alone,
 * one in the driver sets it.
 */
#include "driver/failure.h"

#include "driver/compiler_state.h"

namespace pl0 {

void report_failed_check(compiler_state& s, const char* procedure, bool with_line_end) {
  s.out.write("c_e na konci ");
  s.out.write(procedure);
  if (with_line_end) s.out.line_end();
}

void driver_check_failed(compiler_state& s) {
  s.out.write("c_e na imp. miste osetreni");
  s.ending = run_ending::CHECK_FAILED;
}

}  // namespace pl0
