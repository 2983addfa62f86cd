// What graders and scripts use: the outcome in the exit status, the step limit on every tier of
// the machine, the JSON document, the program's output alone, the listing where it is asked for,
// the pointer to --explain on a terminal, and the grading example of the README.
#include <nlohmann/json.hpp>
#include <regex>
#include <tuple>

#include "process_support.h"
#include "result_document.h"

namespace {

using namespace pl0_process;
using nlohmann::json;

// The lines a run prints between "START PL/0" and " END PL/0" (or the failure's
// "c_e na konci interpret"); empty when the code did not run.
std::string program_output(const std::string& out) {
  // Both markers carry their own line end or are matched at the very end of the text, so what is
  // cut out is whole lines, blanks included.
  constexpr std::string_view start = "START PL/0\n";
  const std::size_t at = out.find(start);
  // A compilation that fails prints no start line. Returning an empty string lets callers compare
  // such a run with a document that has no stores, without a special case.
  if (at == std::string::npos) return "";
  std::string lines = out.substr(at + start.size());
  // The two endings exclude each other because each is matched at the end of the text. A run
  // stopped by the step limit has neither, so its lines are returned uncut.
  for (const std::string_view ending :
       {std::string_view(" END PL/0\n"), std::string_view("c_e na konci interpret")}) {
    if (ends_with(lines, ending)) return lines.substr(0, lines.size() - ending.size());
  }
  return lines;
}

// The lines the console prints for the stores of a document, or for its output (stores and the
// lines of other instructions that print) when it has one in their place.
std::string store_lines(const json& document) {
  std::string lines;
  // "output" must be tried first: when a document has it, "stores" alone would lack the lines
  // printed by other instructions, and the comparison with the console would fail.
  const char* const key = document.contains("output") ? "output" : "stores";
  // The empty array as default makes a document with neither key yield no lines, which matches
  // program_output for code that did not run.
  for (const json& store : document.value(key, json::array())) {
    const std::string digits = std::to_string(store.at("value").get<std::int64_t>());
    // Numbers are right-aligned to 11 characters, so 5 becomes ten blanks and the digit. The size
    // test matters because the subtraction is unsigned: a 64-bit value of 12 characters would
    // otherwise wrap to a huge count of blanks.
    lines += std::string(digits.size() < 11 ? 11 - digits.size() : 0, ' ') + digits + "\n";
  }
  return lines;
}

// Builds the console text expected for known values in the same 11-character layout as
// store_lines. No size test is needed here, since the longest int, -2147483648, has exactly 11
// characters. For {1, 2} the result is two lines of ten blanks and a digit.
std::string numbered_lines(std::initializer_list<int> values) {
  std::string lines;
  for (const int value : values) {
    const std::string digits = std::to_string(value);
    lines += std::string(11 - digits.size(), ' ') + digits + "\n";
  }
  return lines;
}

// One recorded run: the directory it came from, the full console text and the exit status expected
// of it. The name is the directory's own and serves for sorting and for failure messages.
struct golden_case {
  std::string name;
  fs::path dir;
  std::string stdout_text;
  int status;
};

// Reads the recorded runs from GOLDEN_DIR anew on each call. A directory that has expected_stdout
// must also have expected_status beginning with a number, because std::stoi throws on anything
// else and the calling test would then fail with an exception.
std::vector<golden_case> golden_cases() {
  std::vector<golden_case> cases;
  for (const fs::directory_entry& entry : fs::directory_iterator(GOLDEN_DIR)) {
    // Entries without a recorded standard output are not cases and are passed over.
    if (!fs::exists(entry.path() / "expected_stdout")) continue;
    cases.push_back({entry.path().filename().string(), entry.path(),
                     read_file(entry.path() / "expected_stdout"),
                     std::stoi(read_file(entry.path() / "expected_status"))});
  }
  // Directory iteration has no defined order; sorting by name keeps the order of runs and failure
  // messages the same everywhere.
  std::sort(cases.begin(), cases.end(),
            [](const golden_case& a, const golden_case& b) { return a.name < b.name; });
  return cases;
}

// A scratch directory holding a golden case's source, when it has one.
void copy_source(const golden_case& c, const scratch_dir& dir) {
  // The name ZDROJ.PL0 matters: the golden tests pass no file name on the command line. When a
  // case has no source, nothing is created and the program starts in an empty directory.
  if (fs::exists(c.dir / "ZDROJ.PL0")) fs::copy_file(c.dir / "ZDROJ.PL0", dir / "ZDROJ.PL0");
}

// Sources for each way a run can end.
const std::string ran_source = "var x; begin x := 1; x := 2 end.";  // 7 instructions
const std::string compile_error_source = "var x;\nbegin x := 1; y := 2 end.";
// Stores 0 in x first and then divides by it, so a run has one line of output before it fails at
// instruction 6.
const std::string runtime_failure_source = "var x, y;\nbegin x := 0; y := 5 / x end.";
// The text stops before the closing `end.`, which has an ending of its own, program_incomplete,
// apart from ordinary compile errors.
const std::string incomplete_source = "var x; begin x := 1";
// Each `x := 1;` compiles to a LIT and a STO, so the 110 assignments ask for 220 instructions
// besides the opening and closing ones.
std::string too_long_source() {
  std::string text = "var x; begin ";
  for (int i = 0; i < 110; ++i) text += "x := 1;";
  return text + " end.";
}
// The parentheses are balanced, so the depth of 10001 is what stops the compiler and not a syntax
// error.
std::string too_deep_source() {
  return "var x; x := " + std::string(10001, '(') + "1" + std::string(10001, ')') + ".";
}
// Each `x := ;` lacks its expression. Forty of them carry the count past the thirty-first error,
// where the ending becomes too_many_errors.
std::string too_many_errors_source() {
  std::string text = "var x; begin ";
  for (int i = 0; i < 40; ++i) text += "x := ;";
  return text + " end.";
}

// --- The exit status ---

struct status_case {
  // Used as the test's name through the lambda of the instantiation, so it must be unique and made
  // of letters, digits and underscores.
  const char* name;
  std::string source;  // none: no source file at all
  std::vector<std::string> args;
  // The two statuses are kept side by side so that one row shows whether an outcome depends on the
  // option at all.
  int plain;        // the status without --exit-status
  int with_option;  // and with it
};

// googletest finds this by the type of its argument and prints the case's name in messages;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const status_case& c, std::ostream* os) {
  *os << c.name;
}

// Carries the parameter and nothing else. The plain TEST further down may use the same suite name
// because googletest registers the parameterized tests as endings/exit_status, a separate suite.
class exit_status : public ::testing::TestWithParam<status_case> {};

TEST_P(exit_status, is_the_outcome_with_the_option_and_as_today_without) {
  const status_case& c = GetParam();
  // Both runs use the same source and arguments, each in a new scratch directory, so that files
  // left by the first cannot influence the second.
  for (const bool option : {false, true}) {
    scratch_dir dir;
    // An empty source means that the file is not written, yet its name is still passed below; that
    // is how the missing_source row comes about.
    if (!c.source.empty()) dir.write("prog.pl0", c.source);
    std::vector<std::string> args = c.args;
    if (option) args.push_back("--exit-status");
    args.push_back("prog.pl0");

    const child_result r = run_binary(dir, {.args = args});

    SCOPED_TRACE(option ? "with --exit-status" : "without");
    expect_exit(r, option ? c.with_option : c.plain);
  }
}

