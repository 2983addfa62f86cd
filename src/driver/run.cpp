#include "driver/run.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "driver/run_steps.h"

namespace pl0 {
namespace {

void report(output_sink& err, const char* what, int error_number, const char* name = "") {
  err.write(what);
  err.write(name);
  err.write(": ");
  err.write(std::strerror(error_number));
  err.line_end();
}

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

// True when the source is the listing under another name (a link either way), which emptying
// the listing would destroy.
bool source_is_listing(int directory, const char* name, int listing) {
  struct stat source;
  struct stat list;
  return ::fstatat(directory, name, &source, 0) == 0 && ::fstat(listing, &list) == 0 &&
         source.st_dev == list.st_dev && source.st_ino == list.st_ino;
}

// True when the listing is the file that `output` (standard output) writes, a regular file, which
// the two would fill in a mixture. Devices and pipes (/dev/null both ways) are let be.
bool listing_is_output(int listing, int output) {
  struct stat list;
  struct stat out;
  return output >= 0 && ::fstat(listing, &list) == 0 && ::fstat(output, &out) == 0 &&
         S_ISREG(list.st_mode) && list.st_dev == out.st_dev && list.st_ino == out.st_ino;
}

// Opens the listing for writing, made if missing. The fixed name is never followed when it is a
// symbolic link: one planted in the directory would have its target emptied and overwritten, or
// made anywhere. A path the user named may be one.
int open_listing(int directory, const char* name, bool fixed_name) {
  const int no_follow = fixed_name ? O_NOFOLLOW : 0;
  return above_standard_streams(
      ::openat(directory, name, O_WRONLY | O_CREAT | O_CLOEXEC | no_follow, 0666));
}

// True when another run holds the listing: two runs writing one listing file at once would
// leave it a mixture of both. Never waited for, so that a run is not held up by another one. A
// listing that is not a regular file (/dev/null, a FIFO) is shared freely.
bool listing_in_use(int listing) {
  struct stat info;
  return ::fstat(listing, &info) == 0 && S_ISREG(info.st_mode) &&
         ::flock(listing, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Empties the listing as creating it with truncation would: a device or a FIFO is left as it is.
bool empty_listing(int listing) {
  struct stat info;
  if (::fstat(listing, &info) != 0) return false;
  return !S_ISREG(info.st_mode) || ::ftruncate(listing, 0) == 0;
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

// Where a run's two files are: in a directory, or in memory (the source as bytes, the listing
// captured into a string).
struct run_files {
  const char* directory = nullptr;
  std::string_view source;
  std::string* listing = nullptr;
};

// Compiles and, when there were no errors, runs; an early exit ends it with its text.
void compile_and_run(compiler_state& s) {
  compile_listener* const events = s.observer != nullptr ? s.observer->compile_events() : nullptr;
  const bool compiled =
      events != nullptr ? compile_program_watched(s, *events) : compile_program(s);
  if (compiled && report_compile(s)) run_program(s);
}

int run_sequence_in(compiler_state& s, const run_files& files, output_sink& out, output_sink& err,
                    const run_options& options, run_ending& ending) {
  int dir = -1;
  if (files.directory != nullptr) {
    // Only searched, never listed: a directory that may be entered but not read will do.
    dir = above_standard_streams(::open(files.directory, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir < 0) {
      report(err, "cannot open the working directory", errno);
      err.flush();
      return 1;
    }
  }
  if (files.listing != nullptr) s.listing_file.capture_into(*files.listing);
  s.instruction_budget = options.instruction_budget;
  s.observer = options.observer;
  const char* const source_name =
      options.source_path != nullptr ? options.source_path : "ZDROJ.PL0";
  const char* const listing_name =
      options.listing_path != nullptr ? options.listing_path : "TAB.SYM";
  s.tier = options.tier;
  int status = 0;
  bool listing_open = false;
  try {
    begin_run(s);
    // Not truncated on opening: it is emptied once it is known not to be the source.
    const int listing =
        dir < 0 ? 0 : open_listing(dir, listing_name, options.listing_path == nullptr);
    if (dir >= 0 && listing >= 0 && listing_in_use(listing)) {
      ::close(listing);
      err.write(listing_name);
      err.write(" is in use by another run\n");
      status = 1;
      s.ending = run_ending::FILE_FAILED;
    } else if (dir >= 0 && listing >= 0 && source_is_listing(dir, source_name, listing)) {
      ::close(listing);
      err.write(listing_name);
      err.write(" and ");
      err.write(source_name);
      err.write(" are the same file\n");
      status = 1;
      s.ending = run_ending::FILE_FAILED;
    } else if (dir >= 0 && listing >= 0 && listing_is_output(listing, out.fd())) {
      ::close(listing);
      err.write(listing_name);
      err.write(" and standard output are the same file\n");
      status = 1;
      s.ending = run_ending::FILE_FAILED;
    } else if (listing < 0 && errno == ELOOP && options.listing_path == nullptr) {
      err.write("cannot create ");
      err.write(listing_name);
      err.write(": it is a symbolic link, which is not followed\n");
      status = 1;
      s.ending = run_ending::FILE_FAILED;
    } else if (listing < 0 || (dir >= 0 && !empty_listing(listing))) {
      report(err, "cannot create ", errno, listing_name);
      if (listing >= 0) ::close(listing);
      status = 1;
      s.ending = run_ending::FILE_FAILED;
    } else {
      if (dir >= 0) s.listing_file.set_fd(listing);
      listing_open = true;
      const int source = dir < 0 ? 0 : open_source(dir, source_name);
      if (source < 0) {
        report(err, "cannot open ", errno, source_name);
        status = 1;
        s.ending = run_ending::FILE_FAILED;
      } else {
        if (dir >= 0) {
          s.source_file.open_fd(source);
        } else {
          s.source_file.open_memory(files.source.data(), files.source.size());
        }
        prepare_compile(s);
        compile_and_run(s);
      }
    }
  } catch (const check_failure&) {
    driver_check_failed(s);
  } catch (const early_exit&) {
    // Standard output failed while the driver itself was writing; reported below.
    s.ending = run_ending::FILE_FAILED;
  }

  if (listing_open) {
    const bool written = s.listing_file.close_text();
    if (!written) report(err, "cannot write ", s.listing_file.failure(), listing_name);
    // Some file systems report a failed write only when the file is closed.
    const bool closed = dir < 0 || ::close(s.listing_file.fd()) == 0;
    if (written && !closed) report(err, "cannot write ", errno, listing_name);
    s.file_failed = s.file_failed || !written || !closed;
  }
  if (s.source_file.failure() != 0) {
    report(err, "cannot read ", s.source_file.failure(), source_name);
    s.file_failed = true;
  }
  if (status != 0) s.file_failed = true;
  if (options.observer != nullptr) {
    options.observer->after_run(s, {s.source_file.fd(), files.source}, source_name, err);
  }
  // The observer's own files (a trace) may have failed too.
  if (s.file_failed) status = 1;
  s.source_file.close();
  if (dir >= 0) ::close(dir);
  if (!out.flush()) {
    // A reader that went away is no failure worth a message, as with any console tool.
    if (out.failure() != EPIPE) report(err, "cannot write standard output", out.failure());
    status = 1;
  }
  if (status != 0) s.ending = run_ending::FILE_FAILED;
  err.flush();
  ending = s.ending;
  return status;
}

void report_out_of_memory(output_sink& out, output_sink& err) {
  out.flush();
  err.write("pl0: out of memory\n");
  err.flush();
}

struct run_job {
  compiler_state& s;
  const run_files& files;
  output_sink& out;
  output_sink& err;
  const run_options& options;
  int status;
  run_ending ending;
};

void run_job_body(void* argument, std::int32_t nesting_bound) {
  auto* job = static_cast<run_job*>(argument);
  if (job->options.run_thread_signals != nullptr) {
    pthread_sigmask(SIG_UNBLOCK, job->options.run_thread_signals, nullptr);
  }
  job->s.nesting_bound = nesting_bound;
  // Memory that runs out anywhere in the run ends it with a message.
  try {
    job->status =
        run_sequence_in(job->s, job->files, job->out, job->err, job->options, job->ending);
  } catch (const std::bad_alloc&) {
    report_out_of_memory(job->out, job->err);
    job->status = 1;
    job->ending = run_ending::FILE_FAILED;
  }
}

int run_deep(const run_files& files, output_sink& out, output_sink& err, const run_options& options,
             run_ending& ending) {
  // The state is had before the run's stack, which may then take what memory is left.
  std::unique_ptr<compiler_state> state;
  try {
    state = std::make_unique<compiler_state>(out);
  } catch (const std::bad_alloc&) {
    report_out_of_memory(out, err);
    ending = run_ending::FILE_FAILED;
    return 1;
  }
  // One thread does the whole run; it only gets a stack of its own that is deep enough.
  run_job job{*state, files, out, err, options, 1, run_ending::NOT_ENDED};
  on_deep_stack(run_job_body, &job);
  ending = job.ending;
  return job.status;
}

}  // namespace

int run_pl0(const char* directory, output_sink& out, output_sink& err, const run_options& options) {
  run_files files;
  files.directory = directory;
  run_ending ending = run_ending::NOT_ENDED;
  return run_deep(files, out, err, options, ending);
}

memory_run run_in_memory(std::string_view source, const run_options& options) {
  memory_run result;
  run_files files;
  files.source = source;
  files.listing = &result.listing;
  auto out = std::make_unique<output_sink>(result.out);
  std::string ignored;
  auto err = std::make_unique<output_sink>(ignored);
  result.status = run_deep(files, *out, *err, options, result.ending);
  return result;
}

}  // namespace pl0
