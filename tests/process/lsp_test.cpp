// pl0 --lsp as an editor starts it: the protocol spoken on its pipes, every method it offers,
// cancellation, and every kind of bad input a client could send.
#include "lsp_client.h"

namespace pl0_lsp_test {
namespace {

const std::string uri = "file:///scratch/a.pl0";

json text_document() {
  return {{"uri", uri}};
}

json range_of(int line0, int char0, int line1, int char1) {
  return {{"start", {{"line", line0}, {"character", char0}}},
          {"end", {{"line", line1}, {"character", char1}}}};
}

// The diagnostics as "line:char-line:char severity code" strings, in order.
std::vector<std::string> summary(const json& diagnostics) {
  std::vector<std::string> lines;
  for (const json& d : diagnostics) {
    const json& r = d["range"];
    lines.push_back(std::to_string(r["start"]["line"].get<int>()) + ":" +
                    std::to_string(r["start"]["character"].get<int>()) + "-" +
                    std::to_string(r["end"]["line"].get<int>()) + ":" +
                    std::to_string(r["end"]["character"].get<int>()) + " " +
                    std::to_string(d["severity"].get<int>()) + " " +
                    (d["code"].is_string() ? d["code"].get<std::string>() : d["code"].dump()));
  }
  return lines;
}

void shut_down(lsp_server& server, int expected_status = 0) {
  server.request(999, "shutdown");
  EXPECT_TRUE(server.response(999)["result"].is_null());
  server.notify("exit");
  EXPECT_EQ(server.wait_exit(), expected_status);
  EXPECT_TRUE(server.output_well_formed()) << server.malformed();
}

TEST(lsp_lifecycle, initialize_shutdown_exit_ends_with_status_0) {
  lsp_server server;
  const json r = server.initialize();
  const json& caps = r["result"]["capabilities"];
  EXPECT_EQ(caps["positionEncoding"], "utf-16");
  EXPECT_EQ(caps["textDocumentSync"]["change"], 2);
  EXPECT_EQ(caps["executeCommandProvider"]["commands"], json::array({"pl0.run"}));
  EXPECT_EQ(r["result"]["serverInfo"]["name"], "pl0");
  shut_down(server);
}

TEST(lsp_lifecycle, an_end_without_shutdown_is_status_1) {
  {
    lsp_server server;
    server.initialize();
    server.notify("exit");
    EXPECT_EQ(server.wait_exit(), 1);
  }
  {
    lsp_server server;
    server.initialize();
    server.close_input();  // the input ends without exit
    EXPECT_EQ(server.wait_exit(), 1);
    EXPECT_TRUE(server.output_well_formed()) << server.malformed();
  }
}

TEST(lsp_lifecycle, requests_before_initialize_and_after_shutdown_are_refused) {
  lsp_server server;
  server.request(5, "textDocument/codeLens", {{"textDocument", text_document()}});
  EXPECT_EQ(server.response(5)["error"]["code"], -32002);
  // A notification before initialize is dropped: nothing is published for it.
  server.open(uri, "x := 1.");
  server.initialize();
  server.request(6, "initialize", {{"capabilities", json::object()}});
  EXPECT_EQ(server.response(6)["error"]["code"], -32600);
  server.request(7, "shutdown");
  server.response(7);
  server.request(8, "textDocument/codeLens", {{"textDocument", text_document()}});
  EXPECT_EQ(server.response(8)["error"]["code"], -32600);
  server.notify("exit");
  EXPECT_EQ(server.wait_exit(), 0);
  for (const json& m : server.messages()) {
    EXPECT_NE(m.value("method", ""), "textDocument/publishDiagnostics") << m.dump();
  }
}

TEST(lsp_lifecycle, unknown_methods) {
  lsp_server server;
  server.initialize();
  server.request(2, "textDocument/noSuchThing");
  EXPECT_EQ(server.response(2)["error"]["code"], -32601);
  server.request(3, "$/someExtension");
  EXPECT_EQ(server.response(3)["error"]["code"], -32601);
  // An unknown notification gets no answer at all: the next message is the next response.
  std::size_t from = server.messages().size();
  server.notify("$/setTrace", {{"value", "off"}});
  server.request(4, "textDocument/codeLens", {{"textDocument", text_document()}});
  const json next = server.wait_for([](const json&) { return true; }, &from);
  EXPECT_EQ(next["id"], 4);
  shut_down(server);
}

TEST(lsp_framing, messages_split_joined_and_with_other_headers) {
  lsp_server server;
  const std::string init = frame(json{{"jsonrpc", "2.0"},
                                      {"id", "first"},
                                      {"method", "initialize"},
                                      {"params", {{"capabilities", json::object()}}}});
  // Byte by byte.
  for (const char c : init) server.write_raw(std::string(1, c));
  EXPECT_TRUE(server.response("first").contains("result"));
  // Two messages in one write, the second with a Content-Type header, headers in any case, and
  // line ends of LF alone.
  const std::string body =
      R"({"jsonrpc":"2.0","id":2,"method":"textDocument/codeLens","params":{"textDocument":{"uri":"x"}}})";
  std::string third = body;
  third.replace(third.find("\"id\":2"), 6, "\"id\":3");
  server.write_raw(frame_bytes(body) +
                   "content-type: application/vscode-jsonrpc; charset=utf-8\r\n" +
                   "CONTENT-LENGTH: " + std::to_string(third.size()) + "\n\n" + third);
  EXPECT_EQ(server.response(2)["result"], json::array());
  EXPECT_EQ(server.response(3)["result"], json::array());
  shut_down(server);
}

// Each bad input is answered (or passed over) and the server goes on: the request after it is
// answered.
TEST(lsp_bad_input, every_kind_is_answered_and_the_server_goes_on) {
  struct bad_case {
    const char* name;
    std::string bytes;
    int code;           // the error answered; 0 for no answer
    json id = nullptr;  // the answer's id: null when the message has none that can be read
  };
  const std::vector<bad_case> cases = {
      {"header without colon", "Content-Length 10\r\n\r\n", -32700},
      {"no Content-Length", "Content-Type: x\r\n\r\n", -32700},
      {"length not a number", "Content-Length: 12a\r\n\r\n", -32700},
      {"negative length", "Content-Length: -5\r\n\r\n", -32700},
      {"header line too long", "X-Long: " + std::string(20000, 'y') + "\r\n\r\n", -32700},
      {"too large", "Content-Length: 99999999999999999999\r\n\r\n", -32600},
      {"invalid JSON", frame_bytes("{\"jsonrpc\":\"2.0\","), -32700},
      {"JSON not an object", frame_bytes("[1,2,3]"), -32600},
      {"no jsonrpc member", frame_bytes(R"({"id":1,"method":"shutdown"})"), -32600, 1},
      {"wrong jsonrpc version", frame_bytes(R"({"jsonrpc":"1.0","id":"a","method":"x"})"), -32600,
       "a"},
      {"id of the wrong type", frame_bytes(R"({"jsonrpc":"2.0","id":{"a":1},"method":"x"})"),
       -32600},
      {"method not a string", frame_bytes(R"({"jsonrpc":"2.0","method":7})"), -32600},
      {"a response to nobody", frame_bytes(R"({"jsonrpc":"2.0","id":77,"result":null})"), 0},
      {"deeply nested JSON", frame_bytes(std::string(100000, '[') + std::string(100000, ']')),
       -32600},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    lsp_server server;
    server.initialize();
    std::size_t from = server.messages().size();
    server.write_raw(c.bytes);
    // A too-large message's body is passed over: the next message is what it passes over, so
    // the input has to end; the answer must come all the same.
    if (std::string_view(c.name) == "too large") {
      EXPECT_EQ(server.wait_for([](const json&) { return true; }, &from)["error"]["code"], c.code);
      server.close_input();
      EXPECT_EQ(server.wait_exit(), 1);
      EXPECT_TRUE(server.output_well_formed()) << server.malformed();
      continue;
    }
    server.request(50, "textDocument/codeLens", {{"textDocument", text_document()}});
    const json first = server.wait_for([](const json&) { return true; }, &from);
    if (c.code != 0) {
      EXPECT_EQ(first["error"]["code"], c.code) << first.dump();
      EXPECT_EQ(first["id"], c.id);
    }
    EXPECT_EQ(server.response(50)["result"], json::array());
    shut_down(server);
  }
}

TEST(lsp_bad_input, a_message_cut_short_by_the_end_is_dropped) {
  // In its body, in its header block, in a header line.
  for (const char* cut : {"Content-Length: 500\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":3,",
                          "Content-Length: 500\r\n", "Content-Len"}) {
    SCOPED_TRACE(cut);
    lsp_server server;
    server.initialize();
    server.write_raw(cut);
    server.close_input();
    EXPECT_EQ(server.wait_exit(), 1);
    EXPECT_TRUE(server.output_well_formed()) << server.malformed();
  }
}

TEST(lsp_bad_input, a_client_that_stops_reading_ends_the_server_quietly) {
  lsp_server server;
  server.initialize();
  server.stop_reading();
  // Every request now fails to be answered; the server ends instead of dying of SIGPIPE.
  for (int id = 10;
       id < 20 && server.write_raw(frame(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "x"}}));
       ++id) {
  }
  server.close_input();
  EXPECT_EQ(server.wait_exit(), 1);
}

