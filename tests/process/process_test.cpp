// The real binary run as a child process in a scratch directory: its standard output, error
// stream, exit status and TAB.SYM when files are missing or unwritable, when standard output is
// full or closed, and for sources that are huge, deeply nested or not text at all.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view prompt = "Zadej jmeno souboru obsahujiciho zdrojovy text: \n";

// "var x; x := 7." and everything a clean run of it prints and lists.
constexpr std::string_view small_program = "var x; x := 7.";
constexpr std::string_view small_program_after_echo =
    "Var\n"
    "          1 INT     0     4\n"
    "          2 LIT     0     7\n"
    "          3 STO     0     3\n"
    "          4 OPR     0     0\n"
    "Compiled\n"
    "no error in PL/0 program\n"
    "\n"
    "START PL/0\n"
    "          7\n"
    " END PL/0\n";
constexpr std::string_view small_program_listing =
    "\n"
    "generovany kod:\n"
    "***************\n"
    "\n   0 JMP     0     1"
    "\n   1 INT     0     4"
    "\n   2 LIT     0     7"
    "\n   3 STO     0     3"
    "\n"
    "\n"
    "Tabulka symbolu:\n"
    "***************\n"
    "\n   1  name: x          var   lev=    0  adr=    3  size=    0"
    "\n";

std::string small_program_stdout() {
  return std::string(prompt) + std::string(small_program) + "\n" +
         std::string(small_program_after_echo);
}

// Never ends, and prints a line for every store.
constexpr std::string_view looping_program = "var x; while 0 = 0 do x := x + 1.";
constexpr std::string_view looping_program_listing =
    "\n"
    "generovany kod:\n"
    "***************\n"
    "\n   0 JMP     0     1"
    "\n   1 INT     0     4"
    "\n   2 LIT     0     0"
    "\n   3 LIT     0     0"
    "\n   4 OPR     0     8"
    "\n   5 JMC     0    11"
    "\n   6 LOD     0     3"
    "\n   7 LIT     0     1"
    "\n   8 OPR     0     2"
    "\n   9 STO     0     3"
    "\n  10 JMP     0     2"
    "\n"
    "\n"
    "Tabulka symbolu:\n"
    "***************\n"
    "\n   1  name: x          var   lev=    0  adr=    3  size=    0"
    "\n";

// Stores 0 to 20,000, one line each: far more than a pipe holds.
constexpr std::string_view counting_program =
    "var x; begin x := 0; while x < 2000 * 10 do x := x + 1 end.";
constexpr std::string_view counting_program_code =
    "          1 INT     0     4\n"
    "          2 LIT     0     0\n"
    "          3 STO     0     3\n"
    "          4 LOD     0     3\n"
    "          5 LIT     0  2000\n"
    "          6 LIT     0    10\n"
    "          7 OPR     0     4\n"
    "          8 OPR     0    10\n"
    "          9 JMC     0    15\n"
    "         10 LOD     0     3\n"
    "         11 LIT     0     1\n"
    "         12 OPR     0     2\n"
    "         13 STO     0     3\n"
    "         14 JMP     0     4\n"
    "         15 OPR     0     0\n";
constexpr std::string_view counting_program_listing =
    "\n"
    "generovany kod:\n"
    "***************\n"
    "\n   0 JMP     0     1"
    "\n   1 INT     0     4"
    "\n   2 LIT     0     0"
    "\n   3 STO     0     3"
    "\n   4 LOD     0     3"
    "\n   5 LIT     0  2000"
    "\n   6 LIT     0    10"
    "\n   7 OPR     0     4"
    "\n   8 OPR     0    10"
    "\n   9 JMC     0    15"
    "\n  10 LOD     0     3"
    "\n  11 LIT     0     1"
    "\n  12 OPR     0     2"
    "\n  13 STO     0     3"
    "\n  14 JMP     0     4"
    "\n"
    "\n"
    "Tabulka symbolu:\n"
    "***************\n"
    "\n   1  name: x          var   lev=    0  adr=    3  size=    0"
    "\n";

std::string counting_program_stdout() {
  std::string out = std::string(prompt) + std::string(counting_program) + "\nVar\n" +
                    std::string(counting_program_code) +
                    "Compiled\nno error in PL/0 program\n\nSTART PL/0\n";
  for (int value = 0; value <= 20000; ++value) {
    const std::string digits = std::to_string(value);
    out += std::string(11 - digits.size(), ' ') + digits + "\n";
  }
  return out + " END PL/0\n";
}

