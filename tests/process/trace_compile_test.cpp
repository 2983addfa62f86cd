// --trace-compile: every event of the compile on standard error, one line each, indented by the
// parsing procedures active; it combines with the other options and changes nothing else.
#include "process_support.h"

namespace {

using namespace pl0_process;

// Worked out from the parser: the scanner reads one symbol ahead, so each symbol shows once the
// construct before it has taken its own; every factor and statement ends with a test.
const std::string program_events =
    "sym var 1:1\n"
    "enter block follow {. begin if while call const var procedure}\n"
    "  gen 0 JMP 0 0 for 1:1\n"
    "  sym ident x 1:5\n"
    "  enter vardeclaration\n"
    "    name 1 x var level 0 address 3\n"
    "    sym ; 1:6\n"
    "  leave vardeclaration\n"
    "  sym ident x 2:1\n"
    "  enter test expected {ident begin if while call} stop {const var procedure}\n"
    "  leave test\n"
    "  fix 0 -> 1\n"
    "  gen 1 INT 0 4 for 2:1\n"
    "  enter statement follow {; . begin end if while call const var procedure}\n"
    "    lookup x -> 1\n"
    "    sym := 2:3\n"
    "    sym number 2 2:6\n"
    "    enter expression follow {; . begin end if while call const var procedure}\n"
    "      enter term follow {+ - ; . begin end if while call const var procedure}\n"
    "        enter factor follow {+ - * / ; . begin end if while call const var procedure}\n"
    "          enter test expected {ident number (} stop {+ - * / ; . begin end if while call "
    "const var procedure}\n"
    "          leave test\n"
    "          gen 2 LIT 0 2 for 2:6\n"
    "          sym . 2:7\n"
    "          enter test expected {+ - * / ; . begin end if while call const var procedure} stop "
    "{(}\n"
    "          leave test\n"
    "        leave factor\n"
    "      leave term\n"
    "    leave expression\n"
    "    gen 3 STO 0 3 for 2:1\n"
    "    enter test expected {; . begin end if while call const var procedure} stop {}\n"
    "    leave test\n"
    "  leave statement\n"
    "  gen 4 OPR 0 0 for 2:6\n"
    "  enter test expected {. begin if while call const var procedure} stop {; . begin end if "
    "while call const var procedure}\n"
    "  leave test\n"
    "  list 1..4\n"
    "  hide 1..1\n"
    "leave block\n"
    "ended: the whole text is compiled\n";

// Both runs take place in the same directory with the same source, so a difference in output or
// listing can only come from the option.
TEST(trace_compile, one_line_per_event_indented_by_the_active_procedures) {
  scratch_dir dir;
  dir.write("prog.pl0", "var x;\nx := 2.");

  const child_result r = run_binary(dir, {.args = {"--trace-compile", "prog.pl0"}});
  // Read before the second run, which is made in the same directory and whose listing is read
  // under the same name; read later, the comparison at the end would set the plain run's listing
  // against itself.
  const std::string listing = dir.read("TAB.SYM");
  const child_result plain = run_binary(dir, {.args = {"prog.pl0"}});

  expect_exit(r, 0);
  // Compared as a whole, so a missing line, an extra one or a wrong indent fails, not just a wrong
  // order.
  EXPECT_EQ(r.err, program_events);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(listing, dir.read("TAB.SYM"));
}

// The blanks before the option and the line end after it pin it to a line of its own in the help;
// a mention in the middle of a sentence would not match.
TEST(trace_compile, is_listed_in_the_help) {
  scratch_dir dir;
  const child_result r = run_binary(dir, {.args = {"--help"}});
  expect_exit(r, 0);
  EXPECT_NE(r.out.find("      --trace-compile\n"), std::string::npos) << r.out;
}

// Two programs share the directory: a correct one for the order of compile trace and run trace,
// and a faulty one for the order of compile trace and explanation.
TEST(trace_compile, comes_before_the_trace_of_the_run_and_the_explanation) {
  scratch_dir dir;
  dir.write("prog.pl0", "var x;\nx := 2.");
  const child_result traced = run_binary(dir, {.args = {"--trace", "--trace-compile", "prog.pl0"}});
  expect_exit(traced, 0);
  // The compile's events must be complete before the first executed instruction shows. The run's
  // lines follow from the code told in the events: JMP goes to 1, INT raises T to 4, LIT pushes 2
  // so that T is 5, STO takes it off again, and OPR 0 0 sets P back to 0, which ends the run.
  EXPECT_EQ(traced.err, program_events +
                            "    0 JMP     0     1  P=  1 B=  1 T=  0 top=          0\n"
                            "    1 INT     0     4  P=  2 B=  1 T=  4 top=          0\n"
                            "    2 LIT     0     2  P=  3 B=  1 T=  5 top=          2\n"
                            "    3 STO     0     3  P=  4 B=  1 T=  4 top=          2\n"
                            "    4 OPR     0     0  P=  0 B=  0 T=  0 top=          0\n");

  // A factor followed by a number: error 23, the number skipped up to the period.
  dir.write("bad.pl0", "x := 1 2.");
  // The status stays 0 although errors 11 and 23 are reported, as the expectation below the run
  // says.
  const child_result explained = run_binary(dir, {.args = {"--trace-compile", "-e", "bad.pl0"}});
  expect_exit(explained, 0);
  // The leading line end makes the indent count: four blanks are two active procedures, the block
  // and the statement in it.
  EXPECT_NE(explained.err.find("\n    lookup x -> not found\n    error 11 1:1\n"),
            std::string::npos)
      << explained.err;
  // Twelve blanks are six active procedures: block, statement, expression, term, factor and the
  // test that closes the factor. The period at 1:9 is read before the skip line is written, since
  // only that symbol shows where the skipping stops.
  EXPECT_NE(explained.err.find("\n            error 23 1:8\n"
                               "            sym . 1:9\n"
                               "            skip 1 symbol from 1:8 to 1:8, stopped by . in the "
                               "expected set\n"
                               "          leave test\n"),
            std::string::npos)
      << explained.err;
  // Checked at the end of the stream, so the explanation has to come after the compile's last
  // event. The mark stands under the column of the error: four blanks of margin and seven more for
  // column 8.
  EXPECT_TRUE(ends_with(explained.err,
                        "leave block\n"
                        "ended: the whole text is compiled\n"
                        "bad.pl0:1:1: error 11: the name is not declared (or not visible here, "
                        "see Scoping)\n"
                        "    x := 1 2.\n"
                        "    ^\n"
                        "bad.pl0:1:8: error 23: a factor is followed by a wrong symbol (often a "
                        "missing operator or `;`)\n"
                        "    x := 1 2.\n"
                        "           ^\n"))
      << explained.err;
}

// Whatever else the options make of the run, the trace comes on standard error as it is.
TEST(trace_compile, combines_with_the_other_options) {
  scratch_dir dir;
  dir.write("prog.pl0", "var x;\nx := 2.");
  // The program executes five instructions, so a limit of 3 falls inside its run; that is why the
  // status is compared with the plain run's and not with 0.
  const std::vector<std::vector<std::string>> others = {
      {"--json"}, {"-q"}, {"--exit-status", "--max-steps", "3"}, {"--listing", "other.sym"}};
  for (const std::vector<std::string>& options : others) {
    std::vector<std::string> with = options;
    with.push_back("--trace-compile");
    with.push_back("prog.pl0");
    std::vector<std::string> without = options;
    without.push_back("prog.pl0");
    const child_result traced = run_binary(dir, {.args = with});
    const child_result plain = run_binary(dir, {.args = without});
    EXPECT_EQ(traced.status, plain.status) << options[0];
    EXPECT_EQ(traced.out, plain.out) << options[0];
    // What the options themselves put on standard error is kept and must follow the last compile
    // event, with nothing in between.
    EXPECT_EQ(traced.err, program_events + plain.err) << options[0];
  }
}

// Every wording of a skip line: none skipped (the symbol in error is in the stop set, so no
// places), one, more, until the text ended, a statement's own skip, and a symbol in both sets.
TEST(trace_compile, a_skip_line_says_how_many_symbols_where_and_what_stopped_it) {
  // The two places are the starts of the first and the last symbol skipped, not of the one that
  // stopped it: in `var x; x := 1 2 3.` the 2 stands at column 15 and the 3 at 17, and the period
  // at 18 is left for the parser.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"var x; x := 1 (2).", "skip 0 symbols, stopped by ( in the stop set"},
      {"var x; x := 1 x.", "skip 1 symbol from 1:15 to 1:15, stopped by . in the expected set"},
      {"var x; x := 1 2 3.", "skip 2 symbols from 1:15 to 1:17, stopped by . in the expected set"},
      {"var x; x := 1 2 3", "skip 2 symbols from 1:15 to 1:17 until the text ended"},
      {"begin then 1 end.",
       "skip (statement) 2 symbols from 1:7 to 1:12, stopped by end in the follow set"},
      // After a procedure, `begin` may both begin the statement and follow the block.
      {"procedure p; begin end; 5 begin end.",
       "skip 1 symbol from 1:25 to 1:25, stopped by begin in the expected and the stop set"}};
  for (const auto& [source, skip] : cases) {
    scratch_dir dir;
    dir.write("prog.pl0", source);

    const child_result r = run_binary(dir, {.args = {"--trace-compile", "prog.pl0"}});

    SCOPED_TRACE(source);
    expect_exit(r, 0);
    std::vector<std::string> skips;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      // The indent depends on how deep the parser was, so it is cut off before comparing. The test
      // for npos has to come first, because compare throws for a position beyond the end of a line
      // without text.
      const std::size_t first = line.find_first_not_of(' ');
      // The blank belongs to the five characters compared; the match covers both `skip 1 symbol`
      // and `skip (statement) 2 symbols`.
      if (first != std::string::npos && line.compare(first, 5, "skip ") == 0) {
        skips.push_back(line.substr(first));
      }
    }
    // Compared as a list of one, so a source that skips twice, or not at all, fails as well as one
    // with another wording.
    EXPECT_EQ(skips, std::vector<std::string>{skip}) << r.err;
  }
}

TEST(trace_compile, an_early_ending_leaves_every_procedure_and_is_the_last_line) {
  scratch_dir dir;
  // The text stops after `x` at column 22, inside three nested statements: the `begin`, the
  // `while` in it and the statement that `x` starts. With the block, four procedures are active,
  // hence the eight blanks before the lookup and the four lines of leaving.
  dir.write("cut.pl0", "begin while 1 = 1 do x");
  const child_result r = run_binary(dir, {.args = {"--trace-compile", "cut.pl0"}});
  expect_exit(r, 0);
  EXPECT_TRUE(ends_with(r.out, "program incompleted")) << r.out;
  EXPECT_TRUE(ends_with(r.err,
                        "        lookup x -> not found\n"
                        "        error 11 1:22\n"
                        "      leave statement\n"
                        "    leave statement\n"
                        "  leave statement\n"
                        "leave block\n"
                        "ended early: program incompleted\n"))
      << r.err;
}

}  // namespace
