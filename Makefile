# Wraps CMake so that a fresh clone needs only `make run` or `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# Extra options for configuring, e.g. -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON.
CMAKE_FLAGS ?=

.PHONY: all build configure reconfigure run test test-deps bench fuzz fuzz-lsp clean web serve web-test bench-web web-screenshots docs

all: build

# The machine code tier needs the xbyak assembler (a Debian header package); it is installed
# when missing and apt-get can, else the build runs every program on the interpreter.
XBYAK_HEADER = /usr/include/xbyak/xbyak.h

# The console's --json needs the JSON library (a Debian header package), and the tests need
# GoogleTest; both are installed when missing.
JSON_HEADER = /usr/include/nlohmann/json.hpp
GTEST_HEADER = /usr/include/gtest/gtest.h
# The language server's test with a real client runs Debian's Neovim.
NVIM_BINARY = /usr/bin/nvim
# Installs Debian package $(2) unless file $(1) is there; updates the package lists once if needed.
install_if_missing = test -e $(1) || DEBIAN_FRONTEND=noninteractive apt-get install -y $(2) >/dev/null 2>&1 || \
	  { apt-get update >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y $(2) >/dev/null 2>&1; }

# A build directory is configured when it is new, and again whenever CMAKE_FLAGS are given (so
# that `make build CMAKE_FLAGS=-DPL0_TEACHING=ON` on an existing build takes effect); without
# them an existing build keeps its configuration, options given earlier included.
configure: $(if $(strip $(CMAKE_FLAGS)),reconfigure,$(BUILD)/CMakeCache.txt)

$(BUILD)/CMakeCache.txt reconfigure:
	@$(call install_if_missing,$(XBYAK_HEADER),libxbyak-dev) || \
	  echo "libxbyak-dev could not be installed: building the interpreter alone"
	@$(call install_if_missing,$(JSON_HEADER),nlohmann-json3-dev) || \
	  echo "nlohmann-json3-dev could not be installed: the build needs it"
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

test-deps:
	@$(call install_if_missing,$(GTEST_HEADER),libgtest-dev) || \
	  echo "libgtest-dev could not be installed: the tests cannot be built"
	@$(call install_if_missing,$(NVIM_BINARY),neovim) || \
	  echo "neovim could not be installed: the editor test (tests/editor) will fail"

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The program alone: no tests, so GoogleTest is not needed.
run: configure
	cmake --build $(BUILD) --target pl0 -j $(JOBS)
	cd examples && $(abspath $(BUILD))/pl0

test: test-deps build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)
	$(MAKE) web-test

bench:
	bash bench/run.sh

fuzz:
	bash fuzz/run.sh $(FUZZ_SECONDS)

fuzz-lsp:
	bash fuzz/lsp_run.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)

# The playground: the compiler and machine in WebAssembly, in a page (see the README).
web:
	bash web/build.sh $(BUILD)/web

# Our own server: it sends the security policy and the other headers a host should send.
serve: web
	node web/serve.mjs $(BUILD)/web $(or $(PORT),8000)

# Page test files run two at a time, or one at a time on two cores or fewer, where two browsers
# would take turns with their own workers.
WEB_TEST_JOBS ?= $(shell [ $$(nproc) -gt 2 ] && echo 2 || echo 1)

web-test: web build
	cd web && PL0_WEB_DIR=$(abspath $(BUILD))/web PL0_BINARY=$(abspath $(BUILD))/pl0 node --test --test-concurrency=$(WEB_TEST_JOBS) test/*.test.mjs

bench-web: web build
	cd web && PL0_WEB_DIR=$(abspath $(BUILD))/web PL0_BINARY=$(abspath $(BUILD))/pl0 node bench/speed.mjs

# The syntax diagrams of docs/language.md, drawn from its grammar (a test checks they are current).
docs:
	cd web && { [ -d node_modules/railroad-diagrams ] || npm ci --no-audit --no-fund; }
	node docs/tools/diagrams.mjs

# The README's pictures of the page, into docs/.
web-screenshots: web
	cd web && PL0_WEB_DIR=$(abspath $(BUILD))/web node screenshots.mjs