TEST(lsp_bad_input, invalid_params_are_refused) {
  lsp_server server;
  server.initialize();
  server.request(2, "textDocument/codeLens", {{"textDocument", 5}});
  EXPECT_EQ(server.response(2)["error"]["code"], -32602);
  server.request(3, "workspace/executeCommand", {{"command", "pl0.nothing"}});
  EXPECT_EQ(server.response(3)["error"]["code"], -32602);
  server.request(4, "workspace/executeCommand", {{"command", "pl0.run"}, {"arguments", {uri}}});
  EXPECT_EQ(server.response(4)["error"]["code"], -32602);  // not open
  // A broken notification is dropped; the server goes on.
  server.notify("textDocument/didOpen", {{"textDocument", {{"uri", 3}}}});
  server.notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri}}}, {"contentChanges", 1}});
  shut_down(server);
}

TEST(lsp_diagnostics, errors_hints_and_an_early_ending_at_their_places) {
  lsp_server server;
  server.initialize();
  // error 23 at `;` after `+`, error 10 and a capital-letter hint at `X`.
  server.open(uri, "var x;\nbegin\n  x := 3 + ;\n  X := 2\nend.");
  const json d = server.diagnostics(uri, 1);
  EXPECT_EQ(summary(d), (std::vector<std::string>{"2:11-2:12 1 24", "3:2-3:3 1 10",
                                                  "3:2-3:3 2 capital_letter"}))
      << d.dump();
  EXPECT_EQ(d[0]["source"], "pl0");
  EXPECT_NE(d[0]["message"].get<std::string>().find("expression"), std::string::npos) << d[0];
  // The source ends in the middle: one diagnostic for the ending, at the last symbol.
  server.notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri}, {"version", 2}}},
                 {"contentChanges", {{{"text", "var x;\nbegin\n  x := 3"}}}}});
  EXPECT_EQ(summary(server.diagnostics(uri, 2)),
            (std::vector<std::string>{"2:7-2:8 1 program_incomplete"}));
  // The 31st error ends the compile: 31 errors and the ending at the last one.
  std::string many = "const a = 1; begin a := 1";
  for (int i = 0; i < 40; ++i) many += "; a := 1";
  many += " end.";
  server.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 3}}},
                                           {"contentChanges", {{{"text", many}}}}});
  const json ended = server.diagnostics(uri, 3);
  ASSERT_EQ(ended.size(), 32u) << ended.dump();
  EXPECT_EQ(ended[31]["code"], "too_many_errors");
  EXPECT_EQ(ended[31]["range"], ended[30]["range"]);
  shut_down(server);
}

