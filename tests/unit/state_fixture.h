// One compiler_state over a captured standard output, with the fixed tables filled the way the
// driver fills them before it compiles, and helpers to feed a source text and run code.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "compiler/code.h"
#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "driver/output_sink.h"
#include "lexer/symbols.h"
#include "machine/machine.h"

namespace pl0 {

// Readable names in failure messages.
inline void PrintTo(symbol sym, std::ostream* os) {
  const auto i = static_cast<std::size_t>(sym);
  *os << (i < symbol_table.size() ? symbol_table[i].name : "symbol?");
}
inline void PrintTo(exit_kind kind, std::ostream* os) {
  static constexpr const char* names[] = {"EXIT_0",       "EXIT_1",       "EXIT_2",
                                          "EXIT_NESTING", "WRITE_FAILED", "BUDGET_SPENT"};
  *os << names[static_cast<std::size_t>(kind)];
}

}  // namespace pl0

namespace pl0::unit {

class state_fixture {
 public:
  state_fixture()
      : sink_(std::make_unique<output_sink>(captured_)),
        state_(std::make_unique<compiler_state>(*sink_)) {
    compiler_state& s = *state_;
    fill_reserved_words(s);
    s.mnemonics = mnemonic_table;
    for (zaznam& z : s.identifier_table) z.kind = ident_kind::OVARIABLE;
    fill_char_symbols(s);
    fill_begin_sets(s);
    s.error_count = s.char_count = s.code_index = s.line_length = s.last_entry = 0;
    s.current_char = ' ';
  }

  compiler_state& state() { return *state_; }

  // The source text getch reads from; the fixture keeps the bytes alive.
  void load(std::string text) {
    source_ = std::move(text);
    state_->source_file.open_memory(source_.data(), source_.size());
  }

  // Everything written to standard output so far.
  const std::string& output() {
    sink_->flush();
    return captured_;
  }
  // Everything written since the last call, which is then forgotten.
  std::string take_output() {
    sink_->flush();
    std::string text = std::move(captured_);
    captured_.clear();
    return text;
  }

  // Places `code` at index 0 of the store, sets code_index behind it and runs the machine.
  std::string run(std::initializer_list<instruction> code) {
    compiler_state& s = *state_;
    s.code_index = 0;
    for (const instruction& i : code) s.code_store.at(static_cast<std::size_t>(s.code_index++)) = i;
    take_output();
    interpret(s);
    return take_output();
  }

 private:
  std::string captured_;
  std::string source_;
  std::unique_ptr<output_sink> sink_;
  std::unique_ptr<compiler_state> state_;
};

// The kind of early exit that `body` raises; empty when it returns normally.
template <typename Body>
std::optional<exit_kind> exit_of(Body&& body) {
  try {
    body();
  } catch (const early_exit& e) {
    return e.kind;
  }
  return std::nullopt;
}

// The set that holds exactly the given symbols.
inline symbol_set set_of(std::initializer_list<symbol> members) {
  symbol_set set;
  set.flags.fill(0);
  for (symbol m : members) set.add(m);
  return set;
}

}  // namespace pl0::unit
