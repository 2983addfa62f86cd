# Wraps CMake so that a fresh clone needs only `make run` or `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# Extra options for configuring, e.g. -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON.
CMAKE_FLAGS ?=

.PHONY: all build run test bench fuzz clean web serve web-test bench-web web-screenshots docs

all: build

# The machine code tier needs the xbyak assembler (a Debian header package); it is installed
# when missing and apt-get can, else the build runs every program on the interpreter.
XBYAK_HEADER = /usr/include/xbyak/xbyak.h

$(BUILD)/CMakeCache.txt:
	@test -e $(XBYAK_HEADER) || apt-get install -y libxbyak-dev >/dev/null 2>&1 || \
	  { apt-get update >/dev/null 2>&1 && apt-get install -y libxbyak-dev >/dev/null 2>&1; } || \
	  echo "libxbyak-dev could not be installed: building the interpreter alone"
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The program alone: no tests, so GoogleTest is not needed.
run: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target pl0 -j $(JOBS)
	cd examples && $(abspath $(BUILD))/pl0

test: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)
	$(MAKE) web-test

bench:
	bash bench/run.sh

fuzz:
	bash fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)

# The playground: the compiler and machine in WebAssembly, in a page (see the README).
web:
	bash web/build.sh $(BUILD)/web

# Our own server: it sends the security policy and the other headers a host should send.
serve: web
	node web/serve.mjs $(BUILD)/web $(or $(PORT),8000)

web-test: web build
	cd web && PL0_WEB_DIR=$(abspath $(BUILD))/web PL0_BINARY=$(abspath $(BUILD))/pl0 node --test --test-concurrency=$(or $(WEB_TEST_JOBS),2) test/*.test.mjs

bench-web: web build
	cd web && PL0_WEB_DIR=$(abspath $(BUILD))/web PL0_BINARY=$(abspath $(BUILD))/pl0 node bench/speed.mjs

# The syntax diagrams of docs/language.md, drawn from its grammar (a test checks they are current).
docs:
	cd web && { [ -d node_modules/railroad-diagrams ] || npm ci --no-audit --no-fund; }
	node docs/tools/diagrams.mjs

# The README's pictures of the page, into docs/.
web-screenshots: web
	cd web && PL0_WEB_DIR=$(abspath $(BUILD))/web node screenshots.mjs
