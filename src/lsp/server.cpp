/*
 * Serves the Language Server Protocol over two descriptors, sharing the work between threads so
 * that a long compile or run does not hold up the reading of messages. The calling thread reads
 * each message and takes it through checking and dispatch to a handler, which answers at once,
 * queues the request on its document, or starts a run on a thread of its own. One worker thread
 * compiles changed documents to publish their diagnostics, and analyses a document when a request
 * waits for it. The documents and the runs are shared under one mutex, which is released during
 * compiles, analyses and edits of the text.
 */
#include "lsp/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "lsp/analysis.h"
#include "lsp/diagnostics.h"
#include "lsp/documents.h"
#include "lsp/framing.h"
#include "lsp/protocol.h"
#include "lsp/requests.h"
#include "lsp/run_command.h"
#include "platform/platform.h"

namespace pl0::lsp {
namespace {

using clock = std::chrono::steady_clock;

// A compile that took this long makes the next change wait as long before its compile starts
// (changes coming faster than that are taken together); never longer than this bound.
constexpr std::chrono::milliseconds max_debounce{200};

// One name in three places: announced by `initialize`, put into the code lens, and compared in
// `execute_command`.
constexpr const char* run_command_name = "pl0.run";
// Runs going on at once; one more is refused until one of them ends.
constexpr std::size_t max_runs = 4;

// What the compile of one version of a document found.
struct snapshot {
  std::int64_t version = 0;
  // Shared with the document it came from: a later change gives the document a new text and leaves
  // this one alive and unaltered, so the findings still fit it.
  std::shared_ptr<const text_lines> lines;
  std::vector<finding> findings;
};

// The analysis of one version of a document, made when a request first needs it.
struct analysed {
  std::int64_t version = 0;
  std::shared_ptr<const text_lines> lines;
  // Null only when memory ran out while it was made; such an object is never stored in a document.
  std::unique_ptr<const document_analysis> analysis;
};

// A request that waits for the analysis of the version it was asked about.
struct waiting_request {
  json id;
  std::string method;
  json params;
  // The document's version when the request came. An analysis of that version or a newer one may
  // answer it.
  std::int64_t version = 0;
};

// What is known of one open document. The reading thread and the worker both use it, under the
// server's mutex. The text behind `lines` is never edited in place: a change puts a new one there,
// so whoever copied the pointer can go on reading without the lock.
struct open_document {
  std::string uri;
  std::int64_t version = 0;
  std::shared_ptr<const text_lines> lines;
  clock::time_point changed{};
  // How long the last compile took, which sets the wait before the next. It is zero in a document
  // just opened, so the first compile is due at once.
  std::chrono::microseconds last_compile{0};
  // Set when the text is opened or changed, and cleared when a compile of it begins. Found set
  // after that compile, it means that a newer text has arrived meanwhile.
  bool dirty = true;
  std::shared_ptr<const snapshot> compiled;
  std::shared_ptr<const analysed> analysis;
  std::vector<waiting_request> waiting;
  // True only when a request waits and the stored analysis is missing or too old: at version 5
  // with an analysis of 4 it is true, with one of 5 it is false. With nobody waiting no analysis
  // is made, however often the text changes.
  bool analysis_due() const {
    return !waiting.empty() && (analysis == nullptr || analysis->version < version);
  }
};

// A run in progress: cancelled through its flag.
struct running {
  json id;
  std::shared_ptr<std::atomic<bool>> cancelled;
  // Must be joined before the entry is destroyed: destroying a joinable std::thread terminates the
  // process.
  std::thread thread;
  std::atomic<bool> done{false};
};

// Moves forward only, from the first value to the last, and only the reading thread touches it, so
// it needs no lock.
enum class phase : std::uint8_t { BEFORE_INITIALIZE, RUNNING, SHUT_DOWN };

class server {
 public:
  server(int in, int out) : reader_(descriptor_source(in)), out_(out) {}
  int serve();

 private:
  // Messages.
  void send(const json& message) { out_.send(dump(message)); }
  // The answering functions are called from the reading thread, the worker and the run threads
  // alike.
  void respond(const json& id, json result) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
  }
  void respond_error(const json& id, int code, const std::string& message) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
  }
  void notify(const char* method, json params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }

