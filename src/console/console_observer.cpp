#include "console/console_observer.h"

#include "console/explain.h"
#include "console/trace.h"
#include "driver/compiler_state.h"

namespace pl0 {

bool console_observer::run_code(compiler_state& s) {
  if (!options_.trace) return false;
  s.trace = &err_;
  trace_program(s);
  return true;
}

void console_observer::after_run(compiler_state& s, const source_text& text, const char* name,
                                 output_sink& err) {
  if (!options_.explain) return;
  // After what the run printed, in case both streams go to one place.
  s.out.flush();
  explain_run(s, text, name, err);
}

}  // namespace pl0
