#!/usr/bin/env python3
"""Independent reference model of pl0's standard output, for the benchmark.

It compiles a PL/0 source that has no compile errors and produces exactly what
pl0 prints: the prompt line, the source echo in chunks of up to 81 characters,
the CONST/Var/PROC lines, each block's code listing, "Compiled", the summary,
and (unless --preamble) the run of the code on the stack machine.

It exists so that the baselines of the benchmark can reproduce pl0's
compile-phase output without taking it from pl0 itself, and so that the
benchmark can count how many machine instructions a workload executes.
A source with a compile error is rejected (exit status 3): error recovery is
not modelled.

Usage:
  refpl0.py [--preamble] [--count] [SOURCE] [> OUT]
    --preamble  stop after "START PL/0" (do not run the code)
    --count     after the run, print the executed instruction and store
                counts to standard error
"""
import sys

PROMPT = b"Zadej jmeno souboru obsahujiciho zdrojovy text: \n"
LINE_MAX = 80
CODE_MAX = 200
TABLE_MAX = 100
MAX_ADDRESS = 2048
MAX_LEVEL = 3
STACK_SIZE = 500

(NUL, IDENT, NUMBER, PLUS, MINUS, TIMES, SLASH, ODDSYM, EQL, NEQ, LSS, LEQ,
 GTR, GEQ, LPAREN, RPAREN, COMMA, SEMICOLON, PERIOD, BECOMES, BEGINSYM,
 ENDSYM, IFSYM, THENSYM, WHILESYM, DOSYM, CALLSYM, CONSTSYM, VARSYM,
 PROCSYM) = range(30)

RESERVED = {
    b"begin": BEGINSYM, b"call": CALLSYM, b"const": CONSTSYM, b"do": DOSYM,
    b"end": ENDSYM, b"if": IFSYM, b"odd": ODDSYM, b"procedure": PROCSYM,
    b"then": THENSYM, b"var": VARSYM, b"while": WHILESYM,
}
CHAR_SYMBOLS = {
    ord("+"): PLUS, ord("-"): MINUS, ord("*"): TIMES, ord("/"): SLASH,
    ord("("): LPAREN, ord(")"): RPAREN, ord("="): EQL, ord(","): COMMA,
    ord("."): PERIOD, ord("#"): NEQ, ord(";"): SEMICOLON,
}
DECL_BEGIN = frozenset({CONSTSYM, VARSYM, PROCSYM})
STAT_BEGIN = frozenset({BEGINSYM, CALLSYM, IFSYM, WHILESYM})
FACTOR_BEGIN = frozenset({IDENT, NUMBER, LPAREN})

LIT, OPR, LOD, STO, CAL, ING, JMP, JPC = range(8)
MNEMONICS = ["LIT  ", "OPR  ", "LOD  ", "STO  ", "CAL  ", "INT  ", "JMP  ",
             "JMC  "]
RELATION_CODE = {EQL: 8, NEQ: 9, LSS: 10, GEQ: 11, GTR: 12, LEQ: 13}

OCONSTANT, OVARIABLE, OPROCEDURE = range(3)


class CompileError(Exception):
    pass


class EndOfSource(Exception):
    pass


def strip_terminators(data):
    """The character stream that the reader delivers: LF, CR LF and FF removed."""
    return data.replace(b"\r\n", b"").replace(b"\n", b"").replace(b"\x0c", b"")


