// The binary run where executable memory is refused, and on sources so huge or deeply nested that
// the run must end in its ending within little memory and stack.
#include "process_support.h"

namespace {

using namespace pl0_process;

// --- A system that refuses executable memory ---

// Loops, nested procedures, recursion, wrap-around and a division by zero at the end: the
// machine code runs all of it when it may, the interpreter when executable memory is refused.
constexpr std::string_view machine_program =
    "var n, r; "
    "procedure f; var k; begin k := n; if n > 1 then begin n := n - 1; call f; r := r * k end end; "
    "procedure g; procedure h; n := n + 1; begin call h; call h end; "
    "begin r := 1; n := 12; call f; n := 0; while n < 1000 do call g; "
    "r := 2048 * 2048 * 512; r := r / (n - 1000) end.";

// What the machine prints for machine_program: 12! by recursion, 1 to 1000 from the nested
// procedure, the wrapped product, then the failed division.
std::string machine_program_trace() {
  std::string trace = "START PL/0\n";
  const auto line = [&](long long value) {
    char field[16];
    std::snprintf(field, sizeof field, "%11lld\n", value);
    trace += field;
  };
  line(1);
  line(12);
  for (int m = 12; m >= 2; --m) {
    line(m);
    line(m - 1);
  }
  line(1);
  long long r = 1;
  for (int k = 2; k <= 12; ++k) line(r *= k);
  line(0);
  for (int v = 1; v <= 1000; ++v) line(v);
  line(-2147483648LL);
  return trace + "c_e na konci interpret";
}

TEST(refused_executable_memory, the_run_prints_what_it_prints_with_machine_code) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", machine_program);
  const child_result normal = run_binary(dir);
  const std::string listing = dir.read("TAB.SYM");
  run_setup refused;
  refused.refuse_executable_memory = true;
  const child_result fallback = run_binary(dir, refused);
  expect_exit(normal, 0);
  expect_exit(fallback, 0);
  EXPECT_TRUE(ends_with(normal.out, machine_program_trace())) << normal.out;
  EXPECT_EQ(fallback.out, normal.out);
  EXPECT_EQ(fallback.err, "");
  EXPECT_EQ(dir.read("TAB.SYM"), listing);
}

// --- Huge sources ---

constexpr std::size_t ten_million = 10'000'000;

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text.append(piece);
  return text;
}

struct deep_case {
  const char* name;
  // The source: `prefix`, then `piece` ten million times.
  const char* prefix;
  const char* piece;
  // Index of the last character the compiler reads before it stops; the echo ends with its chunk.
  std::size_t last_read;
  // Printed under the first chunk: a declaration line or an error marker.
  const char* under_first_chunk;
  const char* ending;
};

// Cases show their name, not their bytes, in the list of tests.
void PrintTo(const deep_case& c, std::ostream* os) {
  *os << c.name;
}

class deep_source : public ::testing::TestWithParam<deep_case> {};

TEST_P(deep_source, ends_early_without_a_listing) {
  const deep_case& c = GetParam();
  const std::string source = c.prefix + repeated(c.piece, ten_million);
  scratch_dir dir;
  dir.write("ZDROJ.PL0", source);

  const child_result r = run_binary(dir);

  expect_exit(r, 0);
  EXPECT_EQ(r.err, "");
  std::string expected = std::string(prompt) + echo_through(source, c.last_read) + c.ending;
  expected.insert(prompt.size() + 82, c.under_first_chunk);
  EXPECT_EQ(r.out.size(), expected.size());
  EXPECT_TRUE(r.out == expected) << "ends with: " << r.out.substr(r.out.size() - 120);
  EXPECT_EQ(dir.read("TAB.SYM"), "\n");
}

INSTANTIATE_TEST_SUITE_P(
    ten_million, deep_source,
    ::testing::Values(
        // The 10,000th "(" opens the 10,001st activation: statement, expression and 9,999 more
        // expressions, one per "(" before it. The scanner has read one character past it.
        deep_case{"parentheses", "var x; x := ", "(", 12 + 9999 + 1, "Var\n",
                  "program too deeply nested"},
        // 10,000 begin make 10,001 statements with the main one; the 10,001st begin is the
        // current symbol, and the blank after it has been read.
        deep_case{"begins", "", "begin ", 6 * 10000 + 5, "", "program too deeply nested"},
        // A program cannot start with "(": all are skipped to the end without nesting anything.
        deep_case{"parentheses_alone", "", "(", ten_million - 1,
                  // Error 7 with the first "(" current and the scanner at the second.
                  "****  7\n", "program incompleted"}),
    [](const auto& info) { return std::string(info.param.name); });

