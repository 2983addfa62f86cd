#include "console/json_result.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "console/explain.h"
#include "lexer/error_texts.h"

namespace pl0 {
namespace {

using nlohmann::json;

// Any bytes make valid JSON: everything outside ASCII is escaped, and bytes that are no UTF-8
// become U+FFFD.
std::string text_of(const json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

std::string_view trimmed(const ident_name& name) {
  std::size_t n = name.size();
  while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
  return {name.data(), n};
}

void add_place(json& to, const source_span& at) {
  to["line"] = at.line;
  to["column"] = at.column;
  to["offset"] = at.offset;
  to["length"] = at.length;
}

json place(const source_span& at) {
  json p = json::object();
  add_place(p, at);
  return p;
}

const char* hint_kind_name(hint_kind kind) {
  return hint_kind_names[static_cast<std::size_t>(kind)].data();
}

const char* cause_name(machine_cause cause) {
  return cause_of(cause).name.data();
}

// What a face of the program writes into a sink, as a string.
template <typename Write>
std::string words(Write&& write) {
  std::string text;
  {
    const auto sink = std::make_unique<output_sink>(text);
    write(*sink);
    sink->flush();
  }
  return text;
}

std::string mnemonic(const compiler_state& s, fct operation) {
  const auto& m = s.mnemonics[static_cast<std::size_t>(operation)];
  std::size_t n = m.size();
  while (n > 0 && m[n - 1] == ' ') --n;
  return {m.data(), n};
}

bool in_code(const compiler_state& s, std::int32_t index) {
  return index >= 0 && index < s.code_index && index <= code_max;
}

json instruction_at(const compiler_state& s, std::int32_t index) {
  const instruction& code = s.code_store[static_cast<std::size_t>(index)];
  return {{"index", index},
          {"operation", mnemonic(s, code.operation)},
          {"level", code.level_difference},
          {"argument", code.argument}};
}

// The instruction at `index` and its place in the source; nulls when it is outside the code.
void add_instruction(json& to, const compiler_state& s, std::int32_t index) {
  if (!in_code(s, index)) {
    to["instruction"] = nullptr;
    to["place"] = nullptr;
    return;
  }
  to["instruction"] = instruction_at(s, index);
  to["place"] = place(instruction_place(s, index));
}

// The endings after which the listing holds the code and the identifier table.
bool listing_written(run_ending ending) {
  return ending == run_ending::RAN || ending == run_ending::RUNTIME_FAILURE ||
         ending == run_ending::ERROR_COUNT || ending == run_ending::BUDGET_SPENT;
}

json identifier(const compiler_state& s, std::int32_t index) {
  const zaznam& z = s.identifier_table[static_cast<std::size_t>(index)];
  json entry = {{"index", index}, {"name", std::string(trimmed(z.name))}};
  if (z.kind == ident_kind::OCONSTANT) {
    entry["kind"] = std::string(ident_kind_names[static_cast<std::size_t>(z.kind)]);
    entry["value"] = z.val();
    return entry;
  }
  entry["kind"] = std::string(ident_kind_names[static_cast<std::size_t>(z.kind)]);
  entry["level"] = z.lev();
  entry["address"] = z.adr();
  entry["size"] = z.size();
  return entry;
}

}  // namespace

const char* ending_name(run_ending ending) {
  return ending_of(ending).name.data();
}

void json_result::begin(const compiler_state& s, const char* name) {
  if (begun_) return;
  begun_ = true;
  to_.write("{\"source\":");
  to_.write(text_of(std::string(name)));
  to_.write(",\n\"errors\":[");
  const std::int32_t errors =
      std::min<std::int32_t>(s.error_count, static_cast<std::int32_t>(s.errors.size()));
  for (std::int32_t i = 0; i < errors; ++i) {
    const compile_error& e = s.errors[static_cast<std::size_t>(i)];
    json item = {{"number", e.number}, {"meaning", std::string(error_meaning(e.number))}};
    add_place(item, e.at);
    to_.write(i == 0 ? "\n" : ",\n");
    to_.write(text_of(item));
  }
  to_.write("],\n\"hints\":[");
  for (std::int32_t i = 0; i < s.hints.count; ++i) {
    const hint& h = s.hints.items[static_cast<std::size_t>(i)];
    json item = {{"kind", hint_kind_name(h.kind)},
                 {"message", words([&](output_sink& to) { describe_hint(h, to); })}};
    add_place(item, h.at);
    to_.write(i == 0 ? "\n" : ",\n");
    to_.write(text_of(item));
  }
  to_.write("],\n\"hints_not_kept\":");
  write_int(to_, s.hints.dropped);
  // A program whose code prints other lines than its stores (prints_value) gets "output", every
  // line in order with the kind of instruction that printed it, in place of "stores".
  for (std::int32_t i = 0; i < s.code_index && i <= code_max; ++i) {
    const instruction& code = s.code_store[static_cast<std::size_t>(i)];
    output_ = output_ || (prints_(code) && code.operation != fct::STO);
  }
  to_.write(output_ ? ",\n\"output\":[" : ",\n\"stores\":[");
  // Every line's record but its value is known before the run.
  for (std::int32_t i = 0; i < s.code_index && i <= code_max; ++i) {
    const instruction& code = s.code_store[static_cast<std::size_t>(i)];
    if (!prints_(code)) continue;
    json record = {{"instruction", i}, {"value", 0}};
    if (output_) record["kind"] = code.operation == fct::STO ? "store" : "write";
    if (code.operation == fct::STO) {
      const std::int32_t entry = s.code_origins[static_cast<std::size_t>(i)].entry;
      json name = nullptr;
      if (entry >= 1 && entry <= table_max) {
        name = std::string(trimmed(s.identifier_table[static_cast<std::size_t>(entry)].name));
      }
      record["name"] = name;
      record["level"] = code.level_difference;
      record["address"] = code.argument;
    }
    // The members are in the order of their names, so the record ends in "0}"; the value takes
    // the place of the 0.
    std::string head = text_of(record);
    head.resize(head.size() - 2);
    line_heads_[static_cast<std::size_t>(i)] = std::move(head);
  }
}

void json_result::line(std::int32_t code_index, std::int32_t value) {
  to_.write(first_line_ ? "\n" : ",\n");
  first_line_ = false;
  if (code_index >= 0 && code_index <= code_max) {
    to_.write(line_heads_[static_cast<std::size_t>(code_index)]);
  }
  write_int(to_, value);
  to_.put('}');
}

void json_result::stored(std::int32_t code_index, std::int32_t, std::int32_t value) {
  line(code_index, value);
}

void json_result::printed(std::int32_t code_index, std::int32_t value) {
  line(code_index, value);
}

void json_result::finish(const compiler_state& s, const char* name, std::int64_t steps) {
  begin(s, name);
  json tail = json::object();
  // A file failure outweighs the ending the run reached; what it reached is kept.
  tail["ending"] = ending_name(s.file_failed ? run_ending::FILE_FAILED : s.ending);
  if (s.ending == run_ending::RUNTIME_FAILURE) {
    json failure = {
        {"cause", cause_name(s.failure.cause)},
        {"message", words([&](output_sink& to) { write_failure_cause(s.failure, to); })}};
    add_instruction(failure, s, s.failure.code_index);
    tail["failure"] = failure;
  } else {
    tail["failure"] = nullptr;
  }
  if (s.ending == run_ending::BUDGET_SPENT) {
    json stop = json::object();
    add_instruction(stop, s, s.stopped_at);
    tail["stop"] = stop;
  } else {
    tail["stop"] = nullptr;
  }
  tail["steps"] = steps;
  json code = json::array();
  json identifiers = json::array();
  if (listing_written(s.ending)) {
    // The closing return of the main block is left out, as the listing leaves it out.
    for (std::int32_t i = 0; i <= s.code_index - 2 && i <= code_max; ++i) {
      code.push_back(instruction_at(s, i));
    }
    for (std::int32_t i = 1; i <= s.last_entry && i <= table_max; ++i) {
      identifiers.push_back(identifier(s, i));
    }
  }
  tail["code"] = std::move(code);
  tail["identifiers"] = std::move(identifiers);
  // The tail's members follow the stores (or the output) in the one object.
  const std::string rest = text_of(tail);
  to_.write("],\n");
  to_.write(std::string_view(rest).substr(1));
  to_.line_end();
}

}  // namespace pl0
