// The command line: a named source, --help, --version, bad usage, and the diagnostics of
// --explain and --trace.
#include "process_support.h"

namespace {

using namespace pl0_process;

// --- The command line ---

TEST(named_source, every_golden_case_named_as_a_file_gives_its_expected_run) {
  // Counts the directories that really ran. Entries without a source are skipped, so a GOLDEN_DIR
  // without a single case would otherwise pass with nothing tested; the check after the loop rules
  // that out.
  std::size_t cases = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(GOLDEN_DIR)) {
    const fs::path source = entry.path() / "ZDROJ.PL0";
    if (!fs::exists(source)) continue;
    ++cases;
    // Reads in binary, so that line ends are compared byte for byte. A file that cannot be opened
    // gives an empty string: for `expected_status` std::stoi then throws, for the other two the
    // comparison is made against nothing.
    const auto golden = [&](const char* name) {
      std::ifstream file(entry.path() / name, std::ios::binary);
      std::ostringstream bytes;
      bytes << file.rdbuf();
      return bytes.str();
    };
    // Made anew for each case, so that a TAB.SYM left by one run is not read as the result of the
    // next.
    scratch_dir dir;
    fs::create_directory(dir / "src");
    fs::copy_file(source, dir / "src/case.pl0");
    // A ZDROJ.PL0 beside it must not be read.
    dir.write("ZDROJ.PL0", "var y; y := 1.");

    // The source lies in `src`, but the listing is read from the directory of the run: naming a
    // file elsewhere does not move TAB.SYM beside it.
    const child_result r = run_binary(dir, {.args = {"src/case.pl0"}});

    SCOPED_TRACE(entry.path().filename().string());
    // std::stoi reads the leading number and stops there, so a line end after it in the golden
    // file does no harm.
    expect_exit(r, std::stoi(golden("expected_status")));
    // Compared inside EXPECT_TRUE, so a mismatch reports only a false condition and does not print
    // both outputs.
    EXPECT_TRUE(r.out == golden("expected_stdout"));
    EXPECT_EQ(dir.read("TAB.SYM"), golden("expected_TAB.SYM"));
    EXPECT_EQ(r.err, "");
  }
  EXPECT_GT(cases, 0u);
}

TEST(named_source, an_absolute_path_is_read_where_it_is) {
  scratch_dir dir;
  // Two directories, so that the place of the source and the place of the run differ; the listing
  // is still expected in `dir`.
  scratch_dir elsewhere;
  elsewhere.write("prog.pl0", small_program);

  const child_result r = run_binary(dir, {.args = {(elsewhere / "prog.pl0").string()}});

  expect_exit(r, 0);
  EXPECT_EQ(r.out, small_program_stdout());
  EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
}

// One way in which the named source cannot be read: what to put in its place, and the complete
// text expected on each stream.
struct named_failure_case {
  // Becomes the last part of the test's name, so it must be unique in the list and hold letters,
  // digits and underscores only.
  const char* name;
  // Called after the directory is made and before the binary starts. An empty body leaves
  // `prog.pl0` absent.
  std::function<void(const scratch_dir&)> set_up;
  // Compared as a C string, so the text must end with a zero byte; `prompt.data()` is used here on
  // that condition.
  const char* out;
  const char* err;
};

// Cases show their name, not their bytes, in the list of tests.
void PrintTo(const named_failure_case& c, std::ostream* os) {
  *os << c.name;
}

class named_source_failure : public ::testing::TestWithParam<named_failure_case> {};

// Whatever the cause, the run exits with 1 and leaves a TAB.SYM that holds a single line end.
// Other tests rely on this trace of a run: where no TAB.SYM exists, not even a failing run has
// begun.
TEST_P(named_source_failure, is_reported_as_for_the_fixed_name) {
  const named_failure_case& c = GetParam();
  scratch_dir dir;
  c.set_up(dir);

  const child_result r = run_binary(dir, {.args = {"prog.pl0"}});

  expect_exit(r, 1);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(dir.read("TAB.SYM"), "\n");
}

