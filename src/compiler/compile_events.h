// The compile as a sequence of events, for a caller that watches the compiler work: which parsing
// procedure is active, each symbol the scanner delivers, the names entered and looked up, the
// instructions emitted and the jumps filled in, the errors and the text that recovery skipped.
//
// The parser is compiled twice: once without a listener (the console's run, where watching costs
// nothing) and once handing every event to s.listener. The template parameter `listened` of the
// parsing procedures chooses; compile_program and compile_program_watched (driver/run_steps.h)
// are the two entries. Each exported procedure only forwards to a body local to its file: the
// compiler then folds the body's parts (the lambda of `guarded`) into it as in a plain function,
// which it does not do for an exported template, at the cost of a call per construct.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "compiler/code.h"
#include "compiler/identifier_table.h"
#include "driver/run_records.h"
#include "lexer/source_reader.h"
#include "lexer/symbols.h"

namespace pl0 {

struct compiler_state;

enum class parse_procedure : std::uint8_t {
  BLOCK,
  CONSTDECLARATION,
  VARDECLARATION,
  STATEMENT,
  CONDITION,
  EXPRESSION,
  TERM,
  FACTOR,
  TEST,
};
constexpr int parse_procedure_count = 9;

// A parsing procedure's name, and what the sets it is given are called when its activation is
// shown (none for a procedure given no set).
struct procedure_info {
  std::string_view name;
  std::string_view given;  // the set of ENTERED's given, and of a skip's (test's or statement's)
  std::string_view stop;   // the set of ENTERED's stop
};
inline constexpr std::array<procedure_info, parse_procedure_count> procedure_table = {{
    {"block", "follow", ""},
    {"constdeclaration", "", ""},
    {"vardeclaration", "", ""},
    {"statement", "follow", ""},
    {"condition", "follow", ""},
    {"expression", "follow", ""},
    {"term", "follow", ""},
    {"factor", "follow", ""},
    {"test", "expected", "stop"},
}};

constexpr std::string_view procedure_name(parse_procedure p) {
  return procedure_table[static_cast<std::size_t>(p)].name;
}

// The kinds of event, each with what it carries. Their names are the page's (web/bindings.cpp).
#define PL0_COMPILE_EVENTS(X)                                                                    \
  /* procedure; given: the set it was given (test: the expected set), stop: test's second set */ \
  X(ENTERED)                                                                                     \
  /* procedure (also when an early ending unwinds it) */                                         \
  X(LEFT)                                                                                        \
  /* sym, name (a word) or value (a number), at */                                               \
  X(SYMBOL)                                                                                      \
  /* index (the entry), name_kind, name, level, address, size or value */                        \
  X(NAME_ENTERED)                                                                                \
  /* index (a procedure's entry): address (its ING), size (its frame) */                         \
  X(NAME_PLACED)                                                                                 \
  /* name, index (the entry found; 0 when none is) */                                            \
  X(LOOKUP)                                                                                      \
  /* index, code, at (the construct that made it) */                                             \
  X(EMITTED)                                                                                     \
  /* index (a jump), value (its target) */                                                       \
  X(FIXED)                                                                                       \
  /* value (the error number), at (the symbol current then) */                                   \
  X(ERROR)                                                                                       \
  /* procedure (TEST or STATEMENT), index (symbols skipped), at (the first of them, or the */    \
  /* current symbol when none is), to (the last; at with length 0 when none is), sym (the one */ \
  /* that stopped it), stopped_by, given and stop (the sets) */                                  \
  X(SKIPPED)                                                                                     \
  /* index to value: the instructions of a block printed by listcode */                          \
  X(LISTED)                                                                                      \
  /* index to value: the entries hidden when a procedure's body is finished */                   \
  X(HIDDEN)                                                                                      \
  /* ending: NOT_ENDED for a compile of the whole text, else the early ending */                 \
  X(ENDED)

enum class compile_event_kind : std::uint8_t {
#define PL0_EVENT_ENUMERATOR(name) name,
  PL0_COMPILE_EVENTS(PL0_EVENT_ENUMERATOR)
#undef PL0_EVENT_ENUMERATOR
};

inline constexpr std::array compile_event_kind_names = {
#define PL0_EVENT_NAME(name) std::string_view{#name},
    PL0_COMPILE_EVENTS(PL0_EVENT_NAME)
#undef PL0_EVENT_NAME
};
constexpr int compile_event_kind_count = static_cast<int>(compile_event_kind_names.size());

// Which set of a recovery held the symbol that stopped it; NONE when the text ended first.
enum stop_reason : std::uint8_t { STOPPED_BY_NONE = 0, STOPPED_BY_GIVEN = 1, STOPPED_BY_STOP = 2 };

// A set of `count` members as one bit each, in as many 32-bit words as they need: bit i of word
// w is member 32 * w + i.
template <int count>
struct bit_words {
  static constexpr int size = (count + 31) / 32;
  std::array<std::uint32_t, size> words{};

