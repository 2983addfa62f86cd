// libFuzzer harness: the input bytes are the whole of ZDROJ.PL0, and one whole run is made on them
// in a scratch directory. Besides the sanitizers' own reports, the run must end in one of the
// program's endings with both outputs in their formats, and a second run of the same text behind
// line feeds must give the same bytes, and so must a run of the same text on the interpreter alone
// (the whole run otherwise uses the machine code); the console's JSON document of the same run
// must be valid JSON whose stores are the values the run printed; anything else aborts.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/support/event_checks.h"
#include "console/console_observer.h"
#include "driver/compilation.h"
#include "driver/compile_recorder.h"
#include "driver/output_sink.h"
#include "driver/run.h"

namespace {

// Enough for any program to compile and run for a while; a looping program is stopped by it.
constexpr std::int64_t instruction_budget = 100000;

constexpr std::string_view prompt = "Zadej jmeno souboru obsahujiciho zdrojovy text: \n";

std::string scratch;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "pl0_fuzz: %s\n", what);
  const std::size_t shown = detail.size() < 400 ? detail.size() : 400;
  std::fprintf(stderr, "... last %zu bytes: [%.*s]\n", shown, static_cast<int>(shown),
               detail.data() + detail.size() - shown);
  std::abort();
}

void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number right-aligned in exactly `width` characters (or wider, without blanks).
bool is_number_field(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  if (i < field.size() && field[i] == '-') ++i;
  if (i == field.size()) return false;
  for (; i < field.size(); ++i) {
    if (!is_digit(field[i])) return false;
  }
  return true;
}

// "nnnn MNEMO lll aaaaa": one instruction, numbers in widths `index_width` (4 in the listing
// file, 11 on standard output), 3 and 5.
bool is_code_line(std::string_view line, std::size_t index_width) {
  static constexpr std::string_view names[] = {"LIT  ", "OPR  ", "LOD  ", "STO  ",
                                               "CAL  ", "INT  ", "JMP  ", "JMC  "};
  const std::size_t mnemonic = line.find(' ', line.find_first_not_of(' '));
  if (mnemonic == std::string_view::npos || mnemonic < index_width) return false;
  if (!is_number_field(line.substr(0, mnemonic))) return false;
  const std::string_view name = line.substr(mnemonic + 1, 5);
  bool known = false;
  for (const auto n : names) known = known || name == n;
  if (!known || line.size() < mnemonic + 7 || line[mnemonic + 6] != ' ') return false;
  const std::string_view rest = line.substr(mnemonic + 7);
  const std::size_t split = rest.find(' ', rest.find_first_not_of(' '));
  if (split == std::string_view::npos || split < 3) return false;
  return is_number_field(rest.substr(0, split)) && rest.size() - split - 1 >= 5 &&
         is_number_field(rest.substr(split + 1));
}

// "nnnn  name: <10 characters> ..." : one entry of the identifier table.
bool is_table_line(std::string_view line) {
  const std::size_t colon = line.find("  name: ");
  if (colon == std::string_view::npos || colon < 4 || !is_number_field(line.substr(0, colon))) {
    return false;
  }
  const std::string_view rest = line.substr(colon + 8);
  if (rest.size() < 10) return false;
  const std::string_view what = rest.substr(10);
  return what.starts_with(" const val= ") || what.starts_with(" var   lev= ") ||
         what.starts_with(" proc  lev= ");
}

constexpr std::string_view table_failure = "c_e na konci listtabsym";

// A failed check is reported as "c_e na konci " and the procedure's name, mostly without a line
// end, so the reports stand at the start of whatever line comes next. Removes them from `line`.
std::string_view without_failure_reports(std::string_view line) {
  static constexpr std::string_view names[] = {"block",      "condition",     "constdeclaration",
                                               "enter",      "error",         "expression",
                                               "factor",     "gen",           "getch",
                                               "getsym",     "listcode",      "listgencode",
                                               "listtabsym", "nuluj",         "position",
                                               "sjednot",    "statement",     "term",
                                               "test",       "vardeclaration"};
  constexpr std::string_view report = "c_e na konci ";
  while (line.starts_with(report)) {
    const std::string_view rest = line.substr(report.size());
    std::size_t longest = 0;
    for (const auto name : names) {
      if (rest.starts_with(name) && name.size() > longest) longest = name.size();
    }
    if (longest == 0) break;
    line = rest.substr(longest);
  }
  return line;
}

