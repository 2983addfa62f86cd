// The compiler and machine as the playground's worker sees them: plain C functions over one
// playground record that the worker creates and keeps. Numbers come back through a small table of
// doubles (every value the page needs fits a double exactly), bytes through pointers and lengths.
#include <emscripten/emscripten.h>
#include <emscripten/stack.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "driver/characters.h"
#include "driver/compilation.h"
#include "driver/compile_recorder.h"
#include "driver/compiler_state.h"
#include "driver/endings.h"
#include "driver/output_sink.h"
#include "driver/run.h"
#include "lexer/error_texts.h"
#include "lexer/hints.h"
#include "machine/session.h"

namespace {

struct playground {
  std::string input;  // the source bytes, written by the worker before each compile
  std::unique_ptr<pl0::compilation> compiled;
  pl0::machine_session* session = nullptr;
  std::string output;   // what standard output gained, as last taken
  std::string listing;  // "TAB.SYM" of a whole run
  std::array<double, 16> record{};
  std::array<char, 16> name{};
  std::array<std::int32_t, 5 * pl0::machine_session::frame_capacity> frames{};
  std::array<std::int32_t, 3 * pl0::machine_session::trace_capacity> stores{};
  std::string hint_text;  // the words of the hint asked for last
  pl0::output_sink hint_words{hint_text};
  // The events of the last compile, and the same packed for the page (see pg_events).
  std::unique_ptr<pl0::compile_recorder> events = std::make_unique<pl0::compile_recorder>();
  std::vector<std::int32_t> packed;
  std::string vocabulary;  // made at the first call of pg_vocabulary
};

// One event as event_stride numbers: kind, procedure, symbol, name kind, stopped by, ending,
// index, value, level, address, size, operation, level difference, argument, the two sets (each
// in as many numbers as the symbols need), the span `at` (offset, line, column, length), the
// span `to`, then the name's 10 bytes in 3 numbers. The page reads the offsets from the
// vocabulary (event_fields).
constexpr std::size_t set_words = pl0::symbol_bits_words;
constexpr std::size_t given_at = 14;
constexpr std::size_t stop_at = given_at + set_words;
constexpr std::size_t at_at = stop_at + set_words;
constexpr std::size_t to_at = at_at + 4;
constexpr std::size_t name_at = to_at + 4;
constexpr std::size_t event_stride = name_at + 3;

struct event_field {
  std::string_view name;
  std::size_t at;
};
constexpr std::array<event_field, 19> event_fields = {{
    {"kind", 0},       {"proc", 1},   {"sym", 2},    {"nameKind", 3},   {"stoppedBy", 4},
    {"ending", 5},     {"index", 6},  {"value", 7},  {"level", 8},      {"address", 9},
    {"size", 10},      {"op", 11},    {"l", 12},     {"a", 13},         {"given", given_at},
    {"stop", stop_at}, {"at", at_at}, {"to", to_at}, {"name", name_at},
}};

void pack(std::int32_t* to, const pl0::compile_event& e) {
  const auto span = [&](std::size_t at, const pl0::source_span& s) {
    to[at] = static_cast<std::int32_t>(s.offset);
    to[at + 1] = static_cast<std::int32_t>(s.line);
    to[at + 2] = static_cast<std::int32_t>(s.column);
    to[at + 3] = static_cast<std::int32_t>(s.length);
  };
  to[0] = static_cast<std::int32_t>(e.kind);
  to[1] = static_cast<std::int32_t>(e.procedure);
  to[2] = static_cast<std::int32_t>(e.sym);
  to[3] = static_cast<std::int32_t>(e.name_kind);
  to[4] = e.stopped_by;
  to[5] = static_cast<std::int32_t>(e.ending);
  to[6] = e.index;
  to[7] = e.value;
  to[8] = e.level;
  to[9] = e.address;
  to[10] = e.size;
  to[11] = static_cast<std::int32_t>(e.code.operation);
  to[12] = e.code.level_difference;
  to[13] = e.code.argument;
  for (std::size_t w = 0; w < set_words; ++w) {
    to[given_at + w] = static_cast<std::int32_t>(e.given.words[w]);
    to[stop_at + w] = static_cast<std::int32_t>(e.stop.words[w]);
  }
  span(at_at, e.at);
  span(to_at, e.to);
  to[name_at] = to[name_at + 1] = to[name_at + 2] = 0;
  std::memcpy(to + name_at, e.name.data(), e.name.size());
}

// The vocabulary as JSON text: every name the page shows or decides by, read from the core's
// tables, so that the page holds no copy of them. Each value puts its own comma before it.
class json_text {
 public:
  std::string text;
  void value(std::string_view s) {
    comma();
    text += '"';
    for (const char c : s) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  void value(std::int64_t n) {
    comma();
    text += std::to_string(n);
  }
  void value(bool b) {
    comma();
    text += b ? "true" : "false";
  }
  // "k": inside an object, before its value.
  void key(std::string_view k) {
    value(k);
    text += ':';
    fresh_ = true;
  }
  // "k":v inside an object.
  template <typename V>
  void member(std::string_view k, V v) {
    key(k);
    if constexpr (std::is_same_v<V, bool>) {
      value(v);
    } else if constexpr (std::is_integral_v<V>) {
      value(static_cast<std::int64_t>(v));
    } else {
      value(std::string_view(v));
    }
  }
  template <typename Body>
  void object(Body body) {
    nest('{', '}', body);
  }
  // "k":[each(item)...] inside an object.
  template <typename List, typename Each>
  void list(std::string_view k, const List& items, Each each) {
    key(k);
    nest('[', ']', [&] {
      for (const auto& item : items) each(item);
    });
  }

 private:
  void comma() {
    if (!fresh_) text += ',';
    fresh_ = false;
  }
  template <typename Body>
  void nest(char open, char close, Body body) {
    comma();
    text += open;
    fresh_ = true;
    body();
    text += close;
    fresh_ = false;
  }
  bool fresh_ = true;
};

std::string vocabulary_json() {
  using namespace pl0;
  json_text j;
  constexpr std::array<std::string_view, 4> spelling_kinds = {"name", "operator", "punctuation",
                                                              "word"};
  constexpr std::array<std::string_view, 3> numbers = {"", "code_limit", "nesting_bound"};
  const auto names = [&](std::string_view n) { j.value(n); };
  j.object([&] {
    j.list("symbols", symbol_table, [&](const symbol_info& s) {
      j.object([&] {
        j.member("name", s.name);
        j.member("spelling", s.spelling);
        j.member("kind", spelling_kinds[static_cast<std::size_t>(s.kind)]);
      });
    });
    j.member("setWords", set_words);
    j.list("procedures", procedure_table, [&](const procedure_info& p) {
      j.object([&] {
        j.member("name", p.name);
        j.member("given", p.given);
        j.member("stop", p.stop);
      });
    });
    j.list("events", compile_event_kind_names, names);
    j.member("stride", event_stride);
    j.key("fields");
    j.object([&] {
      for (const auto& field : event_fields) j.member(field.name, field.at);
    });
    j.list("mnemonics", mnemonic_table, [&](const std::array<char, 5>& m) { j.value(trimmed(m)); });
    j.list("oprs", opr_table, [&](const opr_entry& o) {
      j.object([&] {
        j.member("name", o.name);
        j.member("meaning", o.meaning);
        j.member("pops", o.mode.pops);
        j.member("pushes", o.mode.pushes);
        j.member("relation", o.mode.relation);
      });
    });
    j.list("hints", hint_kind_names, names);
    j.list("identKinds", ident_kind_names, names);
    j.list("endings", ending_table, [&](const ending_info& e) {
      j.object([&] {
        j.member("name", e.name);
        j.member("words", e.words);
        j.member("before", e.before);
        j.member("number", numbers[static_cast<std::size_t>(e.number)]);
        j.member("after", e.after);
      });
    });
    j.member("codeLimit", code_max + 1);
    j.member("failureBefore", failure_before);
    j.list("causes", cause_table, [&](const cause_info& c) {
      j.object([&] {
        j.member("name", c.name);
        j.member("before", c.before);
        j.member("index", c.index_shown);
        j.member("after", c.after);
        j.member("note", c.note);
        j.member("noteAbove", c.note_above);
      });
    });
    j.list("characters", character_table, [&](const character_info& c) {
      j.object([&] {
        j.member("code", static_cast<std::int64_t>(c.code));
        j.member("name", c.name);
        j.member("ascii", c.ascii);
      });
    });
    j.list("states", session_state_names, names);
    j.list("stops", session_stop_names, names);
  });
  return j.text;
}

playground& of(void* p) {
  return *static_cast<playground*>(p);
}

void put_span(playground& g, std::size_t at, const pl0::source_span& span) {
  g.record[at] = static_cast<double>(span.offset);
  g.record[at + 1] = static_cast<double>(span.line);
  g.record[at + 2] = static_cast<double>(span.column);
  g.record[at + 3] = static_cast<double>(span.length);
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void* pg_new() {
  return new playground;
}
EMSCRIPTEN_KEEPALIVE void pg_delete(void* p) {
  delete static_cast<playground*>(p);
}
EMSCRIPTEN_KEEPALIVE double* pg_record(void* p) {
  return of(p).record.data();
}

// Room for a source of `size` bytes; the worker copies the bytes there.
EMSCRIPTEN_KEEPALIVE char* pg_input(void* p, std::int32_t size) {
  playground& g = of(p);
  g.session = nullptr;
  g.compiled.reset();
  g.input.assign(static_cast<std::size_t>(size), '\0');
  return g.input.data();
}

// Compiles the input as the console does; with `start`, a correct program's machine is then
// started (paused before its first instruction). Record: compiled, ending, errors, code size,
// names, session started, hints kept, hints found past those kept, the compile's nesting bound.
EMSCRIPTEN_KEEPALIVE void pg_compile(void* p, std::int32_t start) {
  playground& g = of(p);
  g.session = nullptr;
  g.compiled.reset();
  g.events->clear();
  g.compiled = std::make_unique<pl0::compilation>(g.input, g.events.get());
  pl0::compilation& c = *g.compiled;
  if (start != 0 && c.compiled()) {
    if (c.error_count() == 0) {
      g.session = c.start_session();
    } else {
      c.finish();
    }
  }
  g.record[0] = c.compiled() ? 1 : 0;
  g.record[1] = static_cast<double>(c.ending());
  g.record[2] = c.error_count();
  g.record[3] = c.code_size();
  g.record[4] = c.name_count();
  g.record[5] = g.session != nullptr ? 1 : 0;
  g.record[6] = c.state().hints.count;
  g.record[7] = static_cast<double>(c.state().hints.dropped);
  g.record[8] = c.state().nesting_bound;
}

// The events of the last compile packed (event_stride numbers each); returns how many. Record:
// the stride, the events dropped past those kept. pg_event_data() points at them.
EMSCRIPTEN_KEEPALIVE std::int32_t pg_events(void* p) {
  playground& g = of(p);
  const std::size_t n = g.events->size();
  g.packed.resize(n * event_stride);
  for (std::size_t i = 0; i < n; ++i) pack(g.packed.data() + i * event_stride, (*g.events)[i]);
  g.record[0] = event_stride;
  g.record[1] = static_cast<double>(g.events->dropped());
  return static_cast<std::int32_t>(n);
}
EMSCRIPTEN_KEEPALIVE const std::int32_t* pg_event_data(void* p) {
  return of(p).packed.data();
}

// Record: number, then the span (offset, line, column, length).
EMSCRIPTEN_KEEPALIVE void pg_error(void* p, std::int32_t i) {
  playground& g = of(p);
  const pl0::compile_error& e = g.compiled->error(i);
  g.record[0] = e.number;
  put_span(g, 1, e.at);
}

// Record: kind, then the span (offset, line, column, length), then the length of the words;
// returns the words, as the console's --explain gives them after "warning: ".
EMSCRIPTEN_KEEPALIVE const char* pg_hint(void* p, std::int32_t i) {
  playground& g = of(p);
  const pl0::hint& h = g.compiled->state().hints.items[static_cast<std::size_t>(i)];
  g.hint_text.clear();
  pl0::describe_hint(h, g.hint_words);
  g.hint_words.flush();
  g.record[0] = static_cast<double>(h.kind);
  put_span(g, 1, h.at);
  g.record[5] = static_cast<double>(g.hint_text.size());
  return g.hint_text.data();
}

// Record: operation, level difference, argument, block, entry, then the span of the symbol current
// when it was made and the span of the construct that made it.
EMSCRIPTEN_KEEPALIVE void pg_code(void* p, std::int32_t i) {
  playground& g = of(p);
  const pl0::instruction& in = g.compiled->code(i);
  const pl0::code_origin& o = g.compiled->origin(i);
  g.record[0] = static_cast<double>(in.operation);
  g.record[1] = in.level_difference;
  g.record[2] = in.argument;
  g.record[3] = o.block;
  g.record[4] = o.entry;
  put_span(g, 5, o.at);
  put_span(g, 9, g.compiled->construct(i));
}

// Record: kind, level, address, size, value, block, length of the name; returns the name.
EMSCRIPTEN_KEEPALIVE const char* pg_name(void* p, std::int32_t i) {
  playground& g = of(p);
  const pl0::name_info n = g.compiled->name(i);
  g.record[0] = static_cast<double>(n.kind);
  g.record[1] = n.level;
  g.record[2] = n.address;
  g.record[3] = n.size;
  g.record[4] = n.value;
  g.record[5] = n.block;
  const std::size_t length = std::min(n.name.size(), g.name.size());
  std::copy_n(n.name.data(), length, g.name.data());
  g.record[6] = static_cast<double>(length);
  return g.name.data();
}

// Standard output gained since the last call: its length; pg_output_data() points at it.
EMSCRIPTEN_KEEPALIVE std::int32_t pg_take_output(void* p) {
  playground& g = of(p);
  g.output = g.compiled != nullptr ? g.compiled->take_output() : std::string();
  return static_cast<std::int32_t>(g.output.size());
}
EMSCRIPTEN_KEEPALIVE const char* pg_output_data(void* p) {
  return of(p).output.data();
}
EMSCRIPTEN_KEEPALIVE std::int32_t pg_listing_size(void* p) {
  playground& g = of(p);
  return static_cast<std::int32_t>(g.compiled != nullptr ? g.compiled->listing().size()
                                                         : g.listing.size());
}
EMSCRIPTEN_KEEPALIVE const char* pg_listing_data(void* p) {
  playground& g = of(p);
  return g.compiled != nullptr ? g.compiled->listing().data() : g.listing.data();
}

// kind 0: one instruction; 1: step over (at most `limit` instructions); 2: run (at most `limit`);
// going back: 3 one instruction, 4 back over a call, 5 to the last store into cell `limit`.
// Returns the stop (session_stop); record[0] is the number of instructions executed (undone).
EMSCRIPTEN_KEEPALIVE std::int32_t pg_advance(void* p, std::int32_t kind, double limit) {
  playground& g = of(p);
  if (g.session == nullptr) return static_cast<std::int32_t>(pl0::session_stop::REFUSED);
  const auto budget = static_cast<std::int64_t>(limit);
  pl0::session_result r;
  if (kind == 0) {
    r = g.session->step();
  } else if (kind == 1) {
    r = g.session->step_over(budget);
  } else if (kind == 2) {
    r = g.session->run(budget);
  } else if (kind == 3) {
    r = g.session->back();
  } else if (kind == 4) {
    r = g.session->back_over();
  } else {
    r = g.session->back_to_store(static_cast<std::int32_t>(budget));
  }
  g.compiled->session_ended();
  g.record[0] = static_cast<double>(r.executed);
  return static_cast<std::int32_t>(r.stop);
}

EMSCRIPTEN_KEEPALIVE std::int32_t pg_breakpoint(void* p, std::int32_t index, std::int32_t on) {
  playground& g = of(p);
  return g.session != nullptr && g.session->set_breakpoint(index, on != 0) ? 1 : 0;
}

// Record: state, program address, base, top, failure cause, failing instruction, failing index,
// instructions executed, stores made, stores kept, ending, instructions the history can undo,
// its most, bytes printed since "START PL/0".
EMSCRIPTEN_KEEPALIVE void pg_machine(void* p) {
  playground& g = of(p);
  g.record.fill(0);
  if (g.session == nullptr) return;
  const pl0::machine_session& m = *g.session;
  g.record[0] = static_cast<double>(m.state());
  g.record[1] = m.registers().program_address;
  g.record[2] = m.registers().base_address;
  g.record[3] = m.registers().stack_top;
  if (m.state() == pl0::session_state::FAILED) {
    g.record[4] = static_cast<double>(m.failure().cause);
    g.record[5] = m.failure().code_index;
    g.record[6] = m.failure().index;
  }
  g.record[7] = static_cast<double>(m.executed());
  g.record[8] = static_cast<double>(m.stores());
  g.record[9] = static_cast<double>(m.stores_kept());
  g.record[10] = static_cast<double>(g.compiled->ending());
  g.record[11] = static_cast<double>(m.history());
  g.record[12] = static_cast<double>(m.history_capacity());
  g.record[13] = static_cast<double>(m.output_bytes());
}

EMSCRIPTEN_KEEPALIVE const std::int32_t* pg_cells(void* p) {
  playground& g = of(p);
  return g.session != nullptr ? g.session->cells().data() : nullptr;
}

// The active frames, current first, as (base, block, static link, dynamic link, return address);
// returns how many. pg_frame_data() points at them.
EMSCRIPTEN_KEEPALIVE std::int32_t pg_frames(void* p) {
  playground& g = of(p);
  if (g.session == nullptr) return 0;
  std::array<pl0::frame_info, pl0::machine_session::frame_capacity> found;
  const std::size_t n = g.session->frames(found.data(), found.size());
  for (std::size_t i = 0; i < n; ++i) {
    const pl0::frame_info& f = found[i];
    std::copy_n(std::array{f.base, f.block, f.static_link, f.dynamic_link, f.return_address}.data(),
                5, g.frames.data() + 5 * i);
  }
  return static_cast<std::int32_t>(n);
}
EMSCRIPTEN_KEEPALIVE const std::int32_t* pg_frame_data(void* p) {
  return of(p).frames.data();
}

// The trace lines from line number `from` (counted from 0 over the whole run) on, as far as they
// are still kept, as (instruction, cell, value); returns how many. record[0] is the number of the
// first line given.
EMSCRIPTEN_KEEPALIVE std::int32_t pg_stores_since(void* p, double from) {
  playground& g = of(p);
  if (g.session == nullptr) return 0;
  const pl0::machine_session& m = *g.session;
  const std::int64_t total = m.stores();
  const std::int64_t kept = static_cast<std::int64_t>(m.stores_kept());
  const std::int64_t first = std::max(static_cast<std::int64_t>(from), total - kept);
  const std::int64_t oldest_kept = total - kept;
  std::int32_t n = 0;
  for (std::int64_t line = first; line < total; ++line, ++n) {
    const pl0::store_event e = m.store(static_cast<std::size_t>(line - oldest_kept));
    std::copy_n(std::array{e.code_index, e.cell, e.value}.data(), 3, g.stores.data() + 3 * n);
  }
  g.record[0] = static_cast<double>(first);
  return n;
}
EMSCRIPTEN_KEEPALIVE const std::int32_t* pg_store_data(void* p) {
  return of(p).stores.data();
}

// The whole console run on the input. Returns the exit status; record[0] is the ending. Standard
// output is then taken with pg_take_output's data (pg_output_data), the listing as usual.
EMSCRIPTEN_KEEPALIVE std::int32_t pg_run_whole(void* p) {
  playground& g = of(p);
  g.session = nullptr;
  g.compiled.reset();
  pl0::memory_run r = pl0::run_in_memory(g.input);
  g.output = std::move(r.out);
  g.listing = std::move(r.listing);
  g.record[0] = static_cast<double>(r.ending);
  return r.status;
}
EMSCRIPTEN_KEEPALIVE std::int32_t pg_output_size(void* p) {
  return static_cast<std::int32_t>(of(p).output.size());
}

// The meaning of error n, and its length in record[0].
EMSCRIPTEN_KEEPALIVE const char* pg_error_meaning(void* p, std::int32_t n) {
  const std::string_view meaning = pl0::error_meaning(n);
  of(p).record[0] = static_cast<double>(meaning.size());
  return meaning.data();
}

// The vocabulary (vocabulary_json) and its length in record[0].
EMSCRIPTEN_KEEPALIVE const char* pg_vocabulary(void* p) {
  playground& g = of(p);
  if (g.vocabulary.empty()) g.vocabulary = vocabulary_json();
  g.record[0] = static_cast<double>(g.vocabulary.size());
  return g.vocabulary.data();
}

// The nesting bound this build was made with.
EMSCRIPTEN_KEEPALIVE std::int32_t pg_max_nesting() {
  return pl0::max_nesting;
}

// For measuring how much of the data stack (the part of the stack kept in linear memory) a
// compile uses: mark the free part, compile, then find the deepest mark overwritten.
constexpr unsigned char stack_mark = 0xA5;
EMSCRIPTEN_KEEPALIVE void pg_stack_mark() {
  auto* end = reinterpret_cast<unsigned char*>(emscripten_stack_get_end());
  const auto* here = reinterpret_cast<unsigned char*>(emscripten_stack_get_current());
  std::fill(end, const_cast<unsigned char*>(here) - 256, stack_mark);
}
// Bytes of data stack used at the deepest point since pg_stack_mark, and the stack's size in
// record[0].
EMSCRIPTEN_KEEPALIVE double pg_stack_used(void* p) {
  const auto* end = reinterpret_cast<const unsigned char*>(emscripten_stack_get_end());
  const auto* base = reinterpret_cast<const unsigned char*>(emscripten_stack_get_base());
  const unsigned char* at = end;
  while (at < base && *at == stack_mark) ++at;
  of(p).record[0] = static_cast<double>(base - end);
  return static_cast<double>(base - at);
}

}  // extern "C"
