// --expect: the verdict for each way a submission can differ from what it must compute, the exit
// status and its order against 3, 4 and 5, the names as the compiler matches them, the bad expect
// files, the document's check, and --stores with its bound on the document.
#include <nlohmann/json.hpp>

#include "process_support.h"
#include "result_document.h"

namespace {

using namespace pl0_process;
using nlohmann::json;

// The exercise: store i*i into sq for i = 1 to 5.
constexpr std::string_view squares = "sq: 1 4 9 16 25\n";

constexpr std::string_view right_loop =
    "var i, sq;\n"
    "begin\n"
    "  i := 1;\n"
    "  while i <= 5 do\n"
    "  begin\n"
    "    sq := i * i;\n"
    "    i := i + 1\n"
    "  end\n"
    " end.\n";

struct verdict_case {
  const char* name;
  std::string source;
  std::string expect;  // the expect file
  int status;          // without --exit-status
  int with_option;     // with it
  std::string err;     // standard error: the verdict, after the step limit's line
};

void PrintTo(const verdict_case& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<verdict_case>& verdict_cases() {
  static const std::vector<verdict_case> cases = {
      {"right_values", std::string(right_loop), std::string(squares), 0, 0, ""},
      // What a whole-output comparison fails: a second variable and a procedure.
      {"right_through_a_procedure",
       "var i, t, sq;\nprocedure square;\n  begin t := i * i; sq := t end;\n"
       " begin i := 1; while i <= 5 do begin call square; i := i + 1 end end.",
       std::string(squares), 0, 0, ""},
      {"wrong_value_at_3",
       "var sq;\nbegin\n sq := 1; sq := 4;\n sq := 6; sq := 16; sq := 25\n end.",
       std::string(squares), 6, 6, "sq: the 3rd value stored was 6, expected 9 (line 4:2)\n"},
      {"too_few", "var sq;\nbegin sq := 1; sq := 4; sq := 9 end.", std::string(squares), 6, 6,
       "sq: 3 values were stored, expected 5; the 4th should be 16\n"},
      {"too_many", "var sq;\nbegin sq := 1; sq := 4; sq := 9; sq := 16; sq := 25;\n sq := 36 end.",
       std::string(squares), 6, 6,
       "sq: 6 values were stored, expected 5; the 6th was 36 (line 3:2)\n"},
      // The right numbers in the wrong variable.
      {"none_stored", "var q, sq;\nbegin q := 1; q := 4; q := 9; q := 16; q := 25 end.",
       std::string(squares), 6, 6, "sq: no value was stored, expected 5\n"},
      {"none_expected_one_stored", "var sq, t;\nbegin t := 1;\n sq := 7 end.", "sq:\n", 6, 6,
       "sq: 1 value was stored, expected none; the 1st was 7 (line 3:2)\n"},
      {"runtime_failure_after_right_values",
       "var sq, z;\nbegin sq := 1; sq := 4; sq := 9; sq := 16; sq := 25;\n z := 1 / z end.",
       std::string(squares), 6, 4,
       "ending: the run ended with runtime_failure (line 3:9), expected ran\n"},
      {"wrong_value_and_runtime_failure", "var sq, z;\nbegin sq := 2;\n z := 1 / z end.", "sq: 1\n",
       6, 4,
       "sq: the 1st value stored was 2, expected 1 (line 2:7)\n"
       "ending: the run ended with runtime_failure (line 3:9), expected ran\n"},
      {"compile_errors", "var sq;\nbegin sq := 1;\n y := 2 end.", std::string(squares), 6, 3,
       "ending: the run ended with compile_errors (error 11 at line 3:2), expected ran\n"},
      {"program_incomplete", "var sq;\nbegin sq := 1", std::string(squares), 6, 3,
       "ending: the run ended with program_incomplete, expected ran\n"},
      {"step_limit",
       "var sq, z;\nbegin sq := 1; sq := 4; sq := 9; sq := 16; sq := 25;\n"
       " while 0 = 0 do z := z end.",
       std::string(squares), 6, 5,
       "pl0: stopped after 1000 instructions\nending: the run ended with step_limit, expected "
       "ran\n"},
      {"step_limit_with_too_many", "var sq;\nbegin sq := 0;\n while 0 = 0 do sq := sq + 1 end.",
       "sq: 0 1 2\n", 6, 5,
       "pl0: stopped after 1000 instructions\n"
       "sq: 111 values were stored, expected 3; the 4th was 3 (line 3:17)\n"
       "ending: the run ended with step_limit, expected ran\n"},
      // An expected ending other than ran, met: 0 with --exit-status too.
      {"step_limit_expected",
       "var sq, z;\nbegin sq := 1; sq := 4; sq := 9; sq := 16; sq := 25;\n"
       " while 0 = 0 do z := z end.",
       std::string(squares) + "ending: step_limit\n", 0, 0,
       "pl0: stopped after 1000 instructions\n"},
      {"runtime_failure_expected", "var sq, z;\nbegin sq := 1;\n z := 1 / z end.",
       "sq: 1\nending: runtime_failure\n", 0, 0, ""},
      {"compile_errors_expected", "var sq;\nbegin sq := end.",
       "sq: 1 # not looked at: nothing ran\nending: compile_errors\n", 0, 0, ""},
      {"ran_where_step_limit_expected", "var sq;\nsq := 1.", "sq: 1\nending: step_limit\n", 6, 6,
       "ending: the run ended with ran, expected step_limit\n"},
      {"only_the_ending", "var z;\nz := 1 / z.", "ending: ran\n", 6, 4,
       "ending: the run ended with runtime_failure (line 2:8), expected ran\n"},
  };
  return cases;
}

// The machine the run takes: the whole-run interpreter (PL0_TIER=interpreter), machine code
// (PL0_TIER=native: a run that does not take it fails), or one instruction at a time (--trace).
enum class machine { interpreter, native, stepped };

// Whether this build and machine run code on machine code at all: a plain run that demands it.
bool machine_code_offered() {
  static const bool offered = [] {
    scratch_dir dir;
    dir.write("prog.pl0", std::string(small_program));
    const child_result r =
        run_binary(dir, {.args = {"prog.pl0"}, .environment = {"PL0_TIER=native"}});
    return r.status == 0 && r.err.empty();
  }();
  return offered;
}

class verdict : public ::testing::TestWithParam<std::tuple<verdict_case, machine>> {};

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_P(verdict, says_what_differs_with_the_status_of_its_order) {
  const auto& [c, m] = GetParam();
  if (m == machine::native && !machine_code_offered()) GTEST_SKIP() << "no machine code here";
  scratch_dir dir;
  dir.write("prog.pl0", c.source);
  dir.write("expect.txt", c.expect);
  std::vector<std::string> args = {"--expect", "expect.txt", "--max-steps", "1000"};
  if (m == machine::stepped) args.insert(args.begin(), "--trace");
  std::vector<std::string> environment;
  if (m == machine::interpreter) environment = {"PL0_TIER=interpreter"};
  if (m == machine::native) environment = {"PL0_TIER=native"};
  const auto run = [&](std::vector<std::string> more) {
    std::vector<std::string> all = args;
    all.insert(all.end(), more.begin(), more.end());
    all.push_back("prog.pl0");
    // A document of every store keeps the run off machine code.
    const bool every_store = more == std::vector<std::string>{"--json"};
    return run_binary(
        dir, {.args = all,
              .environment =
                  m == machine::native && every_store ? std::vector<std::string>{} : environment});
  };

  const child_result plain = run({});
  const child_result with_option = run({"--exit-status"});
  const child_result document = run({"--json"});
  const child_result unchecked = run_binary(
      dir, {.args = {m == machine::stepped ? "--trace" : "-e", "--max-steps", "1000", "prog.pl0"},
            .environment = environment});

  expect_exit(plain, c.status);
  expect_exit(with_option, c.with_option);
  if (m == machine::stepped) {
    EXPECT_TRUE(ends_with(plain.err, c.err)) << plain.err.substr(plain.err.size() - 500);
  } else {
    EXPECT_EQ(plain.err, c.err);
  }
  EXPECT_EQ(with_option.err, plain.err);
  // Standard output is what the run prints without the check.
  EXPECT_EQ(plain.out, unchecked.out);
  expect_exit(document, c.status);
  const json d = valid_document(document);
  const json check = d.value("check", json::object());
  EXPECT_EQ(check.value("passed", c.status != 0), c.status == 0);
  std::vector<std::string> verdict_lines = lines_of(c.err);
  std::erase_if(verdict_lines, [](const std::string& l) { return l.starts_with("pl0: "); });
  EXPECT_EQ(check.value("messages", std::vector<std::string>{}), verdict_lines);
}

INSTANTIATE_TEST_SUITE_P(cases, verdict,
                         ::testing::Combine(::testing::ValuesIn(verdict_cases()),
                                            ::testing::Values(machine::interpreter, machine::native,
                                                              machine::stepped)),
                         [](const auto& info) {
                           const machine m = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) +
                                  (m == machine::stepped  ? "_stepped"
                                   : m == machine::native ? "_native"
                                                          : "_interpreter");
                         });

// The hook the rows above rely on: under PL0_TIER=native a run that does not take machine code
// fails, so a row that passes ran on it; PL0_TIER=interpreter changes nothing a run prints; a
// value it does not know is refused before anything runs.
TEST(tier_hook, fails_a_run_off_machine_code_that_was_to_take_it) {
  scratch_dir dir;
  dir.write("prog.pl0", std::string(small_program));
  const child_result stepped =
      run_binary(dir, {.args = {"--trace", "prog.pl0"}, .environment = {"PL0_TIER=native"}});
  expect_exit(stepped, 1);
  EXPECT_TRUE(
      ends_with(stepped.err, "pl0: PL0_TIER=native, but the run did not take machine code\n"))
      << stepped.err;
  const child_result plain = run_binary(dir, {.args = {"prog.pl0"}});
  const child_result kept_off =
      run_binary(dir, {.args = {"prog.pl0"}, .environment = {"PL0_TIER=interpreter"}});
  expect_exit(kept_off, 0);
  EXPECT_EQ(kept_off.out, plain.out);
  EXPECT_EQ(kept_off.err, "");
  const child_result unknown =
      run_binary(dir, {.args = {"prog.pl0"}, .environment = {"PL0_TIER=fast"}});
  expect_exit(unknown, 2);
  EXPECT_EQ(unknown.err, "pl0: PL0_TIER takes interpreter or native, not fast\n");
  EXPECT_EQ(unknown.out, "");
}

// The difference in the document: where, what, and what was expected.
TEST(expect_document, gives_the_first_difference_of_each_variable) {
  scratch_dir dir;
  dir.write("prog.pl0", "var sq, t;\nbegin sq := 1; sq := 5; t := 2; t := 3 end.");
  dir.write("expect.txt", "t: 2 3 4\n\n# the squares\nsq: 1 4\n");

  const child_result r =
      run_binary(dir, {.args = {"--json", "--expect", "expect.txt", "prog.pl0"}});

  expect_exit(r, 6);
  const json check = valid_document(r)["check"];
  EXPECT_EQ(check["ending"], json({{"expected", "ran"}, {"met", true}}));
  ASSERT_EQ(check["variables"].size(), 2u);
  const json& t = check["variables"][0];
  EXPECT_EQ(t["name"], "t");
  EXPECT_EQ(t["line"], 1);
  EXPECT_EQ(t["expected"], 3);
  EXPECT_EQ(t["stored"], 2);
  EXPECT_EQ(t["met"], false);
  EXPECT_TRUE(t["difference"].is_null());
  const json& sq = check["variables"][1];
  EXPECT_EQ(sq["line"], 4);
  EXPECT_EQ(sq["difference"]["position"], 2);
  EXPECT_EQ(sq["difference"]["value"], 5);
  EXPECT_EQ(sq["difference"]["expected"], 4);
  EXPECT_EQ(sq["difference"]["instruction"], 5);
  EXPECT_EQ(sq["difference"]["place"]["line"], 2);
  EXPECT_EQ(sq["difference"]["place"]["column"], 16);
  EXPECT_EQ(r.err,
            "t: 2 values were stored, expected 3; the 3rd should be 4\n"
            "sq: the 2nd value stored was 5, expected 4 (line 2:16)\n");
}

// --- Names as the compiler matches them ---

// x in the main program and in p, y in p's q and in r, a name longer than 9 characters.
constexpr std::string_view nested_program =
    "var x, abcdefghiz;\n"
    "procedure p;\n"
    "  var x;\n"
    "  procedure q;\n"
    "    var y;\n"
    "    y := 3;\n"
    "  begin x := 2; call q end;\n"
    "procedure r;\n"
    "  var y;\n"
    "  y := 4;\n"
    " begin x := 1; abcdefghi := 5; call p; call r end.";

struct name_case {
  const char* expect;
  int status;
  std::string err;
};

TEST(expect_names, are_found_by_their_procedures_and_significant_characters) {
  const std::vector<name_case> cases = {
      {"x: 1\np.x: 2\np.q.y: 3\nr.y: 4\n", 0, ""},
      // The path's end names it when only one variable's path ends so.
      {"q.y: 3\n", 0, ""},
      // Only the first 9 characters count, as in the program itself.
      {"abcdefghijklm: 5\n", 0, ""},
      {"x: 2\n", 6, "x: the 1st value stored was 1, expected 2 (line 11:8)\n"},
      {"y: 3\n", 2,
       "pl0: expect.txt:1: `y` names more than one variable (p.q.y, r.y): write the one meant\n"},
      {"ending: ran\nz: 1\n", 2, "pl0: expect.txt:2: `z` is not a variable of the program\n"},
      {"p: 1\n", 2, "pl0: expect.txt:1: `p` is not a variable of the program\n"},
      {"q.x: 1\n", 2, "pl0: expect.txt:1: `q.x` is not a variable of the program\n"},
      {"y.q: 1\n", 2, "pl0: expect.txt:1: `y.q` is not a variable of the program\n"},
      {"q.y: 3\np.q.y: 3\n", 2,
       "pl0: expect.txt:2: `p.q.y` and `q.y` (line 1) name the same variable\n"},
  };
  for (const name_case& c : cases) {
    scratch_dir dir;
    dir.write("prog.pl0", nested_program);
    dir.write("expect.txt", c.expect);

    const child_result r =
        run_binary(dir, {.args = {"--expect", "expect.txt", "--exit-status", "prog.pl0"}});

    SCOPED_TRACE(c.expect);
    expect_exit(r, c.status);
    EXPECT_EQ(r.err, c.err);
    // A name that is no variable is known only once the program has compiled; nothing runs.
    EXPECT_EQ(r.out.find("START PL/0") == std::string::npos, c.status == 2);
    EXPECT_NE(r.out.find("no error in PL/0 program"), std::string::npos);
  }
}

// --- Bad expect files ---

struct bad_file_case {
  std::string text;
  std::string err;
};

TEST(expect_file, that_is_bad_is_refused_with_its_line_before_anything_runs) {
  const std::vector<bad_file_case> cases = {
      {"",
       "expect.txt:1: the file ends without an expectation (`NAME: VALUES` or `ending: "
       "ENDING`)"},
      {"# only a comment\n\n",
       "expect.txt:2: the file ends without an expectation (`NAME: "
       "VALUES` or `ending: ENDING`)"},
      {"sq 1 4 9\n", "expect.txt:1: expected `NAME: VALUES` or `ending: ENDING`, found `sq 1 4 9`"},
      {"\nsq: 1, 4\n", "expect.txt:2: `1,` is not a whole number"},
      {"sq: 1 4x\n", "expect.txt:1: `4x` is not a whole number"},
      {"sq: 1 - 4\n", "expect.txt:1: `-` is not a whole number"},
      {"sq: 2147483647 2147483648\n",
       "expect.txt:1: 2147483648 is outside the 32-bit range (-2147483648 to 2147483647)"},
      {"sq: -2147483648 -2147483649\n",
       "expect.txt:1: -2147483649 is outside the 32-bit range (-2147483648 to 2147483647)"},
      {"sq: 99999999999999999999999\n",
       "expect.txt:1: 99999999999999999999999 is outside the 32-bit range (-2147483648 to "
       "2147483647)"},
      {"sq: 1\nx: 2\nsq: 1\n", "expect.txt:3: `sq` is expected already on line 1"},
      // Two spellings of one name: only 9 characters count.
      {"abcdefghij: 1\nabcdefghik: 1\n", "expect.txt:2: `abcdefghi` is expected already on line 1"},
      {"ending: ran\nending: ran\n", "expect.txt:2: a second ending (the first is on line 1)"},
      {"ending: stopped\n",
       "expect.txt:1: `stopped` is no ending: ran, runtime_failure, step_limit or compile_errors"},
      {"SQ: 1\n",
       "expect.txt:1: `SQ` is not a variable's name (a lower-case letter, then lower-case letters "
       "and digits; a procedure's variable as PROCEDURE.NAME)"},
      {"p..x: 1\n",
       "expect.txt:1: `p..x` is not a variable's name (a lower-case letter, then lower-case "
       "letters and digits; a procedure's variable as PROCEDURE.NAME)"},
      {": 1\n",
       "expect.txt:1: `` is not a variable's name (a lower-case letter, then lower-case letters "
       "and digits; a procedure's variable as PROCEDURE.NAME)"},
  };
  for (const bad_file_case& c : cases) {
    scratch_dir dir;
    dir.write("prog.pl0", "var sq; sq := 1.");
    dir.write("expect.txt", c.text);

    const child_result r = run_binary(dir, {.args = {"--expect", "expect.txt", "prog.pl0"}});

    SCOPED_TRACE(c.text);
    expect_exit(r, 2);
    EXPECT_EQ(r.err, "pl0: " + c.err + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir / "TAB.SYM"));
  }
  scratch_dir dir;
  const child_result missing = run_binary(dir, {.args = {"--expect", "none.txt", "prog.pl0"}});
  expect_exit(missing, 2);
  EXPECT_EQ(missing.err, "pl0: cannot open none.txt: No such file or directory\n");
}