// The deepest nesting needs about 5 MiB of stack (14 MiB with the sanitizers). Where the address
// space is too small for the run's own large stack, the run must still end in its ending, not
// overflow the main thread's small one.
TEST(limited_memory, deepest_nesting_with_little_address_space_and_stack) {
#ifdef PL0_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
  const std::string source = "var x; x := " + repeated("(", 20000);
  scratch_dir dir;
  dir.write("ZDROJ.PL0", source);

  const child_result r =
      run_binary(dir, {.address_space = rlim_t{512} << 20, .stack = rlim_t{4} << 20});

  expect_exit(r, 0);
  EXPECT_EQ(r.err, "");
  std::string expected =
      std::string(prompt) + echo_through(source, 12 + 9999 + 1) + "program too deeply nested";
  expected.insert(prompt.size() + 82, "Var\n");
  EXPECT_TRUE(r.out == expected) << "ends with: "
                                 << r.out.substr(r.out.size() -
                                                 std::min<std::size_t>(r.out.size(), 120));
  EXPECT_EQ(dir.read("TAB.SYM"), "\n");
}

// Under any limits the program starts with, deep nesting compiles or ends with its ending; the
// bound then follows from the stack the run could get.
TEST(limited_memory, deep_nesting_under_small_address_space_and_stack_together) {
#ifdef PL0_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
  struct limits_case {
    rlim_t address_space_kib;
    rlim_t stack_kib;
    int parentheses;
  };
  for (const limits_case& c : {limits_case{20000, 1024, 2000}, limits_case{20000, 1024, 9998},
                               limits_case{20000, 4096, 9998}, limits_case{8000, 256, 9998}}) {
    SCOPED_TRACE(std::to_string(c.address_space_kib) + " KiB, stack " +
                 std::to_string(c.stack_kib) + " KiB, " + std::to_string(c.parentheses) + " (");
    const std::string source =
        "var x; x := " + repeated("(", static_cast<std::size_t>(c.parentheses)) + "1" +
        repeated(")", static_cast<std::size_t>(c.parentheses)) + ".";
    scratch_dir dir;
    dir.write("ZDROJ.PL0", source);

    const child_result r =
        run_binary(dir, {.address_space = c.address_space_kib << 10, .stack = c.stack_kib << 10});

    expect_exit(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ends_with(r.out, "          1\n END PL/0\n") ||
                ends_with(r.out, "program too deeply nested"))
        << "ends with: " << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 120));
  }
}

// Under `ulimit -v 8000` the run's stack holds fewer than 5,000 levels: --explain names the bound
// then in force, and that bound is the one the compile keeps (N - 2 parentheses compile, N - 1
// end the run, as 9,998 and 9,999 do under the full bound).
TEST(limited_memory, explained_nesting_ending_names_the_bound_in_force) {
#ifdef PL0_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
  const run_setup limited{.args = {"--explain"}, .address_space = rlim_t{8000} << 10};
  const auto nested = [](std::size_t parentheses, bool closed) {
    return "var x; x := " + repeated("(", parentheses) +
           (closed ? "1" + repeated(")", parentheses) + "." : "");
  };
  scratch_dir dir;
  dir.write("ZDROJ.PL0", nested(5000, false));
  const child_result refused = run_binary(dir, limited);
  expect_exit(refused, 0);
  const std::string before = "ZDROJ.PL0: more than ";
  const std::string after = " statements and expressions are being compiled at once\n";
  ASSERT_TRUE(refused.err.starts_with(before) && refused.err.ends_with(after)) << refused.err;
  const std::string told =
      refused.err.substr(before.size(), refused.err.size() - before.size() - after.size());
  ASSERT_FALSE(told.empty());
  ASSERT_EQ(told.find_first_not_of("0123456789"), std::string::npos) << told;
  const std::size_t bound = std::stoul(told);
  ASSERT_GE(bound, 2u);
  EXPECT_LT(bound, 5002u);

  dir.write("ZDROJ.PL0", nested(bound - 2, true));
  const child_result deepest = run_binary(dir, limited);
  expect_exit(deepest, 0);
  EXPECT_TRUE(ends_with(deepest.out, "          1\n END PL/0\n")) << bound;
  EXPECT_EQ(deepest.err, "");

  dir.write("ZDROJ.PL0", nested(bound - 1, true));
  const child_result one_more = run_binary(dir, limited);
  expect_exit(one_more, 0);
  EXPECT_TRUE(ends_with(one_more.out, "program too deeply nested")) << bound;
  EXPECT_EQ(one_more.err, refused.err);
}

