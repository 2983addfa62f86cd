#include "console/options.h"

#include <getopt.h>

#include <cstdio>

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

int usage_error(const char* what, const char* which) {
  std::fprintf(stderr, "pl0: %s%s\n%s", what, which, usage);
  return 2;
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
    line.options.run.source_path = argv[optind];
  }
  return line;
}

}  // namespace pl0
