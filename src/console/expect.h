// What a program must compute (--expect FILE): the values each named variable must receive, in
// order, and how the run must end. The file is read before the run; its names are found in the
// identifier table once the program has compiled; the stores are followed as the run makes them;
// after the run the verdict says, one line per expectation that failed, what differed.
//
// The file: one expectation a line, `NAME: V1 V2 ...` (the values a variable must receive, in
// order, none for a variable that must not be stored), and at most one `ending: ran`
// (runtime_failure, step_limit, compile_errors; ran when none is given). `#` begins a comment.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/code.h"
#include "driver/compiler_state.h"
#include "driver/output_sink.h"
#include "machine/machine.h"

namespace pl0 {

struct expected_variable {
  std::string name;  // as written, each part cut to the significant characters
  std::int32_t line = 0;
  std::vector<std::int32_t> values;
};

struct expect_file {
  std::vector<expected_variable> variables;
  run_ending ending = run_ending::RAN;  // RAN, RUNTIME_FAILURE, BUDGET_SPENT or ERROR_COUNT
  std::int32_t ending_line = 0;         // 0 when the file names none
};

// Reads `path`; false with `error` ("FILE:LINE: what") when it cannot be read or is not an
// expect file.
bool read_expect_file(const char* path, expect_file& to, std::string& error);

// True when `text` is a variable's name as the expect file and --stores write it: names of the
// language joined by dots (the procedures that declare it, outermost first).
bool variable_name_form(std::string_view text);

// The name with each part cut to the characters the compiler tells apart.
std::string significant_name(std::string_view text);

// The identifier-table entries that `name` (variable_name_form) names: the variable with that
// path, or else the one whose path ends in it when only one does. False with `error` when none
// or several do.
bool find_variable(const compiler_state& s, std::string_view name, std::vector<std::int32_t>& to,
                   std::string& error);

// For each STO of the code store: whether it stores one of `entries`.
using store_marks = std::array<bool, code_max + 1>;
store_marks stores_of(const compiler_state& s, const std::vector<std::int32_t>& entries);

class expect_check final : public store_listener {
 public:
  explicit expect_check(std::shared_ptr<const expect_file> file);

  // Finds the file's names in the compiled program; false with `error` ("FILE:LINE: what") when
  // one is not a variable of it, or two name the same one.
  bool resolve(const compiler_state& s, const char* file_name, std::string& error);
  void stored(std::int32_t code_index, std::int32_t cell, std::int32_t value) override;
  // The stores of the expected variables alone.
  bool watches(std::int32_t code_index) const override;
  bool watches_every_store() const override { return false; }

  // After the run, with s.ending final.
  bool ending_met(const compiler_state& s) const;
  bool passed(const compiler_state& s) const;
  // One line for each expectation that failed.
  void write_verdict(const compiler_state& s, output_sink& to) const;
  // The check as a JSON object, for the document's "check".
  std::string json(const compiler_state& s) const;

 private:
  // What the run did to one expected variable.
  struct progress {
    std::int64_t stored = 0;
    // The first store that differs: a wrong value, or one past the last expected.
    std::int64_t position = 0;  // from 1; 0 for none
    std::int32_t value = 0;
    std::int32_t code_index = -1;
  };

  std::vector<std::string> messages(const compiler_state& s) const;
  std::string variable_message(const compiler_state& s, std::size_t i) const;
  std::string ending_message(const compiler_state& s) const;

  std::shared_ptr<const expect_file> file_;
  std::vector<progress> progress_;
  // For each instruction: the expected variable its STO stores, or -1.
  std::array<std::int32_t, code_max + 1> watched_{};
  bool resolved_ = false;
};

// The stores made, to each of several listeners (--json's document and the check).
class store_fanout final : public store_listener {
 public:
  store_fanout(store_listener* first, store_listener* second) : first_(first), second_(second) {}
  void stored(std::int32_t code_index, std::int32_t cell, std::int32_t value) override {
    if (first_ != nullptr) first_->stored(code_index, cell, value);
    if (second_ != nullptr) second_->stored(code_index, cell, value);
  }
  void printed(std::int32_t code_index, std::int32_t value) override {
    if (first_ != nullptr) first_->printed(code_index, value);
    if (second_ != nullptr) second_->printed(code_index, value);
  }
  // A store either watches; each is told of all of them, and each keeps only its own.
  bool watches(std::int32_t code_index) const override {
    return (first_ != nullptr && first_->watches(code_index)) ||
           (second_ != nullptr && second_->watches(code_index));
  }
  bool watches_every_store() const override {
    return (first_ != nullptr && first_->watches_every_store()) ||
           (second_ != nullptr && second_->watches_every_store());
  }

 private:
  store_listener* first_;
  store_listener* second_;
};

}  // namespace pl0