class scratch_dir {
 public:
  scratch_dir() {
    std::string pattern = (fs::temp_directory_path() / "pl0-process-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~scratch_dir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const char* name) const { return path_ / name; }

  void write(const char* name, std::string_view bytes) const {
    std::ofstream file(path_ / name, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write the scratch file");
  }
  std::string read(const char* name) const {
    std::ifstream file(path_ / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }

 private:
  fs::path path_;
};

// Where the child's standard output goes. A non-blocking pipe holds one page and is looked at only
// every few milliseconds, so that the child, writing all the time, finds it full again and again.
enum class stdout_to { capture, dev_full, closed_pipe, nonblocking_pipe, closed };

// Standard output as it arrived: all of it, or for a huge output its size, its line ends, the
// bytes that are neither blanks nor line ends, and the last `keep` bytes.
struct captured {
  explicit captured(std::size_t keep_bytes) : keep(keep_bytes) {}
  void add(const char* data, std::size_t n) {
    size += n;
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] == '\n') {
        ++line_ends;
      } else if (data[i] != ' ') {
        ++others;
      }
    }
    text.append(data, n);
    if (text.size() > 2 * keep) text.erase(0, text.size() - keep);
  }
  std::string tail() const { return text.size() > keep ? text.substr(text.size() - keep) : text; }

  std::size_t keep;
  std::string text;
  std::uint64_t size = 0;
  std::uint64_t line_ends = 0;
  std::uint64_t others = 0;
};

struct child_result {
  std::string out;  // all of standard output (the tail only when a tail was asked for)
  std::string err;
  bool exited = false;
  int status = -1;  // exit status when exited, else the signal that ended the child
  // The child's own high-water mark of resident memory (VmHWM), sampled while it ran. Not
  // ru_maxrss: that includes the resident size of the forked test process before the exec.
  long peak_rss_kib = 0;
  bool killed_by_timeout = false;
};

constexpr int timeout_seconds = 120;

// VmHWM of a running process in KiB; 0 once it has exited.
long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

struct run_setup {
  stdout_to where = stdout_to::capture;
  // Arguments after the program's name.
  std::vector<std::string> args;
  // Standard output, and standard error too when asked, on a terminal (a pty in raw mode, so
  // that line ends arrive unchanged); what it shows is captured as standard output.
  bool stdout_terminal = false;
  bool stderr_terminal = false;
  // Asked whenever output has arrived or 5 ms have passed; when it first says yes, `stop_signal`
  // is sent to the child.
  std::function<bool(const std::string& out)> stop_when;
  int stop_signal = SIGINT;
  // Runs on a thread of its own while the child runs, to write a FIFO the child reads.
  std::function<void()> feed;
  // Standard output is counted here, not kept whole, when it is huge.
  captured* big_output = nullptr;
  // Limits set in the child before the exec, in bytes; 0 leaves one as it is.
  rlim_t address_space = 0;
  rlim_t stack = 0;
  // Standard input closed in the child instead of reading /dev/null.
  bool close_stdin = false;
  // The user and group the child runs as; 0 leaves them as they are.
  uid_t user = 0;
  // Runs on a thread of its own once the child has started, given its process id.
  std::function<void(pid_t)> watch;
  int timeout = timeout_seconds;
  // The child is refused memory that is executable: mprotect with PROT_EXEC fails with EPERM.
  bool refuse_executable_memory = false;
};

// Makes the calling process, a child before its exec, run as `user`; false when it cannot.
bool become(uid_t user) {
  return user == 0 || (::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0);
}

// A seccomp filter that fails every mprotect asking for PROT_EXEC.
bool refuse_executable_memory() {
  static sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mprotect, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, PROT_EXEC, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  static sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs the binary in `dir` with standard input from /dev/null. A child that is still running
// after timeout_seconds is killed, so that a fault cannot hang the suite.
child_result run_binary(const scratch_dir& dir, const run_setup& setup = {}) {
  const stdout_to where = setup.where;
  captured* const big_output = setup.big_output;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  int child_stdout = -1;
  int terminal = -1;
  if (setup.stdout_terminal) {
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&out_pipe[0], &terminal, nullptr, &raw, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    ::fcntl(out_pipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
    child_stdout = terminal;
  } else if (where == stdout_to::dev_full) {
    child_stdout = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  } else if (where != stdout_to::closed) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    child_stdout = out_pipe[1];
    if (where == stdout_to::closed_pipe) {
      ::close(out_pipe[0]);
      out_pipe[0] = -1;
    }
    if (where == stdout_to::nonblocking_pipe && (::fcntl(child_stdout, F_SETPIPE_SZ, 4096) < 0 ||
                                                 ::fcntl(child_stdout, F_SETFL, O_NONBLOCK) != 0)) {
      throw std::runtime_error("fcntl failed");
    }
  }
  const std::string directory = dir.path().string();
  std::vector<char*> argv{const_cast<char*>(PL0_BINARY)};
  for (const std::string& arg : setup.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int child_stderr = setup.stderr_terminal ? terminal : err_pipe[1];
  // A page the child tries to make executable, to see that the filter holds.
  void* const probe = setup.refuse_executable_memory ? ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                                                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                                     : MAP_FAILED;
  if (setup.refuse_executable_memory && probe == MAP_FAILED) throw std::runtime_error("mmap");
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (!become(setup.user) || ::chdir(directory.c_str()) != 0 || in < 0 || ::dup2(in, 0) < 0 ||
        (child_stdout >= 0 && ::dup2(child_stdout, 1) < 0) || ::dup2(child_stderr, 2) < 0) {
      ::_exit(126);
    }
    if (child_stdout < 0) ::close(1);
    if (setup.close_stdin) ::close(0);
    ::signal(SIGPIPE, SIG_DFL);
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) ::signal(stop, SIG_DFL);
    const rlimit address_space{setup.address_space, setup.address_space};
    const rlimit stack{setup.stack, setup.stack};
    if ((setup.address_space != 0 && ::setrlimit(RLIMIT_AS, &address_space) != 0) ||
        (setup.stack != 0 && ::setrlimit(RLIMIT_STACK, &stack) != 0)) {
      ::_exit(125);
    }
    if (setup.refuse_executable_memory &&
        (!refuse_executable_memory() || ::mprotect(probe, 4096, PROT_READ | PROT_EXEC) == 0 ||
         errno != EPERM)) {
      ::_exit(124);
    }
    ::execv(PL0_BINARY, argv.data());
    ::_exit(127);
  }
  if (child_stdout >= 0) ::close(child_stdout);
  ::close(err_pipe[1]);
  if (probe != MAP_FAILED) ::munmap(probe, 4096);
  if (pid < 0) throw std::runtime_error("fork failed");

  std::thread feeder;
  if (setup.feed) feeder = std::thread(setup.feed);
  std::thread watcher;
  if (setup.watch) watcher = std::thread(setup.watch, pid);
  const bool slow_reader = where == stdout_to::nonblocking_pipe;

  child_result result;
  bool stop_sent = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(setup.timeout);
  auto last_sample = std::chrono::steady_clock::time_point{};
  std::vector<char> buffer(1 << 16);
  int open_fds[2] = {out_pipe[0], err_pipe[0]};
  while (open_fds[0] >= 0 || open_fds[1] >= 0) {
    // The slow reader takes what the pipe holds only when a poll of the error stream alone has
    // found it holding something, or once the child has closed its error stream.
    int unread = 0;
    const bool reading_stdout = !slow_reader || open_fds[1] < 0 ||
                                (::ioctl(open_fds[0], FIONREAD, &unread) == 0 && unread > 0);
    pollfd fds[2];
    nfds_t count = 0;
    for (const int fd : open_fds) {
      if (fd >= 0 && (fd != open_fds[0] || reading_stdout)) fds[count++] = {fd, POLLIN, 0};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.killed_by_timeout = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_sample >= std::chrono::milliseconds(5)) {
      result.peak_rss_kib = std::max(result.peak_rss_kib, peak_rss_kib(pid));
      last_sample = now;
    }
    if (setup.stop_when && !stop_sent && setup.stop_when(result.out)) {
      ::kill(pid, setup.stop_signal);
      stop_sent = true;
    }
    const int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 5));
    if (::poll(fds, count, wait_ms) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      const bool is_out = fds[i].fd == open_fds[0];
      if (n <= 0) {
        ::close(fds[i].fd);
        open_fds[is_out ? 0 : 1] = -1;
      } else if (!is_out) {
        result.err.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (big_output != nullptr) {
        big_output->add(buffer.data(), static_cast<std::size_t>(n));
      } else {
        result.out.append(buffer.data(), static_cast<std::size_t>(n));
      }
    }
  }
  for (const int fd : open_fds) {
    if (fd >= 0) ::close(fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (feeder.joinable()) feeder.join();
  if (watcher.joinable()) watcher.join();
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  if (big_output != nullptr) result.out = big_output->tail();
  return result;
}

void expect_exit(const child_result& r, int status) {
  EXPECT_FALSE(r.killed_by_timeout);
  EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
  EXPECT_EQ(r.status, status);
}

// The echo of `text` (the source with its terminators removed) up to and including the chunk
// that holds character `last`: chunks of up to 81 characters, each on a line of its own.
std::string echo_through(std::string_view text, std::size_t last) {
  std::string echo;
  const std::size_t end = std::min(text.size(), (last / 81 + 1) * 81);
  for (std::size_t i = 0; i < end; i += 81) {
    echo.append(text.substr(i, std::min<std::size_t>(81, end - i)));
    echo.push_back('\n');
  }
  return echo;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// True when standard output ends the way one of the program's endings ends it.
bool ends_in_an_ending(std::string_view out) {
  for (const std::string_view text :
       {"program incompleted", "program too long", "program too deeply nested",
        " error(s) in PL/0 program\n", " END PL/0\n", "c_e na konci interpret"}) {
    if (ends_with(out, text)) return true;
  }
  // The 31st error ends the run silently after its marker line: "****", blanks, the number.
  if (!ends_with(out, "\n") || out.size() < 2) return false;
  const std::size_t start = out.rfind('\n', out.size() - 2) + 1;
  const std::string_view line = out.substr(start, out.size() - 1 - start);
  return line.find("****") != std::string_view::npos && line.size() >= 2 &&
         std::isdigit(static_cast<unsigned char>(line.back()));
}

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

// --- Files that cannot be opened or created ---

struct unopenable_case {
  const char* name;
  std::function<void(const scratch_dir&)> set_up;
  const char* err;
  const char* listing;  // TAB.SYM afterwards; nullptr when it must not be a file
};

// Cases show their name, not their bytes, in the list of tests.
void PrintTo(const unopenable_case& c, std::ostream* os) {
  *os << c.name;
}

class unopenable_file : public ::testing::TestWithParam<unopenable_case> {};

TEST_P(unopenable_file, reports_the_file_and_the_reason_and_exits_1) {
  const unopenable_case& c = GetParam();
  scratch_dir dir;
  c.set_up(dir);

  const child_result r = run_binary(dir);

  expect_exit(r, 1);
  EXPECT_EQ(r.out, prompt);
  EXPECT_EQ(r.err, c.err);
  if (c.listing != nullptr) {
    EXPECT_EQ(dir.read("TAB.SYM"), c.listing);
  } else {
    EXPECT_TRUE(fs::is_directory(dir / "TAB.SYM"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, unopenable_file,
    ::testing::Values(
        unopenable_case{"source_missing", [](const scratch_dir&) {},
                        "cannot open ZDROJ.PL0: No such file or directory\n", "\n"},
        unopenable_case{"source_a_directory",
                        [](const scratch_dir& d) { fs::create_directory(d / "ZDROJ.PL0"); },
                        "cannot open ZDROJ.PL0: Is a directory\n", "\n"},
        unopenable_case{
            "source_a_dangling_symlink",
            [](const scratch_dir& d) { fs::create_symlink(d / "nowhere", d / "ZDROJ.PL0"); },
            "cannot open ZDROJ.PL0: No such file or directory\n", "\n"},
        unopenable_case{"source_missing_after_an_old_listing",
                        [](const scratch_dir& d) { d.write("TAB.SYM", counting_program_listing); },
                        "cannot open ZDROJ.PL0: No such file or directory\n", "\n"},
        unopenable_case{"listing_a_directory",
                        [](const scratch_dir& d) {
                          d.write("ZDROJ.PL0", small_program);
                          fs::create_directory(d / "TAB.SYM");
                        },
                        "cannot create TAB.SYM: Is a directory\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(old_listing, is_replaced_whole) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", small_program);
  dir.write("TAB.SYM", counting_program_listing);

  const child_result r = run_binary(dir);

  expect_exit(r, 0);
  EXPECT_EQ(r.out, small_program_stdout());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
}

// Both names lead to one file: emptying the listing would destroy the source.
struct same_file_case {
  const char* name;
  std::function<void(const scratch_dir&)> set_up;
};

// Cases show their name, not their bytes, in the list of tests.
void PrintTo(const same_file_case& c, std::ostream* os) {
  *os << c.name;
}

class listing_is_the_source : public ::testing::TestWithParam<same_file_case> {};

TEST_P(listing_is_the_source, is_refused_and_the_source_kept) {
  scratch_dir dir;
  GetParam().set_up(dir);

  const child_result r = run_binary(dir);

  expect_exit(r, 1);
  EXPECT_EQ(r.out, prompt);
  EXPECT_EQ(r.err, "TAB.SYM and ZDROJ.PL0 are the same file\n");
  EXPECT_EQ(dir.read("ZDROJ.PL0"), small_program);
  EXPECT_EQ(dir.read("TAB.SYM"), small_program);
}

INSTANTIATE_TEST_SUITE_P(
    links, listing_is_the_source,
    ::testing::Values(same_file_case{"listing_a_symlink_to_the_source",
                                     [](const scratch_dir& d) {
                                       d.write("ZDROJ.PL0", small_program);
                                       fs::create_symlink("ZDROJ.PL0", d / "TAB.SYM");
                                     }},
                      same_file_case{"source_a_symlink_to_the_listing",
                                     [](const scratch_dir& d) {
                                       d.write("TAB.SYM", small_program);
                                       fs::create_symlink("TAB.SYM", d / "ZDROJ.PL0");
                                     }},
                      same_file_case{"hard_link",
                                     [](const scratch_dir& d) {
                                       d.write("ZDROJ.PL0", small_program);
                                       fs::create_hard_link(d / "ZDROJ.PL0", d / "TAB.SYM");
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// True when a process running as `user` can enter `dir`.
bool can_enter_as(uid_t user, const fs::path& dir) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(become(user) && ::chdir(dir.c_str()) == 0 ? 0 : 1);
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(working_directory, that_can_be_entered_but_not_listed_will_do) {
  // Permissions bind only a user other than root.
  const uid_t user = ::geteuid() == 0 ? 65534 : 0;
  scratch_dir dir;
  dir.write("ZDROJ.PL0", small_program);
  fs::permissions(dir / "ZDROJ.PL0", fs::perms(0644));
  if (user != 0) ASSERT_EQ(::chown(dir.path().c_str(), user, user), 0) << std::strerror(errno);
  fs::permissions(dir.path(), fs::perms(0333));
  if (!can_enter_as(user, dir.path())) {
    GTEST_SKIP() << "user " << user << " cannot reach " << dir.path();
  }

  const child_result r = run_binary(dir, {.user = user});

  fs::permissions(dir.path(), fs::perms(0700));
  expect_exit(r, 0);
  EXPECT_EQ(r.out, small_program_stdout());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
}

TEST(unreadable_source, read_failure_ends_the_text_and_is_reported) {
  // The process's own memory opens like a file, but reading it at offset 0 fails with EIO.
  scratch_dir dir;
  fs::create_symlink("/proc/self/mem", dir / "ZDROJ.PL0");

  const child_result r = run_binary(dir);

  expect_exit(r, 1);
  EXPECT_EQ(r.out, std::string(prompt) + "program incompleted");
  EXPECT_EQ(r.err, "cannot read ZDROJ.PL0: Input/output error\n");
  EXPECT_EQ(dir.read("TAB.SYM"), "\n");
}

// --- Outputs that cannot be written ---

TEST(unwritable_output, full_standard_output_is_reported_after_the_run) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", small_program);

  const child_result r = run_binary(dir, {.where = stdout_to::dev_full});

  expect_exit(r, 1);
  EXPECT_EQ(r.err, "cannot write standard output: No space left on device\n");
  EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
}

TEST(unwritable_output, full_standard_output_stops_a_program_that_never_ends) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", looping_program);

  const child_result r = run_binary(dir, {.where = stdout_to::dev_full});

  expect_exit(r, 1);
  EXPECT_EQ(r.err, "cannot write standard output: No space left on device\n");
  EXPECT_TRUE(dir.read("TAB.SYM").starts_with("\ngenerovany kod:\n"));
}

TEST(unwritable_output, listing_on_a_full_device_is_reported) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", small_program);
  fs::create_symlink("/dev/full", dir / "TAB.SYM");

  const child_result r = run_binary(dir);

  expect_exit(r, 1);
  EXPECT_EQ(r.out, small_program_stdout());
  EXPECT_EQ(r.err, "cannot write TAB.SYM: No space left on device\n");
}

TEST(unwritable_output, closed_pipe_ends_the_run_quietly) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", small_program);

  const child_result r = run_binary(dir, {.where = stdout_to::closed_pipe});

  EXPECT_FALSE(r.killed_by_timeout);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.status, SIGPIPE);
  EXPECT_EQ(r.err, "");
  // Standard output is written last, after the listing has been closed.
  EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
}

TEST(unwritable_output, closed_pipe_ends_a_program_that_never_ends) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", looping_program);

  const child_result r = run_binary(dir, {.where = stdout_to::closed_pipe});

  EXPECT_FALSE(r.killed_by_timeout);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.status, SIGPIPE);
  EXPECT_EQ(r.err, "");
}

// With standard input and output closed, the files of the run must not take descriptors 0 and 1,
// or the trace written to standard output would land in the listing.
TEST(closed_descriptors, closed_standard_output_is_reported_and_the_listing_kept) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", counting_program);

  const child_result r = run_binary(dir, {.where = stdout_to::closed, .close_stdin = true});

  expect_exit(r, 1);
  EXPECT_EQ(r.err, "cannot write standard output: Bad file descriptor\n");
  EXPECT_EQ(dir.read("TAB.SYM"), counting_program_listing);
}

TEST(nonblocking_output, full_pipe_is_waited_for) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", counting_program);

  const child_result r = run_binary(dir, {.where = stdout_to::nonblocking_pipe});

  expect_exit(r, 0);
  EXPECT_EQ(r.err, "");
  const std::string expected = counting_program_stdout();
  EXPECT_EQ(r.out.size(), expected.size());
  EXPECT_TRUE(r.out == expected);
  EXPECT_EQ(dir.read("TAB.SYM"), counting_program_listing);
}

// --- A program that runs until it is stopped ---

TEST(running_program, listing_is_complete_on_disk_before_the_program_ends) {
  scratch_dir dir;
  dir.write("ZDROJ.PL0", looping_program);
  // The whole listing: it is completed, final line end and all, before the code runs.
  const std::string_view expected = looping_program_listing;
  std::string listing;
  const auto watch = [&](pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((listing = dir.read("TAB.SYM")) != expected &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGKILL);
  };

  const child_result r = run_binary(dir, {.watch = watch});

  // Ended by the kill, so it was still running when the listing was read.
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.status, SIGKILL);
  EXPECT_EQ(listing, expected);
}

// --- Sources that are not ordinary text ---

TEST(hostile_source, nul_and_bytes_above_127_are_echoed_unchanged) {
  // NUL counts as white space; the bytes after the period are never scanned, only echoed.
  const std::string source = std::string("var x;\0", 7) + "begin x := 7 end.\xe9\xff\x80";
  scratch_dir dir;
  dir.write("ZDROJ.PL0", source);

  const child_result r = run_binary(dir);

  expect_exit(r, 0);
  EXPECT_EQ(r.out, std::string(prompt) + source + "\n" + std::string(small_program_after_echo));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
}

// Random bytes, and random runs of the language's own words and symbols, which get further into
// the compiler. Each must end in one of the program's endings.
std::string random_source(unsigned seed, bool words) {
  static const char* const pieces[] = {
      "begin ", "end",  "call ", "const ", "var ", "procedure ", "if ",  "then ",  "while ",
      "do ",    "odd ", "x",     "y ",     "p",    "1",          "2048", "99999 ", ":=",
      "=",      "#",    "<",     "<=",     ">",    ">=",         "+",    "-",      "*",
      "/",      "(",    ")",     ",",      ";",    ".",          " ",    "\n",     "\r\n"};
  std::mt19937 generator(seed);
  std::string text;
  while (text.size() < 4000) {
    if (words) {
      text += pieces[generator() % std::size(pieces)];
    } else {
      text.push_back(static_cast<char>(generator() & 0xff));
    }
  }
  return text;
}

class random_source_run : public ::testing::TestWithParam<std::tuple<bool, unsigned>> {};

TEST_P(random_source_run, ends_in_one_of_the_endings) {
  const auto [words, seed] = GetParam();
  scratch_dir dir;
  dir.write("ZDROJ.PL0", random_source(seed, words));

  const child_result r = run_binary(dir);

  expect_exit(r, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with(prompt));
  EXPECT_TRUE(ends_in_an_ending(r.out))
      << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 300));
  const std::string listing = dir.read("TAB.SYM");
  EXPECT_TRUE(listing == "\n" || listing.starts_with("\ngenerovany kod:\n")) << listing;
}

