/*
 * Checks a run against a file of expected variable values and an expected ending.
 * read_expect_file() parses the file; once the program has compiled, resolve() turns each expected
 * name into table entries and marks in watched_ the store instructions that write them. While the
 * code runs, stored() compares each watched value with the one expected at that position and keeps
 * the first difference in progress_. Afterwards messages() words what was not met, and passed(),
 * write_verdict() and json() all build on it. So resolve() has to come before the run and the
 * verdict after it.
 */
#include "console/expect.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "console/explain.h"
#include "console/json_result.h"
#include "lexer/scanner.h"
#include "platform/platform.h"

namespace pl0 {
namespace {

using nlohmann::json;

// The endings a file may expect, by the names the JSON document gives them.
constexpr std::array<run_ending, 4> expectable_endings = {
    run_ending::RAN, run_ending::RUNTIME_FAILURE, run_ending::BUDGET_SPENT,
    run_ending::ERROR_COUNT};

// The carriage return counts as a blank so that a file with CRLF line ends reads the same; the
// newline is missing because lines are split on it before.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The text as a message may show it: bytes that would act on a terminal become '?'.
std::string shown(std::string_view text) {
  // Cut before the bytes are replaced, so a text of 41 bytes shows its first 40 and then "...". A
  // character of several bytes becomes one '?' for each byte.
  std::string out(text.substr(0, 40));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  }
  return text.size() > 40 ? out + "..." : out;
}

std::string place_of(const char* file, std::int32_t line) {
  return std::string(file) + ":" + std::to_string(line) + ": ";
}

bool letter(char c) {
  return c >= 'a' && c <= 'z';
}

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// The parts of a dotted name.
std::vector<std::string_view> parts_of(std::string_view name) {
  // Empty parts are kept, which is how variable_name_form() notices stray dots: "a..b" gives "a",
  // "" and "b", and "a." gives "a" and "". An empty name gives one empty part. The parts are views
  // into the name, so it has to outlive them.
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t dot = name.find('.', at);
    parts.push_back(name.substr(at, dot == std::string_view::npos ? dot : dot - at));
    if (dot == std::string_view::npos) return parts;
    at = dot + 1;
  }
}

// A whole number of 32 bits in decimal, an optional minus before it; an error otherwise.
bool read_value(std::string_view word, std::int32_t& value, std::string& error) {
  // Checking the digits first turns away "-", "+5" and "12x" as no number, so what fails below can
  // only be too large or too small.
  const std::string_view digits = word.starts_with('-') ? word.substr(1) : word;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), digit)) {
    error = "`" + shown(word) + "` is not a whole number";
    return false;
  }
  // Read into 64 bits to tell a number out of range from a bad one: 2147483648 fits here and fails
  // the comparison with INT32_MAX, while a number too long even for 64 bits makes from_chars
  // report a failure.
  std::int64_t wide = 0;
  const auto [stop, failure] = std::from_chars(word.data(), word.data() + word.size(), wide);
  if (failure != std::errc{} || stop != word.data() + word.size() || wide < INT32_MIN ||
      wide > INT32_MAX) {
    error = shown(word) + " is outside the 32-bit range (-2147483648 to 2147483647)";
    return false;
  }
  value = static_cast<std::int32_t>(wide);
  return true;
}

