// The result of a run as one JSON document on standard output (--json): the source's name, the
// errors and hints with their places, the stores in order as they are made, how the run ended
// (and for a runtime failure or a step limit, which instruction and where), the number of
// instructions executed, and the generated code and the identifier table as the listing has
// them. docs/result.schema.json describes it.
//
// The stores are written while the program runs, each as soon as it is made, so that a run of
// any length takes the same memory; the parts before them are written when the code starts. Code
// that prints lines other than stores (prints_value) gets "output" in place of "stores": every
// line the program prints, in order, each saying whether a store or a write printed it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "compiler/code.h"
#include "driver/compiler_state.h"
#include "driver/output_sink.h"
#include "machine/machine.h"

namespace pl0 {

class json_result final : public store_listener {
 public:
  // Which instructions print a line: the machine's prints_value; a test passes its own to stand
  // for code extended with an instruction that prints without storing.
  using printing_test = bool (*)(const instruction&);
  explicit json_result(output_sink& to, printing_test prints = prints_value)
      : to_(to), prints_(prints) {}

  // The document up to its stores; `name` names the source as failure reports do.
  void begin(const compiler_state& s, const char* name);
  void stored(std::int32_t code_index, std::int32_t cell, std::int32_t value) override;
  void printed(std::int32_t code_index, std::int32_t value) override;
  // Every store, or under --stores those it records.
  bool watches(std::int32_t code_index) const override;
  bool watches_every_store() const override { return !filtered_; }
  // --stores: only the stores that the marked STOs make are recorded (with the lines of other
  // instructions that print), at most `cap` of them; the document counts the rest in
  // "stores_not_kept".
  void record_only(const std::array<bool, code_max + 1>& stores, std::int64_t cap);
  // The document's "check" (--expect): `text` is a JSON object.
  void set_check(std::string text) { check_ = std::move(text); }
  // The rest of the document, after the run; `steps` is the number of instructions executed.
  void finish(const compiler_state& s, const char* name, std::int64_t steps);

 private:
  output_sink& to_;
  printing_test prints_;
  bool begun_ = false;
  bool output_ = false;
  bool first_line_ = true;
  bool filtered_ = false;
  std::array<bool, code_max + 1> kept_{};
  std::int64_t room_ = 0;
  std::int64_t not_kept_ = 0;
  std::string check_;
  // For each instruction that prints: its line's record up to the value.
  std::array<std::string, code_max + 1> line_heads_;

  void line(std::int32_t code_index, std::int32_t value);
};

// The name of an ending as the document gives it ("ran", "runtime_failure", ...).
const char* ending_name(run_ending ending);

}  // namespace pl0