// Memory too little for the run's state, buffers or stack: the run ends with its message and
// status 1, never by a signal, and runs whole as soon as there is enough.
TEST(limited_memory, too_little_address_space_ends_with_out_of_memory) {
#ifdef PL0_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
  bool ran_whole = false;
  bool ran_out = false;
  // Below about its own size, the binary cannot even be started: from where `--version` runs.
  rlim_t least = 256;
  for (scratch_dir empty;
       least < 65536 &&
       run_binary(empty, {.args = {"--version"}, .address_space = least << 10}).status != 0;
       least += 256) {
  }
  for (rlim_t kib = least; kib <= least + 6000; kib += 250) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    scratch_dir dir;
    dir.write("ZDROJ.PL0", small_program);

    const child_result r = run_binary(dir, {.address_space = kib << 10});

    ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
    if (r.status == 0) {
      ran_whole = true;
      EXPECT_EQ(r.out, small_program_stdout());
      EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
    } else {
      ran_out = true;
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.ends_with("pl0: out of memory\n")) << r.err;
    }
  }
  EXPECT_TRUE(ran_whole);
  EXPECT_TRUE(ran_out);
}

// The same for the runs that write more than the console text: the JSON document, the compile's
// trace on standard error and the machine's trace. Memory may run out anywhere, also while a JSON
// value is being built or taken apart; what standard output had taken by then is written out
// before the message, in whole lines.
struct out_of_memory_case {
  const char* name;
  std::vector<std::string> args;
  // Some limit lets the run print its compile before memory runs out (the trace's machine
  // session is had only then).
  bool prints_before_running_out;
};

void PrintTo(const out_of_memory_case& c, std::ostream* os) {
  *os << c.name;
}

class out_of_memory_with : public ::testing::TestWithParam<out_of_memory_case> {};

TEST_P(out_of_memory_with, too_little_address_space_ends_with_the_message) {
#ifdef PL0_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
  const out_of_memory_case& c = GetParam();
  scratch_dir whole_dir;
  whole_dir.write("ZDROJ.PL0", small_program);
  const child_result whole = run_binary(whole_dir, {.args = c.args});
  expect_exit(whole, 0);
  rlim_t least = 256;
  for (scratch_dir empty;
       least < 65536 &&
       run_binary(empty, {.args = {"--version"}, .address_space = least << 10}).status != 0;
       least += 256) {
  }
  bool ran_whole = false;
  bool ran_out = false;
  bool printed_then_ran_out = false;
  // Fine steps: the places where memory runs out lie a few tens of KiB apart.
  for (rlim_t kib = least; kib <= least + 8000; kib += 50) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    scratch_dir dir;
    dir.write("ZDROJ.PL0", small_program);

    const child_result r = run_binary(dir, {.args = c.args, .address_space = kib << 10});

    ASSERT_TRUE(r.exited) << "ended by signal " << r.status << "\n" << r.err;
    if (r.status == 0) {
      ran_whole = true;
      EXPECT_EQ(r.out, whole.out);
      EXPECT_EQ(r.err, whole.err);
      continue;
    }
    ran_out = true;
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("pl0: out of memory\n")) << r.err;
    EXPECT_TRUE(whole.out.starts_with(r.out)) << r.out;
    EXPECT_TRUE(r.out.empty() || r.out.ends_with("\n")) << r.out;
    printed_then_ran_out = printed_then_ran_out || !r.out.empty();
  }
  EXPECT_TRUE(ran_whole);
  EXPECT_TRUE(ran_out);
  if (c.prints_before_running_out) EXPECT_TRUE(printed_then_ran_out);
}

