/*
 * Turns steps of the compilation into compile_event values and hands them to the listener in s.
 * Each tell function starts from of_kind, fills in the fields its kind uses from the compiler
 * state, and ends in tell. Because they read the state as it stands, they must be called after the
 * change they report. skip_record differs: it gathers one event over its lifetime and tells it
 * when destroyed.
 */
#include "compiler/compile_events.h"

#include <exception>

#include "driver/compiler_state.h"

namespace pl0 {
namespace {

// Needs a listener in s. The event belongs to the calling function or object, so a listener that
// wants to keep it must copy it.
void tell(compiler_state& s, const compile_event& e) {
  s.listener->happened(e);
}

compile_event of_kind(compile_event_kind kind) {
  compile_event e;
  e.kind = kind;
  return e;
}

}  // namespace

symbol_bits bits_of(const symbol_set& set) {
  symbol_bits bits;
  for (int i = 0; i < symbol_count; ++i) {
    // Bit i stands for the symbol with value i, and a flag counts only when it equals 1.
    if (set.flags[static_cast<std::size_t>(i)] == 1) bits.add(static_cast<unsigned>(i));
  }
  return bits;
}

void tell_entered(compiler_state& s, parse_procedure p, const symbol_set* given,
                  const symbol_set* stop) {
  compile_event e = of_kind(compile_event_kind::ENTERED);
  e.procedure = p;
  // A null set leaves the field as the event was constructed.
  if (given != nullptr) e.given = bits_of(*given);
  if (stop != nullptr) e.stop = bits_of(*stop);
  e.at = s.symbol_span;
  e.sym = s.current_symbol;
  tell(s, e);
}

void tell_left(compiler_state& s, parse_procedure p) {
  compile_event e = of_kind(compile_event_kind::LEFT);
  e.procedure = p;
  e.at = s.symbol_span;
  e.sym = s.current_symbol;
  tell(s, e);
}

void tell_symbol(compiler_state& s) {
  compile_event e = of_kind(compile_event_kind::SYMBOL);
  e.sym = s.current_symbol;
  // Name and number are sent only with their own kind of symbol, since the state can still hold
  // those of an earlier one.
  if (e.sym == symbol::IDENT) e.name = s.current_ident;
  if (e.sym == symbol::NUMBER) e.value = s.current_number;
  e.at = s.symbol_span;
  tell(s, e);
}

void tell_name_entered(compiler_state& s, std::int32_t index) {
  compile_event e = of_kind(compile_event_kind::NAME_ENTERED);
  const zaznam& z = s.identifier_table[static_cast<std::size_t>(index)];
  e.index = index;
  e.name_kind = z.kind;
  e.name = z.name;
  // A constant carries a value, while other kinds carry level, address and size.
  if (z.kind == ident_kind::OCONSTANT) {
    e.value = z.val();
  } else {
    e.level = z.lev();
    e.address = z.adr();
    e.size = z.size();
  }
  e.at = s.symbol_span;
  tell(s, e);
}

// block calls this twice for a procedure: first with the address of its entry jump, then with that
// of its ING and the final frame size.
void tell_name_placed(compiler_state& s, std::int32_t index) {
  compile_event e = of_kind(compile_event_kind::NAME_PLACED);
  const zaznam& z = s.identifier_table[static_cast<std::size_t>(index)];
  e.index = index;
  e.name_kind = z.kind;
  e.name = z.name;
  e.level = z.lev();
  e.address = z.adr();
  e.size = z.size();
  e.at = s.symbol_span;
  tell(s, e);
}

void tell_lookup(compiler_state& s, const ident_name& name, std::int32_t found) {
  compile_event e = of_kind(compile_event_kind::LOOKUP);
  e.name = name;
  e.index = found;
  e.at = s.symbol_span;
  tell(s, e);
}

void tell_emitted(compiler_state& s, std::int32_t index) {
  compile_event e = of_kind(compile_event_kind::EMITTED);
  e.index = index;
  e.code = s.code_store[static_cast<std::size_t>(index)];
  // The place is that of the construct that made the instruction, which may differ from the
  // current symbol.
  e.at = s.code_constructs[static_cast<std::size_t>(index)];
  tell(s, e);
}

void tell_fixed(compiler_state& s, std::int32_t index) {
  compile_event e = of_kind(compile_event_kind::FIXED);
  e.index = index;
  e.code = s.code_store[static_cast<std::size_t>(index)];
  // The value repeats the new target: a jump at 0 fixed to 5 gives index 0 and value 5.
  e.value = e.code.argument;
  e.at = s.code_constructs[static_cast<std::size_t>(index)];
  tell(s, e);
}

void tell_error(compiler_state& s, std::int32_t number) {
  compile_event e = of_kind(compile_event_kind::ERROR);
  e.value = number;
  e.at = s.symbol_span;
  tell(s, e);
}

namespace {

// An event about the run of entries or instructions from `first` to `last`.
void tell_range(compiler_state& s, compile_event_kind kind, std::int32_t first, std::int32_t last) {
  compile_event e = of_kind(kind);
  e.index = first;
  e.value = last;
  e.at = s.symbol_span;
  tell(s, e);
}

}  // namespace

void tell_listed(compiler_state& s, std::int32_t first, std::int32_t last) {
  tell_range(s, compile_event_kind::LISTED, first, last);
}

void tell_hidden(compiler_state& s, std::int32_t first, std::int32_t last) {
  tell_range(s, compile_event_kind::HIDDEN, first, last);
}

void tell_ended(compiler_state& s) {
  compile_event e = of_kind(compile_event_kind::ENDED);
  // The ending must already be stored in s.
  e.ending = s.ending;
  e.at = s.symbol_span;
  e.sym = s.current_symbol;
  tell(s, e);
}

skip_record<true>::skip_record(compiler_state& s, parse_procedure p, const symbol_set& given,
                               const symbol_set* stop)
    : s_(s), e_(of_kind(compile_event_kind::SKIPPED)) {
  e_.procedure = p;
  e_.given = bits_of(given);
  if (stop != nullptr) e_.stop = bits_of(*stop);
  e_.at = s.symbol_span;
  e_.to = s.symbol_span;
  // Until a symbol is skipped, the end is an empty span at the starting place.
  e_.to.length = 0;
  // Remembers how many exceptions are in flight, for the destructor to compare.
  unwinding_ = std::uncaught_exceptions();
}

// Call it once for each skipped symbol; the last call decides where the skipped stretch ends.
void skip_record<true>::skipping() {
  ++e_.index;
  e_.to = s_.symbol_span;
}

skip_record<true>::~skip_record() {
  // An early ending (the text ended) stops it without a symbol.
  if (std::uncaught_exceptions() == unwinding_) {
    e_.sym = s_.current_symbol;
    // Both bits are set when the symbol is in both sets.
    if (has_symbol(e_.given, e_.sym)) e_.stopped_by |= STOPPED_BY_GIVEN;
    if (has_symbol(e_.stop, e_.sym)) e_.stopped_by |= STOPPED_BY_STOP;
  }
  tell(s_, e_);
}

}  // namespace pl0
