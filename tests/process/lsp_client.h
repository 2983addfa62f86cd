// A client of `pl0 --lsp` for the tests: the server runs as a child process on two pipes; a thread
// reads what it writes, checks that every byte belongs to a well-framed JSON message, and keeps
// the messages for the test to wait on. Waits end on the message looked for (a generous bound
// only guards against a hang).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pl0_lsp_test {

using nlohmann::json;

constexpr auto wait_bound = std::chrono::seconds(60);

inline std::string frame_bytes(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}
inline std::string frame(const json& message) {
  return frame_bytes(message.dump());
}

class lsp_server {
 public:
  lsp_server() {
    // A server that has ended makes a write to it fail (EPIPE) instead of ending the tests.
    ::signal(SIGPIPE, SIG_IGN);
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2 failed");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::dup2(to_child[0], 0) < 0 || ::dup2(from_child[1], 1) < 0) ::_exit(126);
      ::signal(SIGPIPE, SIG_DFL);
      ::execl(PL0_BINARY, PL0_BINARY, "--lsp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    reader_ = std::thread([this] { read_all(); });
  }
  ~lsp_server() {
    close_input();
    if (!waited_) {
      ::kill(pid_, SIGKILL);
      wait_exit();
    }
    stop_reading();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  lsp_server(const lsp_server&) = delete;
  lsp_server& operator=(const lsp_server&) = delete;

  // Bytes to the server as they are; false once it no longer reads them.
  bool write_raw(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  void send(const json& message) { write_raw(frame(message)); }
  void request(int id, const std::string& method, json params = json::object()) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
  }
  void notify(const std::string& method, json params = json::object()) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Stops reading the server's output and closes it: its next write fails with EPIPE.
  void stop_reading() {
    if (reader_.joinable()) {
      (void)!::write(wake_[1], "x", 1);
      reader_.join();
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  // The first message (from `from` on) that `match` accepts; fails the test after the bound.
  json wait_for(const std::function<bool(const json&)>& match, std::size_t* from = nullptr) {
    std::unique_lock lock(mutex_);
    std::size_t i = from != nullptr ? *from : 0;
    const auto deadline = std::chrono::steady_clock::now() + wait_bound;
    for (;;) {
      for (; i < messages_.size(); ++i) {
        if (match(messages_[i])) {
          if (from != nullptr) *from = i + 1;
          return messages_[i];
        }
      }
      if (ended_ || cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
        ADD_FAILURE() << "no such message from the server; it sent " << json(messages_).dump();
        return json();
      }
    }
  }
  json response(const json& id) {
    return wait_for(
        [&](const json& m) { return m.contains("id") && m["id"] == id && !m.contains("method"); });
  }
  json initialize(json capabilities = json::object()) {
    request(1, "initialize",
            {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", capabilities}});
    json r = response(1);
    notify("initialized");
    return r;
  }
  // The diagnostics published for `uri` at `version`.
  json diagnostics(const std::string& uri, std::int64_t version) {
    return wait_for([&](const json& m) {
      return m.value("method", "") == "textDocument/publishDiagnostics" &&
             m["params"]["uri"] == uri && m["params"].value("version", -1) == version;
    })["params"]["diagnostics"];
  }
  void open(const std::string& uri, const std::string& text, int version = 1) {
    notify("textDocument/didOpen",
           {{"textDocument",
             {{"uri", uri}, {"languageId", "pl0"}, {"version", version}, {"text", text}}}});
  }

  // The exit status after the server ends by itself (-1 - signal when a signal ended it).
  int wait_exit() {
    if (waited_) return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1 - WTERMSIG(status);
    return status_;
  }
  // Everything the server wrote was framed messages of JSON (checked once it has ended).
  bool output_well_formed() {
    stop_reading_after_end();
    std::lock_guard lock(mutex_);
    return malformed_.empty() && rest_.empty();
  }
  std::string malformed() {
    std::lock_guard lock(mutex_);
    return malformed_ + (rest_.empty() ? "" : " trailing: " + rest_.substr(0, 200));
  }
  std::vector<json> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  void stop_reading_after_end() {
    if (reader_.joinable()) reader_.join();
  }
  void read_all() {
    char buffer[1 << 16];
    for (;;) {
      pollfd fds[2] = {{out_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      rest_.append(buffer, static_cast<std::size_t>(n));
      parse_messages();
      cv_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }
  void parse_messages() {
    for (;;) {
      const std::size_t blank = rest_.find("\r\n\r\n");
      if (blank == std::string::npos) return;
      const std::string header = rest_.substr(0, blank);
      constexpr std::string_view name = "Content-Length: ";
      if (!header.starts_with(name) || header.find("\r\n") != std::string::npos) {
        malformed_ += "bad header: " + header.substr(0, 100) + "; ";
        rest_.clear();
        return;
      }
      const std::size_t length = std::stoul(header.substr(name.size()));
      if (rest_.size() < blank + 4 + length) return;
      const json message = json::parse(rest_.substr(blank + 4, length), nullptr, false);
      if (message.is_discarded() || message.value("jsonrpc", "") != "2.0") {
        malformed_ +=
            "bad body: " + rest_.substr(blank + 4, std::min<std::size_t>(length, 100)) + "; ";
      } else {
        messages_.push_back(message);
      }
      rest_.erase(0, blank + 4 + length);
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int wake_[2] = {-1, -1};
  bool waited_ = false;
  int status_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<json> messages_;
  std::string rest_;
  std::string malformed_;
  bool ended_ = false;
};

}  // namespace pl0_lsp_test