// Comments, blanks, tabs, CR LF line ends and the extreme values are all a file may hold.
TEST(expect_file, takes_comments_blanks_and_the_whole_32_bit_range) {
  scratch_dir dir;
  // 2048 * 2048 * 512 wraps around to the smallest value, and one less than it to the largest.
  dir.write("prog.pl0", "var sq, m;\nbegin m := 2048 * 2048 * 512; sq := m - 1 end.");
  dir.write("expect.txt",
            "# extremes\r\n\t sq :\t2147483647   # the largest\r\nm: -2147483648\r\nending: ran");

  const child_result r = run_binary(dir, {.args = {"--expect", "expect.txt", "prog.pl0"}});

  expect_exit(r, 0);
  EXPECT_EQ(r.err, "");
}

// --- --stores and the bound on the document ---

TEST(stores_option, records_only_the_named_variables_and_counts_past_the_cap) {
  scratch_dir dir;
  dir.write("prog.pl0",
            "var sq, i;\nbegin i := 0;\n while i < 1500 do begin i := i + 1; sq := i * i end end.");

  const child_result r = run_binary(dir, {.args = {"--json", "--stores", "sq", "prog.pl0"}});
  const child_result both = run_binary(dir, {.args = {"--json", "--stores", "i,sq", "prog.pl0"}});
  const child_result all = run_binary(dir, {.args = {"--json", "prog.pl0"}});

  expect_exit(r, 0);
  const json d = valid_document(r);
  ASSERT_EQ(d["stores"].size(), 1000u);
  EXPECT_EQ(d["stores_not_kept"], 500);
  for (std::size_t k = 0; k < 1000; ++k) {
    ASSERT_EQ(d["stores"][k]["name"], "sq");
    ASSERT_EQ(d["stores"][k]["value"], static_cast<std::int64_t>((k + 1) * (k + 1)));
  }
  const json b = valid_document(both);
  EXPECT_EQ(b["stores"].size(), 1000u);
  EXPECT_EQ(b["stores_not_kept"], 2001);
  EXPECT_EQ(b["stores"][1]["name"], "i");
  EXPECT_EQ(b["stores"][2]["name"], "sq");
  // Without --stores every store is recorded, and nothing is counted.
  const json a = valid_document(all);
  EXPECT_EQ(a["stores"].size(), 3001u);
  EXPECT_FALSE(a.contains("stores_not_kept"));
  // The same documents on machine code and on the interpreter.
  if (!machine_code_offered()) return;
  for (const char* names : {"sq", "i,sq"}) {
    const std::vector<std::string> args = {"--json", "--stores", names, "prog.pl0"};
    const child_result native = run_binary(dir, {.args = args, .environment = {"PL0_TIER=native"}});
    const child_result interpreted =
        run_binary(dir, {.args = args, .environment = {"PL0_TIER=interpreter"}});
    expect_exit(native, 0);
    EXPECT_EQ(native.err, "");
    EXPECT_EQ(native.out, interpreted.out) << names;
    EXPECT_EQ(native.out, std::string(names) == "sq" ? r.out : both.out) << names;
  }
}

