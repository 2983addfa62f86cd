#include <csignal>

#include "driver/output_sink.h"
#include "driver/run.h"

int main() {
  // A closed pipe on standard output ends the program quietly, as it does other console tools.
  std::signal(SIGPIPE, SIG_DFL);
  pl0::output_sink out(1);
  pl0::output_sink err(2, false);
  return pl0::run_pl0(".", out, err);
}
