// The system's means on POSIX (Linux, and emscripten for the web build).
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

// AddressSanitizer takes the main thread's stack bounds when the program starts; a stack grown
// past them would confuse what it does when an exception leaves a frame.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PL0_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef __SANITIZE_ADDRESS__
#define PL0_ADDRESS_SANITIZER 1
#endif

namespace pl0::platform {
namespace {

// Files of the run never take descriptors 0 to 2: with standard output closed, the listing would
// otherwise receive what is written there.
int above_standard_streams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error_number = errno;
  ::close(fd);
  errno = error_number;
  return moved;
}

bool regular(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::ptrdiff_t write(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
}

std::ptrdiff_t read(int fd, void* data, std::size_t size) {
  return ::read(fd, data, size);
}

std::ptrdiff_t read_at(int fd, char* data, std::size_t size, std::int64_t offset) {
  return ::pread(fd, data, size, static_cast<off_t>(offset));
}

int close(int fd) {
  return ::close(fd);
}

bool is_regular_file(int fd) {
  return regular(fd);
}

bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

const char* error_text(int error_number) {
  return std::strerror(error_number);
}

const char* last_byte(const char* data, char byte, std::size_t size) {
  return static_cast<const char*>(::memrchr(data, byte, size));
}

int open_for_reading(const char* path) {
  return above_standard_streams(::open(path, O_RDONLY | O_CLOEXEC));
}

int open_directory(const char* path) {
  // Only searched, never listed: a directory that may be entered but not read will do.
  return above_standard_streams(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

int open_source(int directory, const char* name) {
  const int fd = above_standard_streams(::openat(directory, name, O_RDONLY | O_CLOEXEC));
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

int open_listing(int directory, const char* name, bool follow_links) {
  const int no_follow = follow_links ? 0 : O_NOFOLLOW;
  return above_standard_streams(
      ::openat(directory, name, O_WRONLY | O_CREAT | O_CLOEXEC | no_follow, 0666));
}

bool names_file(int directory, const char* name, int fd) {
  struct stat named;
  struct stat open;
  return ::fstatat(directory, name, &named, 0) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool same_regular_file(int a, int b) {
  struct stat first;
  struct stat second;
  return a >= 0 && b >= 0 && ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 &&
         S_ISREG(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool locked_elsewhere(int fd) {
  return regular(fd) && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

bool cut_file(int fd, std::int64_t size) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  return !S_ISREG(info.st_mode) || (::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                                    ::lseek(fd, static_cast<off_t>(size), SEEK_SET) >= 0);
}

namespace {

struct thread_job {
  void (*fn)(void*);
  void* argument;
};

void* thread_body(void* job) {
  auto* j = static_cast<thread_job*>(job);
  j->fn(j->argument);
  return nullptr;
}

// The stop signals caught, blocked on the thread that caught them and taken by the run's thread.
// Signal dispositions belong to the whole process, and so does this.
sigset_t stop_signals;

}  // namespace

bool run_on_thread(void (*fn)(void*), void* argument, std::size_t stack_bytes) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  thread_job job{fn, argument};
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                       pthread_create(&thread, &attributes, thread_body, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (started) pthread_join(thread, nullptr);
  return started;
}

std::size_t grown_stack_bytes(std::size_t wanted, std::size_t assumed) {
  rlimit stack;
  if (getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY) return assumed;
  if (stack.rlim_cur < wanted) {
    stack.rlim_cur =
        stack.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(stack.rlim_max, wanted);
    setrlimit(RLIMIT_STACK, &stack);
    getrlimit(RLIMIT_STACK, &stack);
  }
  return std::min<std::size_t>(assumed, stack.rlim_cur);
}

bool own_stack_holds(std::size_t bytes) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__) && !defined(PL0_ADDRESS_SANITIZER)
  // Only the main thread's stack grows with its limit; a limit on the address space could stop
  // it short of that.
  rlimit space;
  rlimit stack;
  if (::gettid() != ::getpid() || getrlimit(RLIMIT_AS, &space) != 0 ||
      space.rlim_cur != RLIM_INFINITY || getrlimit(RLIMIT_STACK, &stack) != 0 ||
      stack.rlim_cur == RLIM_INFINITY ||
      (stack.rlim_cur < bytes && stack.rlim_max != RLIM_INFINITY && stack.rlim_max < bytes)) {
    return false;
  }
  // Where the stack would grow to must be free, and stay so: the kernel places no mapping above
  // the mappings' top, below the stack, unless asked to, but that top may lie closer to the
  // stack than the limit. The kernel keeps a gap of its own (1 MiB unless set otherwise) below
  // a stack; the room tested reaches far beyond it.
  constexpr std::uintptr_t near = std::uintptr_t{1} << 20;
  constexpr std::uintptr_t gap = std::uintptr_t{8} << 20;
  const char here = 0;
  const auto top = reinterpret_cast<std::uintptr_t>(&here);
  if (top < bytes + gap) return false;
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t low = (top - bytes - gap) & ~(page - 1);
  const std::uintptr_t high = (top - near) & ~(page - 1);
  void* const wanted = reinterpret_cast<void*>(low);
  void* const probe =
      ::mmap(wanted, high - low, PROT_NONE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (probe == MAP_FAILED) return false;
  ::munmap(probe, high - low);
  if (probe != wanted) return false;  // a kernel that took the address as a hint
  if (stack.rlim_cur >= bytes) return true;
  stack.rlim_cur = bytes;
  return setrlimit(RLIMIT_STACK, &stack) == 0;
#else
  (void)bytes;
  return false;
#endif
}

void catch_stop_signals(void (*handler)(int)) {
  sigemptyset(&stop_signals);
  struct sigaction action {};
  action.sa_handler = handler;
  // SA_RESETHAND restores the default action and SA_NODEFER lets it act at once, so that the
  // handler ends the program by raising the signal again.
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    // A signal ignored by whoever started the program stays ignored, as a shell's "nohup" wants.
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&stop_signals, signal_number);
    sigaction(signal_number, &action, nullptr);
  }
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
}

void take_stop_signals_here() {
  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
}

void hold_stop_signals_here() {
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
}

void end_by_signal(int signal_number) {
  ::raise(signal_number);
  // The default action was restored; should it not have ended the program, it ends here.
  ::_exit(128 + signal_number);
}

void set_up_process() {
  // A closed pipe on standard output ends the program quietly, as it does other console tools.
  std::signal(SIGPIPE, SIG_DFL);
  // A file-size limit fails the write (EFBIG), which is reported as any failed write is, rather
  // than ending the program silently.
  std::signal(SIGXFSZ, SIG_IGN);
}

void ignore_broken_pipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

char** arguments(int, char** argv) {
  return argv;
}

int own_description(int fd) {
#ifdef __EMSCRIPTEN__
  (void)fd;
  return -1;
#else
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  // Opened without waiting: a FIFO whose reader has gone would hold the open up for good.
  const int own = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (own < 0) return -1;
  const int flags = ::fcntl(own, F_GETFL);
  if (flags < 0 || ::fcntl(own, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(own);
    return -1;
  }
  return above_standard_streams(own);
#endif
}

void stop_waiting(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::size_t write_without_waiting(int fd, no_wait how, const char* data, std::size_t size) {
  const int flags = how == no_wait::REGULAR ? -1 : ::fcntl(fd, F_GETFL);
  const bool set = flags >= 0 && (flags & O_NONBLOCK) == 0;
  if (set) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (set && how == no_wait::SHARED) ::fcntl(fd, F_SETFL, flags);
  return done;
}

int wait_writable(int fd, int ms) {
  pollfd target{fd, POLLOUT, 0};
  return ::poll(&target, 1, ms);
}

long long now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace pl0::platform

#endif
