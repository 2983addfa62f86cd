#include <cstdio>
#include <memory>
#include <new>

#include "console/console_observer.h"
#include "console/options.h"
#include "driver/output_sink.h"
#include "driver/run.h"
#include "lsp/server.h"
#include "platform/platform.h"

namespace {

// The sinks whose complete lines a stop signal writes out. A signal handler can reach nothing
// but what is static, so this is the one such place in the program.
pl0::output_sink* signal_sinks[2] = {nullptr, nullptr};

// Writes out the complete lines of both sinks and ends the program with the signal.
void end_for_signal(int signal_number) {
  for (pl0::output_sink* sink : signal_sinks) {
    if (sink != nullptr) sink->write_complete_lines_at_signal();
  }
  // The process ends with the signal's usual status.
  pl0::platform::end_by_signal(signal_number);
}

void on_stop_signal(int signal_number) {
  // A flush under way ends the run itself as soon as it knows what the file took.
  for (pl0::output_sink* sink : signal_sinks) {
    if (sink != nullptr && sink->defer_stop_signal(signal_number)) return;
  }
  end_for_signal(signal_number);
}

int run_console(int argc, char** argv) {
  pl0::command_line line = pl0::parse_command_line(argc, argv);
  if (line.exit_now >= 0) return line.exit_now;
  if (line.options.lsp) return pl0::lsp::serve(0, 1);
  pl0::platform::set_up_process();
  // The sinks are large; they live on the heap, not on the main thread's stack.
  const auto out = std::make_unique<pl0::output_sink>(1);
  const auto err = std::make_unique<pl0::output_sink>(2, false);
  out->set_line_mode(pl0::platform::is_terminal(1));
  err->set_line_mode(pl0::platform::is_terminal(2));
  line.options.stderr_terminal = pl0::platform::is_terminal(2);
  // With --json standard output takes the document, and the console text is dropped; with -q
  // it keeps only the program's output.
  std::unique_ptr<pl0::output_sink> json;
  if (line.options.json) {
    json = std::make_unique<pl0::output_sink>(1);
    json->set_line_mode(out->line_mode());
    out->set_keeping(pl0::output_sink::keeping::nothing);
  } else if (line.options.quiet) {
    out->set_keeping(pl0::output_sink::keeping::program_output);
  }
  signal_sinks[0] = json != nullptr ? json.get() : out.get();
  signal_sinks[1] = err.get();
  // SIGINT, SIGTERM and SIGHUP (on Windows Ctrl+C, Ctrl+Break and closing the console) write
  // out what is buffered and then end the run as usual. They are taken by the run's thread, the
  // one that writes the buffers, so that the handler finds them between two updates.
  pl0::platform::catch_stop_signals(on_stop_signal);
  for (pl0::output_sink* sink : signal_sinks) sink->take_stop_signals(end_for_signal);
  pl0::run_options& options = line.options.run;
  options.takes_stop_signals = true;
  pl0::console_observer observer(line.options, *err, json.get());
  options.observer = &observer;
  const int status = observer.exit_status(pl0::run_pl0(".", *out, *err, options));
  signal_sinks[0] = signal_sinks[1] = nullptr;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_console(argc, pl0::platform::arguments(argc, argv));
  } catch (const std::bad_alloc&) {
    // Not even the error stream's buffer could be had.
    constexpr char message[] = "pl0: out of memory\n";
    (void)pl0::platform::write(2, message, sizeof message - 1);
    return 1;
  }
}
