#include "driver/run.h"

#include <cerrno>
#include <memory>
#include <new>

#include "driver/compiler_state.h"
#include "driver/deep_stack.h"
#include "driver/failure.h"
#include "driver/run_steps.h"
#include "platform/platform.h"

namespace pl0 {
namespace {

void report(output_sink& err, const char* what, int error_number, const char* name = "") {
  err.write(what);
  err.write(name);
  err.write(": ");
  err.write(platform::error_text(error_number));
  err.line_end();
}

// True when the source is the listing under another name (a link either way), which emptying
// the listing would destroy.
bool source_is_listing(int directory, const char* name, int listing) {
  return platform::names_file(directory, name, listing);
}

// True when the listing is the file that `output` (standard output) writes, a regular file, which
// the two would fill in a mixture. Devices and pipes (/dev/null both ways) are let be.
bool listing_is_output(int listing, int output) {
  return platform::same_regular_file(listing, output);
}

// Opens the listing for writing, made if missing. The fixed name is never followed when it is a
// symbolic link: one planted in the directory would have its target emptied and overwritten, or
// made anywhere. A path the user named may be one.
int open_listing(int directory, const char* name, bool fixed_name) {
  return platform::open_listing(directory, name, !fixed_name);
}

// True when another run holds the listing: two runs writing one listing file at once would
// leave it a mixture of both. Never waited for, so that a run is not held up by another one. A
// listing that is not a regular file (/dev/null, a FIFO) is shared freely.
bool listing_in_use(int listing) {
  return platform::locked_elsewhere(listing);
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

// The names the run's two files go by, as failure reports give them.
struct file_names {
  const char* source;
  const char* listing;
  // The fixed name TAB.SYM, which is never followed as a symbolic link.
  bool fixed_listing;
};

file_names names_of(const run_options& options) {
  return {options.source_path != nullptr ? options.source_path : "ZDROJ.PL0",
          options.listing_path != nullptr ? options.listing_path : "TAB.SYM",
          options.listing_path == nullptr};
}

// What the steps of one run share: its state, files, streams and options.
struct run_context {
  compiler_state& s;
  const run_files& files;
  output_sink& out;
  output_sink& err;
  const run_options& options;
  file_names names;
  // The run's directory, opened to be searched; -1 when its files are in memory.
  int dir = -1;
  bool listing_open = false;
};

// Opens the run's directory; false (reported) when it cannot be.
bool open_directory(run_context& r) {
  if (r.files.directory == nullptr) return true;
  r.dir = platform::open_directory(r.files.directory);
  if (r.dir >= 0) return true;
  report(r.err, "cannot open the working directory", errno);
  r.err.flush();
  return false;
}

void apply_options(run_context& r) {
  if (r.files.listing != nullptr) r.s.listing_file.capture_into(*r.files.listing);
  r.s.instruction_budget = r.options.instruction_budget;
  r.s.observer = r.options.observer;
  r.s.tier = r.options.tier;
}

// Says on err why the listing just opened cannot be written, and closes it; false when it can.
// A listing in memory always can.
bool refuse_listing(run_context& r, int listing) {
  if (r.dir < 0) return false;
  output_sink& err = r.err;
  if (listing < 0) {
    if (errno == ELOOP && r.names.fixed_listing) {
      err.write("cannot create ");
      err.write(r.names.listing);
      err.write(": it is a symbolic link, which is not followed\n");
    } else {
      report(err, "cannot create ", errno, r.names.listing);
    }
    return true;
  }
  if (listing_in_use(listing)) {
    platform::close(listing);
    err.write(r.names.listing);
    err.write(" is in use by another run\n");
  } else if (source_is_listing(r.dir, r.names.source, listing)) {
    platform::close(listing);
    err.write(r.names.listing);
    err.write(" and ");
    err.write(r.names.source);
    err.write(" are the same file\n");
  } else if (listing_is_output(listing, r.out.fd())) {
    platform::close(listing);
    err.write(r.names.listing);
    err.write(" and standard output are the same file\n");
  } else {
    return false;
  }
  return true;
}

// Opens the listing; false (reported) when it cannot be written.
bool open_listing_of(run_context& r) {
  // Not truncated on opening: the source may be the same file. The text replaces the file's
  // content as it reaches it.
  const int listing = r.dir < 0 ? 0 : open_listing(r.dir, r.names.listing, r.names.fixed_listing);
  if (refuse_listing(r, listing)) return false;
  if (r.dir >= 0) {
    r.s.listing_file.set_fd(listing);
    r.s.listing_file.replace_file();
  }
  r.listing_open = true;
  return true;
}

// Opens the source, from the directory or from memory; false (reported) when it cannot be.
bool open_source_of(run_context& r) {
  if (r.dir < 0) {
    r.s.source_file.open_memory(r.files.source.data(), r.files.source.size());
    return true;
  }
  const int source = platform::open_source(r.dir, r.names.source);
  if (source < 0) {
    report(r.err, "cannot open ", errno, r.names.source);
    return false;
  }
  r.s.source_file.open_fd(source);
  return true;
}

// The run proper: the prompt, its files, the compile and the run of the code. Status 1 when a
// file could not be opened.
int open_and_run(run_context& r) {
  begin_run(r.s);
  if (!open_listing_of(r) || !open_source_of(r)) {
    r.s.ending = run_ending::FILE_FAILED;
    return 1;
  }
  prepare_compile(r.s);
  compile_and_run(r.s);
  return 0;
}

// Ends the listing's text and closes it, reporting a failure to write it.
void close_listing(run_context& r) {
  compiler_state& s = r.s;
  const bool written = s.listing_file.close_text();
  if (!written) report(r.err, "cannot write ", s.listing_file.failure(), r.names.listing);
  // Some file systems report a failed write only when the file is closed.
  const bool closed = r.dir < 0 || platform::close(s.listing_file.fd()) == 0;
  if (written && !closed) report(r.err, "cannot write ", errno, r.names.listing);
  s.file_failed = s.file_failed || !written || !closed;
}

// Reports a failed read of the source, lets the observer finish, closes the source and the
// directory and flushes standard output; the run's exit status.
int finish_run(run_context& r, int status) {
  compiler_state& s = r.s;
  if (s.source_file.failure() != 0) {
    report(r.err, "cannot read ", s.source_file.failure(), r.names.source);
    s.file_failed = true;
  }
  if (status != 0) s.file_failed = true;
  if (r.options.observer != nullptr) {
    r.options.observer->after_run(s, {s.source_file.fd(), r.files.source}, r.names.source, r.err);
  }
  // The observer's own files (a trace) may have failed too.
  if (s.file_failed) status = 1;
  s.source_file.close();
  if (r.dir >= 0) platform::close(r.dir);
  if (!r.out.flush()) {
    // A reader that went away is no failure worth a message, as with any console tool.
    if (r.out.failure() != EPIPE) report(r.err, "cannot write standard output", r.out.failure());
    status = 1;
  }
  if (status != 0) s.ending = run_ending::FILE_FAILED;
  r.err.flush();
  return status;
}

int run_sequence_in(compiler_state& s, const run_files& files, output_sink& out, output_sink& err,
                    const run_options& options, run_ending& ending) {
  run_context r{s, files, out, err, options, names_of(options)};
  if (!open_directory(r)) return 1;
  apply_options(r);
  int status = 0;
  try {
    status = open_and_run(r);
  } catch (const check_failure&) {
    driver_check_failed(s);
  } catch (const early_exit&) {
    // Standard output failed while the driver itself was writing; reported below.
    s.ending = run_ending::FILE_FAILED;
  }
  if (r.listing_open) close_listing(r);
  status = finish_run(r, status);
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
  if (job->options.takes_stop_signals) platform::take_stop_signals_here();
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
  if (job->options.takes_stop_signals) platform::hold_stop_signals_here();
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