TEST(stores_option, keeps_the_document_of_a_never_ending_run_small) {
  scratch_dir dir;
  dir.write("prog.pl0",
            "var sq, t;\nbegin sq := 0;\n while 0 = 0 do begin t := sq; sq := t + 1 "
            "end end.");
  dir.write("expect.txt", squares);

  const std::vector<std::string> args = {"--json", "--max-steps", "1000000",    "--stores",
                                         "sq",     "--expect",    "expect.txt", "prog.pl0"};
  const child_result r = run_binary(dir, {.args = args});

  expect_exit(r, 6);
  // On machine code (the stores of t and the loop never leave it) as on the interpreter.
  if (machine_code_offered()) {
    const child_result native = run_binary(dir, {.args = args, .environment = {"PL0_TIER=native"}});
    const child_result interpreted =
        run_binary(dir, {.args = args, .environment = {"PL0_TIER=interpreter"}});
    expect_exit(native, 6);
    EXPECT_EQ(native.out, interpreted.out);
    EXPECT_EQ(native.err, interpreted.err);
  }
  EXPECT_LT(r.out.size(), 100'000u);
  const json d = valid_document(r);
  EXPECT_EQ(d["ending"], "step_limit");
  EXPECT_EQ(d["stores"].size(), 1000u);
  // A round is 11 instructions and stores sq once: about 90,000 rounds.
  EXPECT_GT(d["stores_not_kept"].get<std::int64_t>(), 80'000);
  EXPECT_EQ(d["check"]["variables"][0]["stored"].get<std::int64_t>(),
            d["stores_not_kept"].get<std::int64_t>() + 1000);
}

TEST(stores_option, refuses_a_name_that_is_no_variable_and_a_use_without_json) {
  scratch_dir dir;
  dir.write("prog.pl0", "var sq; sq := 1.");
  struct refusal {
    std::vector<std::string> args;
    std::string err;
  };
  for (const refusal& c :
       {refusal{{"--json", "--stores", "sq,x"},
                "pl0: --stores: `x` is not a variable of the program\n"},
        refusal{{"--json", "--stores", "sq,"},
                "pl0: --stores takes variables' names separated by commas, not an empty name\n"},
        refusal{{"--json", "--stores", "Sq"},
                "pl0: --stores takes variables' names separated by commas, not `Sq`\n"},
        refusal{{"--stores", "sq"}, "pl0: --stores needs --json\n"}}) {
    std::vector<std::string> args = c.args;
    args.push_back("prog.pl0");

    const child_result r = run_binary(dir, {.args = args});

    expect_exit(r, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