  void take(std::string& body);
  void dispatch(const std::string& method, const json* id, const json& params);
  void request(const std::string& method, const json& id, const json& params);
  void notification(const std::string& method, const json& params);

  json initialize(const json& params);
  void did_open(const json& params);
  void did_change(const json& params);
  void did_close(const json& params);
  void cancel(const json& params);
  json code_lens(const json& params);
  void execute_command(const json& id, const json& params);
  void from_analysis(const std::string& method, const json& id, const json& params);
  void answer_from(const analysed& a, const std::string& uri, const waiting_request& r);

  // The diagnostics worker.
  void diagnose_loop();
  // Both worker steps are entered and left with the lock held but release it in between. While it
  // is released the document may be changed or erased, so `d` must not be used after that; the
  // document is looked up again by its URI.
  void diagnose_one(std::unique_lock<std::mutex>& lock, open_document& d);
  void analyse_one(std::unique_lock<std::mutex>& lock, open_document& d);
  void publish(const open_document& d, const snapshot& s);
  std::string uri_of(const json& params);

  void end_runs();

  message_reader reader_;
  message_writer out_;
  phase phase_ = phase::BEFORE_INITIALIZE;
  bool exit_seen_ = false;
  position_encoding encoding_ = position_encoding::UTF16;

  std::mutex mutex_;  // the documents, the encoding as the worker reads it, the runs
  // Wakes the worker: notified after a document is opened or changed, a request is queued, or
  // `stopping_` is set.
  std::condition_variable work_;
  std::condition_variable answered_;  // the worker has answered requests that waited
  bool stopping_ = false;
  std::map<std::string, open_document> documents_;
  // A list, because each run's thread holds a reference to its own entry, which must not move when
  // others are added or erased.
  std::list<running> runs_;
};

std::string server::uri_of(const json& params) {
  return need_string(need(params, "textDocument", json::value_t::object), "uri");
}