// An empty text succeeds with no values, so `x:` expects that nothing is stored in x.
bool read_values(std::string_view text, std::vector<std::int32_t>& to, std::string& error) {
  for (std::size_t at = 0; at < text.size();) {
    if (blank(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !blank(text[end])) ++end;
    std::int32_t value = 0;
    if (!read_value(text.substr(at, end - at), value, error)) return false;
    to.push_back(value);
    at = end;
  }
  return true;
}

// One line of the file, its comment and blanks removed; false with `error` when it is bad.
bool read_line(std::string_view text, std::int32_t line, expect_file& to, std::string& error) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    error = "expected `NAME: VALUES` or `ending: ENDING`, found `" + shown(text) + "`";
    return false;
  }
  const std::string_view name = trim(text.substr(0, colon));
  const std::string_view rest = trim(text.substr(colon + 1));
  if (!variable_name_form(name)) {
    error = "`" + shown(name) +
            "` is not a variable's name (a lower-case letter, then lower-case letters and "
            "digits; a procedure's variable as PROCEDURE.NAME)";
    return false;
  }
  // `ending` followed by a word is the expected ending; followed by numbers (or nothing) it is
  // a variable of that name.
  if (name == "ending" && !rest.empty() && letter(rest.front())) {
    // Lines count from 1, so an ending_line of 0 means that no ending has been read yet.
    if (to.ending_line != 0) {
      error = "a second ending (the first is on line " + std::to_string(to.ending_line) + ")";
      return false;
    }
    for (const run_ending ending : expectable_endings) {
      if (rest == ending_name(ending)) {
        to.ending = ending;
        to.ending_line = line;
        return true;
      }
    }
    error =
        "`" + shown(rest) + "` is no ending: ran, runtime_failure, step_limit or compile_errors";
    return false;
  }
  // The name is cut to its significant characters before the comparison, so two spellings that
  // differ only beyond them count as the same name. `x` and `p.x` pass here even if they mean one
  // variable; resolve() finds that out once the program is known.
  expected_variable variable{significant_name(name), line, {}};
  for (const expected_variable& earlier : to.variables) {
    if (earlier.name == variable.name) {
      error = "`" + variable.name + "` is expected already on line " + std::to_string(earlier.line);
      return false;
    }
  }
  // The values are read before the variable is added, so a bad line leaves no half-read variable
  // in the file.
  if (!read_values(rest, variable.values, error)) return false;
  to.variables.push_back(std::move(variable));
  return true;
}

const char* ordinal_suffix(std::int64_t n) {
  // The teens are decided by the last two digits before the last digit is looked at: 11 and 112
  // take "th", while 21 takes "st" and 102 "nd".
  if (n % 100 >= 11 && n % 100 <= 13) return "th";
  switch (n % 10) {
    case 1:
      return "st";
    case 2:
      return "nd";
    case 3:
      return "rd";
    default:
      return "th";
  }
}

std::string ordinal(std::int64_t n) {
  return std::to_string(n) + ordinal_suffix(n);
}

std::string values_stored(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " value was stored" : " values were stored");
}

// Both limits matter: code_index is the end of the generated code, code_max the last index of the
// store. Callers get no place for an index outside, such as -1, instead of a read beyond the
// tables.
bool in_code(const compiler_state& s, std::int32_t index) {
  return index >= 0 && index < s.code_index && index <= code_max;
}

std::string line_and_column(const compiler_state& s, std::int32_t code_index) {
  if (!in_code(s, code_index)) return "";
  const source_span at = instruction_place(s, code_index);
  return " (line " + std::to_string(at.line) + ":" + std::to_string(at.column) + ")";
}

json place_json(const compiler_state& s, std::int32_t code_index) {
  if (!in_code(s, code_index)) return nullptr;
  const source_span at = instruction_place(s, code_index);
  return {{"line", at.line}, {"column", at.column}, {"offset", at.offset}, {"length", at.length}};
}

// The endings that mean the compile did not succeed. They are the ones ending_status() in
// console_observer.cpp maps to status_compile_failed, so a new ending of this sort belongs in
// both.
bool compile_ending(run_ending ending) {
  return ending == run_ending::ERROR_COUNT || ending == run_ending::TOO_MANY_ERRORS ||
         ending == run_ending::TOO_LONG || ending == run_ending::INCOMPLETE ||
         ending == run_ending::TOO_DEEP;
}

