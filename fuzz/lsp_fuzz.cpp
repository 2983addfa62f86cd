// libFuzzer harness for the language server's input: the bytes are what a client writes. First
// the message reader alone, fed in pieces of varying size: every message it hands over has the
// length its header gave and no more than the bound, and the same bytes in other pieces give the
// same messages. Then the whole server on the same bytes through a pipe: it must end (the input
// ends) without a sanitizer's report, and everything it writes must be framed messages of JSON.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lsp/framing.h"
#include "lsp/server.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "lsp_fuzz: %s\n", what);
  std::abort();
}

// The messages read from `input` handed over `piece` bytes at a time (a piece of 0: growing).
std::vector<pl0::lsp::read_result> read_all(std::string_view input, std::size_t piece) {
  std::size_t at = 0;
  std::size_t calls = 0;
  pl0::lsp::message_reader reader(
      [&](char* to, std::size_t n) {
        std::size_t take = piece != 0 ? piece : 1 + (calls++ % 7) * 13;
        take = std::min({take, n, input.size() - at});
        std::memcpy(to, input.data() + at, take);
        at += take;
        return take;
      },
      4096);
  std::vector<pl0::lsp::read_result> results;
  for (;;) {
    pl0::lsp::read_result r = reader.next();
    if (r.status == pl0::lsp::read_status::END) break;
    if (r.body.size() > 4096) fail("a body longer than the bound");
    if (r.status != pl0::lsp::read_status::MESSAGE && !r.body.empty()) fail("a body with an error");
    results.push_back(std::move(r));
    if (results.size() > input.size() + 1) fail("more messages than bytes");
  }
  return results;
}

void check_reader(std::string_view input) {
  const auto whole = read_all(input, 1 << 16);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{0}}) {
    const auto pieces = read_all(input, piece);
    if (pieces.size() != whole.size()) fail("the pieces changed the number of messages");
    for (std::size_t i = 0; i < whole.size(); ++i) {
      if (pieces[i].status != whole[i].status || pieces[i].body != whole[i].body) {
        fail("the pieces changed a message");
      }
    }
  }
}

// The server's output must be nothing but "Content-Length: N\r\n\r\n" and N bytes of JSON-RPC.
void check_output(std::string_view out) {
  while (!out.empty()) {
    constexpr std::string_view head = "Content-Length: ";
    if (!out.starts_with(head)) fail("output that is not a message header");
    const std::size_t blank = out.find("\r\n\r\n");
    if (blank == std::string_view::npos) fail("a header without its end");
    const std::size_t length = std::stoul(std::string(out.substr(head.size(), blank)));
    if (out.size() < blank + 4 + length) fail("a message cut short");
    const auto message = nlohmann::json::parse(out.substr(blank + 4, length), nullptr, false);
    if (message.is_discarded() || !message.is_object() || message.value("jsonrpc", "") != "2.0") {
      fail("a message that is not JSON-RPC");
    }
    out.remove_prefix(blank + 4 + length);
  }
}

void check_server(std::string_view input) {
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) fail("pipe");
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  });
  std::string written;
  std::thread reader([&] {
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
      written.append(buffer, static_cast<std::size_t>(n));
    }
  });
  const int status = pl0::lsp::serve(in[0], out[1]);
  ::close(out[1]);
  writer.join();
  reader.join();
  ::close(in[0]);
  ::close(out[0]);
  if (status != 0 && status != 1) fail("an exit status the protocol does not give");
  check_output(written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_reader(input);
  check_server(input);
  return 0;
}
