#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>

#include "console/console_observer.h"
#include "console/options.h"
#include "driver/output_sink.h"
#include "driver/run.h"
#include "lsp/server.h"

namespace {

// The sinks whose complete lines a stop signal writes out. A signal handler can reach nothing
// but what is static, so this is the one such place in the program.
pl0::output_sink* signal_sinks[2] = {nullptr, nullptr};

// Writes out the complete lines of both sinks and ends the program with the signal.
void end_for_signal(int signal_number) {
  for (pl0::output_sink* sink : signal_sinks) {
    if (sink != nullptr) sink->write_complete_lines_at_signal();
  }
  // SA_RESETHAND has restored the default action and SA_NODEFER lets it act at once: the
  // process ends with the signal's usual status.
  ::raise(signal_number);
}

void on_stop_signal(int signal_number) {
  // A flush under way ends the run itself as soon as it knows what the file took.
  for (pl0::output_sink* sink : signal_sinks) {
    if (sink != nullptr && sink->defer_stop_signal(signal_number)) return;
  }
  end_for_signal(signal_number);
}

// SIGINT, SIGTERM and SIGHUP write out what is buffered and then end the run as usual. They are
// blocked here and taken by the run's thread, the one that writes the buffers, so that the
// handler finds them between two updates.
void catch_stop_signals(sigset_t& stop_signals) {
  sigemptyset(&stop_signals);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    // A signal ignored by whoever started the program stays ignored, as a shell's "nohup" wants.
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&stop_signals, signal_number);
    sigaction(signal_number, &action, nullptr);
  }
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
}

int run_console(int argc, char** argv) {
  pl0::command_line line = pl0::parse_command_line(argc, argv);
  if (line.exit_now >= 0) return line.exit_now;
  if (line.options.lsp) return pl0::lsp::serve(0, 1);
  // A closed pipe on standard output ends the program quietly, as it does other console tools.
  std::signal(SIGPIPE, SIG_DFL);
  // A file-size limit fails the write (EFBIG), which is reported as any failed write is, rather
  // than ending the program silently.
  std::signal(SIGXFSZ, SIG_IGN);
  // The sinks are large; they live on the heap, not on the main thread's stack.
  const auto out = std::make_unique<pl0::output_sink>(1);
  const auto err = std::make_unique<pl0::output_sink>(2, false);
  out->set_line_mode(::isatty(1) == 1);
  err->set_line_mode(::isatty(2) == 1);
  line.options.stderr_terminal = ::isatty(2) == 1;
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
  sigset_t stop_signals;
  catch_stop_signals(stop_signals);
  for (pl0::output_sink* sink : signal_sinks) sink->take_stop_signals(end_for_signal);
  pl0::run_options& options = line.options.run;
  options.run_thread_signals = &stop_signals;
  pl0::console_observer observer(line.options, *err, json.get());
  options.observer = &observer;
  const int status = observer.exit_status(pl0::run_pl0(".", *out, *err, options));
  signal_sinks[0] = signal_sinks[1] = nullptr;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_console(argc, argv);
  } catch (const std::bad_alloc&) {
    // Not even the error stream's buffer could be had.
    constexpr char message[] = "pl0: out of memory\n";
    (void)!::write(2, message, sizeof message - 1);
    return 1;
  }
}