// A file failure outranks the ending the run recorded. No ending that a file can name is
// FILE_FAILED, so such a run does not meet an ending read from the file.
run_ending actual_ending(const compiler_state& s) {
  return s.file_failed ? run_ending::FILE_FAILED : s.ending;
}

// The entry's procedures, outermost first, then its own name.
std::vector<std::string_view> path_of(const compiler_state& s, std::int32_t entry) {
  // Built from the inside out: each enclosing procedure goes in front, until block 0, the main
  // program, which adds no name. A variable x in q in p gives p, q, x.
  std::vector<std::string_view> path{
      trimmed(s.identifier_table[static_cast<std::size_t>(entry)].name)};
  std::int32_t block = s.entry_block[static_cast<std::size_t>(entry)];
  // A block is declared before what it declares; the bound only guards against a table that
  // says otherwise.
  for (std::int32_t guard = 0; block > 0 && block <= table_max && guard <= table_max; ++guard) {
    path.insert(path.begin(), trimmed(s.identifier_table[static_cast<std::size_t>(block)].name));
    block = s.entry_block[static_cast<std::size_t>(block)];
  }
  return path;
}

std::string joined(const std::vector<std::string_view>& parts) {
  std::string text;
  for (const std::string_view part : parts) {
    if (!text.empty()) text += '.';
    text += part;
  }
  return text;
}

}  // namespace

bool variable_name_form(std::string_view text) {
  for (const std::string_view part : parts_of(text)) {
    if (part.empty() || !letter(part.front())) return false;
    for (const char c : part) {
      if (!letter(c) && !digit(c)) return false;
    }
  }
  return true;
}

// Cuts each part on its own and keeps the dots, so that a name from a file or an option compares
// equal to the names in the identifier table.
std::string significant_name(std::string_view text) {
  std::string name;
  for (const std::string_view part : parts_of(text)) {
    if (!name.empty()) name += '.';
    name += part.substr(0, ident_significant);
  }
  return name;
}

// Reads the whole file first and then goes through its lines. When it returns false, `to` may
// already hold the expectations of the lines before the bad one.
bool read_expect_file(const char* path, expect_file& to, std::string& error) {
  const int file = platform::open_for_reading(path);
  if (file < 0) {
    error = std::string("cannot open ") + path + ": " + platform::error_text(errno);
    return false;
  }
  std::string bytes;
  char buffer[4096];
  std::ptrdiff_t got = 0;
  while ((got = platform::read(file, buffer, sizeof buffer)) != 0) {
    // A read interrupted by a signal is tried again. Other failures leave the loop with `got`
    // negative, which is what tells them from the end of the file below.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  // Saved before the close, which may change errno.
  const int error_number = errno;
  platform::close(file);
  if (got < 0) {
    error = std::string("cannot read ") + path + ": " + platform::error_text(error_number);
    return false;
  }
  std::int32_t line = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    // find() gives npos for a last line without a newline, and the minimum turns that into the end
    // of the text.
    const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
    std::string_view text = std::string_view(bytes).substr(at, end - at);
    // May go one past the end after such a last line; the loop condition then stops before it is
    // used.
    at = end + 1;
    ++line;
    // The comment goes before the trimming, so the blanks in front of the '#' go too. A line that
    // holds nothing else is skipped but has been counted, which keeps the numbers in the messages
    // those of the file.
    text = trim(text.substr(0, text.find('#')));
    if (text.empty()) continue;
    if (!read_line(text, line, to, error)) {
      error = place_of(path, line) + error;
      return false;
    }
  }
  if (to.variables.empty() && to.ending_line == 0) {
    error = place_of(path, std::max(line, 1)) +
            "the file ends without an expectation (`NAME: VALUES` or `ending: ENDING`)";
    return false;
  }
  return true;
}