  constexpr bool has(unsigned i) const { return ((words[i / 32] >> (i % 32)) & 1u) != 0; }
  constexpr void add(unsigned i) { words[i / 32] |= std::uint32_t{1} << (i % 32); }
  bool operator==(const bit_words&) const = default;
};

// A set of symbols, wide enough for every symbol there is.
using symbol_bits = bit_words<symbol_count>;
constexpr int symbol_bits_words = symbol_bits::size;
symbol_bits bits_of(const symbol_set& set);
constexpr bool has_symbol(const symbol_bits& bits, symbol sym) {
  return bits.has(static_cast<unsigned>(sym));
}

struct compile_event {
  compile_event_kind kind = compile_event_kind::ENTERED;
  parse_procedure procedure = parse_procedure::BLOCK;
  symbol sym = symbol::NUL;
  ident_kind name_kind = ident_kind::OVARIABLE;
  std::uint8_t stopped_by = STOPPED_BY_NONE;
  run_ending ending = run_ending::NOT_ENDED;
  std::int32_t index = 0;
  std::int32_t value = 0;
  std::int32_t level = 0;
  std::int32_t address = 0;
  std::int32_t size = 0;
  instruction code{fct::LIT, 0, 0};
  symbol_bits given{};
  symbol_bits stop{};
  ident_name name{};
  source_span at{};
  source_span to{};
};

// Receives every event of a compile as it happens. It must not throw: an early ending tells the
// procedures it unwinds as left while it unwinds them.
class compile_listener {
 public:
  virtual void happened(const compile_event& e) = 0;

 protected:
  ~compile_listener() = default;
};

// The events' sources, each handing one event to s.listener.
void tell_entered(compiler_state& s, parse_procedure p, const symbol_set* given,
                  const symbol_set* stop);
void tell_left(compiler_state& s, parse_procedure p);
void tell_symbol(compiler_state& s);
void tell_name_entered(compiler_state& s, std::int32_t index);
void tell_name_placed(compiler_state& s, std::int32_t index);
void tell_lookup(compiler_state& s, const ident_name& name, std::int32_t found);
void tell_emitted(compiler_state& s, std::int32_t index);
void tell_fixed(compiler_state& s, std::int32_t index);
void tell_error(compiler_state& s, std::int32_t number);
void tell_listed(compiler_state& s, std::int32_t first, std::int32_t last);
void tell_hidden(compiler_state& s, std::int32_t first, std::int32_t last);
void tell_ended(compiler_state& s);

// A parsing procedure's activation: entered when made, left when it ends, however it ends.
template <bool listened>
class parse_scope {
 public:
  parse_scope(compiler_state&, parse_procedure, const symbol_set* = nullptr,
              const symbol_set* = nullptr) {}
};

template <>
class parse_scope<true> {
 public:
  parse_scope(compiler_state& s, parse_procedure p, const symbol_set* given = nullptr,
              const symbol_set* stop = nullptr)
      : s_(s), p_(p) {
    tell_entered(s, p, given, stop);
  }
  ~parse_scope() { tell_left(s_, p_); }
  parse_scope(const parse_scope&) = delete;
  parse_scope& operator=(const parse_scope&) = delete;

 private:
  compiler_state& s_;
  parse_procedure p_;
};

// The symbols that error recovery passes over, told when it stops, however it stops.
template <bool listened>
class skip_record {
 public:
  skip_record(compiler_state&, parse_procedure, const symbol_set&, const symbol_set*) {}
  void skipping() {}
};

template <>
class skip_record<true> {
 public:
  skip_record(compiler_state& s, parse_procedure p, const symbol_set& given,
              const symbol_set* stop);
  ~skip_record();
  // The current symbol is being passed over.
  void skipping();
  skip_record(const skip_record&) = delete;
  skip_record& operator=(const skip_record&) = delete;

 private:
  compiler_state& s_;
  compile_event e_;
  int unwinding_ = 0;
};

}  // namespace pl0