// The first two cases fail before any source is read, so standard output stops at the prompt.
// `/proc/self/mem` can be opened, but a read at its start, address zero, fails with an
// input/output error; the run has then gone further and also prints `program incompleted`. The
// link is resolved by the process that opens it, so `self` is the binary under test.
INSTANTIATE_TEST_SUITE_P(
    cases, named_source_failure,
    ::testing::Values(
        named_failure_case{"missing", [](const scratch_dir&) {}, prompt.data(),
                           "cannot open prog.pl0: No such file or directory\n"},
        named_failure_case{"a_directory",
                           [](const scratch_dir& d) { fs::create_directory(d / "prog.pl0"); },
                           prompt.data(), "cannot open prog.pl0: Is a directory\n"},
        named_failure_case{
            "unreadable",
            [](const scratch_dir& d) { fs::create_symlink("/proc/self/mem", d / "prog.pl0"); },
            "Zadej jmeno souboru obsahujiciho zdrojovy text: \nprogram incompleted",
            "cannot read prog.pl0: Input/output error\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(named_source, a_fifo_is_read_as_a_stream_as_the_fixed_name_is) {
  scratch_dir dir;
  const fs::path fifo = dir / "prog.pl0";
  // An assertion, not an expectation: without the fifo the binary would find no source and the
  // rest would say nothing about streams.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Set through the reference that `feed` captures and looked at after `run_binary` returns. That
  // works only while `feed` runs in this process and is finished by then.
  bool fed = false;
  const auto feed = [&] {
    const int fd = open_fifo_for_writing(fifo);
    // Leaves `fed` false, so that a writer that never got its end of the fifo shows up in the
    // expectation below.
    if (fd < 0) return;
    // Becomes true only if the whole program was written. The close after it matters as well: a
    // reader of a fifo sees the end of the file only once no writer has it open.
    fed = write_all(fd, small_program);
    ::close(fd);
  };

  const child_result r = run_binary(dir, {.args = {"prog.pl0"}, .feed = feed});

  expect_exit(r, 0);
  EXPECT_TRUE(fed);
  EXPECT_EQ(r.out, small_program_stdout());
  EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
}

TEST(command_line, help_prints_the_usage_and_runs_nothing) {
  scratch_dir dir;
  // A valid program under the default name: if `--help` did not stop the run, it would be compiled
  // and leave a TAB.SYM, which is checked for at the end.
  dir.write("ZDROJ.PL0", small_program);

  const child_result r = run_binary(dir, {.args = {"--help"}});

  expect_exit(r, 0);
  EXPECT_TRUE(r.out.starts_with("usage: pl0 [OPTION]... [FILE]\n")) << r.out;
  for (const char* option : {"--explain", "--trace", "--help", "--version"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(dir / "TAB.SYM"));
}

TEST(command_line, version_prints_one_line) {
  scratch_dir dir;

  const child_result r = run_binary(dir, {.args = {"--version"}});

  expect_exit(r, 0);
  // The three conditions together allow exactly one line: the single line end counted must be the
  // one at the end.
  EXPECT_TRUE(r.out.starts_with("pl0 ") && r.out.ends_with("\n") &&
              std::count(r.out.begin(), r.out.end(), '\n') == 1)
      << r.out;
  EXPECT_FALSE(fs::exists(dir / "TAB.SYM"));
}

TEST(command_line, help_and_version_that_cannot_be_written_are_reported_and_exit_1) {
  for (const char* option : {"--help", "--version"}) {
    // Two ways for a write to fail: a full device accepts the open and refuses the bytes, a closed
    // descriptor refuses both. With buffered output such an error may appear only when the buffer
    // is flushed, so printing the text is not yet proof that it was written.
    for (const auto& [where, reason] : {std::pair{stdout_to::dev_full, "No space left on device"},
                                        std::pair{stdout_to::closed, "Bad file descriptor"}}) {
      SCOPED_TRACE(std::string(option) + ": " + reason);
      scratch_dir dir;

      // Designated initializers must follow the order in which the members are declared, so
      // `where` has to come before `args`.
      const child_result r = run_binary(dir, {.where = where, .args = {option}});

      expect_exit(r, 1);
      EXPECT_EQ(r.err, std::string("cannot write standard output: ") + reason + "\n");
    }
  }
}

TEST(command_line, bad_arguments_print_the_usage_on_the_error_stream_and_exit_2) {
  // Each row gives the arguments and the first line of the error stream; the usage follows it. An
  // empty value, as in `--explain=`, is still a value and is refused. A unique beginning such as
  // `--trace-c` is reported by the full name of its option. No row creates the `prog.pl0` it
  // names, so the arguments must be judged before a source is opened.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "pl0: unknown option --bogus\n"},
      {{"-x", "prog.pl0"}, "pl0: unknown option -x\n"},
      {{"--explain="}, "pl0: option --explain takes no argument\n"},
      {{"--explain=1"}, "pl0: option --explain takes no argument\n"},
      {{"--trace=yes", "prog.pl0"}, "pl0: option --trace takes no argument\n"},
      // --tr begins two options since --trace-compile came.
      {{"--tr=yes", "prog.pl0"}, "pl0: option --tr is ambiguous (--trace, --trace-compile)\n"},
      {{"--trace-c=yes"}, "pl0: option --trace-compile takes no argument\n"},
      {{"a.pl0", "b.pl0"}, "pl0: more than one source file: b.pl0\n"}};
  for (const auto& [args, first_line] : cases) {
    scratch_dir dir;
    // Gives a wrongly started run something to compile, so that the absence of TAB.SYM below means
    // that nothing was run.
    dir.write("ZDROJ.PL0", small_program);

    const child_result r = run_binary(dir, {.args = args});

    SCOPED_TRACE(args[0]);
    expect_exit(r, 2);
    EXPECT_EQ(r.out, "");
    // Only the error and the first line of the usage are fixed; the rest of the help text may
    // change without touching this table.
    EXPECT_TRUE(r.err.starts_with(first_line + "usage: pl0 [OPTION]... [FILE]\n")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "TAB.SYM"));
  }
}

// Checks in two directions: the options listed here must be in the help, and the options found in
// the help must be in the README. An option added to the help alone therefore fails without any
// change to this test.
TEST(command_line, help_and_the_readme_table_list_every_option) {
  scratch_dir dir;
  // If the file cannot be opened, no rows are collected and the count below is 0 for every option,
  // so the test fails and does not pass by default.
  std::ifstream readme_file(README_PATH);
  std::ostringstream readme;
  readme << readme_file.rdbuf();

  const child_result r = run_binary(dir, {.args = {"--help"}});

  expect_exit(r, 0);
  for (const char* option :
       {"-e, --explain", "-t, --trace", "-q, --quiet", "--json", "--exit-status", "--max-steps N",
        "--listing PATH", "-h, --help", "-V, --version"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  // Every option that --help names has a row of its own in the README's table.
  std::vector<std::string> first_cells;
  std::istringstream readme_lines(readme.str());
  for (std::string line; std::getline(readme_lines, line);) {
    // Keeps the row up to the end of its first cell, so that an option merely mentioned in another
    // row's description is not counted. From "| `-q, --quiet` | text |" it keeps "| `-q,
    // --quiet`".
    if (line.starts_with("| `-")) first_cells.push_back(line.substr(0, line.find(" |", 2)));
  }
  std::istringstream help(r.out);
  for (std::string line; std::getline(help, line);) {
    const std::size_t dashes = line.find("--");
    // Option lines are those indented by two blanks that contain a `--`; the usage line and plain
    // text are passed over.
    if (!line.starts_with("  ") || dashes == std::string::npos) continue;
    // The name ends at the next blank or comma, or at the end of the line. In `  -q, --quiet
    // text` the dashes are at 6 and the blank at 13, which gives the 7 characters `--quiet`.
    const std::string name = line.substr(dashes, line.find_first_of(" ,", dashes) - dashes);
    // The name must be followed by a backquote or by a blank before its argument, so `--trace`
    // does not match the row of `--trace-compile`. The count must be 1, so both an absent row and
    // a doubled one fail.
    EXPECT_EQ(std::count_if(first_cells.begin(), first_cells.end(),
                            [&](const std::string& cell) {
                              return cell.find("`" + name + "`") != std::string::npos ||
                                     cell.find("`" + name + " ") != std::string::npos;
                            }),
              1)
        << name;
  }
}

TEST(command_line, bad_values_of_the_grading_options_are_one_line_and_status_2) {
  // Unlike bad usage, these errors come without the usage text. The value is repeated as it was
  // given: an empty one leaves nothing after `not `, and ` 5` leaves two blanks.
  // 9223372036854775808 is one more than the largest signed 64-bit number. `-1` is taken as the
  // value of `--max-steps`, not as an option of its own. The last two rows show that the order and
  // the spelling of the conflicting options do not change the message.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--max-steps", "-1"},
       "pl0: --max-steps takes a whole number from 0 to 9223372036854775807, not -1\n"},
      {{"--max-steps", "abc"},
       "pl0: --max-steps takes a whole number from 0 to 9223372036854775807, not abc\n"},
      {{"--max-steps="},
       "pl0: --max-steps takes a whole number from 0 to 9223372036854775807, not \n"},
      {{"--max-steps", "+5"},
       "pl0: --max-steps takes a whole number from 0 to 9223372036854775807, not +5\n"},
      {{"--max-steps", " 5"},
       "pl0: --max-steps takes a whole number from 0 to 9223372036854775807, not  5\n"},
      {{"--max-steps", "5x"},
       "pl0: --max-steps takes a whole number from 0 to 9223372036854775807, not 5x\n"},
      {{"--max-steps", "9223372036854775808"},
       "pl0: --max-steps takes a whole number from 0 to 9223372036854775807, not "
       "9223372036854775808\n"},
      {{"-q", "--json"}, "pl0: -q and --json cannot be used together\n"},
      {{"--json", "--quiet"}, "pl0: -q and --json cannot be used together\n"},
  };
  for (const auto& [args, message] : cases) {
    scratch_dir dir;
    dir.write("ZDROJ.PL0", small_program);

    const child_result r = run_binary(dir, {.args = args});

    // Some rows have a single argument, so the second is added to the label only where it exists.
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    expect_exit(r, 2);
    EXPECT_EQ(r.out, "");
    // The whole stream is compared, which is what shows that no usage follows the message.
    EXPECT_EQ(r.err, message);
    EXPECT_FALSE(fs::exists(dir / "TAB.SYM"));
  }
}

// The README: a value "not made of decimal digits alone" is refused, even one that the number
// reader would take (`-0` is zero to it); leading zeros are still digits alone.
TEST(command_line, a_max_steps_value_is_decimal_digits_alone) {
  for (const std::string value : {"-0", "-00", "+1", "+0", " 1", "1 ", "\t1"}) {
    scratch_dir dir;
    dir.write("prog.pl0", small_program);

    const child_result r = run_binary(dir, {.args = {"--max-steps", value, "prog.pl0"}});

    // The brackets make a leading or trailing blank visible in a failure report.
    SCOPED_TRACE("[" + value + "]");
    expect_exit(r, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pl0: --max-steps takes a whole number from 0 to 9223372036854775807, not " +
                         value + "\n");
    EXPECT_FALSE(fs::exists(dir / "TAB.SYM"));
  }
  // The second member is the count expected in the message; an empty one means that the limit is
  // not reached. `002` is read as decimal 2 and reported without its zeros, and a limit of 0 stops
  // before the first instruction. `09223372036854775807` has 20 digits and yet fits, so overflow
  // cannot be judged by length. A stopped run exits with status 5, which has nothing to do with
  // the 5 instructions of the program.
  for (const auto& [value, steps] : std::vector<std::pair<std::string, std::string>>{
           {"0", "0"}, {"00", "0"}, {"002", "2"}, {"09223372036854775807", ""}}) {
    scratch_dir dir;
    dir.write("prog.pl0", small_program);

    const child_result r = run_binary(dir, {.args = {"-q", "--max-steps", value, "prog.pl0"}});

    SCOPED_TRACE(value);
    // "var x; x := 7." runs 5 instructions.
    expect_exit(r, steps.empty() ? 0 : 5);
    EXPECT_EQ(r.err, steps.empty() ? "" : "pl0: stopped after " + steps + " instructions\n");
  }
}

TEST(command_line, an_option_without_its_argument_or_with_one_it_takes_none_is_bad_usage) {
  // These mistakes do print the usage, unlike a bad value. In the second row the file stands
  // before `--listing`, so it cannot serve as its argument.
  for (const auto& [args, first_line] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--max-steps"}, "pl0: an argument is missing after --max-steps\n"},
           {{"prog.pl0", "--listing"}, "pl0: an argument is missing after --listing\n"},
           {{"--json=yes"}, "pl0: option --json takes no argument\n"}}) {
    scratch_dir dir;

    const child_result r = run_binary(dir, {.args = args});

    // The last argument is the option at fault in each row; the first may be a file name.
    SCOPED_TRACE(args.back());
    expect_exit(r, 2);
    EXPECT_TRUE(r.err.starts_with(first_line + "usage: pl0 [OPTION]... [FILE]\n")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "TAB.SYM"));
  }
}