INSTANTIATE_TEST_SUITE_P(seeds, random_source_run,
                         ::testing::Combine(::testing::Bool(), ::testing::Range(1u, 9u)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "words_" : "bytes_") +
                                  std::to_string(std::get<1>(info.param));
                         });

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

// Opens the FIFO that the child reads once the child has opened it; -1 when that does not happen
// within 30 seconds. Writes after the child has gone fail with EPIPE on the calling thread rather
// than killing the test process.
int open_fifo_for_writing(const fs::path& fifo) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  // Opening without blocking fails until the child has opened its end.
  int fd = -1;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (errno != ENXIO || std::chrono::steady_clock::now() > give_up) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::fcntl(fd, F_SETFL, 0);
  return fd;
}

bool write_all(int fd, std::string_view bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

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
  // Fixed buffers: the text streams through, whatever its size.
  EXPECT_GT(r.peak_rss_kib, 0);
  EXPECT_LT(r.peak_rss_kib, 16 * 1024);
}

// --- The command line ---

TEST(named_source, every_golden_case_named_as_a_file_gives_its_expected_run) {
  std::size_t cases = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(GOLDEN_DIR)) {
    const fs::path source = entry.path() / "ZDROJ.PL0";
    if (!fs::exists(source)) continue;
    ++cases;
    const auto golden = [&](const char* name) {
      std::ifstream file(entry.path() / name, std::ios::binary);
      std::ostringstream bytes;
      bytes << file.rdbuf();
      return bytes.str();
    };
    scratch_dir dir;
    fs::create_directory(dir / "src");
    fs::copy_file(source, dir / "src/case.pl0");
    // A ZDROJ.PL0 beside it must not be read.
    dir.write("ZDROJ.PL0", "var y; y := 1.");

    const child_result r = run_binary(dir, {.args = {"src/case.pl0"}});

    SCOPED_TRACE(entry.path().filename().string());
    expect_exit(r, std::stoi(golden("expected_status")));
    EXPECT_TRUE(r.out == golden("expected_stdout"));
    EXPECT_EQ(dir.read("TAB.SYM"), golden("expected_TAB.SYM"));
    EXPECT_EQ(r.err, "");
  }
  EXPECT_GT(cases, 0u);
}

