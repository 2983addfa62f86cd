#!/usr/bin/env python3
"""Scripted baseline of the benchmark: each workload's algorithm in Python,
printing exactly the lines that pl0 prints for the PL/0 version.

  baseline.py store Q | compute B | call T DEPTH | outer P | compare P | frontend

Run in the workload directory. The output is compared with pl0's from
"START PL/0" on; only the front end produces the echo of ZDROJ.PL0 before it,
as that is its work. Stored values are formatted with "%11d" and written in
batches.
"""
import sys

out = sys.stdout.buffer
lines = []


def emit(v):
    lines.append(b"%11d\n" % v)
    if len(lines) >= 65536:
        out.write(b"".join(lines))
        lines.clear()


def start():
    out.write(b"START PL/0\n")


def store_heavy(q):
    n = 50 * q
    emit(n)
    i = 0
    emit(i)
    while i < n:
        j = 0
        emit(j)
        s = i
        emit(s)
        while j < 1000:
            j = j + 1
            emit(j)
            s = s + j
            emit(s)
        i = i + 1
        emit(i)


def compute_heavy(bound):
    m = 2048 * bound
    emit(m)
    c = 1
    emit(c)
    n = 3
    emit(n)
    while n <= m:
        p = 1
        emit(p)
        d = 3
        emit(d)
        while d * d <= n:
            # n and d are positive, so floor division is PL/0's division.
            if n // d * d == n:
                p = 0
                emit(p)
                d = 2048
                emit(d)
            if n // (d + 2) * (d + 2) == n:
                p = 0
                emit(p)
                d = 2048
                emit(d)
            d = d + 4
            emit(d)
        c = c + p
        emit(c)
        n = n + 2
        emit(n)


d = 0


def walk():
    global d
    if d > 0:
        d = d - 1
        emit(d)
        walk()
        walk()
        d = d + 1
        emit(d)


def call_heavy(trees, depth):
    global d
    i = 0
    emit(i)
    while i < trees:
        d = depth
        emit(d)
        walk()
        i = i + 1
        emit(i)


def outer(passes):
    # Nested procedures in PL/0; here the outer variables are arguments.
    a, b, c, n = 3, 5, 7, 2048 * passes
    for v in (a, b, c, n):
        emit(v)
    d = 2
    emit(d)
    e = 1
    emit(e)
    i = 0
    emit(i)
    s = 0
    emit(s)
    while i < n:
        s = s + a * d - b + c - e
        emit(s)
        i = i + 1
        emit(i)


def compare(passes):
    n = 2048 * passes
    emit(n)
    i = 0
    emit(i)
    c = 0
    emit(c)
    while i < n:
        if i % 2 != 0 and i > 100 and i != 2047:
            c = c + 1
            emit(c)
        if i < 7:
            c = c - 1
            emit(c)
        if i == 1024:
            c = c + 3
            emit(c)
        if i >= n:
            c = 0
            emit(c)
        if i <= 0:
            c = c + 2
            emit(c)
        i = i + 1
        emit(i)


def frontend():
    out.write(b"Zadej jmeno souboru obsahujiciho zdrojovy text: \n")
    carry = b""          # characters of an unfinished chunk
    pending_cr = False   # the previous block ended in a carriage return
    with open("ZDROJ.PL0", "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            if pending_cr:
                block = (block[1:] if block.startswith(b"\n")
                         else b"\r" + block)
            pending_cr = block.endswith(b"\r")
            if pending_cr:
                block = block[:-1]
            text = carry + block.replace(b"\r\n", b"").replace(
                b"\n", b"").replace(b"\x0c", b"")
            full = len(text) - len(text) % 81
            out.write(b"".join(text[k:k + 81] + b"\n"
                               for k in range(0, full, 81)))
            carry = text[full:]
    if pending_cr:
        carry += b"\r"
    if carry:
        out.write(b"".join(carry[k:k + 81] + b"\n"
                           for k in range(0, len(carry), 81)))
    start()
    x = 6
    emit(x)
    y = x * 7
    emit(y)


def main(argv):
    mode = argv[0]
    args = [int(a) for a in argv[1:]]
    if mode == "frontend":
        frontend()
    else:
        start()
        if mode == "store":
            store_heavy(*args)
        elif mode == "compute":
            compute_heavy(*args)
        elif mode == "call":
            call_heavy(*args)
        elif mode == "outer":
            outer(*args)
        elif mode == "compare":
            compare(*args)
        else:
            sys.stderr.write("baseline.py: unknown workload %s\n" % mode)
            return 2
    lines.append(b" END PL/0\n")
    out.write(b"".join(lines))
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