// A name matches a variable whose path ends in it. A variable with exactly this path wins, even if
// deeper ones end the same way; otherwise the match has to be the only path. With x and p.x in the
// program, `x` means the outer one; with p.x alone it means that; with p.x and q.x it is refused
// and both are listed.
bool find_variable(const compiler_state& s, std::string_view name, std::vector<std::int32_t>& to,
                   std::string& error) {
  const std::string wanted = significant_name(name);
  const std::vector<std::string_view> parts = parts_of(wanted);
  std::vector<std::int32_t> exact;
  std::vector<std::int32_t> ending_in;
  std::vector<std::string> paths;  // of the variables ending in the name, each once
  for (std::int32_t i = 1; i <= s.last_entry && i <= table_max; ++i) {
    if (s.identifier_table[static_cast<std::size_t>(i)].kind != ident_kind::OVARIABLE) continue;
    const std::vector<std::string_view> path = path_of(s, i);
    // Compares from the last part backwards. The size test has to come first, since std::equal
    // with three iterators would otherwise read beyond a path shorter than the name.
    if (path.size() < parts.size() || !std::equal(parts.rbegin(), parts.rend(), path.rbegin())) {
      continue;
    }
    if (path.size() == parts.size()) exact.push_back(i);
    ending_in.push_back(i);
    // Several entries can share one full path, when a name is declared more than once. They count
    // as one path, so they do not make the name ambiguous, and all of them are handed back.
    const std::string full = joined(path);
    if (std::find(paths.begin(), paths.end(), full) == paths.end()) paths.push_back(full);
  }
  if (!exact.empty()) {
    to = exact;
    return true;
  }
  if (paths.size() == 1) {
    to = ending_in;
    return true;
  }
  if (paths.empty()) {
    error = "`" + wanted + "` is not a variable of the program";
    return false;
  }
  std::string listed;
  for (const std::string& path : paths) listed += (listed.empty() ? "" : ", ") + path;
  error = "`" + wanted + "` names more than one variable (" + listed + "): write the one meant";
  return false;
}

// Marks by code index the STO instructions whose origin is one of the entries; other instructions
// and the unused end of the store stay unmarked.
store_marks stores_of(const compiler_state& s, const std::vector<std::int32_t>& entries) {
  store_marks marks{};
  for (std::int32_t i = 0; i < s.code_index && i <= code_max; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    marks[at] =
        s.code_store[at].operation == fct::STO &&
        std::find(entries.begin(), entries.end(), s.code_origins[at].entry) != entries.end();
  }
  return marks;
}

// The file must not be null. Its variables set the size of progress_, so file_ has to be
// initialised first, and that follows the order of the members in the class, not the order written
// here.
expect_check::expect_check(std::shared_ptr<const expect_file> file)
    : file_(std::move(file)), progress_(file_->variables.size()) {
  // -1 marks an instruction that no expectation watches, since 0 is already the first variable of
  // the file.
  watched_.fill(-1);
}

// Finds every name before it marks an instruction, so a failure leaves watched_ as it was. The
// error is given the file and line of the expectation it belongs to.
bool expect_check::resolve(const compiler_state& s, const char* file_name, std::string& error) {
  std::vector<std::vector<std::int32_t>> found;
  for (const expected_variable& variable : file_->variables) {
    std::vector<std::int32_t> entries;
    if (!find_variable(s, variable.name, entries, error)) {
      error = place_of(file_name, variable.line) + error;
      return false;
    }
    for (std::size_t k = 0; k < found.size(); ++k) {
      // One entry is enough to compare. find_variable() returns all entries of a single path, and
      // at least one, so two results either are the same variable or share nothing. This catches
      // `x` and `p.x` when p.x is the only x.
      if (std::find(found[k].begin(), found[k].end(), entries.front()) != found[k].end()) {
        const expected_variable& earlier = file_->variables[k];
        error = place_of(file_name, variable.line) + "`" + variable.name + "` and `" +
                earlier.name + "` (line " + std::to_string(earlier.line) +
                ") name the same variable";
        return false;
      }
    }
    found.push_back(std::move(entries));
  }
  for (std::size_t k = 0; k < found.size(); ++k) {
    const store_marks marks = stores_of(s, found[k]);
    for (std::size_t i = 0; i < marks.size(); ++i) {
      // An instruction has room for one expectation; the check above keeps a later variable from
      // overwriting the mark of an earlier one.
      if (marks[i]) watched_[i] = static_cast<std::int32_t>(k);
    }
  }
  // Set last: messages() and json() take it as the sign that the values were really watched.
  resolved_ = true;
  return true;
}

