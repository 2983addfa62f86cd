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
  if (options.expect != nullptr) check_ = std::make_unique<expect_check>(options.expect);
  if (json_ != nullptr && check_ != nullptr) {
    both_ = std::make_unique<store_fanout>(json_.get(), check_.get());
  }
}

// Finds the names of --expect and --stores in the compiled program; false (reported) when one
// is not a variable of it.
bool console_observer::find_names(const compiler_state& s) {
  std::string error;
  if (check_ != nullptr && !check_->resolve(s, options_.expect_path, error)) {
    err_.write("pl0: ");
    err_.write(error);
    err_.line_end();
    return false;
  }
  if (json_ == nullptr || options_.stores.empty()) return true;
  std::vector<std::int32_t> entries;
  for (const std::string& name : options_.stores) {
    std::vector<std::int32_t> found;
    if (!find_variable(s, name, found, error)) {
      err_.write("pl0: --stores: ");
      err_.write(error);
      err_.line_end();
      return false;
    }
    entries.insert(entries.end(), found.begin(), found.end());
  }
  json_->record_only(stores_of(s, entries), kept_stores_cap);
  return true;
}

store_listener* console_observer::listener() {
  if (both_ != nullptr) return both_.get();
  if (json_ != nullptr) return json_.get();
  return check_.get();
}

compile_listener* console_observer::compile_events() {
  return options_.trace_compile ? &compile_trace_ : nullptr;
}

bool console_observer::run_code(compiler_state& s) {
  // The names are known once the program has compiled; a wrong one stops the run before it runs.
  if (!find_names(s)) {
    names_refused_ = true;
    return true;
  }
  code_ran_ = true;
  budget_ = s.instruction_budget;
  if (json_ != nullptr) {
    // A budget too large to run out counts the instructions executed.
    if (s.instruction_budget < 0) s.instruction_budget = std::numeric_limits<std::int64_t>::max();
    budget_ = s.instruction_budget;
    json_->begin(s, options_.run.source_path != nullptr ? options_.run.source_path : "ZDROJ.PL0");
  }
  if (options_.trace) {
    s.trace = &err_;
    trace_program(s, listener());
    return true;
  }
  if (listener() == nullptr) return false;
  interpret(s, listener());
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
  if (names_refused_) {
    if (!err.flush()) s.file_failed = true;
    return;
  }
  if (options_.machine_code_required && code_ran_ && !s.ran_native) {
    machine_code_missed_ = true;
    err.write("pl0: PL0_TIER=native, but the run did not take machine code\n");
  }
  if (options_.explain || options_.quiet) explain_run(s, text, name, err);
  if (s.ending == run_ending::BUDGET_SPENT) {
    err.write("pl0: stopped after ");
    write_int(err, options_.run.instruction_budget);
    err.write(" instructions\n");
    if (options_.explain) explain_stop(s, text, name, err);
  }
  if (check_ != nullptr) {
    check_->write_verdict(s, err);
    check_failed_ = !check_->passed(s);
    ending_met_ = check_->ending_met(s);
    if (json_ != nullptr) json_->set_check(check_->json(s));
  }
  // What was asked for on standard error (a trace, the explanation, -q's diagnostics) and could
  // not be written all is a failed file. Its reason cannot be told: the stream that failed is the
  // one that would tell it. The sink keeps its first failure, so a trace's shows here too.
  const bool asked_for_err = options_.trace || options_.trace_compile || options_.explain ||
                             options_.quiet || check_ != nullptr;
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
  if (!options_.stderr_terminal || options_.explain || options_.quiet || options_.json ||
      check_ != nullptr) {
    return;
  }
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

namespace {

// The status of an ending that --exit-status tells apart: 3, 4 or 5; 0 for a program that ran.
int ending_status(run_ending ending) {
  switch (ending) {
    case run_ending::ERROR_COUNT:
    case run_ending::TOO_MANY_ERRORS:
    case run_ending::TOO_LONG:
    case run_ending::INCOMPLETE:
    case run_ending::TOO_DEEP:
      return status_compile_failed;
    case run_ending::RUNTIME_FAILURE:
    case run_ending::CHECK_FAILED:
      return status_runtime_failure;
    case run_ending::BUDGET_SPENT:
      return status_step_limit;
    default:
      return 0;
  }
}

}  // namespace

// With --expect the status is the verdict: 0 when every expectation holds, else 6, or, under
// --exit-status, the ending's own 3, 4 or 5 when the expected ending was not met because of it.
int console_observer::exit_status(int run_status) const {
  if (run_status != 0) return run_status;
  if (json_failed_ || machine_code_missed_) return 1;
  if (names_refused_) return status_usage;
  if (check_ != nullptr) {
    if (!check_failed_) return 0;
    const int ending = ending_status(ending_);
    return options_.exit_status && !ending_met_ && ending != 0 ? ending : status_not_as_expected;
  }
  if (ending_ == run_ending::BUDGET_SPENT) return status_step_limit;
  return options_.exit_status ? ending_status(ending_) : 0;
}

}  // namespace pl0
