#!/usr/bin/env python3
"""Writes the benchmark workloads: one directory per workload, holding
ZDROJ.PL0 (the source pl0 compiles and runs) and the compile-phase text that
the baselines print before their own results.

  workloads.py store    DIR [--scale K]     nested loops, ~5 million stores per K
                         [--outer N]       (or N outer passes of 1000, N a multiple of 50)
  workloads.py compute  DIR [--bound B]     trial-division primes up to 2048*B
  workloads.py call     DIR [--trees T]     T walks of a binary call tree of depth 12
  workloads.py outer    DIR [--passes P]    a loop three procedures deep reading variables
                                            one, two and three levels out, 2048*P passes
  workloads.py compare  DIR [--passes P]    a loop of comparisons and odd, 2048*P passes
  workloads.py handover DIR [--passes P]    a loop of the remainder operator, 2048*P passes
                                            (for a build with docs/extending's remainder)
  workloads.py frontend DIR [--mbytes M]    M*10^6 bytes of blanks/line ends, then a
                                            small program
  workloads.py latency  DIR --source FILE   a given source, whole process
  workloads.py edge     DIR [--branch expression|call] [--locals V] [--slack S] [--loops L]
                                            a loop of 2048*L passes with the stack near
                                            its last cell and an untaken branch past it
  workloads.py edge-reported DIR [--branch expression|call]
                                            the same as first reported

Every directory gets:
  ZDROJ.PL0     the source
  params        the parameters the baselines take on their command line
"""
import argparse
import os


def lines_to_source(lines):
    # Line ends do not separate symbols in PL/0, so every line ends in a blank.
    return "".join(line + " \n" for line in lines).encode()


def store_source(q):
    # The outer loop runs n = 50*q times: 2 + n*(2 + 2*1000 + 1) stores,
    # 5,007,502 for q = 50.
    return lines_to_source([
        "var i, j, s, n;",
        "begin",
        "  n := 50 * %d;" % q,
        "  i := 0;",
        "  while i < n do",
        "  begin",
        "    j := 0;",
        "    s := i;",
        "    while j < 1000 do",
        "    begin",
        "      j := j + 1;",
        "      s := s + j",
        "    end;",
        "    i := i + 1",
        "  end",
        "end.",
    ])


def compute_source(bound):
    # Counts the primes up to 2048*bound by trial division with odd divisors,
    # two divisors per pass of the inner loop. A divisor found ends the inner
    # loop by setting d to 2048 (2048*2048 exceeds every n tested).
    return lines_to_source([
        "var n, d, p, c, m;",
        "begin",
        "  m := 2048 * %d;" % bound,
        "  c := 1;",
        "  n := 3;",
        "  while n <= m do",
        "  begin",
        "    p := 1;",
        "    d := 3;",
        "    while d * d <= n do",
        "    begin",
        "      if n / d * d = n then begin p := 0; d := 2048 end;",
        "      if n / (d + 2) * (d + 2) = n then begin p := 0; d := 2048 end;",
        "      d := d + 4",
        "    end;",
        "    c := c + p;",
        "    n := n + 2",
        "  end",
        "end.",
    ])


CALL_DEPTH = 12


def call_source(trees):
    # Each walk makes 2^(depth+1) - 1 = 8191 calls; the recursion state is the
    # global d.
    return lines_to_source([
        "var d, i;",
        "procedure t;",
        "begin",
        "  if d > 0 then",
        "  begin",
        "    d := d - 1;",
        "    call t;",
        "    call t;",
        "    d := d + 1",
        "  end",
        "end;",
        "begin",
        "  i := 0;",
        "  while i < %d do" % trees,
        "  begin",
        "    d := %d;" % CALL_DEPTH,
        "    call t;",
        "    i := i + 1",
        "  end",
        "end.",
    ])