// Reads until `exit`, the end of the input or a failed write, then stops the worker before the
// runs. Both kinds of thread use this object, so all must be joined before it returns.
int server::serve() {
  std::thread worker([this] { diagnose_loop(); });
  while (!exit_seen_ && !out_.broken()) {
    read_result r = reader_.next();
    if (r.status == read_status::END) break;
    if (r.status != read_status::MESSAGE) {
      // Nothing tells which request it was: the answer has no id.
      send({{"jsonrpc", "2.0"},
            {"id", nullptr},
            {"error",
             {{"code", r.status == read_status::TOO_LARGE ? INVALID_REQUEST : PARSE_ERROR},
              {"message", r.problem}}}});
      // A message that could not be read does not end the server; the loop goes on with the next
      // one.
      continue;
    }
    take(r.body);
  }
  {
    // Set under the mutex, so that the worker cannot test the flag, miss the change and then sleep
    // through the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  worker.join();
  // After a shutdown this finds no runs. It matters when the input ends, or `exit` comes, without
  // one.
  end_runs();
  return exit_seen_ && phase_ == phase::SHUT_DOWN && !out_.broken() ? 0 : 1;
}

// Checks one message's envelope before any handler sees it. A faulty request is answered with an
// error under its id where that is usable, and under null otherwise.
void server::take(std::string& body) {
  // With exceptions turned off, a failed parse gives a discarded value, which is what the tests
  // below look for.
  json message = json::parse(body, nullptr, false);
  // Strings that are not UTF-8 are read with U+FFFD in place of each bad byte.
  if (message.is_discarded() && repair_utf8(body)) message = json::parse(body, nullptr, false);
  if (message.is_discarded()) {
    send({{"jsonrpc", "2.0"},
          {"id", nullptr},
          {"error", {{"code", PARSE_ERROR}, {"message", "the message is not JSON"}}}});
    return;
  }
  const json* id = member(message, "id");
  // An id of 7 or "a" can be echoed; one of 1.5 or an array cannot, and is refused below. A null
  // id passes that check, but the message is then dispatched as a notification, without an answer.
  const bool id_usable = id != nullptr && (id->is_string() || id->is_number_integer());
  const json reply_id = id_usable ? *id : json(nullptr);
  const json* version = member(message, "jsonrpc");
  const json* method = member(message, "method");
  if (!message.is_object() || version == nullptr || *version != "2.0" ||
      (id != nullptr && !id_usable && !id->is_null())) {
    respond_error(reply_id, INVALID_REQUEST, "not a JSON-RPC 2.0 message");
    return;
  }
  if (method == nullptr) {
    // A response to the server: it sends no requests, so there is nothing to match it with.
    if (id != nullptr && (member(message, "result") != nullptr || member(message, "error"))) return;
    respond_error(reply_id, INVALID_REQUEST, "a message without a method");
    return;
  }
  if (!method->is_string()) {
    respond_error(reply_id, INVALID_REQUEST, "the method is not a string");
    return;
  }
  const json* params = member(message, "params");
  // Static, so that the reference handed on is valid for a message without params, and handlers
  // can look members up in an empty object.
  static const json no_params = json::object();
  if (params != nullptr && !params->is_object() && !params->is_array()) {
    // A notification gets no answer even when it is malformed.
    if (id_usable) respond_error(reply_id, INVALID_REQUEST, "params is neither object nor array");
    return;
  }
  dispatch(method->get<std::string>(), id_usable ? id : nullptr,
           params != nullptr ? *params : no_params);
}

// The one place where errors thrown by handlers on the reading thread become replies. Handlers may
// therefore throw instead of answering, but must not do both, or the request would be answered
// twice. For a notification the error is dropped.
void server::dispatch(const std::string& method, const json* id, const json& params) {
  try {
    if (id != nullptr) {
      request(method, *id, params);
    } else {
      notification(method, params);
    }
  } catch (const request_error& e) {
    if (id != nullptr) respond_error(*id, e.code, e.message);
  } catch (const std::bad_alloc&) {
    if (id != nullptr) respond_error(*id, INTERNAL_ERROR, "out of memory");
  } catch (const std::exception& e) {
    if (id != nullptr) respond_error(*id, INTERNAL_ERROR, e.what());
  }
}

void server::request(const std::string& method, const json& id, const json& params) {
  if (phase_ == phase::SHUT_DOWN) {
    respond_error(id, INVALID_REQUEST, "the server has been shut down");
    return;
  }
  if (method == "initialize") {
    if (phase_ != phase::BEFORE_INITIALIZE) {
      respond_error(id, INVALID_REQUEST, "initialize was already received");
      return;
    }
    // Runs before the phase changes: if it throws, the client gets an error and may send
    // initialize again.
    json result = initialize(params);
    phase_ = phase::RUNNING;
    respond(id, std::move(result));
    return;
  }
  if (phase_ == phase::BEFORE_INITIALIZE) {
    respond_error(id, SERVER_NOT_INITIALIZED, "the server has not been initialized");
    return;
  }
  if (method == "shutdown") {
    phase_ = phase::SHUT_DOWN;
    // Joins the runs, and each sends its own answer before its thread ends, so those answers
    // precede the one to shutdown.
    end_runs();
    // The requests asked before the shutdown are answered before it is: a client waits for
    // every answer.
    {
      std::unique_lock lock(mutex_);
      // The wait releases the mutex, which the worker needs in order to finish the analyses being
      // waited for.
      answered_.wait(lock, [this] {
        return std::all_of(documents_.begin(), documents_.end(),
                           [](const auto& entry) { return entry.second.waiting.empty(); });
      });
    }
    respond(id, nullptr);
  } else if (answered_from_analysis(method)) {
    from_analysis(method, id, params);
  } else if (method == "textDocument/codeLens") {
    respond(id, code_lens(params));
  } else if (method == "workspace/executeCommand") {
    execute_command(id, params);
  } else {
    respond_error(id, METHOD_NOT_FOUND, "no such method: " + method);
  }
}

void server::notification(const std::string& method, const json& params) {
  // Tested before the phase, so that exit is obeyed even if initialize never came.
  if (method == "exit") {
    exit_seen_ = true;
    return;
  }
  // Before initialize and after shutdown every other notification is dropped.
  if (phase_ != phase::RUNNING) return;
  if (method == "textDocument/didOpen") {
    did_open(params);
  } else if (method == "textDocument/didChange") {
    did_change(params);
  } else if (method == "textDocument/didClose") {
    did_close(params);
  } else if (method == "$/cancelRequest") {
    cancel(params);
  }
  // Any other notification ("initialized", "$/setTrace", ...) needs nothing.
}

json server::initialize(const json& params) {
  const json* general = member(params, "capabilities");
  general = general != nullptr ? member(*general, "general") : nullptr;
  const json* offered = general != nullptr ? member(*general, "positionEncodings") : nullptr;
  std::string chosen = "utf-16";
  if (offered != nullptr && offered->is_array()) {
    // The client's order decides: the first encoding known here wins, so ["utf-32", "utf-8"] gives
    // utf-32. With no list, or none known in it, utf-16 stays.
    for (const json& e : *offered) {
      if (e == "utf-16" || e == "utf-8" || e == "utf-32") {
        chosen = e.get<std::string>();
        break;
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    encoding_ = chosen == "utf-8"    ? position_encoding::UTF8
                : chosen == "utf-32" ? position_encoding::UTF32
                                     : position_encoding::UTF16;
  }
  // A change kind of 2 is incremental synchronisation: the client sends edited ranges, which
  // `did_change` applies to the text held here.
  json capabilities = {
      {"positionEncoding", chosen},
      {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
      {"codeLensProvider", {{"resolveProvider", false}}},
      {"executeCommandProvider", {{"commands", {run_command_name}}}},
  };
  capabilities.update(analysis_capabilities());
  return {{"capabilities", capabilities}, {"serverInfo", {{"name", "pl0"}}}};
}

void server::did_open(const json& params) {
  const json& item = need(params, "textDocument", json::value_t::object);
  open_document d;
  d.uri = need_string(item, "uri");
  d.version = need_integer(item, "version");
  d.lines = std::make_shared<const text_lines>(need_string(item, "text"));
  d.changed = clock::now();
  {
    std::lock_guard lock(mutex_);
    // Opened again without a close: requests waiting on the old text wait for the new one.
    const auto it = documents_.find(d.uri);
    if (it != documents_.end()) d.waiting = std::move(it->second.waiting);
    // Replaces the whole record, so an earlier opening's analysis and compile time are gone.
    // std::move is only a cast, so `d.uri` is still intact when it serves as the key.
    documents_[d.uri] = std::move(d);
  }
  work_.notify_all();
}

// Applies the edits in the order given, each to the text the one before it left. With "abc", a
// first edit that deletes "a" makes characters 0 to 1 of the next edit mean "b".
void server::did_change(const json& params) {
  const json& item = need(params, "textDocument", json::value_t::object);
  const std::string uri = need_string(item, "uri");
  const json& changes = need(params, "contentChanges", json::value_t::array);
  std::shared_ptr<const text_lines> old;
  position_encoding e;
  {
    std::lock_guard lock(mutex_);
    const auto it = documents_.find(uri);
    if (it == documents_.end()) return;  // a change of a document not open is dropped
    old = it->second.lines;
    e = encoding_;
  }
  // The edits are made outside the lock, on a copy: the worker may be compiling the old text.
  auto lines = std::make_shared<text_lines>(*old);
  for (const json& change : changes) {
    const std::string text = need_string(change, "text");
    const json* range = member(change, "range");
    // Without a range the change carries the whole new text, and the edits before it no longer
    // matter.
    if (range == nullptr) {
      *lines = text_lines(text);
      continue;
    }
    const auto position_of = [&](const char* name) {
      const json& p = need(*range, name, json::value_t::object);
      return position{need_integer(p, "line"), need_integer(p, "character")};
    };
    std::size_t from = lines->offset(position_of("start"), e);
    std::size_t to = lines->offset(position_of("end"), e);
    // The ends of a range may come reversed; `replace` is given them in ascending order.
    if (to < from) std::swap(from, to);
    lines->replace(from, to, text);
  }
  {
    std::lock_guard lock(mutex_);
    const auto it = documents_.find(uri);
    if (it == documents_.end()) return;
    const json* version = member(item, "version");
    // A change without an integer version still counts as a new one, 7 becoming 8, so that an
    // analysis of the old text is not taken for current.
    it->second.version = version != nullptr && version->is_number_integer()
                             ? version->get<std::int64_t>()
                             : it->second.version + 1;
    it->second.lines = std::move(lines);
    it->second.changed = clock::now();
    it->second.dirty = true;
  }
  work_.notify_all();
}

void server::did_close(const json& params) {
  const std::string uri = uri_of(params);
  std::vector<waiting_request> waiting;
  {
    std::lock_guard lock(mutex_);
    const auto it = documents_.find(uri);
    if (it == documents_.end()) return;
    // Taken out under the lock and answered after it is released.
    waiting = std::move(it->second.waiting);
    documents_.erase(it);
  }
  for (const waiting_request& w : waiting) {
    respond_error(w.id, CONTENT_MODIFIED, "the document was closed");
  }
  // An empty list clears the client's markers. It is sent after the erase, and the worker
  // publishes only for a document it still finds under the lock, so no old findings can follow it.
  notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
}

// Looks for the id among the runs and the waiting requests; one that is in neither, perhaps
// because it has been answered already, is ignored.
void server::cancel(const json& params) {
  const json* id = member(params, "id");
  if (id == nullptr) return;
  std::vector<waiting_request> cancelled;
  {
    std::lock_guard lock(mutex_);
    for (running& r : runs_) {
      // Only raises the flag. The run's own thread sends the answer, so none is sent here.
      if (r.id == *id) r.cancelled->store(true);
    }
    for (auto& [uri, d] : documents_) {
      for (auto w = d.waiting.begin(); w != d.waiting.end();) {
        if (w->id == *id) {
          cancelled.push_back(std::move(*w));
          w = d.waiting.erase(w);
        } else {
          ++w;
        }
      }
    }
  }
  for (const waiting_request& w : cancelled) {
    respond_error(w.id, REQUEST_CANCELLED, "the request was cancelled");
  }
}

// Answers at once when the stored analysis is of the current version; otherwise queues the request
// for the worker.
void server::from_analysis(const std::string& method, const json& id, const json& params) {
  const std::string uri = uri_of(params);
  std::shared_ptr<const analysed> ready;
  waiting_request r{id, method, params, 0};
  {
    std::lock_guard lock(mutex_);
    const auto it = documents_.find(uri);
    if (it == documents_.end()) throw request_error{INVALID_PARAMS, "no open document " + uri};
    open_document& d = it->second;
    r.version = d.version;
    if (d.analysis != nullptr && d.analysis->version == d.version) {
      // This copy of the pointer keeps the analysis alive after the lock is released, even if the
      // worker stores another.
      ready = d.analysis;
    } else {
      d.waiting.push_back(std::move(r));
    }
  }
  // Null means that the request was queued above, and `r` was moved from, so it must not be used
  // on this path.
  if (ready == nullptr) {
    work_.notify_all();
    return;
  }
  answer_from(*ready, uri, r);
}

// Runs on the reading thread or the worker. It catches errors itself, since on the worker there is
// no `dispatch` to turn them into replies. Positions are worked out on the text that was analysed,
// not on the document's current one, which may be newer.
void server::answer_from(const analysed& a, const std::string& uri, const waiting_request& r) {
  try {
    respond(r.id, answer(r.method, r.params, uri, *a.lines, *a.analysis, encoding_));
  } catch (const request_error& e) {
    respond_error(r.id, e.code, e.message);
  } catch (const std::exception& e) {
    respond_error(r.id, INTERNAL_ERROR, e.what());
  }
}

json server::code_lens(const json& params) {
  const std::string uri = uri_of(params);
  std::lock_guard lock(mutex_);
  const auto it = documents_.find(uri);
  // A document that is not open has no lens; unlike a run, this is not an error.
  if (it == documents_.end()) return json::array();
  // Over the program's first line: the command that runs it.
  const text_lines& lines = *it->second.lines;
  json range = range_json(lines, 0, lines.line_end(0), encoding_);
  return json::array(
      {{{"range", range},
        {"command",
         {{"title", "Run"}, {"command", run_command_name}, {"arguments", json::array({uri})}}}}});
}

void server::execute_command(const json& id, const json& params) {
  const std::string command = need_string(params, "command");
  if (command != run_command_name) {
    throw request_error{INVALID_PARAMS, "no such command: " + command};
  }
  const json* arguments = member(params, "arguments");
  if (arguments == nullptr || !arguments->is_array() || arguments->empty() ||
      !(*arguments)[0].is_string()) {
    throw request_error{INVALID_PARAMS, "pl0.run takes the document's URI"};
  }
  const std::string uri = (*arguments)[0].get<std::string>();
  run_bounds bounds;
  if (arguments->size() > 1) {
    const json& limits = (*arguments)[1];
    if (const json* steps = member(limits, "maxSteps"); steps && steps->is_number_integer()) {
      // A negative limit becomes 0.
      bounds.max_steps = std::max<std::int64_t>(0, steps->get<std::int64_t>());
    }
    if (const json* ms = member(limits, "timeoutMs"); ms && ms->is_number_integer()) {
      // Held between 0 and one minute: 90000 becomes 60000, and -5 becomes 0.
      bounds.max_time =
          std::chrono::milliseconds(std::clamp<std::int64_t>(ms->get<std::int64_t>(), 0, 60'000));
    }
  }
  std::lock_guard lock(mutex_);
  const auto it = documents_.find(uri);
  if (it == documents_.end()) throw request_error{INVALID_PARAMS, "no open document " + uri};
  // Finished runs' threads are joined here, so that they never pile up.
  for (auto r = runs_.begin(); r != runs_.end();) {
    if (r->done.load()) {
      r->thread.join();
      r = runs_.erase(r);
    } else {
      ++r;
    }
  }
  // Finished runs were removed just above, so only those not yet done count against the bound.
  if (runs_.size() >= max_runs) {
    throw request_error{REQUEST_FAILED, "already " + std::to_string(max_runs) + " runs going on"};
  }
  running& r = runs_.emplace_back();
  r.id = id;
  r.cancelled = std::make_shared<std::atomic<bool>>(false);
  // The thread takes its own pointer to the text, so later edits or a close do not disturb the
  // run. `r` is held by reference, which is sound because an entry is destroyed only after its
  // thread has been joined.
  r.thread = std::thread([this, &r, lines = it->second.lines, bounds] {
    try {
      json result = run_document(lines->text(), bounds, *r.cancelled);
      if (result.value("ending", "") == "cancelled") {
        respond_error(r.id, REQUEST_CANCELLED, "the run was cancelled");
      } else {
        respond(r.id, std::move(result));
      }
    } catch (const std::exception&) {
      // An exception that left the thread's function would terminate the whole process.
      respond_error(r.id, INTERNAL_ERROR, "the run could not be made");
    }
    // Set last, after the answer has been sent, so that the join in `execute_command` has only the
    // thread's end to wait for.
    r.done.store(true);
  });
}

void server::end_runs() {
  std::list<running> ending;
  {
    std::lock_guard lock(mutex_);
    for (running& r : runs_) r.cancelled->store(true);
    // Splicing hands over the list's nodes without moving the entries, so the references held by
    // the threads stay valid. It also leaves `runs_` empty, which makes a second call harmless.
    ending.splice(ending.end(), runs_);
  }
  // Joined without the mutex, so that the worker can go on while the runs come to their end.
  for (running& r : ending) r.thread.join();
}

void server::publish(const open_document& d, const snapshot& s) {
  // Version and lines come from the snapshot, because the findings' places refer to the text that
  // was compiled.
  notify("textDocument/publishDiagnostics",
         {{"uri", d.uri},
          {"version", s.version},
          {"diagnostics", diagnostics_json(s.findings, *s.lines, encoding_)}});
}

// The worker's loop. It holds the lock except while it waits and inside the two steps, and chooses
// afresh after each, because the documents may have changed meanwhile. The pointers found by the
// scan are good only until the lock is next released.
void server::diagnose_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    // The dirty document whose wait is over first; else one whose requests wait for analysis.
    open_document* next = nullptr;
    open_document* to_analyse = nullptr;
    clock::time_point due{};
    for (auto& [uri, d] : documents_) {
      if (d.analysis_due() && to_analyse == nullptr) to_analyse = &d;
      if (!d.dirty) continue;
      // A last compile of 30 ms makes this one due 30 ms after the change, one of 500 ms only 200
      // ms after it. Each new change moves the time on, so a burst of quick changes is compiled
      // once, when it pauses.
      const clock::time_point at =
          d.changed + std::min<clock::duration>(d.last_compile, max_debounce);
      if (next == nullptr || at < due) {
        next = &d;
        due = at;
      }
    }
    if (next != nullptr && clock::now() >= due) {
      diagnose_one(lock, *next);
    } else if (to_analyse != nullptr) {
      // Reached while no compile is due yet, so requests do not wait for the debounce to pass.
      analyse_one(lock, *to_analyse);
    } else if (next != nullptr) {
      // May wake early, on a notification or for no reason; the loop then simply chooses again.
      work_.wait_until(lock, due);
    } else {
      work_.wait(lock);
    }
  }
}

void server::diagnose_one(std::unique_lock<std::mutex>& lock, open_document& d) {
  // Cleared before the lock is released: cleared afterwards, it would wipe out the mark of a
  // change that came during the compile.
  d.dirty = false;
  const std::string uri = d.uri;
  auto s = std::make_shared<snapshot>();
  s->version = d.version;
  s->lines = d.lines;
  lock.unlock();
  const clock::time_point started = clock::now();
  std::vector<finding> findings;
  try {
    findings = diagnose(s->lines->text());
  } catch (const std::bad_alloc&) {
    findings.clear();
  }
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - started);
  s->findings = std::move(findings);
  lock.lock();
  const auto it = documents_.find(uri);
  if (it == documents_.end()) return;
  // Recorded even when the result is dropped below, since it is still the best measure for the
  // next wait.
  it->second.last_compile = took;
  // A newer version, or a close, makes this compile's result worthless.
  if (it->second.version != s->version || it->second.dirty) return;
  it->second.compiled = s;
  // Sent with the lock still held, so that no close or change can slip in between the check and
  // the message.
  publish(it->second, *s);
}

void server::analyse_one(std::unique_lock<std::mutex>& lock, open_document& d) {
  const std::string uri = d.uri;
  auto a = std::make_shared<analysed>();
  a->version = d.version;
  a->lines = d.lines;
  lock.unlock();
  try {
    a->analysis = std::make_unique<const document_analysis>(a->lines->text());
  } catch (const std::bad_alloc&) {
    a->analysis.reset();
  }
  lock.lock();
  const auto it = documents_.find(uri);
  if (it == documents_.end()) return;
  std::vector<waiting_request> ready;
  if (a->analysis == nullptr) {
    // Out of memory: the requests are answered with an error rather than waiting for ever.
    ready = std::move(it->second.waiting);
    // A vector that was moved from has no specified contents, and the wait in shutdown needs this
    // one to be empty.
    it->second.waiting.clear();
    lock.unlock();
    for (const waiting_request& w : ready) respond_error(w.id, INTERNAL_ERROR, "out of memory");
    lock.lock();
    answered_.notify_all();
    return;
  }
  // Kept even if the text has changed since. A request about the newer version is still found due,
  // because the versions differ.
  it->second.analysis = a;
  auto& waiting = it->second.waiting;
  for (auto w = waiting.begin(); w != waiting.end();) {
    // With an analysis of version 4, requests asked at 3 and 4 are answered now, and one asked at
    // 5 stays for the next round.
    if (w->version <= a->version) {
      ready.push_back(std::move(*w));
      w = waiting.erase(w);
    } else {
      ++w;
    }
  }
  // The answers are worked out without the lock, so that the reading thread can go on taking
  // changes; `a` keeps the text and its analysis alive.
  lock.unlock();
  for (const waiting_request& w : ready) answer_from(*a, uri, w);
  lock.lock();
  answered_.notify_all();
}

}  // namespace

int serve(int in, int out) {
  // A client that stops reading fails the write (EPIPE), which ends the server quietly.
  platform::ignore_broken_pipe();
  try {
    server s(in, out);
    return s.serve();
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

}  // namespace pl0::lsp
