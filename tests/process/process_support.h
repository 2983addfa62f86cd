// What the tests of the real binary share: a scratch directory, running the binary as a child
// process with its outputs, limits and signals set up, and the texts of a few small programs.
#pragma once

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

namespace pl0_process {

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

inline std::string small_program_stdout() {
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

inline std::string counting_program_stdout() {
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
// An unread pipe is kept open and never read, so that it stays full once the child has filled it.
// A file is `stdout_file` in the scratch directory.
enum class stdout_to {
  capture,
  dev_full,
  closed_pipe,
  nonblocking_pipe,
  closed,
  unread_pipe,
  file
};

// Where the child's standard error goes: the pipe whose text is `err`, /dev/full, nowhere (closed),
// or the file `stderr_file` in the scratch directory.
enum class stderr_to { capture, dev_full, closed, file };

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
inline long peak_rss_kib(pid_t pid) {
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
  rlim_t file_size = 0;
  // The capacity of the pipe on standard output; 0 leaves it as it is.
  int pipe_bytes = 0;
  // Standard output (a pipe or a terminal) is not read until the stop signal has been sent, so
  // that the child finds it full and waits.
  bool hold_stdout_until_stopped = false;
  // The file in the scratch directory that takes standard output for stdout_to::file.
  const char* stdout_file = "OUT";
  // Standard input closed in the child instead of reading /dev/null.
  bool close_stdin = false;
  // The user and group the child runs as; 0 leaves them as they are.
  uid_t user = 0;
  // Runs on a thread of its own once the child has started, given its process id.
  std::function<void(pid_t)> watch;
  int timeout = timeout_seconds;
  // The child is refused memory that is executable: mprotect with PROT_EXEC fails with EPERM.
  bool refuse_executable_memory = false;
  stderr_to err_where = stderr_to::capture;
  const char* stderr_file = "ERR";
  // Every close of a descriptor above 2 fails with EIO and leaves it open, as a close can fail
  // on a network file system.
  bool fail_close = false;
  // NAME=VALUE entries added to the child's environment (in place of the same names).
  std::vector<std::string> environment;
};

// Makes the calling process, a child before its exec, run as `user`; false when it cannot.
inline bool become(uid_t user) {
  return user == 0 || (::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0);
}

// True when a process running as `user` can enter `dir` and run `binary`, as a child run as that
// user will have to.
inline bool can_run_as(uid_t user, const fs::path& dir, const fs::path& binary) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool can =
        become(user) && ::chdir(dir.c_str()) == 0 && ::access(binary.c_str(), X_OK) == 0;
    ::_exit(can ? 0 : 1);
  }
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The binary a child running as `user` executes: the one built, or for another user a copy in a
// directory of its own that every user may enter, since the build's directory may be one that
// only its owner can reach (a clone in a private home). Made once, removed when the tests end.
inline fs::path binary_for(uid_t user) {
  if (user == 0) return PL0_BINARY;
  struct reachable_copy {
    reachable_copy() {
      fs::permissions(dir.path(), fs::perms(0755));
      fs::copy_file(PL0_BINARY, path);
      fs::permissions(path, fs::perms(0755));
    }
    scratch_dir dir;
    fs::path path = dir / "pl0";
  };
  static const reachable_copy copy;
  return copy.path;
}

// A seccomp filter that fails every mprotect asking for PROT_EXEC.
inline bool refuse_executable_memory() {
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

// A seccomp filter that fails every close of a descriptor above 2 with EIO.
inline bool fail_close_above_standard_streams() {
  static sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  static sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs the binary in `dir` with standard input from /dev/null. A child that is still running
// after timeout_seconds is killed, so that a fault cannot hang the suite.
inline child_result run_binary(const scratch_dir& dir, const run_setup& setup = {}) {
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
  } else if (where == stdout_to::file) {
    child_stdout =
        ::open((dir / setup.stdout_file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
    if (setup.pipe_bytes != 0 && ::fcntl(child_stdout, F_SETPIPE_SZ, setup.pipe_bytes) < 0) {
      throw std::runtime_error("fcntl failed");
    }
  }
  const std::string directory = dir.path().string();
  const std::string binary_path = binary_for(setup.user).string();
  const char* const binary = binary_path.c_str();
  std::vector<char*> argv{const_cast<char*>(binary)};
  for (const std::string& arg : setup.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view held(*entry);
    const bool replaced = std::any_of(
        setup.environment.begin(), setup.environment.end(), [&](const std::string& added) {
          return held.substr(0, held.find('=')) == added.substr(0, added.find('='));
        });
    if (!replaced) envp.push_back(*entry);
  }
  for (const std::string& added : setup.environment)
    envp.push_back(const_cast<char*>(added.c_str()));
  envp.push_back(nullptr);
  int child_stderr = setup.stderr_terminal ? terminal : err_pipe[1];
  if (setup.err_where == stderr_to::dev_full) {
    child_stderr = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  } else if (setup.err_where == stderr_to::file) {
    child_stderr =
        ::open((dir / setup.stderr_file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (child_stderr < 0) throw std::runtime_error("cannot open standard error");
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
    if (setup.err_where == stderr_to::closed) ::close(2);
    ::signal(SIGPIPE, SIG_DFL);
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) ::signal(stop, SIG_DFL);
    const rlimit address_space{setup.address_space, setup.address_space};
    const rlimit stack{setup.stack, setup.stack};
    const rlimit file_size{setup.file_size, setup.file_size};
    if ((setup.address_space != 0 && ::setrlimit(RLIMIT_AS, &address_space) != 0) ||
        (setup.stack != 0 && ::setrlimit(RLIMIT_STACK, &stack) != 0) ||
        (setup.file_size != 0 && ::setrlimit(RLIMIT_FSIZE, &file_size) != 0)) {
      ::_exit(125);
    }
    if (setup.refuse_executable_memory &&
        (!refuse_executable_memory() || ::mprotect(probe, 4096, PROT_READ | PROT_EXEC) == 0 ||
         errno != EPERM)) {
      ::_exit(124);
    }
    if (setup.fail_close && !fail_close_above_standard_streams()) ::_exit(123);
    ::execve(binary, argv.data(), envp.data());
    ::_exit(127);
  }
  if (child_stdout >= 0) ::close(child_stdout);
  ::close(err_pipe[1]);
  if (child_stderr != err_pipe[1] && child_stderr != terminal) ::close(child_stderr);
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
  // An unread pipe is left alone once the child has closed its error stream, as it does at its end.
  while ((open_fds[0] >= 0 && where != stdout_to::unread_pipe) || open_fds[1] >= 0) {
    // The slow reader takes what the pipe holds only when a poll of the error stream alone has
    // found it holding something, or once the child has closed its error stream.
    int unread = 0;
    const bool held = where == stdout_to::unread_pipe ||
                      (setup.hold_stdout_until_stopped && !stop_sent && open_fds[1] >= 0);
    const bool reading_stdout =
        !held && (!slow_reader || open_fds[1] < 0 ||
                  (::ioctl(open_fds[0], FIONREAD, &unread) == 0 && unread > 0));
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

inline void expect_exit(const child_result& r, int status) {
  EXPECT_FALSE(r.killed_by_timeout);
  EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
  EXPECT_EQ(r.status, status);
}

// The echo of `text` (the source with its terminators removed) up to and including the chunk
// that holds character `last`: chunks of up to 81 characters, each on a line of its own.
inline std::string echo_through(std::string_view text, std::size_t last) {
  std::string echo;
  const std::size_t end = std::min(text.size(), (last / 81 + 1) * 81);
  for (std::size_t i = 0; i < end; i += 81) {
    echo.append(text.substr(i, std::min<std::size_t>(81, end - i)));
    echo.push_back('\n');
  }
  return echo;
}

inline bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// True when standard output ends the way one of the program's endings ends it.
inline bool ends_in_an_ending(std::string_view out) {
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

// Opens the FIFO that the child reads once the child has opened it; -1 when that does not happen
// within 30 seconds. Writes after the child has gone fail with EPIPE on the calling thread rather
// than killing the test process.
inline int open_fifo_for_writing(const fs::path& fifo) {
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

inline bool write_all(int fd, std::string_view bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}  // namespace pl0_process
