// What every recorded compile must show, whatever the source: procedures entered and left in
// nesting order, also on an early ending, which is the last event; places inside the text; and
// the instructions, names and errors told as events equal to those the compile left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/compilation.h"
#include "driver/compile_recorder.h"

namespace pl0 {

// Empty when the events are well formed; else what is wrong with them.
inline std::string event_fault(const compile_recorder& events, const compilation& c,
                               std::int64_t text_size) {
  const auto at = [](std::size_t i) { return " (event " + std::to_string(i) + ")"; };
  // The end of a place may equal the text size, so an empty place right after the last character
  // counts as inside: with 14 characters, offset 14 and length 0 pass, while length 1 does not.
  const auto inside = [&](const source_span& p) {
    return p.offset >= 0 && p.length >= 0 && p.offset + p.length <= text_size && p.line >= 1 &&
           p.column >= 1;
  };
  // Needed by the look at the last event after the loop, whose index would wrap around for an
  // empty recording.
  if (events.size() == 0) return "no events";
  std::vector<parse_procedure> active;
  // Code, names and errors are rebuilt from the events alone and compared with the compile's own
  // after the loop.
  std::vector<instruction> code;
  // Entry 0 is a filler, so that an event's index can be used directly; the first name entered
  // must therefore have index 1.
  std::vector<compile_event> names(1);
  std::vector<compile_error> errors;
  // When events were dropped, the rebuilt lists are partial and the comparisons after the loop are
  // left out. The checks inside the loop still apply, so the indexes kept must run on without a
  // gap.
  const bool complete = events.dropped() == 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const compile_event& e = events[i];
    switch (e.kind) {
      case compile_event_kind::ENTERED:
        active.push_back(e.procedure);
        break;
      case compile_event_kind::LEFT:
        if (active.empty() || active.back() != e.procedure) {
          return "a procedure is left that is not the innermost active one" + at(i);
        }
        active.pop_back();
        break;
      case compile_event_kind::SYMBOL:
        if (!inside(e.at)) return "a symbol lies outside the text" + at(i);
        break;
      case compile_event_kind::EMITTED:
        if (!inside(e.at)) return "an instruction's construct lies outside the text" + at(i);
        if (e.index != static_cast<std::int32_t>(code.size())) {
          return "an emitted index is not the next one" + at(i);
        }
        code.push_back(e.code);
        break;
      case compile_event_kind::FIXED:
        if (e.index < 0 || e.index >= static_cast<std::int32_t>(code.size())) {
          return "a jump is filled in that was not emitted" + at(i);
        }
        // A forward jump is emitted before its target is known, as in `gen 0 JMP 0 0` followed by
        // `fix 0 -> 1`. Without this step the rebuilt instruction would keep the 0 and differ from
        // the final code.
        code[static_cast<std::size_t>(e.index)].argument = e.value;
        break;
      case compile_event_kind::NAME_ENTERED:
        if (e.index != static_cast<std::int32_t>(names.size())) {
          return "an entered name is not the next entry" + at(i);
        }
        names.push_back(e);
        break;
      case compile_event_kind::NAME_PLACED:
        if (e.index < 1 || e.index >= static_cast<std::int32_t>(names.size())) {
          return "a name is placed that was not entered" + at(i);
        }
        // Address and size may be settled after the name was entered; the later values replace the
        // first ones, because the table is compared in its final state.
        names[static_cast<std::size_t>(e.index)].address = e.address;
        names[static_cast<std::size_t>(e.index)].size = e.size;
        break;
      case compile_event_kind::ERROR:
        if (!inside(e.at)) return "an error lies outside the text" + at(i);
        errors.push_back({e.value, e.at});
        break;
      case compile_event_kind::SKIPPED:
        // Equal offsets are allowed, since a skip of one symbol starts and stops at the same
        // place.
        if (!inside(e.at) || !inside(e.to) || e.to.offset < e.at.offset) {
          return "skipped text lies outside the text" + at(i);
        }
        break;
      case compile_event_kind::ENDED:
        if (i + 1 != events.size()) return "the ending is not the last event" + at(i);
        if (complete && !active.empty()) return "procedures are still active at the ending";
        // A compile that got through must be told as NOT_ENDED, whatever c.ending() holds; only
        // one that was cut short has to tell that ending.
        if (e.ending != (c.compiled() ? run_ending::NOT_ENDED : c.ending())) {
          return "the ending told is not the compile's";
        }
        break;
      default:
        break;
    }
  }
  // The loop refuses an ending followed by other events; together with this line, exactly one
  // ending is required.
  if (events[events.size() - 1].kind != compile_event_kind::ENDED) return "no ending";
  if (!complete) return {};
  // Comes before the loop, which would otherwise read past the end of the rebuilt code.
  if (static_cast<std::int32_t>(code.size()) != c.code_size()) return "not every instruction told";
  for (std::int32_t i = 0; i < c.code_size(); ++i) {
    const instruction& told = code[static_cast<std::size_t>(i)];
    const instruction& made = c.code(i);
    if (told.operation != made.operation || told.level_difference != made.level_difference ||
        told.argument != made.argument) {
      return "instruction " + std::to_string(i) + " told is not the code";
    }
  }
  // Only too few names are a fault: more may have been told than the table holds at the end. The 1
  // taken off is the filler entry.
  if (static_cast<std::int32_t>(names.size()) - 1 < c.name_count()) return "not every name told";
  for (std::int32_t i = 1; i <= c.name_count(); ++i) {
    const compile_event& told = names[static_cast<std::size_t>(i)];
    const name_info made = c.name(i);
    // A constant is compared by its value, the other kinds by level, address and size.
    const bool same = told.name_kind == made.kind &&
                      (made.kind == ident_kind::OCONSTANT
                           ? told.value == made.value
                           : told.level == made.level && told.address == made.address &&
                                 told.size == made.size);
    if (!same) return "name " + std::to_string(i) + " told is not the table's";
  }
  // At most error_limit + 1 errors are expected as events, however many the compile counted;
  // beyond that number nothing is compared.
  const std::int32_t error_count =
      std::min<std::int32_t>(c.error_count(), static_cast<std::int32_t>(error_limit + 1));
  if (static_cast<std::int32_t>(errors.size()) != error_count) return "not every error told";
  for (std::int32_t i = 0; i < error_count; ++i) {
    const compile_error& told = errors[static_cast<std::size_t>(i)];
    const compile_error& made = c.error(i);
    if (told.number != made.number || told.at.offset != made.at.offset ||
        told.at.length != made.at.length) {
      return "error " + std::to_string(i) + " told is not the compile's";
    }
  }
  return {};
}

}  // namespace pl0
