// Native baseline of the benchmark: each workload's algorithm written directly
// in C++, printing exactly the lines that pl0 prints for the PL/0 version of
// the same algorithm.
//
//   native store Q         (run in the workload directory)
//   native compute B
//   native call T DEPTH
//   native outer P
//   native compare P
//   native frontend
//   native format-check
//
// The output is compared with pl0's from "START PL/0" on, so the compile phase
// is not reproduced, except for the front end, where the echo of ZDROJ.PL0 is
// the work: it is produced here by the reader's rules before "START PL/0".
// Every stored value is formatted inline, four digits at a time from a table, into one 1 MiB
// output buffer (`native format-check` compares the formatter with printf).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kOutSize = 1 << 20;
char out_buf[kOutSize];
std::size_t out_len = 0;

void flush_out() {
    std::size_t done = 0;
    while (done < out_len) {
        ssize_t n = ::write(1, out_buf + done, out_len - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("write");
            std::exit(1);
        }
        done += static_cast<std::size_t>(n);
    }
    out_len = 0;
}

void put_bytes(const char* p, std::size_t n) {
    while (n > 0) {
        if (out_len == kOutSize) flush_out();
        std::size_t k = kOutSize - out_len;
        if (k > n) k = n;
        std::memcpy(out_buf + out_len, p, k);
        out_len += k;
        p += k;
        n -= k;
    }
}

// Four decimal digits for every value below 10^4, once with leading zeros ("0042") and once
// with blanks in their place ("  42"), made before main runs.
struct digit_tables {
    char zeros[10000][4];
    char blanks[10000][4];
    constexpr digit_tables() : zeros{}, blanks{} {
        for (int v = 0; v < 10000; ++v) {
            int u = v;
            for (int k = 3; k >= 0; --k) {
                zeros[v][k] = static_cast<char>('0' + u % 10);
                u /= 10;
            }
            bool leading = true;
            for (int k = 0; k < 4; ++k) {
                leading = leading && k < 3 && zeros[v][k] == '0';
                blanks[v][k] = leading ? ' ' : zeros[v][k];
            }
        }
    }
};
constexpr digit_tables digits{};

inline unsigned digit_count(std::uint32_t u) {
    unsigned n = 1;
    for (std::uint32_t limit = 10; n < 10 && u >= limit; limit *= 10) ++n;
    return n;
}

// One stored value: right-aligned in 11 characters, then a line end. The field and the line end
// are one 12-byte copy of blanks; the digits go in four at a time from the tables, the highest
// group (the only one with blanks in front) from the blank-padded table.
inline void emit(std::int32_t v) {
    if (kOutSize - out_len < 12) flush_out();
    char* field = out_buf + out_len;
    std::memcpy(field, "           \n", 12);
    std::uint32_t u = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    char* end = field + 11;
    if (u < 10000) {
        std::memcpy(end - 4, digits.blanks[u], 4);
    } else if (u < 100000000) {
        std::memcpy(end - 4, digits.zeros[u % 10000], 4);
        std::memcpy(end - 8, digits.blanks[u / 10000], 4);
    } else {
        const std::uint32_t high = u / 100000000;  // 1 to 42
        const std::uint32_t rest = u % 100000000;
        std::memcpy(end - 4, digits.zeros[rest % 10000], 4);
        std::memcpy(end - 8, digits.zeros[rest / 10000], 4);
        std::memcpy(end - 10, digits.blanks[high] + 2, 2);
    }
    if (v < 0) end[-1 - static_cast<int>(digit_count(u))] = '-';
    out_len += 12;
}

// Checks emit against printf's "%11d" on the edges of every digit count and on random values;
// the bench runs it before it times anything.
int check_format() {
    std::uint32_t state = 12345;
    for (int k = 0; k < 2000000; ++k) {
        std::int32_t v;
        if (k < 64) {
            static const std::int32_t edges[] = {0, 1, 9, 10, 99, 100, 999, 1000, 9999, 10000,
                                                 99999, 100000, 9999999, 10000000, 99999999,
                                                 100000000, 999999999, 1000000000, 2147483647};
            const int n = sizeof edges / sizeof edges[0];
            if (k >= 2 * n) continue;
            v = k < n ? edges[k] : (k == 2 * n - 1 ? INT32_MIN : -edges[k - n]);
        } else {
            state = state * 1103515245u + 12345u;
            const std::uint32_t bits = state ^ (state >> 13);
            v = static_cast<std::int32_t>(bits >> (bits % 31));
            if (k % 2) v = -v;
        }
        out_len = 0;
        emit(v);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%11d\n", v);
        if (std::memcmp(out_buf, expected, 12) != 0) {
            std::fprintf(stderr, "native: %d formatted as \"%.12s\"\n", v, out_buf);
            return 1;
        }
    }
    out_len = 0;
    std::fprintf(stderr, "native: the formatter agrees with %%11d\n");
    return 0;
}