// The listing file: one empty line when nothing was written, else code and identifier table.
// Returns whether the listing was written.
bool check_listing(std::string_view listing, std::string_view out) {
  if (listing == "\n") return false;
  constexpr std::string_view code_head = "\ngenerovany kod:\n***************\n";
  constexpr std::string_view table_head = "\n\nTabulka symbolu:\n***************\n";
  check(listing.starts_with(code_head), "TAB.SYM does not start with the code header", listing);
  check(ends_with(listing, "\n"), "TAB.SYM does not end with a line end", listing);
  const std::size_t table = listing.find(table_head);
  check(table != std::string_view::npos, "TAB.SYM has no identifier table header", listing);
  // Every code line is written as a line end and its text.
  std::string_view code = listing.substr(code_head.size(), table - code_head.size());
  while (!code.empty()) {
    check(code[0] == '\n', "TAB.SYM code lines are not separated by line ends", listing);
    code.remove_prefix(1);
    const std::size_t end = code.find('\n');
    const std::string_view line = code.substr(0, end);
    check(is_code_line(line, 4), "TAB.SYM has a malformed code line", line);
    code.remove_prefix(line.size());
  }
  const std::size_t compiled = out.rfind("Compiled\n");
  const bool table_failed = compiled != std::string_view::npos &&
                            out.find(table_failure, compiled) != std::string_view::npos;
  std::string_view entries = listing.substr(table + table_head.size());
  // The last entry's line was ended when the file was closed.
  if (!entries.empty()) entries.remove_suffix(1);
  while (!entries.empty()) {
    check(entries[0] == '\n', "TAB.SYM table lines are not separated by line ends", listing);
    entries.remove_prefix(1);
    const std::string_view line = entries.substr(0, entries.find('\n'));
    // A full table (entry 101 read out of range) ends after the name label; the failed check
    // is reported on standard output after "Compiled".
    const bool cut_short =
        line.size() == line.find("  name: ") + 8 && line.size() == entries.size() && table_failed;
    check(cut_short || is_table_line(line), "TAB.SYM has a malformed identifier table line", line);
    entries.remove_prefix(line.size());
  }
  return true;
}

// What follows "START PL/0": trace lines of 11-character numbers, possibly after the report of a
// failed check in `base`, and then " END PL/0", a failed check in `interpret`, or (when the
// budget ran out) nothing more.
void check_trace(std::string_view trace, std::string_view out) {
  constexpr std::string_view base_failure = "c_e na konci base";
  if (ends_with(trace, " END PL/0\n")) {
    trace.remove_suffix(10);
  } else if (ends_with(trace, "c_e na konci interpret")) {
    trace.remove_suffix(22);
  }
  while (!trace.empty()) {
    const std::size_t end = trace.find('\n');
    if (end == std::string_view::npos) {
      // Trace lines are written whole; only failed checks in `base` stand without a line end.
      std::string_view rest = trace;
      while (rest.starts_with(base_failure)) rest.remove_prefix(base_failure.size());
      check(rest.empty(), "unexpected text in the trace", out);
      return;
    }
    std::string_view line = trace.substr(0, end);
    while (line.starts_with(base_failure)) line.remove_prefix(base_failure.size());
    check(line.size() >= 11 && is_number_field(line), "malformed trace line", out);
    trace.remove_prefix(end + 1);
  }
}

// "****", blanks up to the place of the error, and the error number in width 2.
bool is_marker(std::string_view line) {
  return line.starts_with("****") && line.size() >= 6 && is_number_field(line.substr(4));
}

bool is_early_exit_text(std::string_view text) {
  return text == "program incompleted" || text == "program too long" ||
         text == "program too deeply nested";
}

// What follows the "Compiled" line; nullptr when it is one of the endings, else what is wrong.
const char* check_after_compiled(std::string_view rest, bool listing_written) {
  bool error_9 = false;
  const std::size_t first_end = rest.find('\n');
  if (first_end != std::string_view::npos &&
      is_marker(without_failure_reports(rest.substr(0, first_end)))) {
    error_9 = true;
    rest.remove_prefix(first_end + 1);
  }
  if (!listing_written) {
    // The 31st error was error 9: the run ended silently after its marker.
    return error_9 && rest.empty() ? nullptr : "a run without a listing goes on after Compiled";
  }
  // Failed checks while the listing was written are reported before the summary.
  const std::string_view summary = without_failure_reports(rest);
  constexpr std::string_view clean = "no error in PL/0 program\n\nSTART PL/0\n";
  if (summary.starts_with(clean)) {
    if (error_9) return "error 9 and yet no error";
    check_trace(summary.substr(clean.size()), rest);
    return nullptr;
  }
  constexpr std::string_view count_text = " error(s) in PL/0 program\n";
  const std::size_t count = summary.find(count_text);
  if (count == std::string_view::npos || count + count_text.size() != summary.size() || count < 2 ||
      !is_number_field(summary.substr(0, count))) {
    return "no error count line after Compiled";
  }
  return nullptr;
}

