/*
 * Turns compile events into lines of text. happened() writes the indentation, hands the event to
 * describe_event() for the words and then ends the line. describe_event() picks a wording by the
 * kind of the event and reads just the fields that kind uses, with the longer wordings left to the
 * helpers above it. The sole state kept from one event to the next is the depth, which ENTERED
 * raises and LEFT lowers, so the two have to come in pairs for the lines to align.
 */
#include "console/compile_trace.h"

#include <array>
#include <iterator>
#include <string_view>

#include "console/explain.h"
#include "driver/endings.h"

namespace pl0 {
namespace {

void place(output_sink& to, const source_span& at) {
  write_int(to, at.line);
  to.put(':');
  write_int(to, at.column);
}

void name(output_sink& to, const ident_name& n) {
  to.write(trimmed(n));
}

// Starts with its own blank, so it can follow the word before it directly. The members come in the
// order of the symbol values, and an empty set is still written, as `{}`.
void set(output_sink& to, std::string_view label, const symbol_bits& bits) {
  to.put(' ');
  to.write(label);
  to.write(" {");
  bool first = true;
  for (int i = 0; i < symbol_count; ++i) {
    if (!has_symbol(bits, static_cast<symbol>(i))) continue;
    if (!first) to.put(' ');
    to.write(symbol_spelling(static_cast<symbol>(i)));
    first = false;
  }
  to.put('}');
}

// The operation is used as an index into the mnemonic table without a check, so it must be a valid
// one.
void instruction_fields(output_sink& to, const instruction& code) {
  const auto& mnemonic = mnemonic_table[static_cast<std::size_t>(code.operation)];
  to.write(trimmed(mnemonic));
  to.put(' ');
  write_int(to, code.level_difference);
  to.put(' ');
  write_int(to, code.argument);
}

void skipped(const compile_event& e, output_sink& to) {
  const bool by_test = e.procedure == parse_procedure::TEST;
  to.write(by_test ? "skip " : "skip (statement) ");
  write_int(to, e.index);
  to.write(e.index == 1 ? " symbol" : " symbols");
  // With nothing skipped there is no range to name: the line goes from "0 symbols" straight to
  // what stopped it.
  if (e.index > 0) {
    to.write(" from ");
    place(to, e.at);
    to.write(" to ");
    place(to, e.to);
  }
  // Has to return here, since the words below name the symbol that stopped the skipping and there
  // is none.
  if (e.stopped_by == STOPPED_BY_NONE) {
    to.write(" until the text ended");
    return;
  }
  to.write(", stopped by ");
  to.write(symbol_spelling(e.sym));
  to.write(" in the ");
  // The same table entry labels the set on the procedure's "enter" line, so the two lines agree on
  // its name.
  const std::string_view given = procedure_table[static_cast<std::size_t>(e.procedure)].given;
  // The stop reasons are bits, so a symbol in both sets has both on and is reported under both
  // names.
  if (e.stopped_by == (STOPPED_BY_GIVEN | STOPPED_BY_STOP)) {
    to.write(given);
    to.write(" and the stop");
  } else {
    to.write(e.stopped_by == STOPPED_BY_GIVEN ? given : "stop");
  }
  to.write(" set");
}

// "list 0..5": a word, then the first and last of a run of indices.
void index_range(output_sink& to, const char* word, const compile_event& e) {
  to.write(word);
  write_int(to, e.index);
  to.write("..");
  write_int(to, e.value);
}

// NOT_ENDED means that nothing cut the compile short, so it is the good outcome here.
void ended(const compile_event& e, output_sink& to) {
  if (e.ending == run_ending::NOT_ENDED) {
    to.write("ended: the whole text is compiled");
    return;
  }
  to.write("ended early: ");
  to.write(ending_of(e.ending).words);
}

}  // namespace

void describe_event(const compile_event& e, output_sink& to) {
  switch (e.kind) {
    case compile_event_kind::ENTERED: {
      to.write("enter ");
      const procedure_info& p = procedure_table[static_cast<std::size_t>(e.procedure)];
      to.write(p.name);
      // A set is written when the table gives it a name; an empty name leaves it out, whatever
      // bits the event carries.
      if (!p.given.empty()) set(to, p.given, e.given);
      if (!p.stop.empty()) set(to, p.stop, e.stop);
      return;
    }
    case compile_event_kind::LEFT:
      to.write("leave ");
      to.write(procedure_name(e.procedure));
      return;
    case compile_event_kind::SYMBOL:
      to.write("sym ");
      to.write(symbol_spelling(e.sym));
      if (e.sym == symbol::IDENT) {
        to.put(' ');
        name(to, e.name);
      } else if (e.sym == symbol::NUMBER) {
        to.put(' ');
        write_int(to, e.value);
      }
      to.put(' ');
      place(to, e.at);
      return;
    case compile_event_kind::NAME_ENTERED:
      to.write("name ");
      write_int(to, e.index);
      to.put(' ');
      name(to, e.name);
      // A constant has a value in place of a level and an address, so its line ends here.
      if (e.name_kind == ident_kind::OCONSTANT) {
        to.write(" const value ");
        write_int(to, e.value);
        return;
      }
      to.write(e.name_kind == ident_kind::OVARIABLE ? " var" : " procedure");
      to.write(" level ");
      write_int(to, e.level);
      to.write(" address ");
      write_int(to, e.address);
      if (e.name_kind == ident_kind::OPROCEDURE) {
        to.write(" size ");
        write_int(to, e.size);
      }
      return;
    case compile_event_kind::NAME_PLACED:
      to.write("place ");
      write_int(to, e.index);
      to.put(' ');
      name(to, e.name);
      to.write(" address ");
      write_int(to, e.address);
      to.write(" size ");
      write_int(to, e.size);
      return;
    case compile_event_kind::LOOKUP:
      to.write("lookup ");
      name(to, e.name);
      to.write(" -> ");
      // Found entries have an index above 0; 0 stands for a name that was not found.
      if (e.index > 0) {
        write_int(to, e.index);
      } else {
        to.write("not found");
      }
      return;
    case compile_event_kind::EMITTED:
      to.write("gen ");
      write_int(to, e.index);
      to.put(' ');
      instruction_fields(to, e.code);
      to.write(" for ");
      place(to, e.at);
      return;
    case compile_event_kind::FIXED:
      to.write("fix ");
      write_int(to, e.index);
      to.write(" -> ");
      write_int(to, e.value);
      return;
    case compile_event_kind::ERROR:
      to.write("error ");
      write_int(to, e.value);
      to.put(' ');
      place(to, e.at);
      return;
    case compile_event_kind::SKIPPED:
      skipped(e, to);
      return;
    case compile_event_kind::LISTED:
      index_range(to, "list ", e);
      return;
    case compile_event_kind::HIDDEN:
      index_range(to, "hide ", e);
      return;
    case compile_event_kind::ENDED:
      ended(e, to);
      return;
  }
}

void compile_trace::happened(const compile_event& e) {
  // Lowered before the indentation is written and raised after the line in the ENTERED case, so
  // "leave" lines up with its "enter". An "enter" at depth 0 has no blanks, the events inside it
  // have 2, and its "leave" has none again.
  if (e.kind == compile_event_kind::LEFT) --depth_;
  to_.blanks(2 * depth_);
  describe_event(e, to_);
  to_.line_end();
  if (e.kind == compile_event_kind::ENTERED) ++depth_;
}

}  // namespace pl0
