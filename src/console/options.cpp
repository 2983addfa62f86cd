/*
 * Turns the argument vector into a command_line: getopt_long hands over one option at a time, then
 * the options are checked against each other, PL0_TIER is applied and the expect file is read. An
 * exit_now of 0 or more means that the answer or the complaint is already printed and the caller
 * only has to end with that status. Most helpers print and return the status in one call, so that
 * a case can store it and leave.
 */
#include "console/options.h"

#include <getopt.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "build_commit.h"
#include "console/expect.h"

namespace pl0 {
namespace {

// Printed whole by --help and after each message of usage_error. The exit statuses and the limit
// of 1000 stand here as plain text, so a change to the constants in options.h has to be repeated
// here.
constexpr const char* usage =
    "usage: pl0 [OPTION]... [FILE]\n"
    "Prints a prompt, compiles FILE (ZDROJ.PL0 in the current directory when none is given),\n"
    "writes the generated code and the names to TAB.SYM in the current directory and, when there\n"
    "were no errors, runs the code, printing every value it stores.\n"
    "\n"
    "  -e, --explain      after the run, explain each error, hint and runtime failure on\n"
    "                     standard error, with the source line\n"
    "  -t, --trace        print every executed instruction on standard error\n"
    "      --trace-compile\n"
    "                     print every event of the compile on standard error, indented by\n"
    "                     the parsing procedures active\n"
    "  -q, --quiet        print only the program's output (the stored values); errors and a\n"
    "                     runtime failure go to standard error, explained\n"
    "      --json         print the whole result as one JSON document instead\n"
    "      --exit-status  exit with 3 after compile errors or an early ending, 4 after a\n"
    "                     runtime failure\n"
    "      --max-steps N  stop the program after N instructions (exit status 5)\n"
    "      --expect FILE  check the values the program stores and how it ends against FILE\n"
    "                     (lines `NAME: V1 V2 ...` and `ending: ran`); what differs goes to\n"
    "                     standard error, exit status 6\n"
    "      --stores NAME[,NAME...]\n"
    "                     with --json, record only the stores of these variables (at most\n"
    "                     1000; the rest are counted)\n"
    "      --listing PATH write the listing to PATH instead of TAB.SYM (/dev/null for none)\n"
    "      --lsp          serve the Language Server Protocol on standard input and output\n"
    "  -h, --help         print this help and exit\n"
    "  -V, --version      print the version and exit\n";

// For mistakes where the list of options helps. Text from the command line is passed for a %s and
// is not part of the format, so a percent sign in it prints as it is.
int usage_error(const char* what, const char* which, const char* after = "") {
  std::fprintf(stderr, "pl0: %s%s%s\n%s", what, which, after, usage);
  return 2;
}

// Prints the answer to --help or --version; a failed write is reported as a run reports it.
int answer(const char* text) {
  // stdout may be buffered, so fputs can succeed with nothing written yet; the flush brings a full
  // disk or a closed pipe to light while the status can still be 1.
  if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  // Taken at once, because later library calls may change errno.
  const int error_number = errno;
  // A reader that went away is no failure worth a message, as with any console tool.
  if (error_number != EPIPE) {
    std::fprintf(stderr, "cannot write standard output: %s\n", std::strerror(error_number));
  }
  return 1;
}

// Bad usage that one line explains.
int usage_line(const char* what, const char* which) {
  std::fprintf(stderr, "pl0: %s%s\n", what, which);
  return 2;
}

// The options that take only a long name.
enum long_only : int {
  // Starts above the value of any one-byte letter, so no long-only option can be mistaken for a
  // short one; the default case tells them apart by optopt < 256.
  exit_status_option = 256,
  json_option,
  max_steps_option,
  listing_option,
  trace_compile_option,
  expect_option,
  stores_option,
  lsp_option
};

// A whole number from 0 to 2^63-1 in decimal digits, nothing else; -1 when it is not one.
std::int64_t step_count(const char* text) {
  std::int64_t value = 0;
  const char* const end = text + std::strlen(text);
  // from_chars takes a leading minus for a signed type, so the first character must be a digit:
  // this is what refuses -0.
  if (text == end || *text < '0' || *text > '9') return -1;
  const auto [stop, error] = std::from_chars(text, end, value);
  // Both tests are needed: 12x converts to 12 but stops at the x, and 9223372036854775808 uses up
  // its digits but is out of range. Both give -1.
  return error == std::errc{} && stop == end ? value : -1;
}

// The names of --stores, each in the form the expect file has; false (reported) when one is not.
bool read_store_names(const char* text, std::vector<std::string>& to) {
  std::string_view rest = text;
  // Each pass takes the text up to the next comma: X,Y gives X and leaves Y, where find returns
  // npos and the rest is the last name. A trailing comma leaves an empty last name, which gets the
  // same check. Names read before a bad one stay in the vector, so the caller must stop on false.
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    if (!variable_name_form(name)) {
      // Cut to 40 characters to keep the report short. The quoted string built in the call lives
      // until usage_line returns, so its c_str() holds long enough.
      const std::string shown(name.substr(0, 40));
      usage_line("--stores takes variables' names separated by commas, not ",
                 shown.empty() ? "an empty name" : ("`" + shown + "`").c_str());
      return false;
    }
    to.push_back(significant_name(name));
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

// A return from inside the loop leaves later arguments unread and the cross-checks undone, so the
// options are complete only while exit_now is negative.
command_line parse_command_line(int argc, char** argv) {
  static const option long_options[] = {
      {"explain", no_argument, nullptr, 'e'},
      {"trace", no_argument, nullptr, 't'},
      {"quiet", no_argument, nullptr, 'q'},
      {"json", no_argument, nullptr, json_option},
      {"exit-status", no_argument, nullptr, exit_status_option},
      {"max-steps", required_argument, nullptr, max_steps_option},
      {"listing", required_argument, nullptr, listing_option},
      {"trace-compile", no_argument, nullptr, trace_compile_option},
      {"expect", required_argument, nullptr, expect_option},
      {"stores", required_argument, nullptr, stores_option},
      {"lsp", no_argument, nullptr, lsp_option},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  command_line line;
  opterr = 0;  // the messages below name the program as "pl0", however it was started
  // The colon that opens the short options makes getopt_long return ':' for a missing argument
  // instead of '?', which lands in the default case.
  for (int c; (c = getopt_long(argc, argv, ":ethqV", long_options, nullptr)) != -1;) {
    switch (c) {
      case 'q':
        line.options.quiet = true;
        break;
      case json_option:
        line.options.json = true;
        break;
      case exit_status_option:
        line.options.exit_status = true;
        break;
      case max_steps_option:
        line.options.run.instruction_budget = step_count(optarg);
        if (line.options.run.instruction_budget < 0) {
          line.exit_now = usage_line(
              "--max-steps takes a whole number from 0 to 9223372036854775807, not ", optarg);
          return line;
        }
        break;
      case listing_option:
        line.options.run.listing_path = optarg;
        break;
      case expect_option:
        // Only the pointer into argv is kept and the file is read after the loop, so the last of
        // several --expect counts.
        line.options.expect_path = optarg;
        break;
      case stores_option:
        // Names are appended, so --stores A --stores B means the same as --stores A,B.
        if (!read_store_names(optarg, line.options.stores)) {
          line.exit_now = status_usage;
          return line;
        }
        break;
      case lsp_option:
        line.options.lsp = true;
        break;
      case 'e':
        line.options.explain = true;
        break;
      case 't':
        line.options.trace = true;
        break;
      case trace_compile_option:
        line.options.trace_compile = true;
        break;
      case 'h':
        // Acts at its place on the line: --help before a bad option answers and ends, after one
        // the bad option is reported first.
        line.exit_now = answer(usage);
        return line;
      case 'V':
        line.exit_now = answer("pl0 " PL0_VERSION PL0_BUILD_COMMIT "\n");
        return line;
      case ':':
        line.exit_now = usage_error("an argument is missing after ", argv[optind - 1]);
        return line;
      default: {
        // A long option given an argument it does not take: getopt gives only its value.
        const char* const given = argv[optind - 1];
        // For --json=x optopt is json_option, and the table gives the name back from that value.
        // An unknown long name leaves optopt at 0 and skips this.
        if (optopt != 0 && std::strncmp(given, "--", 2) == 0) {
          for (const option* o = long_options; o->name != nullptr; ++o) {
            if (o->val == optopt && o->has_arg == no_argument) {
              line.exit_now = usage_error("option --", o->name, " takes no argument");
              return line;
            }
          }
        }
        // An abbreviation that more than one long option begins with (--tr: --trace and
        // --trace-compile).
        if (optopt == 0 && std::strncmp(given, "--", 2) == 0) {
          // The typed name without its dashes and any =value: --ex=1 gives ex. The loop then
          // collects explain, exit-status and expect in table order, and the message adds the
          // closing bracket.
          const std::string_view typed =
              std::string_view(given + 2).substr(0, std::string_view(given + 2).find('='));
          std::string names;
          int matches = 0;
          for (const option* o = long_options; o->name != nullptr; ++o) {
            if (std::string_view(o->name).starts_with(typed)) {
              names += matches++ == 0 ? " (--" : ", --";
              names += o->name;
            }
          }
          if (matches > 1) {
            const std::string shown(typed);
            line.exit_now =
                usage_error("option --", shown.c_str(), (" is ambiguous" + names + ")").c_str());
            return line;
          }
        }
        // Inside a cluster such as -xq optind has not yet moved past the word, so the letter is
        // taken from optopt. For an unknown long option optopt is 0 and the whole word is shown.
        const char short_option[] = {'-', static_cast<char>(optopt), '\0'};
        const bool short_name = optopt > 0 && optopt < 256;
        line.exit_now = usage_error(optopt < 256 ? "unknown option " : "bad option ",
                                    short_name ? short_option : argv[optind - 1]);
        return line;
      }
    }
  }
  // argc is 2 for the program's name and --lsp alone. The chain reports only the first conflict,
  // and the source path is set only when no earlier branch applies.
  if (line.options.lsp && argc != 2) {
    line.exit_now = usage_line("--lsp takes no other option and no file", "");
  } else if (line.options.quiet && line.options.json) {
    line.exit_now = usage_line("-q and --json cannot be used together", "");
  } else if (!line.options.stores.empty() && !line.options.json) {
    line.exit_now = usage_line("--stores needs --json", "");
  } else if (argc - optind > 1) {
    line.exit_now = usage_error("more than one source file: ", argv[optind + 1]);
  } else if (argc - optind == 1) {
    line.options.run.source_path = argv[optind];
  }
  // For tests and comparisons only: PL0_TIER=interpreter keeps the run off machine code, and
  // PL0_TIER=native makes a run that does not take it fail.
  if (const char* tier = std::getenv("PL0_TIER"); line.exit_now < 0 && tier != nullptr) {
    if (std::strcmp(tier, "interpreter") == 0) {
      line.options.run.tier = machine_tier::INTERPRETER;
    } else if (std::strcmp(tier, "native") == 0) {
      line.options.machine_code_required = true;
    } else {
      // A PL0_TIER that is set but empty is refused here too; only an unset one is passed over.
      line.exit_now = usage_line("PL0_TIER takes interpreter or native, not ", tier);
    }
  }
  // The expect file is read before anything runs: a bad one ends the run here.
  if (line.exit_now < 0 && line.options.expect_path != nullptr) {
    // Filled while it can still be changed, then handed over as a pointer to const. After a failed
    // read options.expect stays null.
    auto file = std::make_shared<expect_file>();
    std::string error;
    if (read_expect_file(line.options.expect_path, *file, error)) {
      line.options.expect = std::move(file);
    } else {
      line.exit_now = usage_line(error.c_str(), "");
    }
  }
  return line;
}

}  // namespace pl0
