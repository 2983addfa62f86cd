// Output that shows up as it is printed, on a terminal and elsewhere, and stop signals that write
// out what is buffered.
#include <sys/ptrace.h>
#include <sys/user.h>

#include <atomic>
#include <tuple>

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

// --- Stop signals at chosen moments of a block's hand-over ---

namespace {

// A thread of a running process as /proc shows it: its state letter and the first field of its
// "syscall" file (the number of the system call it is in, -1 outside one, "running" on a CPU).
struct task_view {
  pid_t tid;
  char state;
  std::string syscall;
};

std::vector<task_view> tasks_of(pid_t pid) {
  std::vector<task_view> tasks;
  std::error_code ignored;
  const fs::path dir = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t paren = line.rfind(')');
    if (paren == std::string::npos || paren + 2 >= line.size()) continue;
    std::ifstream syscall(entry.path() / "syscall");
    std::string number;
    syscall >> number;
    tasks.push_back({std::stoi(entry.path().filename().string()), line[paren + 2], number});
  }
  return tasks;
}

// The process has ended (it may not have been waited for yet).
bool has_ended(pid_t pid) {
  for (const task_view& t : tasks_of(pid)) {
    if (t.tid == pid) return t.state == 'Z' || t.state == 'X';
  }
  return true;
}

bool in_syscall(const task_view& t, long number) {
  return t.syscall == std::to_string(number);
}

// CPU time the process has had, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stol(field);
  }
  return ticks;
}

// Filler the test itself puts into the pipe to fill it; the program never prints this byte.
constexpr char filler = '\x01';

// Where the run is: on the main thread, which it has when its stack can grow to what the deepest
// nesting needs (the default limits), or on a thread of its own, which a hard stack limit below
// that need makes it take.
enum class run_thread { main, own };

// The limits that put the run where `where` says; false when those the test runs under cannot.
bool limits_for(run_thread where) {
  if (where == run_thread::own) {
    const rlimit stack{rlim_t{8} << 20, rlim_t{8} << 20};
    return ::setrlimit(RLIMIT_STACK, &stack) == 0;
  }
  rlimit space{};
  rlimit stack{};
  if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur != RLIM_INFINITY ||
      ::getrlimit(RLIMIT_STACK, &stack) != 0) {
    return false;
  }
  stack.rlim_cur = rlim_t{16} << 20;
  return (stack.rlim_max == RLIM_INFINITY || stack.rlim_max >= stack.rlim_cur) &&
         ::setrlimit(RLIMIT_STACK, &stack) == 0;
}