def outer_source(passes):
    # The loop runs in r, three levels below the main program: a, b, c and n are three levels
    # out, d two, e one; i and s are r's own. Per pass: seven loads from outer frames (n in the
    # test), two stores (s and i). s grows by 3*2 - 5 + 7 - 1 = 7 a pass.
    return lines_to_source([
        "var a, b, c, n;",
        "procedure p;",
        "  var d;",
        "  procedure q;",
        "    var e;",
        "    procedure r;",
        "      var i, s;",
        "      begin",
        "        i := 0;",
        "        s := 0;",
        "        while i < n do",
        "        begin",
        "          s := s + a * d - b + c - e;",
        "          i := i + 1",
        "        end",
        "      end;",
        "    begin e := 1; call r end;",
        "  begin d := 2; call q end;",
        "begin",
        "  a := 3;",
        "  b := 5;",
        "  c := 7;",
        "  n := 2048 * %d;" % passes,
        "  call p",
        "end.",
    ])


def compare_source(passes):
    # Per pass: the loop test, odd, eight relations and three conditional jumps that are mostly
    # taken; c changes on about half of the passes (i odd and above 100), i on every pass.
    return lines_to_source([
        "var i, c, n;",
        "begin",
        "  n := 2048 * %d;" % passes,
        "  i := 0;",
        "  c := 0;",
        "  while i < n do",
        "  begin",
        "    if odd i then if i > 100 then if i # 2047 then c := c + 1;",
        "    if i < 7 then c := c - 1;",
        "    if i = 1024 then c := c + 3;",
        "    if i >= n then c := 0;",
        "    if i <= 0 then c := c + 2;",
        "    i := i + 1",
        "  end",
        "end.",
    ])


# The remainder operator of docs/extending.md (OPR sub-code 15), which no tier runs itself: every
# one is handed over to the one-instruction machine. Per pass: 24 remainders, 24 literals, two
# stores and the loop's own eight instructions.
HANDOVER_REMAINDERS = 24


def handover_source(passes):
    return lines_to_source([
        "var i, x;",
        "begin",
        "  i := 0;",
        "  x := 1000;",
        "  while i < 2048 * %d do" % passes,
        "  begin",
        "    x := x + 1000 %s;" % ("% 1999 " * HANDOVER_REMAINDERS).strip(),
        "    i := i + 1",
        "  end",
        "end.",
    ])


# Programs whose hot loop runs with the stack top a few cells below its last
# cell, after a recursion, and holds a branch that is never taken but would
# pass that cell: a deep expression or a call. `locals` sets the frame size of
# the recursive procedure; `slack` how far below the highest top that still
# runs the loop itself the recursion stops.
EDGE_EXPRESSION = "x := 1 + (2 + (3 + (4 + (5 + 6))))"


def edge_source(branch, locals_, slack, loops):
    step = 3 + locals_
    top = 498 - slack
    depth = (top - 3 - 4) // step
    main_vars = top - 3 - depth * step
    names = ["d", "i", "n", "x"] + ["m%d" % k for k in range(main_vars - 4)]
    local_names = ["a%d" % k for k in range(locals_)]
    taken = EDGE_EXPRESSION if branch == "expression" else "call p"
    return lines_to_source([
        "var %s;" % ", ".join(names),
        "procedure p;",
        *(["var %s;" % ", ".join(local_names)] if local_names else []),
        "begin",
        "  d := d + 1;",
        "  if d < %d then call p;" % depth,
        "  if d = %d then" % depth,
        "    while i < n do",
        "    begin",
        "      if i < 0 then %s;" % taken,
        "      i := i + 1",
        "    end",
        "end;",
        "begin",
        "  n := 2048 * %d;" % loops,
        "  call p",
        "end.",
    ])


# The two programs of the report that found the cliff, as they were written.
EDGE_REPORTED = {
    "expression": EDGE_EXPRESSION,
    "call": "call p",
}