void start() {
    put_bytes("START PL/0\n", 11);
}

void finish() {
    put_bytes(" END PL/0\n", 10);
    flush_out();
}

void store_heavy(int q) {
    std::int32_t i, j, s, n;
    n = 50 * q;
    emit(n);
    i = 0;
    emit(i);
    while (i < n) {
        j = 0;
        emit(j);
        s = i;
        emit(s);
        while (j < 1000) {
            j = j + 1;
            emit(j);
            s = s + j;
            emit(s);
        }
        i = i + 1;
        emit(i);
    }
}

void compute_heavy(int bound) {
    std::int32_t n, d, p, c, m;
    m = 2048 * bound;
    emit(m);
    c = 1;
    emit(c);
    n = 3;
    emit(n);
    while (n <= m) {
        p = 1;
        emit(p);
        d = 3;
        emit(d);
        while (d * d <= n) {
            if (n / d * d == n) {
                p = 0;
                emit(p);
                d = 2048;
                emit(d);
            }
            if (n / (d + 2) * (d + 2) == n) {
                p = 0;
                emit(p);
                d = 2048;
                emit(d);
            }
            d = d + 4;
            emit(d);
        }
        c = c + p;
        emit(c);
        n = n + 2;
        emit(n);
    }
}

std::int32_t g_d;

void walk() {
    if (g_d > 0) {
        g_d = g_d - 1;
        emit(g_d);
        walk();
        walk();
        g_d = g_d + 1;
        emit(g_d);
    }
}

void call_heavy(int trees, int depth) {
    std::int32_t i = 0;
    emit(i);
    while (i < trees) {
        g_d = depth;
        emit(g_d);
        walk();
        i = i + 1;
        emit(i);
    }
}

// The outer-variable workload: in PL/0 a loop three procedures deep reading a, b, c and n three
// levels out, d two and e one. Here they are what a C++ programmer has for them: function
// arguments and locals.
void outer_body(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t n, std::int32_t d,
                std::int32_t e) {
    std::int32_t i, s;
    i = 0;
    emit(i);
    s = 0;
    emit(s);
    while (i < n) {
        s = s + a * d - b + c - e;
        emit(s);
        i = i + 1;
        emit(i);
    }
}

void outer(int passes) {
    const std::int32_t a = 3, b = 5, c = 7, n = 2048 * passes;
    emit(a);
    emit(b);
    emit(c);
    emit(n);
    const std::int32_t d = 2;
    emit(d);
    const std::int32_t e = 1;
    emit(e);
    outer_body(a, b, c, n, d, e);
}

void compare(int passes) {
    std::int32_t i, c, n;
    n = 2048 * passes;
    emit(n);
    i = 0;
    emit(i);
    c = 0;
    emit(c);
    while (i < n) {
        if (i % 2 != 0 && i > 100 && i != 2047) {
            c = c + 1;
            emit(c);
        }
        if (i < 7) {
            c = c - 1;
            emit(c);
        }
        if (i == 1024) {
            c = c + 3;
            emit(c);
        }
        if (i >= n) {
            c = 0;
            emit(c);
        }
        if (i <= 0) {
            c = c + 2;
            emit(c);
        }
        i = i + 1;
        emit(i);
    }
}

inline unsigned dropped(const unsigned char* p) {
    return static_cast<unsigned>(p[0] == '\n') | static_cast<unsigned>(p[0] == '\f') |
           (static_cast<unsigned>(p[0] == '\r') & static_cast<unsigned>(p[1] == '\n'));
}

