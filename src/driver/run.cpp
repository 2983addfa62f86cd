#include "driver/run.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "compiler/listing_file.h"
#include "compiler/parser.h"
#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "lexer/errors.h"
#include "lexer/scanner.h"
#include "machine/machine.h"

namespace pl0 {

void report_failed_check(compiler_state& s, const char* procedure, bool with_line_end) {
  s.out.write("c_e na konci ");
  s.out.write(procedure);
  if (with_line_end) s.out.line_end();
}

namespace {

// The compiler recurses once per nested statement or parenthesis, up to max_nesting deep, which
// takes about 5 MiB of stack (14 MiB in a sanitizer build). The run's thread asks for a wide
// margin over that and settles for less where the address space is limited.
constexpr std::size_t run_stack_bytes[] = {std::size_t{256} << 20, std::size_t{64} << 20,
                                           std::size_t{32} << 20};

void report(output_sink& err, const char* what, int error_number) {
  err.write(what);
  err.write(": ");
  err.write(std::strerror(error_number));
  err.line_end();
}

void set_up_tables(compiler_state& s) {
  fill_reserved_words(s);
  s.mnemonics = mnemonic_table;
  for (zaznam& z : s.identifier_table) z.kind = ident_kind::OVARIABLE;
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

// True when "ZDROJ.PL0" is the listing under another name (a link either way), which emptying
// the listing would destroy.
bool source_is_listing(int directory, int listing) {
  struct stat source;
  struct stat list;
  return ::fstatat(directory, "ZDROJ.PL0", &source, 0) == 0 && ::fstat(listing, &list) == 0 &&
         source.st_dev == list.st_dev && source.st_ino == list.st_ino;
}

// Empties the listing as creating it with truncation would: a device or a FIFO is left as it is.
bool empty_listing(int listing) {
  struct stat info;
  if (::fstat(listing, &info) != 0) return false;
  return !S_ISREG(info.st_mode) || ::ftruncate(listing, 0) == 0;
}

int open_source(int directory) {
  const int fd = above_standard_streams(::openat(directory, "ZDROJ.PL0", O_RDONLY | O_CLOEXEC));
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

// Steps from the first symbol to the end of the run; an early exit ends them with its text.
void compile_and_run(compiler_state& s) {
  output_sink& out = s.out;
  try {
    getsym(s);
    symbol_set program_follow_set;
    nuluj(s, program_follow_set);
    sjednot(s, program_follow_set, s.decl_begin_symbols);
    sjednot(s, program_follow_set, s.stat_begin_symbols);
    program_follow_set.add(symbol::PERIOD);
    block(s, 0, 0, program_follow_set);
    out.write("Compiled\n");
    if (s.current_symbol != symbol::PERIOD) error(s, 9);
    listgencode(s);
    listtabsym(s);
    // The listing is complete: let it reach the file now, in case the program then runs until
    // it is stopped.
    s.listing_file.flush();
    if (s.error_count == 0) {
      out.write("no error in PL/0 program\n\n");
      interpret(s);
    } else {
      out.number(s.error_count, 2);
      out.write(" error(s) in PL/0 program\n");
    }
  } catch (const early_exit& e) {
    switch (e.kind) {
      case exit_kind::EXIT_1:
        out.write("program too long");
        break;
      case exit_kind::EXIT_2:
        out.write("program incompleted");
        break;
      case exit_kind::EXIT_NESTING:
        out.write("program too deeply nested");
        break;
      default:  // EXIT_0 ends silently; a failed write or a spent budget has nothing to add
        break;
    }
  }
}

int run_sequence(const char* directory, output_sink& out, output_sink& err,
                 const run_options& options) {
  // Only searched, never listed: a directory that may be entered but not read will do.
  const int dir = above_standard_streams(::open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir < 0) {
    report(err, "cannot open the working directory", errno);
    err.flush();
    return 1;
  }
  auto state = std::make_unique<compiler_state>(out);
  compiler_state& s = *state;
  s.instruction_budget = options.instruction_budget;
  int status = 0;
  bool listing_open = false;
  try {
    set_up_tables(s);
    out.write("Zadej jmeno souboru obsahujiciho zdrojovy text: \n");
    // Not truncated on opening: it is emptied once it is known not to be the source.
    const int listing =
        above_standard_streams(::openat(dir, "TAB.SYM", O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (listing >= 0 && source_is_listing(dir, listing)) {
      ::close(listing);
      err.write("TAB.SYM and ZDROJ.PL0 are the same file\n");
      status = 1;
    } else if (listing < 0 || !empty_listing(listing)) {
      report(err, "cannot create TAB.SYM", errno);
      if (listing >= 0) ::close(listing);
      status = 1;
    } else {
      s.listing_file.set_fd(listing);
      listing_open = true;
      const int source = open_source(dir);
      if (source < 0) {
        report(err, "cannot open ZDROJ.PL0", errno);
        status = 1;
      } else {
        s.source_file.open_fd(source);
        fill_char_symbols(s);
        fill_begin_sets(s);
        s.error_count = s.char_count = s.code_index = s.line_length = s.last_entry = 0;
        s.current_char = ' ';
        compile_and_run(s);
      }
    }
  } catch (const check_failure&) {
    out.write("c_e na imp. miste osetreni");
  } catch (const early_exit&) {
    // Standard output failed while the driver itself was writing; reported below.
  }

  if (listing_open) {
    if (!s.listing_file.close_text()) {
      report(err, "cannot write TAB.SYM", s.listing_file.failure());
      status = 1;
    }
    ::close(s.listing_file.fd());
  }
  if (s.source_file.failure() != 0) {
    report(err, "cannot read ZDROJ.PL0", s.source_file.failure());
    status = 1;
  }
  s.source_file.close();
  ::close(dir);
  if (!out.flush()) {
    // A reader that went away is no failure worth a message, as with any console tool.
    if (out.failure() != EPIPE) report(err, "cannot write standard output", out.failure());
    status = 1;
  }
  err.flush();
  return status;
}

struct run_job {
  const char* directory;
  output_sink& out;
  output_sink& err;
  const run_options& options;
  int status;
};

void* run_job_thread(void* argument) {
  auto* job = static_cast<run_job*>(argument);
  job->status = run_sequence(job->directory, job->out, job->err, job->options);
  return nullptr;
}

}  // namespace

int run_pl0(const char* directory, output_sink& out, output_sink& err, const run_options& options) {
  // One thread does the whole run; it only gets a stack of its own that is deep enough.
  run_job job{directory, out, err, options, 1};
  pthread_t thread;
  bool started = false;
  for (const std::size_t bytes : run_stack_bytes) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) break;
    started = pthread_attr_setstacksize(&attributes, bytes) == 0 &&
              pthread_create(&thread, &attributes, run_job_thread, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (started) break;
  }
  if (!started) {
    // No thread could be made: run here, after letting this thread's stack grow as far as the
    // deepest nesting needs.
    rlimit stack;
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY &&
        stack.rlim_cur < run_stack_bytes[1]) {
      stack.rlim_cur = stack.rlim_max == RLIM_INFINITY
                           ? run_stack_bytes[1]
                           : std::min<rlim_t>(stack.rlim_max, run_stack_bytes[1]);
      setrlimit(RLIMIT_STACK, &stack);
    }
    return run_sequence(directory, out, err, options);
  }
  pthread_join(thread, nullptr);
  return job.status;
}

}  // namespace pl0
