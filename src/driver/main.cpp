#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "driver/output_sink.h"
#include "driver/run.h"

namespace {

constexpr const char* usage =
    "usage: pl0 [OPTION]... [FILE]\n"
    "Prints a prompt, compiles FILE (ZDROJ.PL0 in the current directory when none is given),\n"
    "writes the generated code and the names to TAB.SYM in the current directory and, when there\n"
    "were no errors, runs the code, printing every value it stores.\n"
    "\n"
    "  -e, --explain  after the run, explain each error, hint and runtime failure on standard\n"
    "                 error, with the source line\n"
    "  -t, --trace    print every executed instruction on standard error\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n";

struct command_line {
  pl0::run_options options;
  int exit_now = -1;  // the exit status when the run is not to happen
};

int usage_error(const char* what, const char* which) {
  std::fprintf(stderr, "pl0: %s%s\n%s", what, which, usage);
  return 2;
}

command_line parse(int argc, char** argv) {
  static const option long_options[] = {{"explain", no_argument, nullptr, 'e'},
                                        {"trace", no_argument, nullptr, 't'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {nullptr, 0, nullptr, 0}};
  command_line line;
  opterr = 0;  // the messages below name the program as "pl0", however it was started
  for (int c; (c = getopt_long(argc, argv, "ethV", long_options, nullptr)) != -1;) {
    switch (c) {
      case 'e':
        line.options.explain = true;
        break;
      case 't':
        line.options.trace = true;
        break;
      case 'h':
        std::fputs(usage, stdout);
        line.exit_now = 0;
        return line;
      case 'V':
        std::puts("pl0 " PL0_VERSION);
        line.exit_now = 0;
        return line;
      default: {
        const char short_option[] = {'-', static_cast<char>(optopt), '\0'};
        line.exit_now =
            usage_error("unknown option ", optopt != 0 ? short_option : argv[optind - 1]);
        return line;
      }
    }
  }
  if (argc - optind > 1) {
    line.exit_now = usage_error("more than one source file: ", argv[optind + 1]);
  } else if (argc - optind == 1) {
    line.options.source_path = argv[optind];
  }
  return line;
}

// The sinks whose complete lines a stop signal writes out. A signal handler can reach nothing
// but what is static, so this is the one such place in the program.
pl0::output_sink* signal_sinks[2] = {nullptr, nullptr};

void on_stop_signal(int signal_number) {
  for (pl0::output_sink* sink : signal_sinks) {
    if (sink != nullptr) sink->write_complete_lines_at_signal();
  }
  // SA_RESETHAND has restored the default action and SA_NODEFER lets it act at once: the
  // process ends with the signal's usual status.
  ::raise(signal_number);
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

}  // namespace

int main(int argc, char** argv) {
  command_line line = parse(argc, argv);
  if (line.exit_now >= 0) return line.exit_now;
  // A closed pipe on standard output ends the program quietly, as it does other console tools.
  std::signal(SIGPIPE, SIG_DFL);
  // The sinks are large; they live on the heap, not on the main thread's stack.
  const auto out = std::make_unique<pl0::output_sink>(1);
  const auto err = std::make_unique<pl0::output_sink>(2, false);
  out->set_line_mode(::isatty(1) == 1);
  err->set_line_mode(::isatty(2) == 1);
  signal_sinks[0] = out.get();
  signal_sinks[1] = err.get();
  sigset_t stop_signals;
  catch_stop_signals(stop_signals);
  line.options.run_thread_signals = &stop_signals;
  const int status = pl0::run_pl0(".", *out, *err, line.options);
  signal_sinks[0] = signal_sinks[1] = nullptr;
  return status;
}
