// What a face over the core (the console) adds to a run, at fixed points of the run sequence:
// its own way to run the code, and what it says once the run is over.
#pragma once

#include <string_view>

namespace pl0 {

struct compiler_state;
class output_sink;

// Where the source's lines can be read again: an open file (only a regular file can be) or the
// bytes of a source held in memory.
struct source_text {
  int fd = -1;
  std::string_view memory;
};

class run_observer {
 public:
  virtual ~run_observer() = default;
  // Runs the compiled code in place of the interpreter when it returns true.
  virtual bool run_code(compiler_state& s) = 0;
  // When the listing is closed and the source still open, before standard output is flushed;
  // `name` names the source as the failure reports do.
  virtual void after_run(compiler_state& s, const source_text& text, const char* name,
                         output_sink& err) = 0;
};

}  // namespace pl0