// Copies the characters of in[0, n) that the reader delivers to out and
// returns their count. Up to 32 bytes past in[n] are read (a CR at n - 1
// looks at in[n]) and up to 16 bytes past the result are written.
// Sixteen bytes at a time are tested for LF, CR and FF; a block without any
// is copied whole.
std::size_t compact(const unsigned char* in, std::size_t n, unsigned char* out) {
    std::size_t kept = 0;
    std::size_t k = 0;
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i ff = _mm_set1_epi8('\f');
    for (; k + 16 <= n; k += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                                   _mm_cmpeq_epi8(v, ff));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kept), v);
        if (mask == 0) {
            kept += 16;
            continue;
        }
        // Between two terminators, copy 16 bytes and keep only the run; the
        // rest is overwritten by what follows.
        std::size_t from = k;
        while (mask != 0) {
            std::size_t j = k + static_cast<std::size_t>(__builtin_ctz(mask));
            mask &= mask - 1;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kept),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + from)));
            kept += j - from;
            out[kept] = in[j];
            kept += 1 - dropped(in + j);
            from = j + 1;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kept),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + from)));
        kept += k + 16 - from;
    }
#endif
    for (; k < n; ++k) {
        out[kept] = in[k];
        kept += 1 - dropped(in + k);
    }
    return kept;
}

// The reader's echo: line feeds, CR LF pairs and form feeds are dropped, and
// the remaining characters are printed in lines of 81 (the last one shorter).
// Each input block is first compacted, then copied out in pieces that end at
// the chunk boundaries.
void echo_source(const char* path) {
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        std::perror(path);
        std::exit(1);
    }
    constexpr std::size_t kInSize = 1 << 16;
    static unsigned char in_buf[kInSize + 32];
    static unsigned char text_buf[kInSize + 32];
    std::size_t have = 0;    // bytes held over from the previous block (a CR)
    std::size_t chunk_len = 0;
    bool at_end = false;
    while (!at_end) {
        ssize_t n = ::read(fd, in_buf + have, kInSize - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror(path);
            std::exit(1);
        }
        if (n == 0) at_end = true;
        std::size_t len = have + static_cast<std::size_t>(n);
        // A CR at the end of the block waits for the next byte, unless the
        // file has ended.
        std::size_t usable = (!at_end && len > 0 && in_buf[len - 1] == '\r') ? len - 1 : len;
        in_buf[len] = 0;
        std::size_t kept = compact(in_buf, usable, text_buf);
        std::size_t pos = 0;
        if (chunk_len != 0) {  // finish the chunk begun in the previous block
            std::size_t piece = 81 - chunk_len;
            if (piece > kept) piece = kept;
            put_bytes(reinterpret_cast<const char*>(text_buf), piece);
            pos = piece;
            chunk_len += piece;
            if (chunk_len == 81) {
                put_bytes("\n", 1);
                chunk_len = 0;
            }
        }
        while (kept - pos >= 81) {
            if (kOutSize - out_len < 82) flush_out();
            std::memcpy(out_buf + out_len, text_buf + pos, 81);
            out_buf[out_len + 81] = '\n';
            out_len += 82;
            pos += 81;
        }
        if (pos < kept) {
            put_bytes(reinterpret_cast<const char*>(text_buf) + pos, kept - pos);
            chunk_len = kept - pos;
        }
        have = len - usable;
        if (have) in_buf[0] = '\r';
    }
    if (chunk_len != 0) put_bytes("\n", 1);
    ::close(fd);
}

void frontend() {
    static const char prompt[] = "Zadej jmeno souboru obsahujiciho zdrojovy text: \n";
    put_bytes(prompt, sizeof prompt - 1);
    echo_source("ZDROJ.PL0");
    start();
    // var x, y; begin x := 6; y := x * 7 end.
    std::int32_t x = 6;
    emit(x);
    std::int32_t y = x * 7;
    emit(y);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: native store|compute|call|outer|compare|frontend|format-check ARGS\n");
        return 2;
    }
    const char* mode = argv[1];
    auto arg = [&](int i) { return i < argc ? std::atoi(argv[i]) : 0; };
    if (std::strcmp(mode, "format-check") == 0) return check_format();
    if (std::strcmp(mode, "frontend") == 0) {
        frontend();
    } else {
        start();
        if (std::strcmp(mode, "store") == 0) {
            store_heavy(arg(2));
        } else if (std::strcmp(mode, "compute") == 0) {
            compute_heavy(arg(2));
        } else if (std::strcmp(mode, "call") == 0) {
            call_heavy(arg(2), arg(3));
        } else if (std::strcmp(mode, "outer") == 0) {
            outer(arg(2));
        } else if (std::strcmp(mode, "compare") == 0) {
            compare(arg(2));
        } else {
            std::fprintf(stderr, "native: unknown workload %s\n", mode);
            return 2;
        }
    }
    finish();
    return 0;
}
