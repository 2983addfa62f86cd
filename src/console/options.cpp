#include "console/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pl0 {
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

int usage_error(const char* what, const char* which, const char* after = "") {
  std::fprintf(stderr, "pl0: %s%s%s\n%s", what, which, after, usage);
  return 2;
}

// Prints the answer to --help or --version; a failed write is reported as a run reports it.
int answer(const char* text) {
  if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  const int error_number = errno;
  // A reader that went away is no failure worth a message, as with any console tool.
  if (error_number != EPIPE) {
    std::fprintf(stderr, "cannot write standard output: %s\n", std::strerror(error_number));
  }
  return 1;
}

}  // namespace

command_line parse_command_line(int argc, char** argv) {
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
        line.exit_now = answer(usage);
        return line;
      case 'V':
        line.exit_now = answer("pl0 " PL0_VERSION "\n");
        return line;
      default: {
        // A long option given an argument it does not take: getopt names it by its letter.
        const char* const given = argv[optind - 1];
        if (optopt != 0 && std::strncmp(given, "--", 2) == 0) {
          for (const option* o = long_options; o->name != nullptr; ++o) {
            if (o->val == optopt) {
              line.exit_now = usage_error("option --", o->name, " takes no argument");
              return line;
            }
          }
        }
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
    line.options.run.source_path = argv[optind];
  }
  return line;
}

}  // namespace pl0
