// Output that shows up as it is printed, on a terminal and elsewhere, and stop signals that write
// out what is buffered.
#include "process_support.h"

namespace {

using namespace pl0_process;

// --- Output that shows up, and stop signals ---

// Stores nothing and never ends.
constexpr std::string_view idle_program = "var x; while 0 = 0 do if 0 = 1 then x := 1.";
// Stores 1 and 2, then never ends and stores nothing more.
constexpr std::string_view store_then_idle_program =
    "var x; begin x := 1; x := 2; while 0 = 0 do if 0 = 1 then x := 3 end.";

// True once `text` has appeared and `delay` has passed since.
std::function<bool(const std::string&)> after_seeing(std::string text,
                                                     std::chrono::milliseconds delay) {
  auto seen = std::make_shared<std::chrono::steady_clock::time_point>();
  return [text = std::move(text), delay, seen](const std::string& out) {
    if (*seen == std::chrono::steady_clock::time_point{}) {
      if (out.find(text) == std::string::npos) return false;
      *seen = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - *seen >= delay;
  };
}

void expect_signalled(const child_result& r, int signal_number) {
  EXPECT_FALSE(r.killed_by_timeout);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.status, signal_number);
}

TEST(stop_signal, a_program_that_stores_nothing_has_shown_everything_before_it_ran) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", idle_program);

  const child_result r = run_binary(
      dir,
      {.stop_when = after_seeing("START PL/0\n", std::chrono::milliseconds(50)), .timeout = 30});

  expect_signalled(r, SIGINT);
  EXPECT_EQ(r.out, std::string(prompt) + std::string(idle_program) +
                       "\n"
                       "Var\n"
                       "          1 INT     0     4\n"
                       "          2 LIT     0     0\n"
                       "          3 LIT     0     0\n"
                       "          4 OPR     0     8\n"
                       "          5 JMC     0    13\n"
                       "          6 LIT     0     0\n"
                       "          7 LIT     0     1\n"
                       "          8 OPR     0     8\n"
                       "          9 JMC     0    12\n"
                       "         10 LIT     0     1\n"
                       "         11 STO     0     3\n"
                       "         12 JMP     0     2\n"
                       "         13 OPR     0     0\n"
                       "Compiled\n"
                       "no error in PL/0 program\n"
                       "\n"
                       "START PL/0\n");
  EXPECT_TRUE(dir.read("TAB.SYM").ends_with("adr=    3  size=    0\n"));
}

class stop_signal_kind : public ::testing::TestWithParam<int> {};

TEST_P(stop_signal_kind, writes_out_the_buffered_lines_and_ends_with_the_signal) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", store_then_idle_program);

  // Into a pipe the two stored values stay buffered while the program goes on running.
  const child_result r =
      run_binary(dir, {.stop_when = after_seeing("START PL/0\n", std::chrono::milliseconds(200)),
                       .stop_signal = GetParam(),
                       .timeout = 30});

  expect_signalled(r, GetParam());
  EXPECT_TRUE(ends_with(r.out,
                        "Compiled\nno error in PL/0 program\n\nSTART PL/0\n          1\n"
                        "          2\n"))
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(signals, stop_signal_kind, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(terminal_output, each_line_shows_as_it_is_printed) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", store_then_idle_program);

  // The signal is sent only once the second value has shown on the terminal.
  const child_result r =
      run_binary(dir, {.stdout_terminal = true,
                       .stop_when = after_seeing("START PL/0\n          1\n          2\n",
                                                 std::chrono::milliseconds(0)),
                       .timeout = 30});

  expect_signalled(r, SIGINT);
}

TEST(terminal_output, trace_lines_and_stored_values_show_in_the_order_they_are_printed) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", store_then_idle_program);

  const std::string first_store =
      "START PL/0\n"
      "    0 JMP     0     1  P=  1 B=  1 T=  0 top=          0\n"
      "    1 INT     0     4  P=  2 B=  1 T=  4 top=          0\n"
      "    2 LIT     0     1  P=  3 B=  1 T=  5 top=          1\n"
      "          1\n"
      "    3 STO     0     3  P=  4 B=  1 T=  4 top=          1\n";
  const child_result r =
      run_binary(dir, {.args = {"--trace"},
                       .stdout_terminal = true,
                       .stderr_terminal = true,
                       .stop_when = after_seeing(first_store, std::chrono::milliseconds(0)),
                       .timeout = 30});

  expect_signalled(r, SIGINT);
  EXPECT_NE(r.out.find(first_store), std::string::npos) << r.out.substr(0, 2000);
}

}  // namespace

// --- Stop signals while standard output is not being taken ---

// True once `delay` has passed since it was first asked.
std::function<bool(const std::string&)> after(std::chrono::milliseconds delay) {
  auto start = std::make_shared<std::chrono::steady_clock::time_point>();
  return [delay, start](const std::string&) {
    const auto now = std::chrono::steady_clock::now();
    if (*start == std::chrono::steady_clock::time_point{}) *start = now;
    return now - *start >= delay;
  };
}

struct unread_case {
  const char* name;
  const char* source;
  std::vector<std::string> args;
};

void PrintTo(const unread_case& c, std::ostream* os) {
  *os << c.name;
}

class unread_output : public ::testing::TestWithParam<std::tuple<unread_case, int>> {};

// The pipe holds a page and nobody reads it: the buffered lines cannot all be written, and the
// run must still end by the signal at once.
TEST_P(unread_output, the_stop_signal_still_ends_the_run) {
  const auto& [c, signal_number] = GetParam();
  scratch_dir dir;
  dir.write("ZDROJ.PL0", c.source);

  const child_result r = run_binary(dir, {.where = stdout_to::unread_pipe,
                                          .args = c.args,
                                          .stop_when = after(std::chrono::milliseconds(1000)),
                                          .stop_signal = signal_number,
                                          .pipe_bytes = 4096,
                                          .timeout = 10});

  expect_signalled(r, signal_number);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    signals, unread_output,
    ::testing::Combine(
        ::testing::Values(
            // Stores 5,441 values, more than the pipe holds, then computes forever.
            unread_case{"computing",
                        "var i; begin i := 0; while i < 2000 + 2000 + 1440 do i := i + 1; "
                        "while 1 = 1 do end."},
            // Stores forever: the run waits to hand over a full buffer.
            unread_case{"writing", "var x; while 0 = 0 do x := x + 1."},
            // The same into the JSON document, which takes standard output instead.
            unread_case{"writing_json", "var x; while 0 = 0 do x := x + 1.", {"--json"}}),
        ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             sigabbrev_np(std::get<1>(info.param));
    });

// A terminal that is read only after the signal: the run is waiting to hand over a line when the
// signal comes, and what shows must still end with a whole line.
TEST(terminal_output, a_signal_while_the_reader_lags_ends_on_a_whole_line) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", counting_program);

  const child_result r = run_binary(dir, {.stdout_terminal = true,
                                          .stop_when = after(std::chrono::milliseconds(1000)),
                                          .hold_stdout_until_stopped = true,
                                          .timeout = 30});

  expect_signalled(r, SIGINT);
  const std::string whole = counting_program_stdout();
  EXPECT_GT(r.out.size(), 1000u);
  EXPECT_TRUE(r.out.ends_with("\n"))
      << r.out.substr(r.out.size() - std::min<std::size_t>(80, r.out.size()));
  EXPECT_TRUE(whole.starts_with(r.out));
}