// --- Diagnostics ---

TEST(explain, errors_and_hints_in_the_order_of_the_text_with_their_lines) {
  // Each line provokes something different: a repeated name, two names equal in their first 9
  // characters, a comment in a language without comments, a capital letter, and a word that runs
  // on over the line end into `outerend`.
  constexpr std::string_view faulty =
      "var temperature1, n, n;\n"
      "begin\n"
      "  temperature2 := 1;\n"
      "  n := 2 (* two *);\n"
      "  Call outer\n"
      "end.\n";
  scratch_dir dir;
  dir.write("faulty.pl0", faulty);
  // The same text under the default name, so that a run without arguments gives the output and
  // listing to compare with.
  dir.write("ZDROJ.PL0", faulty);

  const child_result plain = run_binary(dir);
  // Must be read before the second run, which writes TAB.SYM in the same directory again.
  const std::string plain_listing = dir.read("TAB.SYM");
  const child_result r = run_binary(dir, {.args = {"--explain", "faulty.pl0"}});

  // Errors in the source do not change the exit status here; it is 0 even though the text is full
  // of them.
  expect_exit(r, 0);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(dir.read("TAB.SYM"), plain_listing);
  // Diagnostics follow their place in the text, and at the same place the error comes before the
  // hint, as at 4:10 and 5:3. Each shows the source line after four blanks, so the caret stands
  // behind 4 + column - 1 blanks: 25 for column 22.
  EXPECT_EQ(r.err,
            "faulty.pl0:1:22: warning: `n` is declared twice in this block (first at 1:19); the "
            "later declaration is the one used from here on\n"
            "    var temperature1, n, n;\n"
            "                         ^\n"
            "faulty.pl0:3:3: warning: this name and the one declared at 1:5 agree in their first 9 "
            "characters, `temperatu`, and only those count: they are the same name\n"
            "      temperature2 := 1;\n"
            "      ^\n"
            "faulty.pl0:4:10: error 23: a factor is followed by a wrong symbol (often a missing "
            "operator or `;`)\n"
            "      n := 2 (* two *);\n"
            "             ^\n"
            "faulty.pl0:4:10: warning: `(*` looks like the start of a comment, but the language "
            "has no comments\n"
            "      n := 2 (* two *);\n"
            "             ^\n"
            "faulty.pl0:4:11: error 24: an expression or factor begins with a wrong symbol\n"
            "      n := 2 (* two *);\n"
            "              ^\n"
            "faulty.pl0:4:13: error 11: the name is not declared (or not visible here, see "
            "Scoping)\n"
            "      n := 2 (* two *);\n"
            "                ^\n"
            "faulty.pl0:4:18: error 24: an expression or factor begins with a wrong symbol\n"
            "      n := 2 (* two *);\n"
            "                     ^\n"
            "faulty.pl0:5:3: error 10: a statement begins with a wrong symbol, or `;` is missing "
            "between two statements\n"
            "      Call outer\n"
            "      ^\n"
            "faulty.pl0:5:3: warning: `Call` has a capital letter, which is no letter here: names "
            "and reserved words are lower case (`call`)\n"
            "      Call outer\n"
            "      ^\n"
            "faulty.pl0:5:8: warning: `outer` at the end of a line and `end` on the next are read "
            "as one word, `outerend`: a line end does not separate symbols\n"
            "      Call outer\n"
            "           ^\n"
            "faulty.pl0:6:4: error 17: `end` expected (or `;` missing before the next statement)\n"
            "    end.\n"
            "       ^\n");
}