// The echo the source reader must give: the text without its line ends (LF or CR LF) and form
// feeds, in chunks of 81 characters.
std::vector<std::string> chunks_of(const std::uint8_t* data, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n' || c == '\f') continue;
    if (c == '\r' && i + 1 < size && data[i + 1] == '\n') {
      ++i;
      continue;
    }
    text.push_back(c);
  }
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < text.size(); i += 81) chunks.push_back(text.substr(i, 81));
  return chunks;
}

// Standard output: the prompt; the compile phase, in which every line is the echo of the next
// chunk of the text or one of the lines the compiler prints; "Compiled" and what follows it, or
// an early exit.
void check_output(std::string_view out, bool listing_written,
                  const std::vector<std::string>& chunks) {
  check(out.starts_with(prompt), "standard output does not start with the prompt line", out);
  std::string_view rest = out.substr(prompt.size());
  std::size_t next_chunk = 0;
  bool last_was_marker = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      const std::string_view ending = without_failure_reports(rest);
      check(!listing_written && is_early_exit_text(ending),
            "standard output ends in an unknown way", out);
      // The text ended while more was needed: all of it has been read and echoed.
      check(ending != "program incompleted" || next_chunk == chunks.size(),
            "program incompleted before the whole text was echoed", out);
      return;
    }
    const std::string_view line = rest.substr(0, end);
    const std::string_view bare = without_failure_reports(line);
    rest.remove_prefix(end + 1);
    // A line the compiler prints that happens to equal the next chunk is taken for the echo;
    // the echo then comes where that line was expected, and it has the same text.
    const bool echo =
        next_chunk < chunks.size() && (line == chunks[next_chunk] || bare == chunks[next_chunk]);
    if (bare == "Compiled") {
      const char* problem = check_after_compiled(rest, listing_written);
      if (problem == nullptr) return;
      check(echo, problem, out);
    }
    if (echo) {
      ++next_chunk;
      last_was_marker = false;
      continue;
    }
    last_was_marker = is_marker(bare);
    check(last_was_marker || bare == "CONST" || bare == "Var" || bare == "PROC" ||
              is_code_line(bare, 11) || (bare.empty() && !line.empty()),
          "unexpected line in the compile phase", line);
  }
  // The 31st error ended the run silently after its marker line.
  check(!listing_written && last_was_marker, "compile phase ends in an unknown way", out);
}

std::string read_listing() {
  const std::string path = scratch + "/TAB.SYM";
  struct stat info;
  check(::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode), "TAB.SYM was not created");
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  const int fd = ::open(path.c_str(), O_RDONLY);
  check(fd >= 0, "TAB.SYM cannot be opened");
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    check(n > 0, "TAB.SYM cannot be read");
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return bytes;
}

void write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  std::size_t put = 0;
  while (put < size) {
    const ssize_t n = ::write(fd, bytes + put, size - put);
    check(n > 0, "cannot write the scratch ZDROJ.PL0");
    put += static_cast<std::size_t>(n);
  }
}

// Writes the input as ZDROJ.PL0, after `padding` line feeds.
void write_source(const std::uint8_t* data, std::size_t size, std::size_t padding) {
  const std::string path = scratch + "/ZDROJ.PL0";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  check(fd >= 0, "cannot create the scratch ZDROJ.PL0");
  static const std::string line_feeds(std::size_t{1} << 16, '\n');
  write_all(fd, line_feeds.data(), padding);
  write_all(fd, data, size);
  ::close(fd);
}

struct run_result {
  int status;
  std::string out;
  std::string err;
  std::string listing;
};