TEST(lsp_diagnostics, incremental_changes_and_positions_outside_the_document) {
  lsp_server server;
  server.initialize();
  server.open(uri, "var x;\nbegin\n  x := 1 \nend.");
  EXPECT_EQ(server.diagnostics(uri, 1), json::array());
  // `1` becomes `1 +`: error at `end` on line 3.
  server.notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri}, {"version", 2}}},
                 {"contentChanges", {{{"range", range_of(2, 8, 2, 8)}, {"text", " +"}}}}});
  EXPECT_EQ(summary(server.diagnostics(uri, 2)), (std::vector<std::string>{"3:0-3:3 1 24"}));
  // Two changes in one notification, the second placed by the first's result; and a range past
  // the end, which is the end.
  server.notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri}, {"version", 3}}},
                 {"contentChanges",
                  {{{"range", range_of(2, 8, 2, 10)}, {"text", ""}},
                   {{"range", range_of(3, 0, 3, 4)}, {"text", "end"}},
                   {{"range", range_of(70, 5, 90, 0)}, {"text", " ."}}}}});
  EXPECT_EQ(server.diagnostics(uri, 3), json::array());
  // A character past the line's end is the line's end.
  server.notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri}, {"version", 4}}},
                 {"contentChanges", {{{"range", range_of(2, 100, 2, 200)}, {"text", "y "}}}}});
  EXPECT_EQ(summary(server.diagnostics(uri, 4)), (std::vector<std::string>{"2:9-2:10 1 23"}));
  shut_down(server);
}

