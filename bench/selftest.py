#!/usr/bin/env python3
"""Checks the front-end baselines' echo against the reading rules on
random bytes: line feeds, CR LF pairs, lone CRs, form feeds, tabs and codes
above 127, with CR LF pairs and lone CRs placed at the baselines' read-block
boundaries (64 KiB in native, 1 MiB in baseline.py).

  selftest.py NATIVE DIR      (DIR: scratch directory)
"""
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PROMPT = b"Zadej jmeno souboru obsahujiciho zdrojovy text: \n"

PIECES = [b"\n", b"\r", b"\x0c", b" ", b"a", b"\t", b"\r\n", b"\xff", b"xyz12"]


def main():
    native, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    rng = random.Random(12345)
    cases = []
    for n in (0, 1, 2, 80, 81, 82, 162, 163, 1000):
        cases.append((n, None))
    for boundary in (65536, 1 << 20):
        for k in (-2, -1, 0):
            for ins in (b"\r\n", b"\rx", b"\r\r\n"):
                cases.append((boundary + 5000, (boundary + k, ins)))
    failures = 0
    for n, patch in cases:
        data = b"".join(rng.choice(PIECES) for _ in range(n))[:n]
        if patch:
            at, ins = patch
            data = data[:at] + ins + data[at + len(ins):]
        with open(os.path.join(scratch, "ZDROJ.PL0"), "wb") as f:
            f.write(data)
        # What the reader delivers: LF, CR LF and FF removed.
        text = data.replace(b"\r\n", b"").replace(b"\n", b"").replace(b"\x0c", b"")
        expected = (PROMPT
                    + b"".join(text[k:k + 81] + b"\n"
                               for k in range(0, len(text), 81))
                    + b"START PL/0\n%11d\n%11d\n END PL/0\n" % (6, 42))
        for cmd in ([native, "frontend"],
                    [sys.executable, os.path.join(HERE, "baseline.py"), "frontend"]):
            got = subprocess.run(cmd, cwd=scratch, capture_output=True).stdout
            if got != expected:
                failures += 1
                print("echo differs: %s on %d bytes%s" % (
                    os.path.basename(cmd[-2] if len(cmd) > 2 else cmd[0]), n,
                    " with %r at %d" % (patch[1], patch[0]) if patch else ""))
    print("baseline self-test: %d cases, %d failures" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
