#include "console/console_observer.h"

#include <cstring>
#include <limits>

#include "console/explain.h"
#include "console/trace.h"
#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "machine/machine.h"

namespace pl0 {
namespace {

// A word that a shell takes as it is; anything else is put in single quotes.
void shell_word(output_sink& to, const char* word) {
  bool plain = *word != '\0';
  for (const char* c = word; *c != '\0'; ++c) {
    plain = plain && (std::strchr("_-+./,:=@%", *c) != nullptr || (*c >= '0' && *c <= '9') ||
                      (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z'));
  }
  if (plain) {
    to.write(word);
    return;
  }
  to.put('\'');
  for (const char* c = word; *c != '\0'; ++c) {
    if (*c == '\'') {
      to.write("'\\''");
    } else {
      to.put(*c);
    }
  }
  to.put('\'');
}

void count_of(output_sink& to, std::int64_t n, const char* one, const char* more) {
  write_int(to, n);
  to.put(' ');
  to.write(n == 1 ? one : more);
}

}  // namespace

console_observer::console_observer(const console_options& options, output_sink& err,
                                   output_sink* json_out)
    : options_(options), err_(err), json_out_(json_out) {
  if (options.json && json_out != nullptr) json_ = std::make_unique<json_result>(*json_out);
}

compile_listener* console_observer::compile_events() {
  return options_.trace_compile ? &compile_trace_ : nullptr;
}

bool console_observer::run_code(compiler_state& s) {
  budget_ = s.instruction_budget;
  if (json_ != nullptr) {
    // A budget too large to run out counts the instructions executed.
    if (s.instruction_budget < 0) s.instruction_budget = std::numeric_limits<std::int64_t>::max();
    budget_ = s.instruction_budget;
    json_->begin(s, options_.run.source_path != nullptr ? options_.run.source_path : "ZDROJ.PL0");
  }
  if (options_.trace) {
    s.trace = &err_;
    trace_program(s, json_.get());
    return true;
  }
  if (json_ == nullptr) return false;
  interpret(s, json_.get());
  return true;
}

std::int64_t console_observer::steps(const compiler_state& s) const {
  if (budget_ < 0) return 0;
  if (s.ending == run_ending::BUDGET_SPENT) return budget_;
  // The failing instruction was counted before it failed.
  const std::int64_t counted = budget_ - s.instruction_budget;
  return s.ending == run_ending::RUNTIME_FAILURE && counted > 0 ? counted - 1 : counted;
}

void console_observer::after_run(compiler_state& s, const source_text& text, const char* name,
                                 output_sink& err) {
  ending_ = s.ending;
  // After what the run printed, in case both streams go to one place.
  s.out.flush();
  if (options_.explain || options_.quiet) explain_run(s, text, name, err);
  if (s.ending == run_ending::BUDGET_SPENT) {
    err.write("pl0: stopped after ");
    write_int(err, options_.run.instruction_budget);
    err.write(" instructions\n");
    if (options_.explain) explain_stop(s, text, name, err);
  }
  // What was asked for on standard error (a trace, the explanation, -q's diagnostics) and could
  // not be written all is a failed file. Its reason cannot be told: the stream that failed is the
  // one that would tell it. The sink keeps its first failure, so a trace's shows here too.
  const bool asked_for_err =
      options_.trace || options_.trace_compile || options_.explain || options_.quiet;
  if (asked_for_err && !err.flush()) s.file_failed = true;
  if (json_ != nullptr) {
    try {
      json_->finish(s, name, steps(s));
    } catch (const early_exit&) {
      // Reported below: the sink keeps its first failure.
    }
    if (!json_out_->flush()) {
      json_failed_ = true;
      // A reader that went away is no failure worth a message, as with any console tool.
      if (json_out_->failure() != EPIPE) {
        err.write("cannot write standard output: ");
        err.write(std::strerror(json_out_->failure()));
        err.line_end();
      }
    }
  }
  point_to_explain(s, name, err);
}

// On a terminal, a run whose compile found errors or hints says where to see them.
void console_observer::point_to_explain(const compiler_state& s, const char* name,
                                        output_sink& err) const {
  if (!options_.stderr_terminal || options_.explain || options_.quiet || options_.json) return;
  const std::int64_t warnings = s.hints.count + s.hints.dropped;
  if (s.error_count == 0 && warnings == 0) return;
  err.write("pl0: ");
  if (s.error_count > 0) count_of(err, s.error_count, "error", "errors");
  if (s.error_count > 0 && warnings > 0) err.write(", ");
  if (warnings > 0) count_of(err, warnings, "warning", "warnings");
  err.write("; pl0 --explain ");
  shell_word(err, name);
  err.write(" shows where and why\n");
}

int console_observer::exit_status(int run_status) const {
  if (run_status != 0) return run_status;
  if (json_failed_) return 1;
  if (ending_ == run_ending::BUDGET_SPENT) return status_step_limit;
  if (!options_.exit_status) return 0;
  switch (ending_) {
    case run_ending::ERROR_COUNT:
    case run_ending::TOO_MANY_ERRORS:
    case run_ending::TOO_LONG:
    case run_ending::INCOMPLETE:
    case run_ending::TOO_DEEP:
      return status_compile_failed;
    case run_ending::RUNTIME_FAILURE:
    case run_ending::CHECK_FAILED:
      return status_runtime_failure;
    default:
      return 0;
  }
}

}  // namespace pl0