TEST(lsp_diagnostics, positions_count_utf16_units_or_the_negotiated_encoding) {
  // `é` is 2 bytes, 1 UTF-16 unit, 1 code point; `😀` 4 bytes, 2 units, 1 code point. Each is
  // a character the language does not have (error 24), and `y` is not declared (error 11).
  const std::string text = "var x;\nbegin x := 1; x := \xc3\xa9 + \xf0\x9f\x98\x80 + y end.";
  struct encoding_case {
    json offered;
    std::string chosen;
    std::vector<std::string> expected;
  };
  for (const encoding_case& c :
       {encoding_case{
            json::array(), "utf-16", {"1:19-1:20 1 24", "1:23-1:25 1 24", "1:28-1:29 1 11"}},
        encoding_case{json::array({"utf-8", "utf-16"}),
                      "utf-8",
                      {"1:19-1:21 1 24", "1:24-1:28 1 24", "1:31-1:32 1 11"}},
        encoding_case{json::array({"utf-32"}),
                      "utf-32",
                      {"1:19-1:20 1 24", "1:23-1:24 1 24", "1:27-1:28 1 11"}}}) {
    SCOPED_TRACE(c.chosen);
    lsp_server server;
    const json r = server.initialize({{"general", {{"positionEncodings", c.offered}}}});
    EXPECT_EQ(r["result"]["capabilities"]["positionEncoding"], c.chosen);
    server.open(uri, text);
    EXPECT_EQ(summary(server.diagnostics(uri, 1)), c.expected);
    // Changes are placed in the same units: `y` (after the 😀) becomes `x`.
    const int y = std::stoi(c.expected[2].substr(2));
    server.notify("textDocument/didChange",
                  {{"textDocument", {{"uri", uri}, {"version", 2}}},
                   {"contentChanges", {{{"range", range_of(1, y, 1, y + 1)}, {"text", "x"}}}}});
    EXPECT_EQ(summary(server.diagnostics(uri, 2)),
              (std::vector<std::string>{c.expected[0], c.expected[1]}));
    shut_down(server);
  }
}

TEST(lsp_diagnostics, nul_bytes_invalid_utf8_and_cr_lf) {
  lsp_server server;
  server.initialize();
  // CR LF and a lone CR end lines for the protocol: the error at `y` is on line 2.
  server.open(uri, std::string("var x;\r\nbegin\r  x := y \r\nend."));
  EXPECT_EQ(summary(server.diagnostics(uri, 1)), (std::vector<std::string>{"2:7-2:8 1 11"}));
  // A NUL byte is a character like any other.
  server.open("file:///nul.pl0", std::string("var x;\nx := 1 \0 2.", 18));
  const json nul = server.diagnostics("file:///nul.pl0", 1);
  ASSERT_FALSE(nul.empty());
  EXPECT_EQ(summary(nul), (std::vector<std::string>{"1:9-1:10 1 23"}));
  // Bytes that are not UTF-8 in the message: each is taken as U+FFFD, one unit.
  const std::string body =
      std::string(
          R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///bad.pl0","languageId":"pl0","version":1,"text":"var x; x := )") +
      "\xff\xfe" + R"( + y."}}})";
  server.write_raw(frame_bytes(body));
  const json bad = server.diagnostics("file:///bad.pl0", 1);
  ASSERT_FALSE(bad.empty());
  EXPECT_EQ(summary(bad), (std::vector<std::string>{"0:12-0:13 1 24", "0:17-0:18 1 11"}));
  shut_down(server);
}