// The README: at most 32 hints are kept; the number of the others is given.
TEST(explain, past_32_hints_gives_the_number_of_the_others) {
  for (const auto& [hints, last_line] : std::vector<std::pair<int, std::string>>{
           {32, ""},
           {33, "prog.pl0: warning: 1 more hint not shown\n"},
           {40, "prog.pl0: warning: 8 more hints not shown\n"}}) {
    std::string source = "var x";
    // Each further `x` repeats the name and gives one hint, so the number of rounds is the number
    // of hints.
    for (int i = 0; i < hints; ++i) source += ", x";
    scratch_dir dir;
    dir.write("prog.pl0", source + ";\nx := 1.");

    const child_result r = run_binary(dir, {.args = {"--explain", "prog.pl0"}});

    SCOPED_TRACE(hints);
    expect_exit(r, 0);
    int shown = 0;
    for (std::size_t at = 0; (at = r.err.find("prog.pl0:1:", at)) != std::string::npos; ++at) {
      ++shown;
    }
    EXPECT_EQ(shown, 32);
    // Needed beside the check of the ending, since every text ends with an empty string: with 32
    // hints only this shows that no line about others is printed.
    EXPECT_EQ(r.err.find("more hint") == std::string::npos, last_line.empty()) << r.err;
    EXPECT_TRUE(ends_with(r.err, last_line)) << r.err;
  }
}