class Compiler:
    def __init__(self, source, out):
        self.text = strip_terminators(source)
        self.out = out            # list of bytes pieces
        self.pos = 0              # next unread position of the text
        self.chunk = b""
        self.char_count = 0
        self.ch = 32
        self.sym = NUL
        self.ident = b""
        self.num = 0
        self.code = []
        self.table = [None] * (TABLE_MAX + 1)
        self.table[0] = {"kind": OVARIABLE, "name": b"", "lev": 0, "adr": 0,
                         "size": 0}
        self.block_code_start = 0

    # ---- source reader ----
    def getch(self):
        if self.char_count == len(self.chunk):
            if self.pos >= len(self.text):
                raise EndOfSource()
            piece = self.text[self.pos:self.pos + LINE_MAX + 1]
            self.pos += len(piece)
            self.out.append(piece + b"\n")
            if self.pos >= len(self.text):
                piece += b" "
            self.chunk = piece
            self.char_count = 0
        self.ch = self.chunk[self.char_count]
        self.char_count += 1

    # ---- scanner ----
    def getsym(self):
        while self.ch <= 32:
            self.getch()
        c = self.ch
        if 97 <= c <= 122:
            name = bytearray()
            while (97 <= self.ch <= 122) or (48 <= self.ch <= 57):
                if len(name) < 9:
                    name.append(self.ch)
                self.getch()
            self.ident = bytes(name)
            self.sym = RESERVED.get(self.ident, IDENT)
        elif 48 <= c <= 57:
            value = 0
            digits = 0
            while 48 <= self.ch <= 57:
                value = value * 10 + (self.ch - 48)
                digits += 1
                self.getch()
            if digits > 14:
                raise CompileError("error 30")
            self.num = min(value, 2147483647)
            self.sym = NUMBER
        elif c == ord(":"):
            self.getch()
            if self.ch == ord("="):
                self.sym = BECOMES
                self.getch()
            else:
                self.sym = NUL
        elif c == ord("<"):
            self.getch()
            if self.ch == ord("="):
                self.sym = LEQ
                self.getch()
            else:
                self.sym = LSS
        elif c == ord(">"):
            self.getch()
            if self.ch == ord("="):
                self.sym = GEQ
                self.getch()
            else:
                self.sym = GTR
        else:
            self.sym = CHAR_SYMBOLS.get(c, NUL)
            self.getch()

    def error(self, n):
        raise CompileError("error %d near position %d" % (n, self.pos))

    def test(self, expected, stop, n):
        if self.sym not in expected:
            self.error(n)

    # ---- code ----
    def gen(self, f, l, a):
        if len(self.code) > CODE_MAX:
            raise CompileError("program too long")
        self.code.append([f, l, a])

    def listcode(self):
        for i in range(self.block_code_start, len(self.code)):
            f, l, a = self.code[i]
            self.out.append(b"%11d %s %3d %5d\n" % (i, MNEMONICS[f].encode(), l, a))

    def line(self, text):
        self.out.append(text.encode() + b"\n")

    # ---- identifier table ----
    def enter(self, kind, tx, lev, dx):
        tx += 1
        if tx > TABLE_MAX:
            raise CompileError("identifier table full")
        if kind == OCONSTANT:
            if self.num > MAX_ADDRESS:
                self.error(31)
            self.table[tx] = {"kind": kind, "name": self.ident, "val": self.num}
        elif kind == OVARIABLE:
            self.table[tx] = {"kind": kind, "name": self.ident, "lev": lev,
                              "adr": dx, "size": 0}
            dx += 1
        else:
            self.table[tx] = {"kind": kind, "name": self.ident, "lev": lev,
                              "adr": 0, "size": 0}
        return tx, dx

    def position(self, name, tx):
        i = tx
        while i > 0 and self.table[i]["name"] != name:
            i -= 1
        return i

    # ---- parser ----
    def block(self, lev, tx, fsys):
        dx = 3
        tx0 = tx
        if lev > MAX_LEVEL:
            self.error(32)
        self.table[tx0]["adr"] = len(self.code)
        self.gen(JMP, 0, 0)
        while True:
            if self.sym == CONSTSYM:
                self.line("CONST")
                self.getsym()
                while True:
                    tx, dx = self.constdeclaration(tx, lev, dx)
                    while self.sym == COMMA:
                        self.getsym()
                        tx, dx = self.constdeclaration(tx, lev, dx)
                    if self.sym == SEMICOLON:
                        self.getsym()
                    else:
                        self.error(5)
                    if self.sym != IDENT:
                        break
            if self.sym == VARSYM:
                self.line("Var")
                self.getsym()
                tx, dx = self.vardeclaration(tx, lev, dx)
                while self.sym == COMMA:
                    self.getsym()
                    tx, dx = self.vardeclaration(tx, lev, dx)
                if self.sym == SEMICOLON:
                    self.getsym()
                else:
                    self.error(5)
            while self.sym == PROCSYM:
                self.line("PROC")
                self.getsym()
                if self.sym == IDENT:
                    tx, dx = self.enter(OPROCEDURE, tx, lev, dx)
                    self.getsym()
                else:
                    self.error(4)
                if self.sym == SEMICOLON:
                    self.getsym()
                else:
                    self.error(5)
                tx = self.block(lev + 1, tx, fsys | {SEMICOLON})
                if self.sym == SEMICOLON:
                    self.getsym()
                    self.test(STAT_BEGIN | {IDENT, PROCSYM}, fsys, 6)
                else:
                    self.error(5)
            self.test(STAT_BEGIN | {IDENT}, DECL_BEGIN, 7)
            if self.sym not in DECL_BEGIN:
                break
        entry = self.table[tx0]
        self.code[entry["adr"]][2] = len(self.code)
        entry["adr"] = len(self.code)
        entry["size"] = dx
        self.block_code_start = len(self.code)
        self.gen(ING, 0, dx)
        self.statement(fsys | {SEMICOLON, ENDSYM}, tx, lev)
        self.gen(OPR, 0, 0)
        self.test(fsys, fsys | {SEMICOLON, ENDSYM}, 8)
        self.listcode()
        return tx

    def constdeclaration(self, tx, lev, dx):
        if self.sym != IDENT:
            self.error(4)
        self.getsym()
        if self.sym not in (EQL, BECOMES):
            self.error(3)
        if self.sym == BECOMES:
            self.error(1)
        self.getsym()
        if self.sym != NUMBER:
            self.error(2)
        tx, dx = self.enter(OCONSTANT, tx, lev, dx)
        self.getsym()
        return tx, dx

    def vardeclaration(self, tx, lev, dx):
        if self.sym != IDENT:
            self.error(4)
        tx, dx = self.enter(OVARIABLE, tx, lev, dx)
        self.getsym()
        return tx, dx

    def statement(self, fsys, tx, lev):
        if self.sym not in fsys and self.sym != IDENT:
            self.error(10)
        s = frozenset()
        if self.sym == IDENT:
            i = self.position(self.ident, tx)
            if i == 0:
                self.error(11)
            if self.table[i]["kind"] != OVARIABLE:
                self.error(12)
            self.getsym()
            if self.sym != BECOMES:
                self.error(13)
            self.getsym()
            self.expression(fsys, tx, lev)
            e = self.table[i]
            self.gen(STO, lev - e["lev"], e["adr"])
        elif self.sym == CALLSYM:
            self.getsym()
            if self.sym != IDENT:
                self.error(14)
            i = self.position(self.ident, tx)
            if i == 0:
                self.error(11)
            e = self.table[i]
            if e["kind"] != OPROCEDURE:
                self.error(15)
            self.gen(CAL, lev - e["lev"], e["adr"])
            self.getsym()
        elif self.sym == IFSYM:
            self.getsym()
            s = fsys | {THENSYM, DOSYM}
            self.condition(s, tx, lev)
            if self.sym != THENSYM:
                self.error(16)
            self.getsym()
            j = len(self.code)
            self.gen(JPC, 0, 0)
            self.statement(fsys, tx, lev)
            self.code[j][2] = len(self.code)
        elif self.sym == BEGINSYM:
            self.getsym()
            s = fsys | {SEMICOLON, ENDSYM}
            self.statement(s, tx, lev)
            while self.sym == SEMICOLON or self.sym in STAT_BEGIN:
                if self.sym != SEMICOLON:
                    self.error(10)
                self.getsym()
                self.statement(s, tx, lev)
            if self.sym != ENDSYM:
                self.error(17)
            self.getsym()
        elif self.sym == WHILESYM:
            k = len(self.code)
            self.getsym()
            s = fsys | {DOSYM}
            self.condition(s, tx, lev)
            j = len(self.code)
            self.gen(JPC, 0, 0)
            if self.sym != DOSYM:
                self.error(18)
            self.getsym()
            self.statement(fsys, tx, lev)
            self.gen(JMP, 0, k)
            self.code[j][2] = len(self.code)
        self.test(fsys, s, 19)

    def condition(self, fsys, tx, lev):
        if self.sym == ODDSYM:
            self.getsym()
            self.expression(fsys, tx, lev)
            self.gen(OPR, 0, 6)
            return
        self.expression(fsys | set(RELATION_CODE), tx, lev)
        if self.sym not in RELATION_CODE:
            self.error(22)
        rel = self.sym
        self.getsym()
        self.expression(fsys, tx, lev)
        self.gen(OPR, 0, RELATION_CODE[rel])

    def expression(self, fsys, tx, lev):
        s = fsys | {PLUS, MINUS}
        if self.sym in (PLUS, MINUS):
            sign = self.sym
            self.getsym()
            self.term(s, tx, lev)
            if sign == MINUS:
                self.gen(OPR, 0, 1)
        else:
            self.term(s, tx, lev)
        while self.sym in (PLUS, MINUS):
            op = self.sym
            self.getsym()
            self.term(s, tx, lev)
            self.gen(OPR, 0, 2 if op == PLUS else 3)

    def term(self, fsys, tx, lev):
        s = fsys | {TIMES, SLASH}
        self.factor(s, tx, lev)
        while self.sym in (TIMES, SLASH):
            op = self.sym
            self.getsym()
            self.factor(s, tx, lev)
            self.gen(OPR, 0, 4 if op == TIMES else 5)

    def factor(self, fsys, tx, lev):
        self.test(FACTOR_BEGIN, fsys, 24)
        while self.sym in FACTOR_BEGIN:
            if self.sym == IDENT:
                i = self.position(self.ident, tx)
                if i == 0:
                    self.error(11)
                e = self.table[i]
                if e["kind"] == OCONSTANT:
                    self.gen(LIT, 0, e["val"])
                elif e["kind"] == OVARIABLE:
                    self.gen(LOD, lev - e["lev"], e["adr"])
                else:
                    self.error(21)
                self.getsym()
            elif self.sym == NUMBER:
                if self.num > MAX_ADDRESS:
                    self.error(31)
                self.gen(LIT, 0, self.num)
                self.getsym()
            else:
                self.getsym()
                self.expression(fsys | {RPAREN}, tx, lev)
                if self.sym != RPAREN:
                    self.error(22)
                self.getsym()
            self.test(fsys, {LPAREN}, 23)

    def compile(self):
        self.out.append(PROMPT)
        self.getsym()
        program_follow = DECL_BEGIN | STAT_BEGIN | {PERIOD}
        self.block(0, 0, program_follow)
        self.line("Compiled")
        if self.sym != PERIOD:
            self.error(9)
        self.line("no error in PL/0 program")
        self.line("")
        self.line("START PL/0")


