// The command line: the options, the source named on it, and the usage text.
#pragma once

#include "driver/run.h"

namespace pl0 {

struct console_options {
  pl0::run_options run;
  // After the run, on standard error: each compile error and hint in words with its source
  // line, a runtime failure's cause, and why an early ending came.
  bool explain = false;
  // Every executed instruction on standard error, one line each.
  bool trace = false;
};

struct command_line {
  console_options options;
  int exit_now = -1;  // the exit status when the run is not to happen
};

// Reads the options; --help and --version are answered here, bad usage reported.
command_line parse_command_line(int argc, char** argv);

}  // namespace pl0