TEST(named_source, an_absolute_path_is_read_where_it_is) {
  scratch_dir dir;
  scratch_dir elsewhere;
  elsewhere.write("prog.pl0", small_program);

  const child_result r = run_binary(dir, {.args = {(elsewhere / "prog.pl0").string()}});

  expect_exit(r, 0);
  EXPECT_EQ(r.out, small_program_stdout());
  EXPECT_EQ(dir.read("TAB.SYM"), small_program_listing);
}

struct named_failure_case {
  const char* name;
  std::function<void(const scratch_dir&)> set_up;
  const char* out;
  const char* err;
};

// Cases show their name, not their bytes, in the list of tests.
void PrintTo(const named_failure_case& c, std::ostream* os) {
  *os << c.name;
}

class named_source_failure : public ::testing::TestWithParam<named_failure_case> {};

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
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  bool fed = false;
  const auto feed = [&] {
    const int fd = open_fifo_for_writing(fifo);
    if (fd < 0) return;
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
  EXPECT_TRUE(r.out.starts_with("pl0 ") && r.out.ends_with("\n") &&
              std::count(r.out.begin(), r.out.end(), '\n') == 1)
      << r.out;
  EXPECT_FALSE(fs::exists(dir / "TAB.SYM"));
}

TEST(command_line, bad_arguments_print_the_usage_on_the_error_stream_and_exit_2) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "pl0: unknown option --bogus\n"},
      {{"-x", "prog.pl0"}, "pl0: unknown option -x\n"},
      {{"a.pl0", "b.pl0"}, "pl0: more than one source file: b.pl0\n"}};
  for (const auto& [args, first_line] : cases) {
    scratch_dir dir;
    dir.write("ZDROJ.PL0", small_program);

    const child_result r = run_binary(dir, {.args = args});

    SCOPED_TRACE(args[0]);
    expect_exit(r, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(first_line + "usage: pl0 [OPTION]... [FILE]\n")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "TAB.SYM"));
  }
}