TEST(lsp_diagnostics, a_newer_version_replaces_an_older_one_and_close_clears) {
  lsp_server server;
  server.initialize();
  server.open(uri, "x := 1.");
  for (int v = 2; v <= 40; ++v) {
    server.notify("textDocument/didChange",
                  {{"textDocument", {{"uri", uri}, {"version", v}}},
                   {"contentChanges", {{{"text", v == 40 ? "var x; x := 1." : "x := 1."}}}}});
  }
  EXPECT_EQ(server.diagnostics(uri, 40), json::array());
  // Versions published only ever rise: an older compile's result never follows a newer one's.
  std::int64_t last = 0;
  for (const json& m : server.messages()) {
    if (m.value("method", "") != "textDocument/publishDiagnostics") continue;
    EXPECT_GT(m["params"]["version"].get<std::int64_t>(), last);
    last = m["params"]["version"];
  }
  server.notify("textDocument/didClose", {{"textDocument", text_document()}});
  server.wait_for([](const json& m) {
    return m.value("method", "") == "textDocument/publishDiagnostics" &&
           !m["params"].contains("version") && m["params"]["diagnostics"].empty();
  });
  shut_down(server);
}

TEST(lsp_diagnostics, a_5_mb_document_does_not_hold_up_other_requests) {
  lsp_server server;
  server.initialize();
  std::string big = "var a;\nbegin\n";
  int lines = 2;
  for (; big.size() < 5'000'000; ++lines) big += "  ;\n";
  big += "  a := b \nend.";
  server.open(uri, big);
  server.request(2, "textDocument/codeLens", {{"textDocument", text_document()}});
  EXPECT_EQ(server.response(2)["result"].size(), 1u);
  const json d = server.diagnostics(uri, 1);
  const std::string y = std::to_string(lines);
  EXPECT_EQ(summary(d), (std::vector<std::string>{y + ":7-" + y + ":8 1 11"}));
  shut_down(server);
}

TEST(lsp_run, the_command_runs_the_document_and_returns_its_stores) {
  lsp_server server;
  server.initialize();
  server.open(uri, "var x, y; begin x := 6; y := x * 7 end.");
  server.request(2, "textDocument/codeLens", {{"textDocument", text_document()}});
  const json lens = server.response(2)["result"];
  ASSERT_EQ(lens.size(), 1u);
  EXPECT_EQ(lens[0]["command"]["command"], "pl0.run");
  server.request(3, "workspace/executeCommand", lens[0]["command"]);
  const json r = server.response(3)["result"];
  EXPECT_EQ(r["ending"], "ran");
  EXPECT_EQ(r["output"], "          6\n         42\n END PL/0\n");
  EXPECT_EQ(r["stores"],
            (json::array({{{"instruction", 3}, {"cell", 4}, {"value", 6}, {"name", "x"}},
                          {{"instruction", 7}, {"cell", 5}, {"value", 42}, {"name", "y"}}})))
      << r.dump();
  // Compile errors: not run.
  server.open("file:///bad.pl0", "x := 1.");
  server.request(4, "workspace/executeCommand",
                 {{"command", "pl0.run"}, {"arguments", {"file:///bad.pl0"}}});
  EXPECT_EQ(server.response(4)["result"]["ending"], "compile_errors");
  // A runtime failure.
  server.open("file:///div.pl0", "var x; x := 1 / 0.");
  server.request(5, "workspace/executeCommand",
                 {{"command", "pl0.run"}, {"arguments", {"file:///div.pl0"}}});
  const json failed = server.response(5)["result"];
  EXPECT_EQ(failed["ending"], "runtime_failure");
  EXPECT_EQ(failed["failure"]["cause"], "division_by_zero");
  shut_down(server);
}

TEST(lsp_run, a_run_is_bounded_by_steps_and_time_and_can_be_cancelled) {
  lsp_server server;
  server.initialize();
  server.open(uri, "var x; while 0 = 0 do x := x + 1.");
  server.request(2, "workspace/executeCommand",
                 {{"command", "pl0.run"}, {"arguments", {uri, {{"maxSteps", 1000}}}}});
  const json steps = server.response(2)["result"];
  EXPECT_EQ(steps["ending"], "step_limit");
  EXPECT_EQ(steps["steps"], 1000);
  EXPECT_EQ(steps["stores"].back()["name"], "x");
  server.request(
      3, "workspace/executeCommand",
      {{"command", "pl0.run"}, {"arguments", {uri, {{"maxSteps", 1LL << 62}, {"timeoutMs", 50}}}}});
  EXPECT_EQ(server.response(3)["result"]["ending"], "time_limit");
  // A run with no end in sight: other requests are answered while it runs, and a cancel ends it.
  server.request(4, "workspace/executeCommand",
                 {{"command", "pl0.run"},
                  {"arguments", {uri, {{"maxSteps", 1LL << 62}, {"timeoutMs", 60000}}}}});
  server.request(5, "textDocument/codeLens", {{"textDocument", text_document()}});
  EXPECT_EQ(server.response(5)["result"].size(), 1u);
  server.notify("$/cancelRequest", {{"id", 4}});
  EXPECT_EQ(server.response(4)["error"]["code"], -32800);
  // A cancel of a request long answered, or never made, changes nothing.
  server.notify("$/cancelRequest", {{"id", 2}});
  server.notify("$/cancelRequest", {{"id", "never"}});
  shut_down(server);
}

