#include "console/json_result.h"

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "console/explain.h"
#include "lexer/error_texts.h"

namespace pl0 {
namespace {

using nlohmann::json;

// Any bytes make valid JSON: everything outside ASCII is escaped, and bytes that are no UTF-8
// become U+FFFD.
std::string quoted(std::string_view text) {
  const json value = std::string(text);
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// A JSON object as text, its members in the order of their names. It holds only strings, never a
// tree of JSON values: taking such a tree apart needs memory, and memory that has run out while a
// document is being built must leave it without ending the program.
class json_object {
 public:
  void set(std::string_view key, std::int64_t value) { members_[key] = std::to_string(value); }
  void set(std::string_view key, const json_object& value) { members_[key] = value.text(); }
  void set_string(std::string_view key, std::string_view text) { members_[key] = quoted(text); }
  void set_null(std::string_view key) { members_[key] = "null"; }
  // `text` is JSON already.
  void set_json(std::string_view key, std::string text) { members_[key] = std::move(text); }
  std::string text() const {
    std::string out = "{";
    for (const auto& [key, value] : members_) {
      if (out.size() > 1) out += ',';
      out += '"';
      out += key;
      out += "\":";
      out += value;
    }
    return out + "}";
  }

 private:
  std::map<std::string_view, std::string> members_;
};

std::string array_of(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ',';
    out += item;
  }
  return out + "]";
}

void add_place(json_object& to, const source_span& at) {
  to.set("line", at.line);
  to.set("column", at.column);
  to.set("offset", at.offset);
  to.set("length", at.length);
}

json_object place(const source_span& at) {
  json_object p;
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
  return std::string(trimmed(s.mnemonics[static_cast<std::size_t>(operation)]));
}

bool in_code(const compiler_state& s, std::int32_t index) {
  return index >= 0 && index < s.code_index && index <= code_max;
}

json_object instruction_at(const compiler_state& s, std::int32_t index) {
  const instruction& code = s.code_store[static_cast<std::size_t>(index)];
  json_object i;
  i.set("index", index);
  i.set_string("operation", mnemonic(s, code.operation));
  i.set("level", code.level_difference);
  i.set("argument", code.argument);
  return i;
}

// The instruction at `index` and its place in the source; nulls when it is outside the code.
void add_instruction(json_object& to, const compiler_state& s, std::int32_t index) {
  if (!in_code(s, index)) {
    to.set_null("instruction");
    to.set_null("place");
    return;
  }
  to.set("instruction", instruction_at(s, index));
  to.set("place", place(instruction_place(s, index)));
}

// The endings after which the listing holds the code and the identifier table.
bool listing_written(run_ending ending) {
  return ending == run_ending::RAN || ending == run_ending::RUNTIME_FAILURE ||
         ending == run_ending::ERROR_COUNT || ending == run_ending::BUDGET_SPENT;
}

json_object identifier(const compiler_state& s, std::int32_t index) {
  const zaznam& z = s.identifier_table[static_cast<std::size_t>(index)];
  json_object entry;
  entry.set("index", index);
  entry.set_string("name", trimmed(z.name));
  if (z.kind == ident_kind::OCONSTANT) {
    entry.set_string("kind", ident_kind_names[static_cast<std::size_t>(z.kind)]);
    entry.set("value", z.val());
    return entry;
  }
  entry.set_string("kind", ident_kind_names[static_cast<std::size_t>(z.kind)]);
  entry.set("level", z.lev());
  entry.set("address", z.adr());
  entry.set("size", z.size());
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
  to_.write(quoted(name));
  to_.write(",\n\"errors\":[");
  const std::int32_t errors =
      std::min<std::int32_t>(s.error_count, static_cast<std::int32_t>(s.errors.size()));
  for (std::int32_t i = 0; i < errors; ++i) {
    const compile_error& e = s.errors[static_cast<std::size_t>(i)];
    json_object item;
    item.set("number", e.number);
    item.set_string("meaning", error_meaning(e.number));
    add_place(item, e.at);
    to_.write(i == 0 ? "\n" : ",\n");
    to_.write(item.text());
  }
  to_.write("],\n\"hints\":[");
  for (std::int32_t i = 0; i < s.hints.count; ++i) {
    const hint& h = s.hints.items[static_cast<std::size_t>(i)];
    json_object item;
    item.set_string("kind", hint_kind_name(h.kind));
    item.set_string("message", words([&](output_sink& to) { describe_hint(h, to); }));
    add_place(item, h.at);
    to_.write(i == 0 ? "\n" : ",\n");
    to_.write(item.text());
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
    json_object record;
    record.set("instruction", i);
    record.set("value", std::int64_t{0});
    if (output_) record.set_string("kind", code.operation == fct::STO ? "store" : "write");
    if (code.operation == fct::STO) {
      const std::int32_t entry = s.code_origins[static_cast<std::size_t>(i)].entry;
      if (entry >= 1 && entry <= table_max) {
        record.set_string("name",
                          trimmed(s.identifier_table[static_cast<std::size_t>(entry)].name));
      } else {
        record.set_null("name");
      }
      record.set("level", code.level_difference);
      record.set("address", code.argument);
    }
    // The members are in the order of their names, so the record ends in "0}"; the value takes
    // the place of the 0.
    std::string head = record.text();
    head.resize(head.size() - 2);
    line_heads_[static_cast<std::size_t>(i)] = std::move(head);
  }
}

void json_result::record_only(const std::array<bool, code_max + 1>& stores, std::int64_t cap) {
  filtered_ = true;
  kept_ = stores;
  room_ = cap;
}

void json_result::line(std::int32_t code_index, std::int32_t value) {
  if (filtered_ && room_-- <= 0) {
    ++not_kept_;
    return;
  }
  to_.write(first_line_ ? "\n" : ",\n");
  first_line_ = false;
  if (code_index >= 0 && code_index <= code_max) {
    to_.write(line_heads_[static_cast<std::size_t>(code_index)]);
  }
  write_int(to_, value);
  to_.put('}');
}

bool json_result::watches(std::int32_t code_index) const {
  return !filtered_ ||
         (code_index >= 0 && code_index <= code_max && kept_[static_cast<std::size_t>(code_index)]);
}

void json_result::stored(std::int32_t code_index, std::int32_t, std::int32_t value) {
  if (!watches(code_index)) return;
  line(code_index, value);
}

void json_result::printed(std::int32_t code_index, std::int32_t value) {
  line(code_index, value);
}

void json_result::finish(const compiler_state& s, const char* name, std::int64_t steps) {
  begin(s, name);
  json_object tail;
  // A file failure outweighs the ending the run reached; what it reached is kept.
  tail.set_string("ending", ending_name(s.file_failed ? run_ending::FILE_FAILED : s.ending));
  if (s.ending == run_ending::RUNTIME_FAILURE) {
    json_object failure;
    failure.set_string("cause", cause_name(s.failure.cause));
    failure.set_string("message",
                       words([&](output_sink& to) { write_failure_cause(s.failure, to); }));
    add_instruction(failure, s, s.failure.code_index);
    tail.set("failure", failure);
  } else {
    tail.set_null("failure");
  }
  if (s.ending == run_ending::BUDGET_SPENT) {
    json_object stop;
    add_instruction(stop, s, s.stopped_at);
    tail.set("stop", stop);
  } else {
    tail.set_null("stop");
  }
  tail.set("steps", steps);
  if (filtered_) tail.set("stores_not_kept", not_kept_);
  if (!check_.empty()) tail.set_json("check", check_);
  std::vector<std::string> code;
  std::vector<std::string> identifiers;
  if (listing_written(s.ending)) {
    // The closing return of the main block is left out, as the listing leaves it out.
    for (std::int32_t i = 0; i <= s.code_index - 2 && i <= code_max; ++i) {
      code.push_back(instruction_at(s, i).text());
    }
    for (std::int32_t i = 1; i <= s.last_entry && i <= table_max; ++i) {
      identifiers.push_back(identifier(s, i).text());
    }
  }
  tail.set_json("code", array_of(code));
  tail.set_json("identifiers", array_of(identifiers));
  // The tail's members follow the stores (or the output) in the one object.
  const std::string rest = tail.text();
  to_.write("],\n");
  to_.write(std::string_view(rest).substr(1));
  to_.line_end();
}

}  // namespace pl0