INSTANTIATE_TEST_SUITE_P(limited_memory, out_of_memory_with,
                         ::testing::Values(out_of_memory_case{"json", {"--json"}, false},
                                           out_of_memory_case{
                                               "trace_compile", {"--trace-compile"}, false},
                                           out_of_memory_case{"trace", {"--trace"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stack limit far below what the sinks' buffers take: the run must still reach a deep stack of
// its own.
class tiny_stack : public ::testing::TestWithParam<bool> {};

TEST_P(tiny_stack, run_ends_in_its_ending) {
  const bool deep = GetParam();
  const std::string source =
      deep ? "var x; x := " + repeated("(", 20000) : std::string(small_program);
  scratch_dir dir;
  dir.write("ZDROJ.PL0", source);

  const child_result r = run_binary(dir, {.stack = rlim_t{64} << 10});

  expect_exit(r, 0);
  EXPECT_EQ(r.err, "");
  if (deep) {
    std::string expected =
        std::string(prompt) + echo_through(source, 12 + 9999 + 1) + "program too deeply nested";
    expected.insert(prompt.size() + 82, "Var\n");
    EXPECT_TRUE(r.out == expected)
        << "ends with: " << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 120));
    EXPECT_EQ(dir.read("TAB.SYM"), "\n");
  } else {
    EXPECT_EQ(r.out, small_program_stdout());
    EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
  }
}

INSTANTIATE_TEST_SUITE_P(at_64_kib, tiny_stack, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "deepest_nesting" : "small_program");
});

TEST(streamed_source, first_byte_arriving_alone_is_not_the_end_of_the_text) {
  scratch_dir dir;
  const fs::path fifo = dir / "ZDROJ.PL0";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  bool fed = false;
  const auto feed = [&] {
    const int fd = open_fifo_for_writing(fifo);
    if (fd < 0) return;
    // The rest follows only once the child has read the first byte on its own.
    bool ok = write_all(fd, small_program.substr(0, 1));
    int unread = 1;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ok && ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0 &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fed = ok && unread == 0 && write_all(fd, small_program.substr(1));
    ::close(fd);
  };

  const child_result r = run_binary(dir, {.feed = feed});

  expect_exit(r, 0);
  EXPECT_TRUE(fed);
  EXPECT_EQ(r.out, small_program_stdout());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
}

TEST(huge_source, a_gigabyte_of_blanks_through_a_fifo_takes_little_memory) {
  // At least a gigabyte, in whole chunks, so that the program is the last chunk of its own.
  constexpr std::uint64_t blanks = ((std::uint64_t{1} << 30) + 80) / 81 * 81;
  scratch_dir dir;
  const fs::path fifo = dir / "ZDROJ.PL0";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);

  bool fed = false;
  const auto feed = [&] {
    const int fd = open_fifo_for_writing(fifo);
    if (fd < 0) return;
    const std::string chunk(1 << 20, ' ');
    std::uint64_t left = blanks;
    bool ok = true;
    while (ok && left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      ok = ::write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
      left -= n;
    }
    ok = ok && write_all(fd, small_program);
    ::close(fd);
    fed = ok;
  };

  captured out(4096);
  const child_result r = run_binary(dir, {.feed = feed, .big_output = &out});

  expect_exit(r, 0);
  EXPECT_TRUE(fed);
  EXPECT_EQ(r.err, "");
  // The echo is the text in chunks of 81 characters, the program the last of them.
  const std::uint64_t text = blanks + small_program.size();
  const std::uint64_t chunks = blanks / 81 + 1;
  const std::string tail = std::string(81, ' ') + "\n" + std::string(small_program) + "\n" +
                           std::string(small_program_after_echo);
  const std::string_view after_echo = small_program_after_echo;
  EXPECT_EQ(out.size, prompt.size() + text + chunks + after_echo.size());
  EXPECT_EQ(out.line_ends, 1 + chunks + std::count(after_echo.begin(), after_echo.end(), '\n'));
  captured expected_others(0);
  expected_others.add(prompt.data(), prompt.size());
  expected_others.add(tail.data(), tail.size());
  EXPECT_EQ(out.others, expected_others.others);
  EXPECT_TRUE(r.out.ends_with(tail));
  EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
  // Fixed buffers: the text streams through, whatever its size. The sanitizers' own shadow and
  // quarantine take some 12 to 16 MiB more, which is still far below a text held whole.
#ifdef PL0_SANITIZED
  constexpr long bound_kib = 32 * 1024;
#else
  constexpr long bound_kib = 16 * 1024;
#endif
  EXPECT_GT(r.peak_rss_kib, 0);
  EXPECT_LT(r.peak_rss_kib, bound_kib);
}

}  // namespace