// The binary with one of its streams (1 or 2) in a pipe of 64 KiB that the test reads only when
// it chooses, and the other in /dev/null. Every wait is for something the child does, with a
// generous deadline.
class paced_child {
 public:
  paced_child(const scratch_dir& dir, const std::vector<std::string>& args, int stream,
              run_thread where = run_thread::own)
      : where_(where) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0 || ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 16) < 0) {
      throw std::runtime_error("pipe");
    }
    read_end_ = ends[0];
    write_end_ = ends[1];
    ::fcntl(read_end_, F_SETFL, O_NONBLOCK);
    const std::string directory = dir.path().string();
    std::vector<char*> argv{const_cast<char*>(PL0_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null_in = ::open("/dev/null", O_RDONLY);
      const int null_out = ::open("/dev/null", O_WRONLY);
      if (::chdir(directory.c_str()) != 0 || ::dup2(null_in, 0) < 0 ||
          ::dup2(stream == 1 ? write_end_ : null_out, 1) < 0 ||
          ::dup2(stream == 2 ? write_end_ : null_out, 2) < 0 || !limits_for(where)) {
        ::_exit(126);
      }
      for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(stop, SIG_DFL);
      ::execv(PL0_BINARY, argv.data());
      ::_exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("fork");
  }
  ~paced_child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap();
    }
    for (const int fd : {read_end_, write_end_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  paced_child(const paced_child&) = delete;
  paced_child& operator=(const paced_child&) = delete;

  pid_t pid() const { return pid_; }
  run_thread where() const { return where_; }
  void send(int signal_number) const { ::kill(pid_, signal_number); }

  // Takes what the pipe holds now, at most 64 reads of it, so that a child writing without end
  // cannot hold the reader here past its deadlines; false once it has ended.
  bool take() {
    char buffer[1 << 16];
    for (int reads = 0; reads < 64; ++reads) {
      const ssize_t n = ::read(read_end_, buffer, sizeof buffer);
      if (n == 0) return false;
      if (n < 0) return errno == EAGAIN || errno == EINTR;
      std::copy_if(buffer, buffer + n, std::back_inserter(out), [](char c) { return c != filler; });
    }
    return true;
  }
  // Takes output until at least `size` bytes of it have come.
  bool take_until(std::size_t size) {
    return until([&] { return !take() || out.size() >= size; }) && out.size() >= size;
  }
  // Fills the pipe until it takes not one byte more.
  void fill_pipe() const {
    const std::string path = "/proc/self/fd/" + std::to_string(write_end_);
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string page(4096, filler);
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    while (::write(fd, page.data(), 1) > 0) {
    }
    ::close(fd);
  }
  // Waits until `ready` holds for the child's threads, or the child has ended.
  bool wait_for(const std::function<bool(const std::vector<task_view>&)>& ready) const {
    return until([&] { return ready(tasks_of(pid_)) || ended(); });
  }
  bool ended() const { return has_ended(pid_); }
  // Waits until the child has had `ticks` more CPU time than it has now.
  bool wait_for_cpu(long ticks) const {
    const long until_ticks = cpu_ticks(pid_) + ticks;
    return until([&] { return cpu_ticks(pid_) >= until_ticks || ended(); }) && !ended();
  }
  // Reads to the end of the output and waits for the child to end; false after the deadline.
  bool finish() {
    ::close(write_end_);
    write_end_ = -1;
    const bool ended_output = until([&] { return !take(); });
    if (!ended_output) return false;
    reap();
    return true;
  }

  std::string out;  // the output, without the filler
  bool exited = false;
  int status = -1;  // exit status, or the signal that ended the child

 private:
  static bool until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  void reap() {
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    exited = WIFEXITED(raw);
    status = exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  run_thread where_;
  int read_end_ = -1;
  int write_end_ = -1;
};

bool all_stopped(const std::vector<task_view>& tasks) {
  return std::all_of(tasks.begin(), tasks.end(), [](const task_view& t) { return t.state == 'T'; });
}
// The run's thread is waiting in a write (a main thread that waits for a run's thread of its own
// waits in another call).
bool blocked_in_write(const std::vector<task_view>& tasks) {
  return std::any_of(tasks.begin(), tasks.end(), [](const task_view& t) {
    return t.state == 'S' && in_syscall(t, __NR_write);
  });
}
// Some thread waits for the output to take more.
bool in_poll(const std::vector<task_view>& tasks) {
  return std::any_of(tasks.begin(), tasks.end(), [](const task_view& t) {
    return in_syscall(t, __NR_poll) || in_syscall(t, __NR_ppoll);
  });
}

// Holds the run's thread at the start of a block's write (a write of 16 KiB or more to a
// description of the run's own) after the first, while all output before it is read and the pipe
// is then filled; then lets the write go on, into the full pipe. False when no such block came.
// The blocks before it ended on a line end, so what the reader has ends on one too.
bool begin_a_block_into_a_full_pipe(paced_child& child) {
  pid_t run_thread = child.where() == run_thread::main ? child.pid() : 0;
  if (!child.wait_for([&](const std::vector<task_view>& tasks) {
        for (const task_view& t : tasks) {
          if (t.tid != child.pid()) run_thread = t.tid;
        }
        return run_thread != 0;
      }) ||
      run_thread == 0 || ::ptrace(PTRACE_SEIZE, run_thread, nullptr, PTRACE_O_TRACESYSGOOD) != 0 ||
      ::ptrace(PTRACE_INTERRUPT, run_thread, nullptr, nullptr) != 0) {
    return false;
  }
  int raw = 0;
  // A thread that never stops (a main thread waiting for a run's thread it was not told of)
  // fails the test at the deadline instead of holding it up.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int stops = 0; stops < 100000; ++stops) {
    pid_t stopped = 0;
    while ((stopped = ::waitpid(run_thread, &raw, __WALL | WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (stopped != run_thread || !WIFSTOPPED(raw)) return false;
    int pass_on = 0;
    if (WSTOPSIG(raw) == (SIGTRAP | 0x80)) {
      user_regs_struct r{};
      ::ptrace(PTRACE_GETREGS, run_thread, nullptr, &r);
      // Asked of the kernel: a thread seized inside a call makes its first stop at the call's end.
      __ptrace_syscall_info info{};
      const bool entering = ::ptrace(PTRACE_GET_SYSCALL_INFO, run_thread, sizeof info, &info) > 0 &&
                            info.op == PTRACE_SYSCALL_INFO_ENTRY;
      if (entering && r.orig_rax == __NR_write && r.rdi >= 3 && r.rdx >= (1 << 14)) {
        child.take();
        if (!child.out.empty()) {
          if (child.out.back() != '\n') return false;
          child.fill_pipe();
          return ::ptrace(PTRACE_DETACH, run_thread, nullptr, nullptr) == 0;
        }
      }
    } else if (raw >> 16 != PTRACE_EVENT_STOP) {
      pass_on = WSTOPSIG(raw);
    }
    // Earlier blocks are read as they come, so that their writes do not wait.
    child.take();
    ::ptrace(PTRACE_SYSCALL, run_thread, nullptr, pass_on);
  }
  return false;
}

// Under -q the console text is dropped as it is printed: a stop signal while the source is still
// being read and compiled writes none of what is buffered of it.
TEST(stop_signal, under_quiet_the_console_text_is_not_written) {
  scratch_dir dir;
  const fs::path fifo = dir / "ZDROJ.PL0";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  std::atomic<pid_t> child{0};
  std::atomic<bool> compiling{false};
  const auto feed = [&] {
    const int fd = open_fifo_for_writing(fifo);
    if (fd < 0) return;
    std::string begun = "var x;\nbegin\n";
    for (int i = 0; i < 50; ++i) begun += "  x := 1;\n";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto waiting_for_more = [&] {
      int unread = 1;
      if (::ioctl(fd, FIONREAD, &unread) != 0 || unread > 0) return false;
      const std::vector<task_view> tasks = tasks_of(child);
      return std::any_of(tasks.begin(), tasks.end(), [](const task_view& t) {
        return t.state == 'S' && in_syscall(t, __NR_read);
      });
    };
    while (child == 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (write_all(fd, begun)) {
      // The echo of all of it is buffered once the compiler has read it and waits for more.
      while (!waiting_for_more() && !has_ended(child) &&
             std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      compiling = true;
      while (!has_ended(child) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ::close(fd);
  };

  const child_result r =
      run_binary(dir, {.args = {"-q"},
                       .stop_when = [&](const std::string&) { return compiling.load(); },
                       .stop_signal = SIGTERM,
                       .feed = feed,
                       .watch = [&](pid_t pid) { child = pid; },
                       .timeout = 60});

  expect_signalled(r, SIGTERM);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Stores 1 to 1500, a block and a half of the JSON document, then runs on without storing.
constexpr std::string_view burst_then_idle_program =
    "var x; begin x := 0; while x < 1500 do x := x + 1; while 0 = 0 do if 0 = 1 then x := 0 end.";

// The binary run under ptrace, its standard output read by a thread of its own. As soon as a
// write of a whole block (16 KiB or more) to a description of the run's own has returned, and
// before the run's next instruction, SIGTERM is sent to the writing thread: the moment after a
// flush has looked for a deferred signal for the last time. The run is then followed without
// stopping it again, for at most `seconds`.
struct traced_run {
  bool signal_sent = false;
  bool ended = false;  // false: still running after the deadline, then killed
  bool exited = false;
  int status = -1;
  std::string out;
};

traced_run run_signalled_after_a_block(const scratch_dir& dir, const std::vector<std::string>& args,
                                       int seconds) {
  traced_run run;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  const std::string directory = dir.path().string();
  std::vector<char*> argv{const_cast<char*>(PL0_BINARY)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    const int null_out = ::open("/dev/null", O_WRONLY);
    if (::chdir(directory.c_str()) != 0 || ::dup2(null_in, 0) < 0 || ::dup2(ends[1], 1) < 0 ||
        ::dup2(null_out, 2) < 0 || ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      ::_exit(126);
    }
    for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(stop, SIG_DFL);
    ::execv(PL0_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  if (pid < 0) throw std::runtime_error("fork");
  std::thread reader([&run, fd = ends[0]] {
    char buffer[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) run.out.append(buffer, n);
    ::close(fd);
  });
  int raw = 0;
  // Stopped at the exec.
  if (::waitpid(pid, &raw, 0) == pid && WIFSTOPPED(raw)) {
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
  }
  std::vector<pid_t> in_syscall;  // the threads that are inside a system call
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!run.ended) {
    const pid_t tid = ::waitpid(-1, &raw, __WALL | WNOHANG);
    if (tid == 0) {
      if (std::chrono::steady_clock::now() > give_up) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    if (tid < 0) break;
    if (WIFEXITED(raw) || WIFSIGNALED(raw)) {
      if (tid == pid) {
        run.ended = true;
        run.exited = WIFEXITED(raw);
        run.status = run.exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
      }
      continue;
    }
    const int stop = WSTOPSIG(raw);
    int pass_on = 0;
    if (stop == (SIGTRAP | 0x80)) {
      const auto at = std::find(in_syscall.begin(), in_syscall.end(), tid);
      if (at == in_syscall.end()) {
        in_syscall.push_back(tid);
      } else {
        in_syscall.erase(at);
        user_regs_struct r{};
        ::ptrace(PTRACE_GETREGS, tid, nullptr, &r);
        if (!run.signal_sent && r.orig_rax == __NR_write && r.rdi >= 3 && r.rdx >= (1 << 14) &&
            r.rax == r.rdx) {
          ::syscall(SYS_tgkill, pid, tid, SIGTERM);
          run.signal_sent = true;
        }
      }
    } else if (stop != SIGTRAP && stop != SIGSTOP) {
      // A signal for the run: it gets it. Each new thread starts with a SIGSTOP of ptrace's own.
      pass_on = stop;
    }
    ::ptrace(run.signal_sent ? PTRACE_CONT : PTRACE_SYSCALL, tid, nullptr, pass_on);
  }
  if (!run.ended) {
    ::kill(pid, SIGKILL);
    // Every traced thread is waited for; the first one only after the others.
    pid_t tid;
    while ((tid = ::waitpid(-1, &raw, __WALL)) != pid && (tid > 0 || errno == EINTR)) {
    }
  }
  reader.join();
  return run;
}

// A signal that comes as the last write of a block returns must end the run all the same; this
// program then computes for ever without printing, so that a signal left lost would leave it
// running.
TEST(stop_signal, one_that_comes_as_a_block_has_been_handed_over_ends_the_run) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "reads the registers of an x86-64 process";
#endif
  scratch_dir dir;
  dir.write("ZDROJ.PL0", burst_then_idle_program);

  const traced_run run = run_signalled_after_a_block(dir, {"--json"}, 30);

  ASSERT_TRUE(run.signal_sent);
  EXPECT_TRUE(run.ended) << "still running 30 s after the signal";
  EXPECT_FALSE(run.exited);
  EXPECT_EQ(run.status, SIGTERM);
  // The block's first store lines have come whole, and the block ended on a line end: the start
  // of the line being written stayed buffered.
  EXPECT_TRUE(run.out.find("\"value\":1},\n") != std::string::npos) << run.out.substr(0, 400);
  EXPECT_TRUE(run.out.ends_with("\n"))
      << "ends with: "
      << run.out.substr(run.out.size() - std::min<std::size_t>(200, run.out.size()));
}

// Where the hand-over is when the signal comes, and whether the pipe has room then.
enum class signal_moment {
  // The run computes; the line being written when the last block was handed over is buffered.
  between_blocks_pipe_full,
  between_blocks_pipe_empty,
  // A block's write has begun and the pipe has taken none of it.
  block_begun_pipe_full,
  // A block's write has been taken in part, then the pipe was emptied.
  block_under_way_pipe_empty,
};

struct signal_moment_case {
  const char* name;
  const char* option;
  int stream;  // the one that goes into the pipe
  std::string_view source;
  signal_moment moment;
};

void PrintTo(const signal_moment_case& c, std::ostream* os) {
  *os << c.name;
}

class signal_moment_test
    : public ::testing::TestWithParam<std::tuple<signal_moment_case, run_thread>> {};

// Whatever the moment, and whichever thread the run is on, what the reader gets ends on a whole
// line: the complete lines still buffered are written, a line the output has begun is finished,
// and a line the program has not ended yet is not begun.
TEST_P(signal_moment_test, the_output_ends_on_a_whole_line) {
  const auto& [c, where] = GetParam();
#ifdef PL0_SANITIZED
  if (where == run_thread::main) GTEST_SKIP() << "a sanitizer build gives the run its own thread";
#endif
  if (where == run_thread::main) {
    rlimit space{};
    rlimit stack{};
    if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur != RLIM_INFINITY ||
        ::getrlimit(RLIMIT_STACK, &stack) != 0 ||
        (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < (rlim_t{16} << 20))) {
      GTEST_SKIP() << "the limits leave the run no room on the main thread";
    }
  }
  scratch_dir dir;
  dir.write("ZDROJ.PL0", c.source);
  paced_child child(dir, {c.option}, c.stream, where);
  switch (c.moment) {
    case signal_moment::between_blocks_pipe_full:
    case signal_moment::between_blocks_pipe_empty:
      // A block is handed over when the buffer is full, less the start of its last line. Once
      // it has come, the few stores left take far less than 50 ms of CPU.
      ASSERT_TRUE(child.take_until(1 << 15));
      ASSERT_TRUE(child.wait_for_cpu(5));
      child.take();
      ASSERT_TRUE(child.out.ends_with("\n")) << "a block handed over ends on a line end";
      if (c.moment == signal_moment::between_blocks_pipe_full) child.fill_pipe();
      child.send(SIGTERM);
      break;
    case signal_moment::block_begun_pipe_full:
      ASSERT_TRUE(begin_a_block_into_a_full_pipe(child));
      ASSERT_TRUE(child.wait_for(blocked_in_write));
      child.send(SIGTERM);
      break;
    case signal_moment::block_under_way_pipe_empty:
      ASSERT_TRUE(child.take_until(1 << 17));
      ASSERT_TRUE(child.wait_for(blocked_in_write));
      child.send(SIGSTOP);
      ASSERT_TRUE(child.wait_for(all_stopped));
      child.send(SIGTERM);
      child.take();
      child.send(SIGCONT);
      break;
  }
  // Into a full pipe the handler waits a while for the rest of a line; the reader comes only then.
  if (c.moment == signal_moment::between_blocks_pipe_full ||
      c.moment == signal_moment::block_begun_pipe_full) {
    ASSERT_TRUE(child.wait_for(in_poll));
  }
  ASSERT_TRUE(child.finish());

  EXPECT_FALSE(child.exited);
  EXPECT_EQ(child.status, SIGTERM);
  EXPECT_TRUE(child.out.ends_with("\n"))
      << "ends with: "
      << child.out.substr(child.out.size() - std::min<std::size_t>(200, child.out.size()));
  if (c.moment == signal_moment::between_blocks_pipe_empty) {
    // The last store's line is not ended until the next store: it is left out.
    EXPECT_TRUE(child.out.ends_with("\"value\":1499},\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    signals, signal_moment_test,
    ::testing::Combine(
        ::testing::Values(
            signal_moment_case{"json_between_blocks_pipe_full", "--json", 1,
                               burst_then_idle_program, signal_moment::between_blocks_pipe_full},
            signal_moment_case{"json_between_blocks_pipe_empty", "--json", 1,
                               burst_then_idle_program, signal_moment::between_blocks_pipe_empty},
            signal_moment_case{"json_block_begun_pipe_full", "--json", 1, looping_program,
                               signal_moment::block_begun_pipe_full},
            signal_moment_case{"trace_block_begun_pipe_full", "--trace", 2, looping_program,
                               signal_moment::block_begun_pipe_full},
            signal_moment_case{"json_block_under_way_pipe_empty", "--json", 1, looping_program,
                               signal_moment::block_under_way_pipe_empty},
            signal_moment_case{"trace_block_under_way_pipe_empty", "--trace", 2, looping_program,
                               signal_moment::block_under_way_pipe_empty}),
        ::testing::Values(run_thread::main, run_thread::own)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == run_thread::main ? "_main_thread" : "_own_thread");
    });

}  // namespace