bool expect_check::watches(std::int32_t code_index) const {
  return code_index >= 0 && code_index <= code_max &&
         watched_[static_cast<std::size_t>(code_index)] >= 0;
}

// Called with each value as it is stored; the second argument is not used. With 1 2 expected and 1
// 3 5 stored, the 3 is kept as the difference at position 2, and the 5 only raises the count to 3.
void expect_check::stored(std::int32_t code_index, std::int32_t, std::int32_t value) {
  if (code_index < 0 || code_index > code_max) return;
  const std::int32_t k = watched_[static_cast<std::size_t>(code_index)];
  if (k < 0) return;
  progress& p = progress_[static_cast<std::size_t>(k)];
  const std::vector<std::int32_t>& values = file_->variables[static_cast<std::size_t>(k)].values;
  // Counted even after a difference, because the message about too many values gives the total.
  ++p.stored;
  if (p.position != 0) return;
  // The count is already raised, so it is the position from 1 of this value. Testing it against
  // the size first keeps the index inside the expected values when more are stored than expected.
  if (p.stored > static_cast<std::int64_t>(values.size()) ||
      values[static_cast<std::size_t>(p.stored - 1)] != value) {
    p.position = p.stored;
    p.value = value;
    p.code_index = code_index;
  }
}

// Two of the expectable endings stand for a group: RUNTIME_FAILURE is also met by a failed check,
// and ERROR_COUNT by each ending that compile_ending() accepts. The others have to match exactly.
bool expect_check::ending_met(const compiler_state& s) const {
  const run_ending actual = actual_ending(s);
  switch (file_->ending) {
    case run_ending::RUNTIME_FAILURE:
      return actual == run_ending::RUNTIME_FAILURE || actual == run_ending::CHECK_FAILED;
    case run_ending::ERROR_COUNT:
      return compile_ending(actual);
    default:
      return actual == file_->ending;
  }
}

// Decided by the messages themselves, so a run cannot fail without a line that says why.
bool expect_check::passed(const compiler_state& s) const {
  return messages(s).empty();
}

// Returns an empty text when the expectation is met, which messages() and json() rely on. A
// recorded difference is told before a count that falls short, so a variable gets one message at
// most.
std::string expect_check::variable_message(const compiler_state& s, std::size_t i) const {
  const expected_variable& variable = file_->variables[i];
  const progress& p = progress_[i];
  const auto expected = static_cast<std::int64_t>(variable.values.size());
  const std::string head = variable.name + ": ";
  // A wrong value at a position the file covers: with 1 2 expected and 1 3 stored, "the 2nd value
  // stored was 3, expected 2".
  if (p.position != 0 && p.position <= expected) {
    return head + "the " + ordinal(p.position) + " value stored was " + std::to_string(p.value) +
           ", expected " +
           std::to_string(variable.values[static_cast<std::size_t>(p.position - 1)]) +
           line_and_column(s, p.code_index);
  }
  // The difference lies beyond the expected values, so there were too many: with 1 2 expected and
  // 1 2 7 8 stored, "4 values were stored, expected 2; the 3rd was 7".
  if (p.position != 0) {
    return head + values_stored(p.stored) + ", expected " +
           (expected == 0 ? std::string("none") : std::to_string(expected)) + "; the " +
           ordinal(p.position) + " was " + std::to_string(p.value) +
           line_and_column(s, p.code_index);
  }
  if (p.stored == 0 && expected > 0) {
    return head + "no value was stored, expected " + std::to_string(expected);
  }
  // What was stored is right but stops early. The count of stored values is also the index of the
  // first missing one: with 1 2 expected and 1 stored, the 2nd should be 2.
  if (p.stored < expected) {
    return head + values_stored(p.stored) + ", expected " + std::to_string(expected) + "; the " +
           ordinal(p.stored + 1) + " should be " +
           std::to_string(variable.values[static_cast<std::size_t>(p.stored)]);
  }
  return "";
}

