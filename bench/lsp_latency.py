"""Diagnostics latency of the language server (pl0 --lsp): the time from writing a
didChange to reading the publishDiagnostics of that version, on a 200-line program
and on a 5 MB document, each change an incremental edit in the middle. Also the
server's peak memory (VmHWM) after the 5 MB document's changes.

    python3 bench/lsp_latency.py PL0_BINARY [runs]
"""
import json
import os
import statistics
import subprocess
import sys
import time


def frame(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


class Server:
    def __init__(self, binary):
        self.p = subprocess.Popen([binary, "--lsp"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        self.buffer = b""

    def send(self, message):
        self.p.stdin.write(frame(message))
        self.p.stdin.flush()

    def read(self):
        while True:
            end = self.buffer.find(b"\r\n\r\n")
            if end >= 0:
                length = int(self.buffer[:end].split(b":")[1])
                if len(self.buffer) >= end + 4 + length:
                    body = self.buffer[end + 4:end + 4 + length]
                    self.buffer = self.buffer[end + 4 + length:]
                    return json.loads(body)
            chunk = os.read(self.p.stdout.fileno(), 1 << 16)
            if not chunk:
                raise RuntimeError("the server ended")
            self.buffer += chunk

    def diagnostics(self, version):
        while True:
            m = self.read()
            if (m.get("method") == "textDocument/publishDiagnostics"
                    and m["params"].get("version") == version):
                return m["params"]["diagnostics"]

    def peak_kib(self):
        with open("/proc/%d/status" % self.p.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return None

    def close(self):
        self.send({"jsonrpc": "2.0", "id": 2, "method": "shutdown"})
        self.send({"jsonrpc": "2.0", "method": "exit"})
        self.p.stdin.close()
        self.p.wait()


def program_200_lines():
    lines = ["const limit = 100;", "var i, total, square;", "procedure add;",
             "  begin square := i * i; total := total + square end;", "begin",
             "  i := 0; total := 0;"]
    while len(lines) < 198:
        lines.append("  if i < limit then begin i := i + %d; call add end;" % (len(lines) % 7 + 1))
    lines += ["  total := total + 1", "end."]
    return "\n".join(lines)


def program_5_mb():
    # Empty statements: the code stays within the code store, so the whole text is compiled.
    head = "var a;\nbegin\n"
    body = "  ;\n" * (5_000_000 // 4)
    return head + body + "  a := 0 \nend."


def latency(binary, text, runs):
    """Median and max milliseconds from a change to its diagnostics, and the peak memory."""
    s = Server(binary)
    s.send({"jsonrpc": "2.0", "id": 1, "method": "initialize",
            "params": {"capabilities": {}}})
    s.read()
    uri = "file:///bench.pl0"
    s.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
            "params": {"textDocument": {"uri": uri, "languageId": "pl0", "version": 1,
                                        "text": text}}})
    s.diagnostics(1)
    middle = text.count("\n") // 2
    times = []
    for run in range(runs):
        version = run + 2
        # Alternately turns the middle line's first symbol into `b` (an error) and back.
        change = {"range": {"start": {"line": middle, "character": 2},
                            "end": {"line": middle, "character": 3}},
                  "text": "b" if run % 2 == 0 else text.splitlines()[middle][2]}
        started = time.perf_counter()
        s.send({"jsonrpc": "2.0", "method": "textDocument/didChange",
                "params": {"textDocument": {"uri": uri, "version": version},
                           "contentChanges": [change]}})
        s.diagnostics(version)
        times.append(time.perf_counter() - started)
    peak = s.peak_kib()
    s.close()
    return statistics.median(times) * 1000, max(times) * 1000, peak


def targets(binary, runs=20):
    """Rows [target, measured, limit, passed] for the bench's table of targets."""
    rows = []
    for name, text, limit, n in (("200-line program", program_200_lines(), 50, runs),
                                 ("5 MB document", program_5_mb(), 1000, max(3, runs // 4))):
        median, worst, peak = latency(binary, text, n)
        rows.append(["lsp diagnostics after a change, %s (median of %d; max %.1f ms, peak %s KiB)"
                     % (name, n, worst, peak), "%.1f ms" % median, "< %d ms" % limit,
                     median < limit])
    return rows


if __name__ == "__main__":
    for row in targets(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 20):
        print("%s: %s (limit %s) %s" % (row[0], row[1], row[2], "PASS" if row[3] else "FAIL"))