// In the rows, the option turns 0 into 3 for the ways a compilation can fail and into 4 for a
// runtime failure. The step limit (5), a missing source (1) and bad usage (2) have their status
// with or without it. The step_limit row stops a program of 7 instructions after 3.
INSTANTIATE_TEST_SUITE_P(
    endings, exit_status,
    ::testing::Values(status_case{"ran", ran_source, {}, 0, 0},
                      status_case{"compile_errors", compile_error_source, {}, 0, 3},
                      status_case{"program_incomplete", incomplete_source, {}, 0, 3},
                      status_case{"program_too_long", too_long_source(), {}, 0, 3},
                      status_case{"too_deeply_nested", too_deep_source(), {}, 0, 3},
                      status_case{"thirty_first_error", too_many_errors_source(), {}, 0, 3},
                      status_case{"runtime_failure", runtime_failure_source, {}, 0, 4},
                      status_case{"step_limit", ran_source, {"--max-steps", "3"}, 5, 5},
                      status_case{"missing_source", "", {}, 1, 1},
                      status_case{"bad_usage", ran_source, {"--max-steps", "x"}, 2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(exit_status, of_a_signal_or_a_closed_pipe_stays_with_the_option) {
  scratch_dir dir;
  dir.write("prog.pl0", looping_program);
  const std::vector<std::string> args = {"--exit-status", "-q", "prog.pl0"};

  // The program never ends by itself, so a signal has to stop it. A line of output takes 12
  // characters, so more than 100 means that at least 9 stores have been printed and the loop is
  // certainly running.
  const child_result stopped =
      run_binary(dir, {.args = args,
                       .stop_when = [](const std::string& out) { return out.size() > 100; },
                       .stop_signal = SIGTERM});
  const child_result piped = run_binary(dir, {.where = stdout_to::closed_pipe, .args = args});

  // When `exited` is false, `status` holds the number of the signal. The option must not turn such
  // a death into an ordinary exit status, since a shell or script tells the two apart.
  EXPECT_FALSE(stopped.exited);
  EXPECT_EQ(stopped.status, SIGTERM);
  EXPECT_FALSE(piped.exited);
  EXPECT_EQ(piped.status, SIGPIPE);
}

// --- The step limit ---

enum class tier { machine_code, interpreter, stepped };

const char* tier_name(tier t) {
  switch (t) {
    case tier::machine_code:
      return "machine_code";
    case tier::interpreter:
      return "interpreter";
    case tier::stepped:
      return "stepped";
  }
  // Reached only for a value outside the enumeration; the cases above cover its three members.
  return "";
}

// A run with the step limit on one tier: the interpreter because executable memory is refused,
// the stepped machine because of --trace.
child_result run_limited(const scratch_dir& dir, tier t, std::int64_t steps,
                         std::vector<std::string> more = {"-q"}) {
  std::vector<std::string> args = std::move(more);
  // The limit and the file name go after the caller's options, so `more` may hold further options
  // but no file name.
  args.insert(args.end(), {"--max-steps", std::to_string(steps), "prog.pl0"});
  if (t == tier::stepped) args.insert(args.begin(), "--trace");
  // The tier is chosen from outside: machine_code takes no special setting, interpreter has
  // executable memory refused, and stepped has --trace added above. When a caller replaces the
  // default `-q`, standard output is no longer the program's lines alone.
  return run_binary(dir, {.args = args, .refuse_executable_memory = t == tier::interpreter});
}

// A limit with what must follow from it: whether the run is cut short and the whole of standard
// output under -q.
struct limit_case {
  std::int64_t steps;
  bool stopped;
  std::string out;
};

class step_limit : public ::testing::TestWithParam<tier> {};

// "var x; begin x := 1; x := 2 end." runs JMP INT LIT STO LIT STO and the closing OPR 0 0.
TEST_P(step_limit, counts_exactly_around_the_length_of_a_run) {
  const tier t = GetParam();
  // The counts sit on both sides of each change. The 4th instruction is the first STO, so 4 gives
  // one line; the 6th is the second STO, so 6 gives both lines although the run is still stopped;
  // with 7 the closing OPR runs too and the program ends normally. INT64_MAX shows that the
  // largest limit does not overflow into an early stop.
  const std::vector<limit_case> cases = {
      {0, true, ""},
      {1, true, ""},
      {4, true, numbered_lines({1})},
      {6, true, numbered_lines({1, 2})},  // one less than the run
      {7, false, numbered_lines({1, 2})},
      {8, false, numbered_lines({1, 2})},
      {INT64_MAX, false, numbered_lines({1, 2})},
  };
  for (const limit_case& c : cases) {
    scratch_dir dir;
    dir.write("prog.pl0", ran_source);

    const child_result r = run_limited(dir, t, c.steps);

    SCOPED_TRACE(c.steps);
    expect_exit(r, c.stopped ? 5 : 0);
    EXPECT_EQ(r.out, c.out);
    const std::string stop_line =
        "pl0: stopped after " + std::to_string(c.steps) + " instructions\n";
    // Comparing the two truth values checks both directions: the message must be there when the
    // run was stopped and must be absent when it ended by itself.
    EXPECT_EQ(ends_with(r.err, stop_line), c.stopped) << r.err;
    // The stepped tier shares standard error between its trace and the stop message, so the trace
    // lines are counted; the other tiers write no trace and their standard error can be compared
    // whole.
    if (t == tier::stepped) {
      // One trace line for every instruction executed.
      const auto traced = std::count(r.err.begin(), r.err.end(), '\n') - (c.stopped ? 1 : 0);
      // The stop message was subtracted from the line count above. With limit 4 the text has 5
      // lines, 4 of them trace; with limit 8 there are 7, because the program has only 7
      // instructions to run.
      EXPECT_EQ(traced, std::min<std::int64_t>(c.steps, 7));
    } else {
      EXPECT_EQ(r.err, c.stopped ? stop_line : "");
    }
    // The listing is complete even with limit 0: the limit cuts the run short, not the compilation
    // before it.
    EXPECT_EQ(dir.read("TAB.SYM"),
              "\ngenerovany kod:\n***************\n\n   0 JMP     0     1\n   1 INT     0     4\n"
              "   2 LIT     0     1\n   3 STO     0     3\n   4 LIT     0     2\n"
              "   5 STO     0     3\n\nTabulka symbolu:\n***************\n"
              "\n   1  name: x          var   lev=    0  adr=    3  size=    0\n");
  }
}

// The loop "var x; while 0 = 0 do x := x + 1." runs JMP and INT, then 9 instructions a round,
// the 8th of which stores: after n instructions it has stored once for every round that reached
// its store.
TEST_P(step_limit, stops_a_never_ending_program_after_exactly_that_many_instructions) {
  const tier t = GetParam();
  // 9 and 10 lie just before and on the first store; the two larger counts cover many rounds,
  // where a small error in counting for each round would add up.
  for (const std::int64_t steps :
       {std::int64_t{9}, std::int64_t{10}, std::int64_t{1000}, std::int64_t{1'000'003}}) {
    if (t == tier::stepped && steps > 1000) continue;  // a trace line each: kept small
    scratch_dir dir;
    dir.write("prog.pl0", looping_program);

    const child_result r = run_limited(dir, t, steps, {"--json"});

    SCOPED_TRACE(steps);
    expect_exit(r, 5);
    const json document = valid_document(r);
    // The first store is instruction 2 + 8 = 10, and another follows every 9. For 1000 that gives
    // 990 / 9 + 1 = 111 stores. Counts below 10 need their own branch because (9 - 10) / 9 is cut
    // to 0 and would give 1.
    const std::int64_t rounds = steps < 10 ? 0 : (steps - 10) / 9 + 1;
    EXPECT_EQ(document.value("stores", json::array()).size(), static_cast<std::size_t>(rounds));
    // The default -1 makes a missing key show up as a failed comparison instead of an exception.
    EXPECT_EQ(document.value("steps", -1), steps);
    EXPECT_EQ(document.value("ending", ""), "step_limit");
    // The next instruction is where the count left the round.
    const std::int64_t next = steps < 2 ? steps : 2 + (steps - 2) % 9;
    // Worked through for 1000: 998 leaves remainder 8 after division by 9, so the next index is
    // 10, the JMP that closes the round just after its store at index 9. For 9 the next index is
    // 9, the store itself.
    EXPECT_EQ(document["stop"]["instruction"].value("index", -1), next);
    EXPECT_TRUE(ends_with(r.err, "pl0: stopped after " + std::to_string(steps) + " instructions\n"))
        << r.err;
    EXPECT_EQ(dir.read("TAB.SYM"), looping_program_listing);

    // The same count without the document, on the console's own output.
    const child_result quiet = run_limited(dir, t, steps);
    expect_exit(quiet, 5);
    // Under -q each store is one line, so the count of line ends must equal the number of stores
    // in the document.
    EXPECT_EQ(std::count(quiet.out.begin(), quiet.out.end(), '\n'), rounds);
  }
}

// Runs each test of the suite on the three tiers, so a tier that counts differently fails under
// its own name.
INSTANTIATE_TEST_SUITE_P(tiers, step_limit,
                         ::testing::Values(tier::machine_code, tier::interpreter, tier::stepped),
                         [](const auto& info) { return std::string(tier_name(info.param)); });

TEST(step_limit, with_explain_says_where_the_next_instruction_comes_from) {
  scratch_dir dir;
  dir.write("prog.pl0", "var x;\nwhile 0 = 0 do\n  x := x + 1.");

  // JMP INT, then LIT LIT OPR JMC LOD LIT: the next is the OPR 0 2 of the `+`.
  const child_result r = run_binary(dir, {.args = {"-e", "--max-steps", "8", "prog.pl0"}});

  expect_exit(r, 5);
  // Eight instructions end just before the addition, so nothing has been stored and the start line
  // is the last thing printed.
  EXPECT_TRUE(ends_with(r.out, "START PL/0\n")) << r.out;
  // Instructions are numbered from 0, so after 8 of them the next has index 8. In `  x := x + 1.`
  // the `+` stands in column 10, and the caret line is shifted by the 4 blanks that indent the
  // quoted source.
  EXPECT_EQ(r.err,
            "pl0: stopped after 8 instructions\n"
            "prog.pl0:3:10: note: the next instruction was 8 (OPR 0 2), generated for `+`\n"
            "      x := x + 1.\n"
            "             ^\n");
}

// --- The JSON document ---

struct document_case {
  // As in status_case, this becomes part of the test's name and so must be a valid identifier.
  const char* name;
  std::string source;
  std::vector<std::string> args;
  const char* ending;
  // The status with --exit-status, which the test always passes.
  int status;
};

void PrintTo(const document_case& c, std::ostream* os) {
  *os << c.name;
}

// "prog.pl0:L:C: error N:", "...: note: instruction" and "...: note: the next instruction" lines
// of --explain, as (kind, line, column, number).
std::vector<std::array<std::int64_t, 4>> explained_places(const std::string& err) {
  // Group 1 is the line, group 2 the column, group 3 the whole tag, and group 4 the error number,
  // which matches for errors alone. The pattern is tied to the start of a line, so quoted source
  // text cannot be taken for a place. Being static, it is compiled once.
  static const std::regex place(
      R"(^prog\.pl0:(\d+):(\d+): (error (\d+)|note: instruction|note: the next instruction))");
  std::vector<std::array<std::int64_t, 4>> places;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // Quoted source lines, carets and other notes carry no place of these three kinds and are
    // skipped.
    if (!std::regex_search(line, m, place)) continue;
    // Kinds are 0 for an error, 1 for the instruction that failed and 2 for the next instruction
    // after a stop. The numbers must agree with those in document_places, since the two lists are
    // compared directly.
    const std::int64_t kind = m[4].matched ? 0 : (m[3].str() == "note: instruction" ? 1 : 2);
    places.push_back(
        {kind, std::stoll(m[1]), std::stoll(m[2]), m[4].matched ? std::stoll(m[4]) : 0});
  }
  return places;
}

// Gives the places of a document in the form and order of explained_places: the errors first, then
// a failure, then a stop. A document without errors yields no entries from the first loop.
std::vector<std::array<std::int64_t, 4>> document_places(const json& d) {
  std::vector<std::array<std::int64_t, 4>> places;
  for (const json& e : d.value("errors", json::array())) {
    places.push_back({0, e["line"], e["column"], e["number"]});
  }
  for (const auto& [key, kind] : {std::pair{"failure", 1}, std::pair{"stop", 2}}) {
    // A key may be absent, null, or present with a null place; in each of these cases no entry is
    // added, just as no located line would be found in the text.
    if (d.contains(key) && !d[key].is_null() && !d[key]["place"].is_null()) {
      places.push_back({kind, d[key]["place"]["line"], d[key]["place"]["column"], 0});
    }
  }
  return places;
}

class json_document : public ::testing::TestWithParam<document_case> {};

// Runs the same source twice, once for the document and once with --explain, and checks that both
// tell the same story: the same places, the same output lines and the same listing.
TEST_P(json_document, is_valid_and_places_things_where_explain_does) {
  const document_case& c = GetParam();
  scratch_dir dir;
  dir.write("prog.pl0", c.source);
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--json", "--exit-status", "prog.pl0"});

  const child_result r = run_binary(dir, {.args = args});

  expect_exit(r, c.status);
  const json document = valid_document(r);
  EXPECT_EQ(document.value("ending", ""), c.ending);
  EXPECT_EQ(document.value("source", ""), "prog.pl0");
  // Standard error carries only what it carries without the document.
  EXPECT_EQ(r.err, c.status == 5 ? "pl0: stopped after 3 instructions\n" : "");
  // Must be read before the second run, which writes TAB.SYM again in the same directory; the last
  // check of the test compares the two.
  const std::string listing = dir.read("TAB.SYM");
  // A listing that is a single line end means that no code was listed, and then, and only then,
  // the document's code array must be empty.
  EXPECT_EQ(document["code"].empty(), listing == "\n") << listing;

  std::vector<std::string> explain_args = c.args;
  explain_args.insert(explain_args.end(), {"--explain", "prog.pl0"});
  // This run has no --exit-status, and its status is not compared; only its text and listing
  // matter here.
  const child_result explained = run_binary(dir, {.args = explain_args});
  EXPECT_EQ(document_places(document), explained_places(explained.err)) << explained.err;
  EXPECT_EQ(store_lines(document), program_output(explained.out));
  EXPECT_EQ(dir.read("TAB.SYM"), listing);
}

// The endings are the names used in the document, which can differ from the test's name: the
// thirty_first_error case ends as too_many_errors. A missing source has its own test, because this
// one always writes the file.
INSTANTIATE_TEST_SUITE_P(
    endings, json_document,
    ::testing::Values(
        document_case{"ran", ran_source, {}, "ran", 0},
        document_case{"compile_errors", compile_error_source, {}, "compile_errors", 3},
        document_case{"program_incomplete", incomplete_source, {}, "program_incomplete", 3},
        document_case{"program_too_long", too_long_source(), {}, "program_too_long", 3},
        document_case{"too_deeply_nested", too_deep_source(), {}, "too_deeply_nested", 3},
        document_case{"thirty_first_error", too_many_errors_source(), {}, "too_many_errors", 3},
        document_case{"runtime_failure", runtime_failure_source, {}, "runtime_failure", 4},
        document_case{"step_limit", ran_source, {"--max-steps", "3"}, "step_limit", 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(json_document, holds_the_run_in_full) {
  scratch_dir dir;
  dir.write("prog.pl0",
            "const c = 5;\nvar x;\nprocedure p; x := c;\nbegin call p; x := x / 0 end.");

  const child_result r = run_binary(dir, {.args = {"--json", "prog.pl0"}});

  expect_exit(r, 0);
  const json d = valid_document(r);
  EXPECT_EQ(d["errors"], json::array());
  // p's code starts at index 2 with INT, then LIT at 3 and STO at 4, which is the instruction
  // named here. The level is 1 because p stores into a variable of the block around it. The failed
  // division stores nothing, so this is the only entry.
  EXPECT_EQ(d["stores"], json::parse(R"([{"instruction":4,"name":"x","level":1,"address":3,
                                        "value":5}])"));
  EXPECT_EQ(d["failure"]["cause"], "division_by_zero");
  EXPECT_EQ(d["failure"]["message"], "division by zero");
  // After p's return at 5 the main block runs INT 6, CAL 7, LOD 8 and LIT 9, which puts the
  // dividing OPR 0 5 at 10.
  EXPECT_EQ(d["failure"]["instruction"],
            json::parse(R"({"index":10,"operation":"OPR","level":0,"argument":5})"));
  // Line and column count from 1, the offset from 0. The first three lines take 13 + 7 + 21 = 41
  // characters with their line ends, and the `/` is 21 characters into the fourth, hence 62.
  EXPECT_EQ(d["failure"]["place"], json::parse(R"({"line":4,"column":22,"offset":62,"length":1})"));
  EXPECT_EQ(d["identifiers"], json::parse(R"([
      {"index":1,"name":"c","kind":"const","value":5},
      {"index":2,"name":"x","kind":"var","level":0,"address":3,"size":0},
      {"index":3,"name":"p","kind":"proc","level":0,"address":2,"size":3}])"));
  // The code as TAB.SYM lists it.
  std::string listed;
  for (const json& i : d["code"]) {
    char line[64];
    // The widths repeat those of the listing, with the line end placed before each instruction as
    // TAB.SYM has it.
    std::snprintf(line, sizeof line, "\n%4d %-5s %3d %5d", i["index"].get<int>(),
                  i["operation"].get<std::string>().c_str(), i["level"].get<int>(),
                  i["argument"].get<int>());
    listed += line;
  }
  const std::string listing = dir.read("TAB.SYM");
  // Including the heading of the symbol table ties down the end: an instruction listed in TAB.SYM
  // but absent from the document would stand in between and the search would fail.
  EXPECT_NE(listing.find(listed + "\n\nTabulka"), std::string::npos) << listed << "\n" << listing;
}

// The schema names no operation: code with an operation added to the machine (its name is the
// listing's, which the test above pins) still gives a valid document.
TEST(json_document, stays_valid_with_an_operation_added_to_the_machine) {
  scratch_dir dir;
  dir.write("prog.pl0", "var x;\nbegin x := 1 / 0 end.");
  const child_result r = run_binary(dir, {.args = {"--json", "prog.pl0"}});
  json d = valid_document(r);
  // These assertions stop the test early because indexing a null value of a non-const document
  // would quietly create the missing parts, and the schema would then judge something the program
  // did not write.
  ASSERT_TRUE(d["code"].is_array() && !d["code"].empty());
  ASSERT_TRUE(d["failure"].is_object());
  d["code"][0]["operation"] = "MOD";
  d["failure"]["instruction"]["operation"] = "REP";
  // The altered document is given to the schema directly; an empty list of problems means that it
  // is still valid, and any entry becomes a failure.
  for (const std::string& problem : result_schema().problems(d)) ADD_FAILURE() << problem;
}

TEST(json_document, hints_come_with_their_kind_and_place) {
  scratch_dir dir;
  dir.write("prog.pl0", "var x;\nbegin if odd x = 0 then x := 1 end.");

  const child_result r = run_binary(dir, {.args = {"--json", "prog.pl0"}});

  expect_exit(r, 0);
  const json d = valid_document(r);
  // Asserted, not just expected, because the lines below index the first hint.
  ASSERT_EQ(d["hints"].size(), 1u) << d["hints"].dump();
  EXPECT_EQ(d["hints"][0]["kind"], "odd_relation");
  EXPECT_EQ(d["hints"][0]["line"], 2);
  // The hint points at the `=`: column 16 of the second line, and 7 + 15 = 22 characters from the
  // start of the text.
  EXPECT_EQ(d["hints"][0]["column"], 16);
  EXPECT_EQ(d["hints"][0]["offset"], 22);
  // The same spot is also a real error, so the run ends as compile_errors while the plain exit
  // status stays 0.
  EXPECT_EQ(d["ending"], "compile_errors");
}

// At most 32 hints are kept; hints_not_kept counts the others. A name declared n + 1 times in
// one block gives n hints and no error.
std::string declared_again(int times) {
  // The first x is in column 5 and each repeat adds 3 characters, so repeat n stands in column 5 +
  // 3n; the 32nd is in column 101.
  std::string text = "var x";
  for (int i = 0; i < times; ++i) text += ", x";
  return text + ";\nx := 1.";
}

TEST(json_document, keeps_the_first_32_hints_and_counts_the_rest) {
  // The rows hold the number of hints caused, kept and left out. They go to the limit from below
  // (31, 32) and past it (33, 40), so a limit off by one fails in one of the middle rows.
  for (const auto& [hints, kept, not_kept] : std::vector<std::tuple<int, std::size_t, int>>{
           {31, 31, 0}, {32, 32, 0}, {33, 32, 1}, {40, 32, 8}}) {
    scratch_dir dir;
    dir.write("prog.pl0", declared_again(hints));

    const child_result r = run_binary(dir, {.args = {"--json", "prog.pl0"}});

    SCOPED_TRACE(hints);
    expect_exit(r, 0);
    const json d = valid_document(r);
    EXPECT_EQ(d["errors"], json::array());
    EXPECT_EQ(d["hints"].size(), kept);
    // The default -1 cannot equal an expected count, so a document without this key fails even
    // where 0 is expected.
    EXPECT_EQ(d.value("hints_not_kept", -1), not_kept);
    // The ones kept are the first, in the order of the text: the 32nd is at the 32nd repeat.
    EXPECT_EQ(d["hints"].back().value("column", 0), static_cast<int>(5 + 3 * kept));
  }
}

TEST(json_document, names_with_any_bytes_are_escaped) {
  scratch_dir dir;
  // The name mixes what JSON must escape (a quote, a backslash, a control character) with a byte
  // that is not valid UTF-8 and a two-byte character that is. The last hexadecimal escape ends at
  // the dot, which is no hexadecimal digit.
  const std::string name = std::string("a\"b\\c\x01\xff\xc3\xa9.pl0");
  dir.write(name.c_str(), ran_source);

  const child_result r = run_binary(dir, {.args = {"--json", name}});

  expect_exit(r, 0);
  // The document must be plain ASCII apart from line ends, so it survives whatever encoding a
  // reader assumes. The test works whether char is signed or not: a byte above 0x7f is either
  // negative or too large.
  for (const char c : r.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
  const json d = valid_document(r);
  // The invalid byte comes back as the replacement character U+FFFD, bytes ef bf bd, while the
  // valid character after it is unchanged. A script therefore cannot recover such a file name
  // exactly from the document.
  EXPECT_EQ(d.value("source", ""), "a\"b\\c\x01\xef\xbf\xbd\xc3\xa9.pl0");
}

TEST(json_document, a_missing_source_still_gives_a_document) {
  scratch_dir dir;

  const child_result r = run_binary(dir, {.args = {"--json", "none.pl0"}});

  expect_exit(r, 1);
  // Even when nothing could be compiled, standard output holds one valid document, so a script can
  // read the reason there instead of parsing the message.
  EXPECT_EQ(valid_document(r).value("ending", ""), "file_failed");
  EXPECT_EQ(r.err, "cannot open none.pl0: No such file or directory\n");
}

TEST(json_document, and_the_program_output_alone_report_a_full_standard_output) {
  scratch_dir dir;
  dir.write("prog.pl0", counting_program);

  // Writing to /dev/full fails with "No space left on device". Both options must report this
  // through status 1, as a script would otherwise take cut-off output for a complete result.
  for (const char* option : {"--json", "-q"}) {
    const child_result r =
        run_binary(dir, {.where = stdout_to::dev_full, .args = {option, "prog.pl0"}});

    SCOPED_TRACE(option);
    expect_exit(r, 1);
    EXPECT_EQ(r.err, "cannot write standard output: No space left on device\n");
    // The listing goes to its own file and must be complete although standard output could not be
    // written.
    EXPECT_EQ(dir.read("TAB.SYM"), counting_program_listing);
  }
}

TEST(json_document, stores_are_the_console_store_lines_of_every_golden_case) {
  for (const golden_case& c : golden_cases()) {
    scratch_dir dir;
    copy_source(c, dir);

    // No file name is given, so the program works on the ZDROJ.PL0 that copy_source placed in the
    // directory, just as in the recorded run.
    const child_result r = run_binary(dir, {.args = {"--json"}});

    SCOPED_TRACE(c.name);
    expect_exit(r, c.status);
    const json document = valid_document(r);
    // The recorded console text serves as the reference here, so the document is checked against
    // output that was not produced by the same run.
    EXPECT_EQ(store_lines(document), program_output(c.stdout_text));
    EXPECT_EQ(dir.read("TAB.SYM"), read_file(c.dir / "expected_TAB.SYM"));
  }
}

TEST(json_document, with_trace_the_trace_stays_on_standard_error) {
  scratch_dir dir;
  dir.write("prog.pl0", ran_source);

  const child_result r = run_binary(dir, {.args = {"--json", "--trace", "prog.pl0"}});

  expect_exit(r, 0);
  const json d = valid_document(r);
  EXPECT_EQ(store_lines(d), numbered_lines({1, 2}));
  EXPECT_EQ(d["steps"], 7);
  // One trace line for each of the 7 instructions and nothing else: the document goes to standard
  // output and must not mix with the trace.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 7) << r.err;
}

// The README: `steps` counts the instructions executed, a failing one not counted, on the
// interpreter that --json runs on and on the stepped machine of --trace alike.
TEST(json_document, steps_of_a_runtime_failure_leave_the_failing_instruction_out) {
  // JMP INT LIT STO LIT LOD, then the OPR 0 5 at 6 fails.
  const std::string division = runtime_failure_source;
  // JMP INT CAL, then p's INT and CAL 165 times: the 166th CAL finds no room for its frame.
  const std::string recursion = "procedure p; call p;\ncall p.";
  struct steps_case {
    // A reference to one of the two strings above, which outlive the vector of cases; a temporary
    // string here would leave it dangling.
    const std::string& source;
    std::vector<std::string> args;
    const char* ending;
    std::int64_t steps;
  };
  // For the recursion, JMP, INT and the first CAL are 3 instructions. Then p's INT runs 165 times
  // and its CAL succeeds 164 times, giving 3 + 165 + 164 = 332; the next CAL fails and is not
  // counted. The two rows with a limit differ only in whether the failing division may be tried: 7
  // lets it fail, 6 stops right before it.
  for (const steps_case& c : std::vector<steps_case>{
           {division, {}, "runtime_failure", 6},
           {division, {"--trace"}, "runtime_failure", 6},
           {division, {"--max-steps", "7"}, "runtime_failure", 6},  // room for the failing one
           {division, {"--max-steps", "6"}, "step_limit", 6},       // stopped just before it
           {recursion, {}, "runtime_failure", 332},
           {recursion, {"--trace"}, "runtime_failure", 332}}) {
    scratch_dir dir;
    dir.write("prog.pl0", c.source);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", "prog.pl0"});

    const child_result r = run_binary(dir, {.args = args});

    // Nine characters are enough to tell the sources apart: "var x, y;" or "procedure".
    SCOPED_TRACE(c.source.substr(0, 9) + " " + (c.args.empty() ? "" : c.args[0]) +
                 (c.args.size() > 1 ? " " + c.args[1] : ""));
    // Comparing with a std::string compares the text, where two plain pointers would compare
    // addresses. Without --exit-status the runtime failures end with 0.
    expect_exit(r, c.ending == std::string("step_limit") ? 5 : 0);
    const json d = valid_document(r);
    EXPECT_EQ(d.value("ending", ""), c.ending);
    EXPECT_EQ(d.value("steps", -1), c.steps);
    // Picks the rows with --trace, which have one argument; those without options have none and
    // those with a limit have two.
    if (c.args.size() == 1) {
      // The trace has a line for each executed instruction and one for the failing one.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.steps + 1);
      EXPECT_NE(r.err.rfind("  failed: "), std::string::npos)
          << r.err.substr(r.err.size() > 200 ? r.err.size() - 200 : 0);
    }
  }
}

// --- The program's output alone ---

TEST(quiet, prints_the_lines_between_start_and_end_of_every_golden_case) {
  for (const golden_case& c : golden_cases()) {
    scratch_dir dir;
    copy_source(c, dir);

    const child_result r = run_binary(dir, {.args = {"-q"}});

    SCOPED_TRACE(c.name);
    expect_exit(r, c.status);
    // For a case that did not compile, program_output gives an empty string, so -q must then print
    // nothing on standard output.
    EXPECT_EQ(r.out, program_output(c.stdout_text));
    EXPECT_EQ(dir.read("TAB.SYM"), read_file(c.dir / "expected_TAB.SYM"));
  }
}

TEST(quiet, sends_errors_and_a_runtime_failure_to_standard_error_explained) {
  scratch_dir dir;
  dir.write("bad.pl0", compile_error_source);
  dir.write("div.pl0", runtime_failure_source);

  const child_result bad = run_binary(dir, {.args = {"--quiet", "bad.pl0"}});
  const child_result div = run_binary(dir, {.args = {"-q", "--exit-status", "div.pl0"}});

  expect_exit(bad, 0);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("bad.pl0:2:15: error 11: ")) << bad.err;
  expect_exit(div, 4);
  // The store of 0 happened before the division failed, and output made before a failure is kept.
  EXPECT_EQ(div.out, numbered_lines({0}));
  EXPECT_TRUE(div.err.starts_with("runtime error at instruction 6 (OPR 0 5): division by zero\n"))
      << div.err;
}

TEST(quiet, on_a_terminal_shows_each_line_as_it_comes) {
  scratch_dir dir;
  dir.write("prog.pl0", ran_source);

  const child_result r = run_binary(dir, {.args = {"-q", "prog.pl0"}, .stdout_terminal = true});

  expect_exit(r, 0);
  EXPECT_EQ(r.out, numbered_lines({1, 2}));
}

// --- The listing elsewhere ---

TEST(listing_path, takes_the_listing_and_leaves_the_current_directory_alone) {
  scratch_dir dir;
  scratch_dir elsewhere;
  dir.write("prog.pl0", small_program);
  fs::create_directory(dir / "out");

  // The three runs take a path relative to the current directory, an absolute path elsewhere with
  // the option after the source name, and a device that discards the listing. The console output
  // must be the same for each.
  const child_result inside = run_binary(dir, {.args = {"--listing", "out/list", "prog.pl0"}});
  const child_result outside =
      run_binary(dir, {.args = {"prog.pl0", "--listing", (elsewhere / "x.sym").string()}});
  const child_result none = run_binary(dir, {.args = {"--listing", "/dev/null", "prog.pl0"}});

  for (const child_result* r : {&inside, &outside, &none}) {
    expect_exit(*r, 0);
    EXPECT_EQ(r->out,
              std::string(prompt) + "var x; x := 7.\n" + std::string(small_program_after_echo));
    EXPECT_EQ(r->err, "");
  }
  EXPECT_EQ(dir.read("out/list"), small_program_listing);
  EXPECT_EQ(elsewhere.read("x.sym"), small_program_listing);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Checking the complete list of names shows more than the absence of TAB.SYM: no temporary file
  // may be left behind either.
  EXPECT_EQ(names, (std::vector<std::string>{"out", "prog.pl0"}));
}

TEST(listing_path, that_cannot_be_written_is_reported_and_the_source_is_untouched) {
  // Permissions bind only a user other than root.
  const uid_t user = ::geteuid() == 0 ? 65534 : 0;
  scratch_dir dir;
  dir.write("prog.pl0", small_program);
  dir.write("locked.sym", "kept");
  fs::create_directory(dir / "adir");
  // The link's target is relative and resolves inside the scratch directory. With the hard link,
  // the same file can be reached under three names, so comparing path strings would not be enough
  // to protect the source.
  fs::create_symlink("prog.pl0", dir / "link.pl0");
  fs::create_hard_link(dir / "prog.pl0", dir / "hard.pl0");
  fs::permissions(dir / "locked.sym", fs::perms(0444));
  // The source is the user's own: only the same-file check keeps it from being emptied.
  for (const char* mine : {".", "prog.pl0"}) {
    // Needed only when the test runs as root, which then created the files itself. Without the
    // change of owner, the permissions could refuse the write before the same-file check had to do
    // so. locked.sym stays root's, so it remains closed to the other user.
    if (user != 0) ASSERT_EQ(::chown((dir / mine).c_str(), user, user), 0) << std::strerror(errno);
  }
  // The chosen user may be unable to reach the directory or the program; this says nothing about
  // the listing, so the test is skipped and not failed.
  if (!can_run_as(user, dir.path(), binary_for(user))) {
    GTEST_SKIP() << "user " << user << " cannot enter " << dir.path() << " or run "
                 << binary_for(user);
  }

  // The first three paths fail in the system in different ways; the last three name the source
  // itself, directly, through the symbolic link and through the hard link.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"adir", "cannot create adir: Is a directory\n"},
      {"missing/x.sym", "cannot create missing/x.sym: No such file or directory\n"},
      {"locked.sym", "cannot create locked.sym: Permission denied\n"},
      {"prog.pl0", "prog.pl0 and prog.pl0 are the same file\n"},
      {"link.pl0", "link.pl0 and prog.pl0 are the same file\n"},
      {"hard.pl0", "hard.pl0 and prog.pl0 are the same file\n"},
  };
  for (const auto& [path, message] : cases) {
    for (const bool json_document : {false, true}) {
      std::vector<std::string> args = {"--listing", path, "prog.pl0"};
      // The message and status must be the same with the document as without it; only standard
      // output differs, and it is checked for the plain run alone.
      if (json_document) args.insert(args.begin(), "--json");

      const child_result r = run_binary(dir, {.args = args, .user = user});

      SCOPED_TRACE(path + (json_document ? " --json" : ""));
      expect_exit(r, 1);
      EXPECT_EQ(r.err, message);
      if (!json_document) EXPECT_EQ(r.out, std::string(prompt));
      // Checked after every run because the files are shared by the whole loop: damage done by one
      // case would otherwise be blamed on a later one.
      EXPECT_EQ(dir.read("prog.pl0"), small_program);
      EXPECT_EQ(dir.read("locked.sym"), "kept");
      EXPECT_FALSE(fs::exists(dir / "TAB.SYM"));
    }
  }
}

// --- The pointer to --explain ---

TEST(explain_pointer, ends_a_run_with_errors_or_hints_on_a_terminal_only) {
  scratch_dir dir;
  // Gives two errors and one warning, and the blank in the file name forces the suggested command
  // to quote it.
  dir.write("my prog.pl0", "var x;\nbegin if odd x = 0 then y := 1 end.");
  // The repeated declaration causes a hint but no error, so the program still runs and the pointer
  // comes after its end line.
  dir.write("hint.pl0", "var x, x;\nx := 1.");
  dir.write("clean.pl0", small_program);

  const auto on_terminal = [&](const char* name) {
    return run_binary(dir, {.args = {name}, .stdout_terminal = true, .stderr_terminal = true});
  };
  const child_result errors = on_terminal("my prog.pl0");
  const child_result hints = on_terminal("hint.pl0");
  const child_result clean = on_terminal("clean.pl0");
  const child_result piped = run_binary(dir, {.args = {"my prog.pl0"}});
  const child_result explained = run_binary(
      dir, {.args = {"-e", "my prog.pl0"}, .stdout_terminal = true, .stderr_terminal = true});

  expect_exit(errors, 0);
  EXPECT_TRUE(ends_with(errors.out,
                        " error(s) in PL/0 program\n"
                        "pl0: 2 errors, 1 warning; pl0 --explain 'my prog.pl0' "
                        "shows where and why\n"))
      << errors.out;
  EXPECT_TRUE(ends_with(hints.out,
                        " END PL/0\npl0: 1 warning; pl0 --explain hint.pl0 shows "
                        "where and why\n"))
      << hints.out;
  EXPECT_TRUE(ends_with(clean.out, " END PL/0\n")) << clean.out;
  EXPECT_EQ(piped.err, "");
  // With -e the explanation is already shown, so pointing to it would be useless.
  EXPECT_EQ(explained.out.find("pl0 --explain"), std::string::npos);
}

// --- Options together ---

TEST(grading_options, combine_with_each_other_and_with_trace) {
  scratch_dir dir;
  dir.write("prog.pl0", looping_program);
  fs::create_directory(dir / "l");

  const child_result r =
      run_binary(dir, {.args = {"-q", "--exit-status", "--max-steps", "28", "--listing", "l/x",
                                "--trace", "-e", "prog.pl0"}});
  const child_result j = run_binary(dir, {.args = {"--json", "--exit-status", "--max-steps", "28",
                                                   "--listing", "l/y", "--trace", "prog.pl0"}});

  expect_exit(r, 5);
  EXPECT_EQ(r.out, numbered_lines({1, 2, 3}));
  // The 4 lines after the trace are the stop message, the note with its place, the quoted source
  // line and the caret.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 28 + 4) << r.err;
  EXPECT_NE(r.err.find("pl0: stopped after 28 instructions\nprog.pl0:1:"), std::string::npos);
  EXPECT_EQ(dir.read("l/x"), looping_program_listing);
  expect_exit(j, 5);
  EXPECT_EQ(store_lines(valid_document(j)), numbered_lines({1, 2, 3}));
  EXPECT_EQ(dir.read("l/y"), looping_program_listing);
  EXPECT_FALSE(fs::exists(dir / "TAB.SYM"));
}

// --- The README's grading example ---

// grade.sh run in `dir` with `arguments` (and `settings`, NAME=value words, before it).
struct grading {
  // The script's exit status, or -1 when the shell did not exit normally, which equals no status
  // the tests expect.
  int status;
  std::string table;
  std::string errors;
};
grading grade(const scratch_dir& dir, const std::string& arguments,
              const std::string& settings = "") {
  // The settings come after the PL0 assignment, so a PL0 among them replaces the tested program.
  // Paths are in single quotes, but arguments are left open for the shell to split into words. The
  // table and the messages go to separate files in the scratch directory, outside the submissions.
  const std::string command = std::string("cd '") + dir.path().string() + "' && PL0='" +
                              PL0_BINARY + "' " + settings + " sh '" + EXAMPLES_DIR +
                              "/grade.sh' " + arguments + " > table.txt 2> errors.txt";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.read("table.txt"),
          dir.read("errors.txt")};
}

// The code block of the README that `marker` opens or comes just before, without its fences.
std::string readme_block(const std::string& marker) {
  const std::string readme = read_file(README_PATH);
  const std::size_t at = readme.find(marker);
  // Returning a sentence instead of throwing makes the failed comparison itself say which marker
  // was not found.
  if (at == std::string::npos) return "(no " + marker + " in the README)";
  std::size_t begin = readme.find('\n', at) + 1;
  // A marker before the block, not its fence.
  if (readme.compare(begin, 3, "```") == 0) begin = readme.find('\n', begin) + 1;
  // The block ends at the next closing fence and keeps the line end of its last line, as the texts
  // compared with it do.
  return readme.substr(begin, readme.find("```\n", begin) - begin);
}

// The exercise: set total to 0, then add k to it for k = 1 to 6.
constexpr std::string_view sums_expect =
    "# Set total to 0, then add k to it for k = 1 to 6.\ntotal: 0 1 3 6 10 15 21\nending: ran\n";

// A loop over k with `body` as its body, `head` its condition, after `start`.
std::string sums_loop(const std::string& vars, const std::string& start, const std::string& head,
                      const std::string& body, const std::string& after = "") {
  // Lays the program out so that a submission's source reads as it would in a file. `head` holds
  // the condition together with its `do`, which lets a case leave the `do` out; `after` is joined
  // directly to the body and must bring its own semicolon.
  return "var " + vars + ";\nbegin\n  " + start + "\n  while " + head + "\n  " + body + after +
         "\n end.\n";
}

TEST(grading_example, grades_the_readme_submissions_into_the_table_it_shows) {
  scratch_dir dir;
  fs::create_directory(dir / "submissions");
  dir.write("sums.expect", sums_expect);
  const std::string add = "begin total := total + k; k := k + 1 end";
  // cora passes by the formula k * (k + 1) / 2, which gives the same 1 3 6 10 15 21. dev lacks the
  // first 0, eli stops at 15, fay adds a 28, gus stores into sum alone and hal adds squares: these
  // are the 5 failures. ivy lacks a `do`, jon divides by k - 7 when k has reached 7, and kim never
  // raises k.
  const std::vector<std::pair<const char*, std::string>> submissions = {
      {"ada", sums_loop("k, total", "total := 0; k := 1;", "k <= 6 do",
                        "begin\n    total := total + k;\n    k := k + 1\n  end")},
      {"ben",
       "var k, total, next;\nprocedure add;\n  begin next := total + k; total := next end;\n"
       "begin\n  total := 0; k := 0;\n  while k < 6 do\n  begin k := k + 1; call add end\n end.\n"},
      {"cora", sums_loop("k, total", "total := 0; k := 1;", "k <= 6 do",
                         "begin total := k * (k + 1) / 2; k := k + 1 end")},
      {"dev", sums_loop("k, total", "k := 1;", "k <= 6 do", add)},
      {"eli", sums_loop("k, total", "total := 0; k := 1;", "k < 6 do", add)},
      {"fay", sums_loop("k, total", "total := 0; k := 1;", "k <= 7 do", add)},
      {"gus", sums_loop("k, sum, total", "sum := 0; k := 1;", "k <= 6 do",
                        "begin sum := sum + k; k := k + 1 end")},
      {"hal", sums_loop("k, total", "total := 0; k := 1;", "k <= 6 do",
                        "begin total := total + k * k; k := k + 1 end")},
      {"ivy", sums_loop("k, total", "total := 0; k := 1;", "k <= 6", add)},
      {"jon", sums_loop("k, total, mean", "total := 0; k := 1;", "k <= 6 do", add,
                        ";\n  mean := total / (k - 7)")},
      {"kim", sums_loop("k, total", "total := 0; k := 1;", "k <= 6 do", "  total := total + k")},
  };
  for (const auto& [name, source] : submissions) {
    dir.write(("submissions/" + std::string(name) + ".pl0").c_str(), source);
  }
  // The README shows ben's and gus's sources as they are here.
  const std::string readme = read_file(README_PATH);
  // These two are picked by position, 1 for ben and 6 for gus, so inserting or reordering
  // submissions above means changing the indexes too.
  EXPECT_NE(readme.find("```\n" + submissions[1].second + "```\n"), std::string::npos);
  EXPECT_NE(readme.find("```\n" + submissions[6].second + "```\n"), std::string::npos);

  // Unlike grade(), this sends both streams into one file, because the README shows the table and
  // the closing summary together as a terminal would.
  const std::string command = std::string("cd '") + dir.path().string() + "' && PL0='" +
                              PL0_BINARY + "' MAX_STEPS=100000 sh '" + EXAMPLES_DIR +
                              "/grade.sh' submissions sums.expect > shown.txt 2>&1";
  const int status = std::system(command.c_str());

  EXPECT_EQ(status, 0) << dir.read("shown.txt");
  const std::string shown = dir.read("shown.txt");
  EXPECT_EQ("$ MAX_STEPS=100000 sh examples/grade.sh submissions sums.expect\n" + shown,
            readme_block("<!-- grading example"));
  // The verdicts, whatever the README says.
  EXPECT_NE(shown.find("\nben,passed,\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\ngus,failed,\"total: no value was stored, expected 7\"\n"),
            std::string::npos)
      << shown;
  // The counts add up to the 11 submissions: 3 + 5 + 1 + 1 + 1.
  EXPECT_TRUE(ends_with(shown,
                        "\n11 submissions: 3 passed, 5 failed, 1 compile errors, 1 "
                        "runtime failure, 1 step limit\n"))
      << shown;
  // Nothing is written beside the submissions.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir / "submissions")) {
    files += entry.is_regular_file();
  }
  EXPECT_EQ(files, 11u);
}

TEST(grading_example, the_readme_shows_the_script_as_it_is_but_for_its_comments) {
  std::string script;
  std::istringstream lines(read_file(fs::path(EXAMPLES_DIR) / "grade.sh"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    // Drops lines that consist of a comment, indented or not, but keeps the `#!` line. Empty lines
    // stay, as do comments that follow code on the same line, so the README must show those.
    if (first != std::string::npos && line[first] == '#' && !line.starts_with("#!")) continue;
    script += line + "\n";
  }
  EXPECT_EQ(readme_block("```sh"), script);
}

TEST(grading_example, refuses_a_missing_directory_or_a_missing_or_bad_expect_file) {
  scratch_dir dir;
  fs::create_directory(dir / "subs");
  dir.write("subs/anna.pl0", ran_source);
  dir.write("x.expect", "x: 1 2\n");
  dir.write("bad.expect", "x: 1 two\n");
  struct refusal {
    const char* arguments;
    const char* complaint;
  };
  // The arguments cover a missing directory, a missing file, a file in the directory's place, a
  // directory in the file's place, a missing argument and an expect file with a word for a number.
  for (const refusal& r :
       {refusal{"nosuch x.expect", "nosuch: no such directory"},
        refusal{"subs nosuch.txt", "nosuch.txt: no readable file"},
        refusal{"x.expect x.expect", "x.expect: no such directory"},
        refusal{"subs subs", "subs: no readable file"}, refusal{"subs", "usage"},
        refusal{"subs bad.expect", "pl0: bad.expect:1: `two` is not a whole number\n"}}) {
    const grading g = grade(dir, r.arguments);
    EXPECT_EQ(g.status, 2) << r.arguments;
    // The table stays empty on a refusal, so a script that reads it cannot mistake the outcome for
    // a class without submissions.
    EXPECT_EQ(g.table, "") << r.arguments;
    EXPECT_NE(g.errors.find(r.complaint), std::string::npos) << r.arguments << ": " << g.errors;
  }
  // The program itself must run.
  const grading g = grade(dir, "subs x.expect", "PL0=/nonexistent/pl0");
  EXPECT_EQ(g.status, 2);
  EXPECT_EQ(g.table, "");
  EXPECT_NE(g.errors.find("cannot be run"), std::string::npos) << g.errors;
}

// A name is one row of the table: one with a tab or a line end in it would add rows of its own;
// commas and quotes are quoted, and a name a spreadsheet would take as a formula is not one.
TEST(grading_example, escapes_names_and_does_not_run_one_with_control_characters) {
  scratch_dir dir;
  fs::create_directory(dir / "subs");
  dir.write("x.expect", "x: 1 2\n");
  dir.write("subs/anna.pl0", ran_source);
  // Tabs and line ends are allowed in Unix file names, and this one is built to look like a row of
  // its own in the table.
  dir.write("subs/x\tpassed\ny.pl0", ran_source);
  dir.write("subs/bell\a\r.pl0", ran_source);
  dir.write("subs/tail\n.pl0", ran_source);
  dir.write("subs/a, \"b\".pl0", ran_source);
  dir.write("subs/=cmd.pl0", ran_source);
  // The same stores laid out over several lines, under a name with blanks that the script must not
  // split into words.
  dir.write("subs/fred has a space.pl0", "var x;\nbegin x := 1;\n x := 2 end.");

  const grading g = grade(dir, "subs x.expect");

  EXPECT_EQ(g.status, 0) << g.errors;
  EXPECT_EQ(g.table,
            "submission,result,reason\n"
            "'=cmd,passed,\n"
            "\"a, \"\"b\"\"\",passed,\n"
            "anna,passed,\n"
            "bell??,not run,control character in the name\n"
            "fred has a space,passed,\n"
            "tail?,not run,control character in the name\n"
            "x?passed?y,not run,control character in the name\n");
  // The three names with control characters count as submissions but not as failures, and the
  // script still ends with 0.
  EXPECT_EQ(g.errors, "7 submissions: 4 passed, 3 not run\n");
}

// 8 GiB of NUL bytes (a sparse file) take the compiler far longer than a second to read; the
// never-ending submission's output goes nowhere.
TEST(grading_example, stops_a_submission_at_the_time_or_the_step_limit) {
  scratch_dir dir;
  fs::create_directory(dir / "subs");
  dir.write("x.expect", "x: 1 2\n");
  dir.write("subs/huge.pl0", "");
  // Resizing extends the empty file without writing its contents. The shift is done in
  // std::uintmax_t because 8 << 30 does not fit in a 32-bit int.
  fs::resize_file(dir / "subs/huge.pl0", std::uintmax_t{8} << 30);
  dir.write("subs/loop.pl0", looping_program);

  const grading g = grade(dir, "subs x.expect", "TIME_LIMIT=1 MAX_STEPS=10000");

  EXPECT_EQ(g.status, 0) << g.errors;
  // 10000 instructions contain (10000 - 10) / 9 + 1 = 1111 stores. The first two, 1 and 2, match
  // the expectation, so the 3rd is the first one too many; it comes from the assignment that
  // begins in column 23.
  EXPECT_EQ(g.table,
            "submission,result,reason\n"
            "huge,time limit,still running after 1 s\n"
            "loop,step limit,\"stopped after 10000 instructions; x: 1111 values were stored, "
            "expected 2; the 3rd was 3 (line 1:23); ending: the run ended with step_limit, "
            "expected ran\"\n");
  // Reaching either limit is a result like any other: it has its own count in the summary, and the
  // script's status stays 0.
  EXPECT_EQ(g.errors, "2 submissions: 1 step limit, 1 time limit\n");
}

}  // namespace