TEST(explain, runtime_failure_names_its_cause_and_instruction) {
  scratch_dir dir;
  dir.write("div.pl0", "var x, y;\nbegin x := 0; y := 5 / x end.\n");

  // The option stands after the file name on purpose: both orders must be accepted.
  const child_result r = run_binary(dir, {.args = {"div.pl0", "-e"}});

  expect_exit(r, 0);
  EXPECT_TRUE(ends_with(r.out, "START PL/0\n          0\nc_e na konci interpret")) << r.out;
  // Instructions count from 0: a jump, the space for variables, two for `x := 0`, then the loads
  // of 5 and `x`, which makes the division number 6. The note leads back from that number to the
  // `/` at column 22.
  EXPECT_EQ(r.err,
            "runtime error at instruction 6 (OPR 0 5): division by zero\n"
            "div.pl0:2:22: note: instruction 6 was generated for `/`\n"
            "    begin x := 0; y := 5 / x end.\n"
            "                         ^\n");
}

TEST(explain, unprintable_bytes_are_escaped_and_tabs_expanded) {
  scratch_dir dir;
  // The length is given because the text holds a zero byte, at which a string built from the
  // literal alone would end.
  dir.write("bytes.pl0", std::string("var x;\nbegin\n\tx := 1 \xe9\0 y end.", 30));

  const child_result r = run_binary(dir, {.args = {"--explain", "bytes.pl0"}});

  expect_exit(r, 0);
  // The column counts bytes, so the tab is one and the bad byte is at 9. The line shown expands
  // the tab to 8 blanks, so the caret stands behind 4 + 8 + 7 = 19.
  EXPECT_TRUE(
      r.err.starts_with("bytes.pl0:3:9: error 23: a factor is followed by a wrong symbol "
                        "(often a missing operator or `;`)\n"
                        "            x := 1 \\xe9\\x00 y end.\n"
                        "                   ^\n"))
      << r.err;
}