TEST(lsp_run, runs_at_once_are_bounded_and_shutdown_ends_them) {
  lsp_server server;
  server.initialize();
  server.open(uri, "var x; while 0 = 0 do x := x + 1.");
  const json endless = {{"command", "pl0.run"},
                        {"arguments", {uri, {{"maxSteps", 1LL << 62}, {"timeoutMs", 60000}}}}};
  for (int id = 2; id <= 5; ++id) server.request(id, "workspace/executeCommand", endless);
  // Requests are taken in order: the fifth run comes after the four have started.
  server.request(6, "workspace/executeCommand", endless);
  EXPECT_EQ(server.response(6)["error"]["code"], -32803);
  server.request(999, "shutdown");
  for (int id = 2; id <= 5; ++id) EXPECT_EQ(server.response(id)["error"]["code"], -32800);
  EXPECT_TRUE(server.response(999)["result"].is_null());
  server.notify("exit");
  EXPECT_EQ(server.wait_exit(), 0);
}

}  // namespace
}  // namespace pl0_lsp_test

namespace pl0_lsp_test {
namespace {

// Lines:         0              1           2               3         4
const std::string analysed_program =
    "const k = 5;\nvar x, y;\nprocedure p;\n  var z;\n  begin z := x + k; y := z end;\n"
    // 5      6           7           8          9
    "begin\n  x := 3;\n  call p;\n  X := 2 \nend.";

json at(int line, int character) {
  return {{"textDocument", {{"uri", uri}}},
          {"position", {{"line", line}, {"character", character}}}};
}

TEST(lsp_analysis, each_method_answers_from_the_compile) {
  lsp_server server;
  const json init = server.initialize();
  const json& caps = init["result"]["capabilities"];
  for (const char* provider : {"hoverProvider", "definitionProvider", "referencesProvider",
                               "renameProvider", "documentSymbolProvider", "semanticTokensProvider",
                               "foldingRangeProvider", "codeActionProvider"}) {
    EXPECT_TRUE(caps.contains(provider)) << provider;
  }
  server.open(uri, analysed_program);
  int id = 10;
  const auto ask = [&](const std::string& method, json params) {
    server.request(++id, method, std::move(params));
    return server.response(id);
  };

  // Hover on a use of `k`: what it is and where it is declared.
  const json name = ask("textDocument/hover", at(4, 18))["result"];
  EXPECT_NE(name["contents"]["value"].get<std::string>().find("constant `k` = 5"),
            std::string::npos)
      << name;
  EXPECT_EQ(name["range"], range_of(4, 17, 4, 18));
  // Hover on `:=` of `x := 3`: the statement's code, with the instructions' indices.
  const json code = ask("textDocument/hover", at(6, 5))["result"];
  EXPECT_EQ(code["contents"]["value"],
            "the code of this statement, instructions 11 to 12:\n  11 LIT     0     3\n"
            "  12 STO     0     3");
  EXPECT_TRUE(ask("textDocument/hover", at(40, 0))["result"].is_null());

  EXPECT_EQ(ask("textDocument/definition", at(7, 7))["result"],
            (json{{"uri", uri}, {"range", range_of(2, 10, 2, 11)}}));
  EXPECT_TRUE(ask("textDocument/definition", at(5, 1))["result"].is_null());  // `begin`

  json references = at(4, 13);
  references["context"] = {{"includeDeclaration", true}};
  const json refs = ask("textDocument/references", references)["result"];
  ASSERT_EQ(refs.size(), 3u) << refs;
  EXPECT_EQ(refs[0]["range"], range_of(1, 4, 1, 5));
  EXPECT_EQ(refs[2]["range"], range_of(6, 2, 6, 3));

  EXPECT_EQ(ask("textDocument/prepareRename", at(6, 2))["result"], range_of(6, 2, 6, 3));
  json rename = at(6, 2);
  rename["newName"] = "count";
  const json edits = ask("textDocument/rename", rename)["result"]["changes"][uri];
  ASSERT_EQ(edits.size(), 3u) << edits;
  EXPECT_EQ(edits[1], (json{{"range", range_of(4, 13, 4, 14)}, {"newText", "count"}}));
  // Refused: a clash with `k`, a reserved word, no name at all.
  for (const char* refused : {"k", "while", "9x"}) {
    rename["newName"] = refused;
    const json r = ask("textDocument/rename", rename);
    EXPECT_EQ(r["error"]["code"], -32803) << refused << r;
  }

  const json symbols =
      ask("textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}})["result"];
  ASSERT_EQ(symbols.size(), 4u) << symbols;
  EXPECT_EQ(symbols[3]["name"], "p");
  EXPECT_EQ(symbols[3]["kind"], 12);
  EXPECT_EQ(symbols[3]["range"]["start"]["line"], 2);
  EXPECT_EQ(symbols[3]["range"]["end"]["line"], 4);
  ASSERT_EQ(symbols[3]["children"].size(), 1u);
  EXPECT_EQ(symbols[3]["children"][0]["name"], "z");

  // Semantic tokens: `const` a keyword at 0:0, `k` a read-only variable declared at 0:6.
  const json data =
      ask("textDocument/semanticTokens/full", {{"textDocument", {{"uri", uri}}}})["result"]["data"];
  ASSERT_GE(data.size(), 10u);
  EXPECT_EQ(data.size() % 5, 0u);
  EXPECT_EQ(json(std::vector<json>(data.begin(), data.begin() + 10)),
            (json{0, 0, 5, 0, 0, 0, 6, 1, 1, 3}));

  const json folds = ask("textDocument/foldingRange", {{"textDocument", {{"uri", uri}}}})["result"];
  ASSERT_EQ(folds.size(), 2u) << folds;
  EXPECT_EQ(folds[0]["startLine"], 2);
  EXPECT_EQ(folds[0]["endLine"], 4);

  json action = {{"textDocument", {{"uri", uri}}},
                 {"range", range_of(8, 0, 8, 8)},
                 {"context", {{"diagnostics", json::array()}}}};
  const json actions = ask("textDocument/codeAction", action)["result"];
  ASSERT_EQ(actions.size(), 1u) << actions;
  EXPECT_EQ(actions[0]["kind"], "quickfix");
  EXPECT_EQ(actions[0]["edit"]["changes"][uri],
            (json::array({{{"range", range_of(8, 2, 8, 3)}, {"newText", "x"}}})));

  // A document not open.
  json other = at(0, 0);
  other["textDocument"]["uri"] = "file:///not-open.pl0";
  EXPECT_EQ(ask("textDocument/hover", other)["error"]["code"], -32602);
  shut_down(server);
}

TEST(lsp_analysis, a_request_after_a_change_answers_for_the_new_text) {
  lsp_server server;
  server.initialize();
  server.open(uri, "var x; x := 1.");
  server.request(2, "textDocument/hover", at(0, 7));
  EXPECT_NE(server.response(2)["result"]["contents"]["value"].get<std::string>().find("`x`"),
            std::string::npos);
  // Rename `x` to `abc` by hand; the hover right after it, at the same place, sees `abc`.
  server.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 2}}},
                                           {"contentChanges", {{{"text", "var abc; abc := 1."}}}}});
  server.request(3, "textDocument/hover", at(0, 9));
  EXPECT_NE(server.response(3)["result"]["contents"]["value"].get<std::string>().find("`abc`"),
            std::string::npos);
  shut_down(server);
}

TEST(lsp_lifecycle, a_request_waiting_for_its_document_is_answered_before_the_shutdown) {
  lsp_server server;
  server.initialize();
  // The hover waits for the document's first analysis; the shutdown right behind it must not
  // leave it unanswered.
  server.open(uri, "var x; x := 1.");
  server.request(2, "textDocument/hover", at(0, 7));
  shut_down(server);
  EXPECT_NE(server.response(2)["result"]["contents"]["value"].get<std::string>().find("`x`"),
            std::string::npos);
}

}  // namespace
}  // namespace pl0_lsp_test