// --- Diagnostics ---

TEST(explain, errors_and_hints_in_the_order_of_the_text_with_their_lines) {
  constexpr std::string_view faulty =
      "var temperature1, n, n;\n"
      "begin\n"
      "  temperature2 := 1;\n"
      "  n := 2 (* two *);\n"
      "  Call outer\n"
      "end.\n";
  scratch_dir dir;
  dir.write("faulty.pl0", faulty);
  dir.write("ZDROJ.PL0", faulty);

  const child_result plain = run_binary(dir);
  const std::string plain_listing = dir.read("TAB.SYM");
  const child_result r = run_binary(dir, {.args = {"--explain", "faulty.pl0"}});

  expect_exit(r, 0);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(dir.read("TAB.SYM"), plain_listing);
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

TEST(explain, runtime_failure_names_its_cause_and_instruction) {
  scratch_dir dir;
  dir.write("div.pl0", "var x, y;\nbegin x := 0; y := 5 / x end.\n");

  const child_result r = run_binary(dir, {.args = {"div.pl0", "-e"}});

  expect_exit(r, 0);
  EXPECT_TRUE(ends_with(r.out, "START PL/0\n          0\nc_e na konci interpret")) << r.out;
  EXPECT_EQ(r.err,
            "runtime error at instruction 6 (OPR 0 5): division by zero\n"
            "div.pl0:2:22: note: instruction 6 was generated for `/`\n"
            "    begin x := 0; y := 5 / x end.\n"
            "                         ^\n");
}

TEST(explain, unprintable_bytes_are_escaped_and_tabs_expanded) {
  scratch_dir dir;
  dir.write("bytes.pl0", std::string("var x;\nbegin\n\tx := 1 \xe9\0 y end.", 30));

  const child_result r = run_binary(dir, {.args = {"--explain", "bytes.pl0"}});

  expect_exit(r, 0);
  EXPECT_TRUE(
      r.err.starts_with("bytes.pl0:3:9: error 23: a factor is followed by a wrong symbol "
                        "(often a missing operator or `;`)\n"
                        "            x := 1 \\xe9\\x00 y end.\n"
                        "                   ^\n"))
      << r.err;
}

TEST(explain, a_long_line_is_shown_near_the_symbol_only) {
  // One line of 10 MB, the error in its middle.
  const std::string blanks(5'000'000, ' ');
  const std::string source = "var x;" + blanks + "x := 1 y" + blanks + " end.";
  scratch_dir dir;
  dir.write("long.pl0", source);

  const child_result r = run_binary(dir, {.args = {"--explain", "long.pl0"}});

  expect_exit(r, 0);
  const std::string column = std::to_string(6 + blanks.size() + 8);
  EXPECT_TRUE(r.err.starts_with(
      "long.pl0:1:" + column +
      ": error 23: a factor is followed by a wrong symbol (often a missing operator or `;`)\n"
      "    ..." +
      std::string(64 - 7, ' ') + "x := 1 y" + std::string(63, ' ') + "...\n" + "    " +
      std::string(3 + 64, ' ') + "^\n"))
      << r.err.substr(0, 400);
}

// --- The trace ---

TEST(trace, one_line_per_executed_instruction) {
  scratch_dir dir;
  dir.write("prog.pl0", "var x;\nbegin x := 2; x := x * 3 end.");

  const child_result r = run_binary(dir, {.args = {"--trace", "prog.pl0"}});

  expect_exit(r, 0);
  EXPECT_TRUE(ends_with(r.out, "START PL/0\n          2\n          6\n END PL/0\n")) << r.out;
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
  dir.write("prog.pl0", "var x;\nx := 1 / x.");

  const child_result r = run_binary(dir, {.args = {"--trace", "prog.pl0"}});

  expect_exit(r, 0);
  EXPECT_TRUE(ends_with(r.out, "START PL/0\nc_e na konci interpret")) << r.out;
  EXPECT_EQ(r.err,
            "    0 JMP     0     1  P=  1 B=  1 T=  0 top=          0\n"
            "    1 INT     0     4  P=  2 B=  1 T=  4 top=          0\n"
            "    2 LIT     0     1  P=  3 B=  1 T=  5 top=          1\n"
            "    3 LOD     0     3  P=  4 B=  1 T=  6 top=          0\n"
            "    4 OPR     0     5  failed: division by zero\n");
}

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
