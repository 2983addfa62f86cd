#include <csignal>
#include <memory>

#include "driver/output_sink.h"
#include "driver/run.h"

int main() {
  // A closed pipe on standard output ends the program quietly, as it does other console tools.
  std::signal(SIGPIPE, SIG_DFL);
  // The sinks' buffers are large and the stack of this thread may be tiny: the run gets a deep
  // stack of its own only after this point.
  const auto out = std::make_unique<pl0::output_sink>(1);
  const auto err = std::make_unique<pl0::output_sink>(2, false);
  return pl0::run_pl0(".", *out, *err);
}