run_result run(const std::uint8_t* data, std::size_t size, std::size_t padding,
               pl0::machine_tier tier = pl0::machine_tier::NATIVE,
               std::int64_t budget = instruction_budget) {
  check(::mkdir(scratch.c_str(), 0700) == 0 || errno == EEXIST,
        "cannot create the scratch directory");
  write_source(data, size, padding);
  run_result r;
  {
    pl0::output_sink out(r.out);
    pl0::output_sink err(r.err);
    pl0::run_options options;
    options.instruction_budget = budget;
    options.tier = tier;
    r.status = pl0::run_pl0(scratch.c_str(), out, err, options);
  }
  r.listing = read_listing();
  ::unlink((scratch + "/ZDROJ.PL0").c_str());
  ::unlink((scratch + "/TAB.SYM").c_str());
  ::rmdir(scratch.c_str());
  return r;
}

// Every error lies on a symbol of the text, and its line and column are those of its offset.
void check_error_places(const pl0::compilation& c, const std::uint8_t* data, std::size_t size) {
  for (std::int32_t i = 0; i < c.error_count(); ++i) {
    const pl0::source_span& at = c.error(i).at;
    check(at.offset >= 0 && at.length >= 1 &&
              static_cast<std::uint64_t>(at.offset + at.length) <= size,
          "an error lies outside the text");
    std::int64_t line = 1;
    std::int64_t line_start = 0;
    for (std::int64_t k = 0; k < at.offset; ++k) {
      if (data[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    check(at.line == line && at.column == at.offset - line_start + 1,
          "an error's line or column does not match its offset");
  }
}

// Compiles in memory and, when the code may run, drives the machine with a mix of steps, steps
// over calls, runs with small limits and breakpoints chosen from the input, for as many
// instructions as the whole run was given; it must print exactly what the whole run printed.
// The compile told as events is well formed (see event_fault), and watching it changes nothing
// of what it prints.
void check_events(const std::uint8_t* data, std::size_t size, const std::string& whole_out) {
  static const auto events = std::make_unique<pl0::compile_recorder>();
  events->clear();
  pl0::compilation c(std::string_view(reinterpret_cast<const char*>(data), size), events.get());
  const std::string fault = pl0::event_fault(*events, c, static_cast<std::int64_t>(size));
  check(fault.empty(), "the compile's events are not well formed", fault);
  if (!c.compiled() || c.error_count() > 0) {
    c.finish();
    check(c.output() == whole_out, "a watched compile printed other bytes than the run",
          c.output());
  }
}

void check_session(const std::uint8_t* data, std::size_t size, std::size_t hash,
                   const std::string& whole_out) {
  pl0::compilation c(std::string_view(reinterpret_cast<const char*>(data), size));
  check_error_places(c, data, size);
  // A short history: the session's storage is taken for every input.
  pl0::machine_session* m = c.start_session(4096);
  if (m == nullptr) {
    c.finish();
    check(c.output() == whole_out, "the compilation printed other bytes than the run", c.output());
    return;
  }
  std::uint64_t random = hash | 1;
  const auto next = [&](std::uint64_t bound) {
    random = random * 6364136223846793005u + 1442695040888963407u;
    return (random >> 33) % bound;
  };
  check(!m->set_breakpoint(c.code_size(), true) && !m->set_breakpoint(-1, true),
        "a breakpoint outside the code was taken");
  for (int i = 0; i < 4; ++i)
    m->set_breakpoint(static_cast<std::int32_t>(next(c.code_size())), true);
  while (m->state() == pl0::session_state::READY && m->executed() < instruction_budget) {
    const std::int64_t left = instruction_budget - m->executed();
    const std::int64_t limit = std::min<std::int64_t>(left, 1 + next(64));
    switch (next(4)) {
      case 0:
        m->step();
        break;
      case 1:
        m->step_over(limit);
        break;
      case 2:
        m->set_breakpoint(static_cast<std::int32_t>(next(c.code_size())), next(2) == 0);
        break;
      default:
        m->run(limit);
        break;
    }
  }
  check(m->executed() <= instruction_budget, "the session ran past its limit");
  check(c.output() == whole_out, "the session printed other bytes than the whole run", c.output());
}

// The run's JSON document must parse, and its stores must be the values the console printed
// after "START PL/0" (failed checks in `base` and the ending's text aside).
void check_json(const std::uint8_t* data, std::size_t size, const std::string& whole_out) {
  std::string document;
  pl0::console_options options;
  options.json = true;
  options.run.instruction_budget = instruction_budget;
  const auto to = std::make_unique<pl0::output_sink>(document);
  std::string ignored;
  const auto err = std::make_unique<pl0::output_sink>(ignored);
  pl0::console_observer observer(options, *err, to.get());
  options.run.observer = &observer;
  pl0::run_in_memory(std::string_view(reinterpret_cast<const char*>(data), size), options.run);
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(document);
  } catch (const nlohmann::json::exception&) {
    fail("the JSON document does not parse", document);
  }
  check(parsed.is_object() && parsed["ending"].is_string() && parsed["stores"].is_array(),
        "the JSON document lacks its ending or stores", document);
  std::string stored;
  for (const auto& store : parsed["stores"]) {
    char line[16];
    std::snprintf(line, sizeof line, "%11d\n", store["value"].get<int>());
    stored += line;
  }
  std::string printed;
  // An echo never holds an empty line, so this is the run's own start.
  constexpr std::string_view started = "no error in PL/0 program\n\nSTART PL/0\n";
  const std::size_t start = whole_out.rfind(started);
  if (start != std::string::npos) {
    std::string_view rest = std::string_view(whole_out).substr(start + started.size());
    constexpr std::string_view base_failure = "c_e na konci base";
    for (std::size_t at; (at = rest.find(base_failure)) != std::string_view::npos;) {
      printed.append(rest.substr(0, at));
      rest.remove_prefix(at + base_failure.size());
    }
    printed.append(rest);
    for (const std::string_view ending :
         {std::string_view(" END PL/0\n"), std::string_view("c_e na konci interpret")}) {
      if (ends_with(printed, ending)) printed.resize(printed.size() - ending.size());
    }
  }
  check(stored == printed, "the JSON document's stores are not the values printed", document);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory file system keeps the two small files of every run off the disk.
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/pl0-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("pl0_fuzz: mkdtemp");
    std::abort();
  }
  // Each run makes the directory afresh and removes it, so that a job that is stopped between
  // runs leaves nothing behind.
  scratch = pattern;
  ::rmdir(scratch.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const run_result r = run(data, size, 0);
  check(r.status == 0, "exit status is not 0", r.err);
  check(r.err.empty(), "something was written to the error stream", r.err);
  check_output(r.out, check_listing(r.listing, r.out), chunks_of(data, size));

  // The machine code and the interpreter must run the program alike, to the byte and to the
  // same instruction of the budget.
  const run_result interpreted = run(data, size, 0, pl0::machine_tier::INTERPRETER);
  check(interpreted.status == r.status && interpreted.err == r.err,
        "the interpreter ended the run otherwise than the machine code", interpreted.err);
  check(interpreted.out == r.out, "the interpreter printed otherwise than the machine code",
        interpreted.out);
  check(interpreted.listing == r.listing, "the interpreter's run wrote another TAB.SYM",
        interpreted.listing);
  // A run that ended within the budget ends alike on machine code made for no budget, which
  // keeps stack cells in registers for a while.
  const std::string_view tail =
      std::string_view(r.out).substr(r.out.size() > 32 ? r.out.size() - 32 : 0);
  if (tail.find(" END PL/0") != std::string_view::npos ||
      tail.find("c_e na konci interpret") != std::string_view::npos) {
    const run_result unbudgeted = run(data, size, 0, pl0::machine_tier::NATIVE, -1);
    check(unbudgeted.status == r.status && unbudgeted.err == r.err && unbudgeted.out == r.out,
          "machine code made for no budget ran otherwise", unbudgeted.out);
  }

  // Line feeds are never delivered, so line feeds in front of the text change nothing; enough of
  // them put the end of the reader's first 64 KiB block somewhere inside the text. Reading them
  // costs several runs' time, so one input in 16 gets this second run.
  std::size_t hash = 0;
  for (std::size_t i = 0; i < size; ++i) hash = hash * 31 + data[i];
  check_session(data, size, hash, r.out);
  check_events(data, size, r.out);
  check_json(data, size, r.out);
  if (hash % 16 != 0) return 0;
  const std::size_t padding = (std::size_t{1} << 16) - hash / 16 % (size + 1) % 4096;
  const run_result shifted = run(data, size, padding);
  check(shifted.status == r.status && shifted.err == r.err,
        "line feeds in front of the text changed the ending", shifted.err);
  check(shifted.out == r.out, "line feeds in front of the text changed standard output",
        shifted.out);
  check(shifted.listing == r.listing, "line feeds in front of the text changed TAB.SYM",
        shifted.listing);
  return 0;
}