TEST(explain, a_tab_off_a_tab_stop_and_a_line_ended_by_cr_lf_are_shown_as_they_look) {
  struct shown_case {
    // Also the name of the source file, without its ending, and so part of the expected text in
    // `err`.
    const char* name;
    const char* source;
    const char* err;
  };
  const shown_case cases[] = {
      // The tab at column 11 reaches the stop at 17; the caret counts it so too.
      {"tab", "var x;\nbegin x :=\t1 y end.",
       "tab.pl0:2:14: error 23: a factor is followed by a wrong symbol (often a missing operator "
       "or `;`)\n"
       "    begin x :=      1 y end.\n"
       "                      ^\n"},
      // The carriage return belongs to the line end, not to the line shown.
      {"crlf", "var x;\r\nbegin x := 1 y end.\r\n",
       "crlf.pl0:2:14: error 23: a factor is followed by a wrong symbol (often a missing operator "
       "or `;`)\n"
       "    begin x := 1 y end.\n"
       "                 ^\n"}};
  for (const shown_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".pl0";
    scratch_dir dir;
    dir.write(name.c_str(), c.source);

    const child_result r = run_binary(dir, {.args = {"--explain", name}});

    expect_exit(r, 0);
    // Only the first diagnostic is fixed.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
}

TEST(explain, on_a_terminal_comes_after_all_of_standard_output) {
  scratch_dir dir;
  // Standard output ends without a line end, so that a terminal has not been handed it yet.
  dir.write("ZDROJ.PL0", "var x; x := 1 / 0.");

  // Into pipes the two streams are apart; on one terminal they must follow one another.
  const child_result apart = run_binary(dir, {.args = {"--explain"}});
  // Here both streams go to one terminal and `out` collects them together. Output still held in a
  // buffer must be flushed before the first diagnostic is written, or the two would arrive in the
  // wrong order.
  const child_result terminal = run_binary(
      dir,
      {.args = {"--explain"}, .stdout_terminal = true, .stderr_terminal = true, .timeout = 30});

  expect_exit(apart, 0);
  expect_exit(terminal, 0);
  // This and the next check make sure that both streams hold something; with an empty one the
  // joined text would prove nothing about order.
  EXPECT_TRUE(apart.out.ends_with("c_e na konci interpret")) << apart.out;
  EXPECT_TRUE(apart.err.starts_with("runtime error at instruction")) << apart.err;
  EXPECT_EQ(terminal.out, apart.out + apart.err);
}

TEST(explain, a_long_line_is_shown_near_the_symbol_only) {
  // One line of 10 MB, the error in its middle.
  const std::string blanks(5'000'000, ' ');
  const std::string source = "var x;" + blanks + "x := 1 y" + blanks + " end.";
  scratch_dir dir;
  dir.write("long.pl0", source);

  const child_result r = run_binary(dir, {.args = {"--explain", "long.pl0"}});

  expect_exit(r, 0);
  // The 6 bytes of `var x;`, the blanks, and `y` as the 8th byte of `x := 1 y`: column 5000014.
  const std::string column = std::to_string(6 + blanks.size() + 8);
  // Before the symbol 57 blanks and the 7 bytes of `x := 1 ` make 64; from it on, `y` and 63
  // blanks make 64. The caret moves right by the three dots as well. A failure prints only the
  // first 400 bytes, in case the line was not cut at all.
  EXPECT_TRUE(r.err.starts_with(
      "long.pl0:1:" + column +
      ": error 23: a factor is followed by a wrong symbol (often a missing operator or `;`)\n"
      "    ..." +
      std::string(64 - 7, ' ') + "x := 1 y" + std::string(63, ' ') + "...\n" + "    " +
      std::string(3 + 64, ' ') + "^\n"))
      << r.err.substr(0, 400);
}

// The README: of a long line only 64 bytes on either side of the symbol are shown (the symbol's
// own first byte counts on its right), with `...` where it is cut; a line of exactly that length
// is shown whole, whatever ends it.
TEST(explain, a_line_is_cut_only_past_64_bytes_on_either_side_of_the_symbol) {
  struct cut_case {
    // At least 7, since `x := 1 ` always stands before the symbol and the blanks are counted as
    // `before - 7`.
    int before;  // bytes of the line before the symbol
    int after;   // bytes from the symbol's first to the line's end
    const char* line_end;
  };
  // Each side is tried at 64 and at 65, alone and together. The rows with CR LF show that the
  // carriage return does not count towards the 64, and those with 10 that a symbol near the start
  // is not padded or cut on the left.
  for (const cut_case& c : std::vector<cut_case>{{64, 64, "\n"},
                                                 {65, 64, "\n"},
                                                 {64, 65, "\n"},
                                                 {65, 65, "\n"},
                                                 {64, 64, "\r\n"},
                                                 {64, 65, "\r\n"},
                                                 {10, 64, "\n"},
                                                 {10, 65, "\n"}}) {
    // Error 23 at `y`; it is skipped up to the `end` of the next line.
    const std::string line =
        std::string(c.before - 7, ' ') + "x := 1 y" + std::string(c.after - 1, ' ');
    scratch_dir dir;
    dir.write("prog.pl0", "var x;\nbegin\n" + line + c.line_end + "end.");

    const child_result r = run_binary(dir, {.args = {"--explain", "prog.pl0"}});

    SCOPED_TRACE(std::to_string(c.before) + " " + std::to_string(c.after) +
                 (c.line_end[0] == '\r' ? " CR LF" : ""));
    expect_exit(r, 0);
    // For 65 before and 64 after, this is 64: the line is shown from offset 1 for 128 bytes behind
    // `...`, and the caret is moved by 3 + 64. The reported column remains 66, that of the uncut
    // line.
    const int before = std::min(c.before, 64);
    const std::string head = c.before > 64 ? "..." : "";
    const std::string shown = head +
                              line.substr(c.before - before, before + std::min(c.after, 64)) +
                              (c.after > 64 ? "..." : "");
    EXPECT_EQ(r.err, "prog.pl0:3:" + std::to_string(c.before + 1) +
                         ": error 23: a factor is followed by a wrong symbol (often a missing "
                         "operator or `;`)\n    " +
                         shown + "\n    " + std::string(head.size() + before, ' ') + "^\n");
  }
}

// A note names its construct by at most its first 32 bytes, `...` after a longer one.
TEST(explain, a_note_names_a_construct_longer_than_32_bytes_by_its_first_32) {
  // 32 is the longest name shown whole; at 33 one byte is dropped and the dots are added.
  for (const std::size_t length : {32, 33}) {
    // The call finds no room for another frame: the note names the procedure called.
    const std::string p(length, 'p');
    scratch_dir dir;
    // The procedure does nothing but call itself, so frames pile up until one no longer fits. The
    // failing call is the one inside it, at 2:6, not the one in the main program.
    dir.write("prog.pl0", "procedure " + p + ";\ncall " + p + ";\ncall " + p + ".");

    const child_result r = run_binary(dir, {.args = {"--explain", "prog.pl0"}});

    SCOPED_TRACE(length);
    expect_exit(r, 0);
    EXPECT_NE(r.err.find("\nprog.pl0:2:6: note: instruction 3 was generated for `" +
                         std::string(32, 'p') + (length > 32 ? "...`\n" : "`\n")),
              std::string::npos)
        << r.err;
  }
}

// Characters outside printable ASCII (a tab, CR and LF aside) are named after the diagnostics:
// by their names where the table has one, by code point else, and bytes that are no UTF-8 by
// themselves; each with its bytes and place.
TEST(explain, characters_outside_printable_ascii_are_named_with_their_bytes_and_places) {
  // The last line mixes valid characters with a sequence cut short (E2 80 before `x`) and with C0
  // 80, an overlong form that is not valid UTF-8; the bytes of both are named one by one. The zero
  // byte is added as a separate string because a literal used this way would end at it.
  const std::string source =
      "\xef\xbb\xbfvar x;\r\n"  // a byte order mark
      "begin\n"
      "\tx := 1 \xe2\x80\x93 2;\n"                  // an en dash after a tab
      "\xc2\xa0 x := \xe2\x80\x9cx\xe2\x80\x9d;\n"  // a no-break space, typographic quotes
      "  x := 1\xa0\xe9;\n"                         // Latin-1: no UTF-8
      "  x := \xc3\xa9\xf0\x9f\x98\x80\xe2\x80x\xc0\x80" +
      std::string(1, '\0') +
      "\n"
      "end.";
  scratch_dir dir;
  dir.write("paste.pl0", source);

  const child_result r = run_binary(dir, {.args = {"--explain", "paste.pl0"}});

  expect_exit(r, 0);
  EXPECT_TRUE(ends_with(
      r.err,
      "paste.pl0: note: the source holds characters outside printable ASCII, none of them a symbol "
      "of the language:\n"
      "    U+FEFF BYTE ORDER MARK, bytes EF BB BF, at 1:1\n"
      "    U+2013 EN DASH, bytes E2 80 93, at 3:9\n"
      "    U+00A0 NO-BREAK SPACE, bytes C2 A0, at 4:1\n"
      "    U+201C LEFT DOUBLE QUOTATION MARK, bytes E2 80 9C, at 4:9\n"
      "    U+201D RIGHT DOUBLE QUOTATION MARK, bytes E2 80 9D, at 4:13\n"
      "    byte A0 (not UTF-8; in Latin-1 U+00A0 NO-BREAK SPACE), at 5:9\n"
      "    byte E9 (not UTF-8), at 5:10\n"
      "    U+00E9, bytes C3 A9, at 6:8\n"
      "    U+01F600, bytes F0 9F 98 80, at 6:10\n"
      "    byte E2 (not UTF-8), at 6:14\n"
      "    byte 80 (not UTF-8), at 6:15\n"
      "    byte C0 (not UTF-8), at 6:17\n"
      "    byte 80 (not UTF-8), at 6:18\n"
      "    U+0000, byte 00, at 6:19\n"))
      << r.err;
  // What is compiled is what the file holds: the default run's output is unchanged.
  const child_result plain = run_binary(dir, {.args = {"paste.pl0"}});
  EXPECT_EQ(r.out, plain.out);
}

TEST(explain, characters_past_16_are_counted_and_one_across_a_read_is_whole) {
  // The dash begins at the last byte of the first 16384 read.
  const std::string dash = "\xe2\x80\x94";
  // The declaration and the blanks fill 16383 bytes, so the dash starts at byte 16384 and its
  // other two bytes belong to the next read. It must still be named as one character, not as three
  // stray bytes.
  std::string source = "var x;" + std::string(16384 - 1 - 6, ' ') + dash;
  // Every occurrence counts, repeated or not: the dash and 20 quotes make 21, of which 16 are
  // listed and 5 are only counted.
  for (int i = 0; i < 20; ++i) source += " \xe2\x80\x99";
  source += "\nx := 1.";
  scratch_dir dir;
  dir.write("many.pl0", source);

  const child_result r = run_binary(dir, {.args = {"--explain", "many.pl0"}});

  expect_exit(r, 0);
  const std::size_t note = r.err.find("many.pl0: note: the source holds");
  // Stops here if the note is absent, since the list below is cut out from its position.
  ASSERT_NE(note, std::string::npos) << r.err;
  const std::string list = r.err.substr(r.err.find('\n', note) + 1);
  EXPECT_TRUE(
      list.starts_with("    U+2014 EM DASH, bytes E2 80 94, at 1:16384\n"
                       "    U+2019 RIGHT SINGLE QUOTATION MARK, bytes E2 80 99, at 1:16388\n"))
      << list;
  EXPECT_TRUE(ends_with(list, "    and 5 more\n")) << list;
  // The 16 characters listed and the line that counts the others.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 17);
}

// --- The trace ---

TEST(trace, one_line_per_executed_instruction) {
  scratch_dir dir;
  // Both assignments print their value, so standard output shows 2 and then 6.
  dir.write("prog.pl0", "var x;\nbegin x := 2; x := x * 3 end.");

  const child_result r = run_binary(dir, {.args = {"--trace", "prog.pl0"}});

  expect_exit(r, 0);
  EXPECT_TRUE(ends_with(r.out, "START PL/0\n          2\n          6\n END PL/0\n")) << r.out;
  // Each line shows the state after its instruction: the jump to 1 already has P=1. Space for 4
  // cells raises T to 4, with `x` at offset 3. The multiplication takes 2 and 3 and leaves 6, so T
  // falls from 6 to 5. The final return sets P to 0, which ends the run.
  EXPECT_EQ(r.err,
            "    0 JMP     0     1  P=  1 B=  1 T=  0 top=          0\n"
            "    1 INT     0     4  P=  2 B=  1 T=  4 top=          0\n"
            "    2 LIT     0     2  P=  3 B=  1 T=  5 top=          2\n"
            "    3 STO     0     3  P=  4 B=  1 T=  4 top=          2\n"
            "    4 LOD     0     3  P=  5 B=  1 T=  5 top=          2\n"
            "    5 LIT     0     3  P=  6 B=  1 T=  6 top=          3\n"
            "    6 OPR     0     4  P=  7 B=  1 T=  5 top=          6\n"
            "    7 STO     0     3  P=  8 B=  1 T=  4 top=          6\n"
            "    8 OPR     0     0  P=  0 B=  0 T=  0 top=          0\n");
}

TEST(trace, a_failing_instruction_is_the_last_line) {
  scratch_dir dir;
  // `x` is still 0 when it is loaded, so the division fails before the assignment can store or
  // print anything.
  dir.write("prog.pl0", "var x;\nx := 1 / x.");

  const child_result r = run_binary(dir, {.args = {"--trace", "prog.pl0"}});

  expect_exit(r, 0);
  EXPECT_TRUE(ends_with(r.out, "START PL/0\nc_e na konci interpret")) << r.out;
  // The failing instruction gives its cause in place of the registers, since it leaves no finished
  // state to show. Without `--explain` no further message follows it.
  EXPECT_EQ(r.err,
            "    0 JMP     0     1  P=  1 B=  1 T=  0 top=          0\n"
            "    1 INT     0     4  P=  2 B=  1 T=  4 top=          0\n"
            "    2 LIT     0     1  P=  3 B=  1 T=  5 top=          1\n"
            "    3 LOD     0     3  P=  4 B=  1 T=  6 top=          0\n"
            "    4 OPR     0     5  failed: division by zero\n");
}

}  // namespace