std::string expect_check::ending_message(const compiler_state& s) const {
  const run_ending actual = actual_ending(s);
  std::string message = std::string("ending: the run ended with ") + ending_name(actual);
  // errors[0] is read only when an error was counted, as the ending by itself does not show that
  // there is one.
  if (compile_ending(actual) && s.error_count > 0) {
    const compile_error& first = s.errors[0];
    message += " (error " + std::to_string(first.number) + " at line " +
               std::to_string(first.at.line) + ":" + std::to_string(first.at.column) + ")";
  } else if (actual == run_ending::RUNTIME_FAILURE) {
    message += line_and_column(s, s.failure.code_index);
  }
  return message + ", expected " + ending_name(file_->ending);
}

std::vector<std::string> expect_check::messages(const compiler_state& s) const {
  std::vector<std::string> lines;
  // The values are known only when the code ran.
  if (resolved_) {
    for (std::size_t i = 0; i < progress_.size(); ++i) {
      std::string line = variable_message(s, i);
      if (!line.empty()) lines.push_back(std::move(line));
    }
  }
  // The ending is checked even if the code did not run, so a failed compile is judged by this
  // alone. Its line comes after those of the variables, which keep the order of the file.
  if (!ending_met(s)) lines.push_back(ending_message(s));
  return lines;
}

void expect_check::write_verdict(const compiler_state& s, output_sink& to) const {
  for (const std::string& line : messages(s)) {
    to.write(line);
    to.line_end();
  }
}

std::string expect_check::json(const compiler_state& s) const {
  using document = nlohmann::json;
  document variables = document::array();
  for (std::size_t i = 0; i < progress_.size(); ++i) {
    const expected_variable& variable = file_->variables[i];
    const progress& p = progress_[i];
    // Stays null while each stored value was the expected one, also when too few were stored; that
    // case shows in the counts and in "met".
    document difference = nullptr;
    if (p.position != 0) {
      // Beyond the expected values there is none to show, so "expected" is null there.
      const bool past = p.position > static_cast<std::int64_t>(variable.values.size());
      difference = {
          {"position", p.position},
          {"value", p.value},
          {"expected", past ? document(nullptr)
                            : document(variable.values[static_cast<std::size_t>(p.position - 1)])},
          {"instruction", p.code_index},
          {"place", place_json(s, p.code_index)}};
    }
    // "expected" is a count here, while inside "difference" it is a value. "checked" tells an
    // expectation that was not met from one that was never watched, since "met" is false for both.
    variables.push_back({{"name", variable.name},
                         {"line", variable.line},
                         {"expected", variable.values.size()},
                         {"stored", p.stored},
                         {"checked", resolved_},
                         {"met", resolved_ && variable_message(s, i).empty()},
                         {"difference", difference}});
  }
  const std::vector<std::string> lines = messages(s);
  const document check = {
      {"passed", lines.empty()},
      {"ending", {{"expected", ending_name(file_->ending)}, {"met", ending_met(s)}}},
      {"variables", variables},
      {"messages", lines}};
  // Written on one line without indentation, with characters outside ASCII escaped; bytes that are
  // not valid UTF-8 are replaced, where the default would throw.
  return check.dump(-1, ' ', true, document::error_handler_t::replace);
}

}  // namespace pl0