def wrap(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def interpret(code, write):
    """Runs the code; write(value) is called for every store. Returns counts."""
    s = [0] * (STACK_SIZE + 1)
    t = 0
    p = 0
    b = 1
    executed = 0
    stores = 0

    def base(levels):
        bb = b
        while levels > 0:
            bb = s[bb]
            levels -= 1
        return bb

    while True:
        f, l, a = code[p]
        p += 1
        executed += 1
        if f == LIT:
            t += 1
            s[t] = a
        elif f == OPR:
            if a == 0:
                t = b - 1
                p = s[t + 3]
                b = s[t + 2]
            elif a == 1:
                s[t] = wrap(-s[t])
            elif a == 6:
                s[t] = s[t] & 1
            elif 2 <= a <= 13 and a != 7:
                t -= 1
                x, y = s[t], s[t + 1]
                if a == 2:
                    r = wrap(x + y)
                elif a == 3:
                    r = wrap(x - y)
                elif a == 4:
                    r = wrap(x * y)
                elif a == 5:
                    if y == 0 or (x == -2147483648 and y == -1):
                        raise RuntimeError("division failure")
                    q = abs(x) // abs(y)
                    r = q if (x < 0) == (y < 0) else -q
                elif a == 8:
                    r = int(x == y)
                elif a == 9:
                    r = int(x != y)
                elif a == 10:
                    r = int(x < y)
                elif a == 11:
                    r = int(x >= y)
                elif a == 12:
                    r = int(x > y)
                else:
                    r = int(x <= y)
                s[t] = r
        elif f == LOD:
            t += 1
            s[t] = s[base(l) + a]
        elif f == STO:
            s[base(l) + a] = s[t]
            write(s[t])
            stores += 1
            t -= 1
        elif f == CAL:
            s[t + 1] = base(l)
            s[t + 2] = b
            s[t + 3] = p
            b = t + 1
            p = a
        elif f == ING:
            t += a
        elif f == JMP:
            p = a
        else:
            if s[t] == 0:
                p = a
            t -= 1
        if t > STACK_SIZE:
            raise RuntimeError("stack overflow")
        if p == 0:
            break
    return executed, stores


def main(argv):
    preamble_only = "--preamble" in argv
    count = "--count" in argv
    args = [a for a in argv if not a.startswith("--")]
    path = args[0] if args else "ZDROJ.PL0"
    with open(path, "rb") as f:
        source = f.read()
    out = []
    comp = Compiler(source, out)
    try:
        comp.compile()
    except (CompileError, EndOfSource) as e:
        sys.stderr.write("refpl0: unsupported source (%s)\n" % (e or "ends early"))
        return 3
    w = sys.stdout.buffer
    w.write(b"".join(out))
    if preamble_only:
        return 0
    lines = []

    def write(v):
        lines.append(b"%11d\n" % v)
        if len(lines) >= 65536:
            w.write(b"".join(lines))
            lines.clear()

    executed, stores = interpret(comp.code, write)
    lines.append(b" END PL/0\n")
    w.write(b"".join(lines))
    w.flush()
    if count:
        sys.stderr.write("instructions %d stores %d code %d\n"
                         % (executed, stores, len(comp.code)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
