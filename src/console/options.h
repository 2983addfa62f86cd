// The command line: the options, the source named on it, and the usage text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/run.h"

namespace pl0 {

struct expect_file;

struct console_options {
  pl0::run_options run;
  // After the run, on standard error: each compile error and hint in words with its source
  // line, a runtime failure's cause, and why an early ending came.
  bool explain = false;
  // Every executed instruction on standard error, one line each.
  bool trace = false;
  // Every event of the compile on standard error, one line each.
  bool trace_compile = false;
  // The outcome in the exit status: 3 compile errors or an early ending, 4 a runtime failure.
  bool exit_status = false;
  // Standard output gets one JSON document with the whole result instead of the console text.
  bool json = false;
  // Standard output gets only the program's output; errors go to standard error explained.
  bool quiet = false;
  // --expect FILE: what the program must compute, read before the run; the verdict goes to
  // standard error (and the document's "check"), the exit status is 6 when it fails.
  std::shared_ptr<const expect_file> expect;
  const char* expect_path = nullptr;
  // --stores NAME,...: the document records only these variables' stores, at most
  // kept_stores_cap of them.
  std::vector<std::string> stores;
  // Standard error is a terminal: a run with errors or hints ends with a pointer to --explain.
  bool stderr_terminal = false;
  // --lsp: the language server (src/lsp/) instead of a run.
  bool lsp = false;
  // PL0_TIER=native, for tests: a run that does not take machine code fails (status 1).
  bool machine_code_required = false;
};

// The exit statuses that the console adds to those of a run.
constexpr int status_compile_failed = 3;
constexpr int status_runtime_failure = 4;
constexpr int status_step_limit = 5;
constexpr int status_usage = 2;
constexpr int status_not_as_expected = 6;

// The most stores a --stores document records; past them it counts.
constexpr std::int64_t kept_stores_cap = 1000;

struct command_line {
  console_options options;
  int exit_now = -1;  // the exit status when the run is not to happen
};

// Reads the options; --help and --version are answered here, bad usage reported.
command_line parse_command_line(int argc, char** argv);

}  // namespace pl0
