// A run held in memory and stopped between its two halves: compile first, read what the compiler
// produced (code, names, errors, where each came from), then run the code as the console does or
// drive the machine through a session. Standard output and "TAB.SYM" are captured as bytes, the
// same bytes the console run writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "compiler/code.h"
#include "compiler/identifier_table.h"
#include "driver/run_records.h"
#include "machine/session.h"

namespace pl0 {

struct compiler_state;
class output_sink;
class compile_listener;

// One identifier-table entry as a caller sees it.
struct name_info {
  std::string_view name;  // without its trailing blanks
  ident_kind kind = ident_kind::OVARIABLE;
  std::int32_t level = 0;  // variables and procedures
  std::int32_t address = 0;
  std::int32_t size = 0;
  std::int32_t value = 0;  // constants
  std::int32_t block = 0;  // table index of the declaring procedure; 0 for the main program
};

class compilation {
 public:
  // Prints the prompt, compiles the source and writes the listing, exactly as the console run
  // does up to the error count. With a listener, every event of the compile is told to it.
  explicit compilation(std::string_view source, compile_listener* listener = nullptr);
  ~compilation();
  compilation(const compilation&) = delete;
  compilation& operator=(const compilation&) = delete;

  // True when the whole text was compiled (no early exit): the code and the names can be run and
  // read. ending() then is NOT_ENDED until the second half.
  bool compiled() const;
  run_ending ending() const;

  std::int32_t error_count() const;
  const compile_error& error(std::int32_t i) const;  // 0 to error_count() - 1

  std::int32_t code_size() const;  // instructions generated
  const instruction& code(std::int32_t i) const;
  const code_origin& origin(std::int32_t i) const;
  // Where the construct that made instruction i is: its operator, name, number or keyword.
  const source_span& construct(std::int32_t i) const;

  std::int32_t name_count() const;  // entries 1 to name_count() (at most 100)
  name_info name(std::int32_t i) const;

  // The second half as the console does it: the error count, or the whole run.
  void finish();
  // Or: the machine in a session (only when compiled() and no errors; nullptr otherwise). Writes
  // "no error in PL/0 program", an empty line and "START PL/0". Later calls give the same session.
  // It keeps the undo record of the last `history` instructions.
  machine_session* start_session(std::size_t history = machine_session::default_history);
  // Records the ending a session reached (call after the session has ended or failed, and after
  // it has gone back from there).
  void session_ended();

  // Standard output and "TAB.SYM" so far, and the exit status of the whole.
  const std::string& output();
  // Hands back what standard output gained since the last call, and forgets it.
  std::string take_output();
  const std::string& listing() const { return listing_; }

  compiler_state& state() { return *state_; }
  const compiler_state& state() const { return *state_; }

 private:
  std::string source_;
  std::string out_text_;
  std::string listing_;
  std::unique_ptr<output_sink> out_;
  std::unique_ptr<compiler_state> state_;
  std::unique_ptr<machine_session> session_;
  bool compiled_ = false;
  bool finished_ = false;
};

}  // namespace pl0