def edge_reported_source(branch):
    return lines_to_source([
        "var d, i, x;",
        "procedure p;",
        "  begin",
        "    d := d + 1;",
        "    if d < 163 then call p;",
        "    if d = 163 then",
        "      while i < 2048 * 100 do",
        "      begin",
        "        if i < 0 then %s;" % EDGE_REPORTED[branch],
        "        i := i + 1",
        "      end",
        "  end;",
        "call p.",
    ])


# The front end's program: one chunk of at most 81 characters, placed after
# the padding, so that everything pl0 prints after the echo is fixed.
FRONTEND_PROGRAM = b"var x, y; begin x := 6; y := x * 7 end.\n"

# One unit of padding: three lines of 27 characters each (blanks and a tab),
# ended by LF, CR LF and LF, so 81 characters reach the reader per 85 bytes
# and every chunk of the echo spans three source lines.
UNIT = (b" " * 27 + b"\n" + b"\t" + b" " * 26 + b"\r\n" + b" " * 27 + b"\n")
# Every 1000th unit carries a form feed (a page terminator) as well.
UNIT_FF = (b" " * 27 + b"\n" + b"\t" + b" " * 26 + b"\r\n" + b" " * 13
           + b"\x0c" + b" " * 14 + b"\n")
UNIT_CHARS = 81


def write_frontend_source(path, total_bytes):
    units = max(1, total_bytes // len(UNIT))
    block = UNIT_FF + UNIT * 999
    with open(path, "wb") as f:
        full, rest = divmod(units, 1000)
        big = block * 64
        for _ in range(full // 64):
            f.write(big)
        for _ in range(full % 64):
            f.write(block)
        if rest:
            f.write(UNIT_FF + UNIT * (rest - 1))
        f.write(FRONTEND_PROGRAM)
    return units


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kind", choices=["store", "compute", "call", "frontend",
                                     "latency", "edge", "edge-reported",
                                     "outer", "compare", "handover"])
    ap.add_argument("--branch", choices=["expression", "call"],
                    default="expression")
    ap.add_argument("--locals", type=int, default=0)
    ap.add_argument("--slack", type=int, default=0)
    ap.add_argument("--loops", type=int, default=500)
    ap.add_argument("dir")
    ap.add_argument("--scale", type=int, default=1)
    ap.add_argument("--outer", type=int)
    ap.add_argument("--bound", type=int, default=88)
    ap.add_argument("--trees", type=int, default=244)
    ap.add_argument("--mbytes", type=float, default=200)
    ap.add_argument("--passes", type=int, default=500)
    ap.add_argument("--source")
    a = ap.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    src_path = os.path.join(a.dir, "ZDROJ.PL0")
    params = ""
    if a.kind == "frontend":
        write_frontend_source(src_path, int(a.mbytes * 1e6))
    else:
        if a.kind == "store":
            outer = a.outer if a.outer else 2500 * a.scale
            if outer % 50 or not 50 <= outer <= 50 * 2048:
                ap.error("--outer must be a multiple of 50 up to 102400")
            source = store_source(outer // 50)
            params = "%d" % (outer // 50)
        elif a.kind == "compute":
            source = compute_source(a.bound)
            params = "%d" % a.bound
        elif a.kind == "outer":
            source = outer_source(a.passes)
            params = "%d" % a.passes
        elif a.kind == "compare":
            source = compare_source(a.passes)
            params = "%d" % a.passes
        elif a.kind == "handover":
            source = handover_source(a.passes)
        elif a.kind == "edge":
            source = edge_source(a.branch, a.locals, a.slack, a.loops)
        elif a.kind == "edge-reported":
            source = edge_reported_source(a.branch)
        elif a.kind == "call":
            source = call_source(a.trees)
            params = "%d %d" % (a.trees, CALL_DEPTH)
        else:
            with open(a.source, "rb") as f:
                source = f.read()
        write(src_path, source)
    write(os.path.join(a.dir, "params"), (params + "\n").encode())


if __name__ == "__main__":
    main()
