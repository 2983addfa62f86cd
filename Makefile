# Wraps CMake so that a fresh clone needs only `make run` or `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# Extra options for configuring, e.g. -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON.
CMAKE_FLAGS ?=

.PHONY: all build configure reconfigure run test test-deps bench fuzz fuzz-lsp clean web serve web-test bench-web web-screenshots docs windows test-windows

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

# The Debian package's manual page is made from Markdown by go-md2man; its test renders it with
# man (man-db) and installs the package with dpkg.
MD2MAN = /usr/bin/go-md2man
test-deps: deb-deps
	@$(call install_if_missing,$(GTEST_HEADER),libgtest-dev) || \
	  echo "libgtest-dev could not be installed: the tests cannot be built"
	@$(call install_if_missing,$(NVIM_BINARY),neovim) || \
	  echo "neovim could not be installed: the editor test (tests/editor) will fail"

deb-deps:
	@$(call install_if_missing,$(MD2MAN),go-md2man) || \
	  echo "go-md2man could not be installed: the Debian package cannot be built"
	@$(call install_if_missing,/usr/bin/man,man-db) || \
	  echo "man-db could not be installed: the Debian package's test cannot read its manual page"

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

# pl0.exe for 64-bit Windows, cross-compiled with Debian's MinGW-w64 into build-windows/ (static,
# the interpreter tiers; see the README), and its tests under Debian's Wine. Both are installed
# when missing. The JSON library's headers are given to the cross build from a directory of
# their own: the host's /usr/include would bring the host's C library with them.
WINDOWS_BUILD ?= build-windows
MINGW_CXX = /usr/bin/x86_64-w64-mingw32-g++-posix

$(WINDOWS_BUILD)/CMakeCache.txt:
	@$(call install_if_missing,$(MINGW_CXX),g++-mingw-w64-x86-64-posix) || \
	  echo "g++-mingw-w64-x86-64-posix could not be installed: the Windows build needs it"
	@$(call install_if_missing,$(JSON_HEADER),nlohmann-json3-dev) || \
	  echo "nlohmann-json3-dev could not be installed: the build needs it"
	mkdir -p $(WINDOWS_BUILD)/include
	ln -sfn /usr/include/nlohmann $(WINDOWS_BUILD)/include/nlohmann
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/mingw-w64.cmake) \
	  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPL0_NATIVE=OFF \
	  -DPL0_JSON_INCLUDE=$(abspath $(WINDOWS_BUILD))/include

windows: $(WINDOWS_BUILD)/CMakeCache.txt
	cmake --build $(WINDOWS_BUILD) --target pl0 -j $(JOBS)

# The tests' helper that holds a file open as another program would. The Linux binary, when it
# has been built, is run on each golden case too, for the same bytes from both.
$(WINDOWS_BUILD)/holder.exe: tests/windows/holder.cpp $(WINDOWS_BUILD)/CMakeCache.txt
	$(MINGW_CXX) -O2 -static $< -o $@

test-windows: windows $(WINDOWS_BUILD)/holder.exe
	@$(call install_if_missing,/usr/bin/wineserver,wine64 wine) || \
	  echo "wine64 could not be installed: the Windows tests need it"
	bash tests/windows/run.sh $(WINDOWS_BUILD)/pl0.exe $(WINDOWS_BUILD)/holder.exe $(BUILD)/pl0

fuzz:
	bash fuzz/run.sh $(FUZZ_SECONDS)

fuzz-lsp:
	bash fuzz/lsp_run.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)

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

.PHONY: deb deb-deps dist

# The Debian package pl0_VERSION_ARCH.deb of the static binary, into $(BUILD) (packaging/deb.sh).
deb: deb-deps configure
	cmake --build $(BUILD) --target pl0 -j $(JOBS)
	bash packaging/deb.sh $(BUILD)/pl0 $(BUILD)

# The release files in dist/ with their SHA256SUMS (packaging/dist.sh), from a build directory of
# their own configured with the defaults, whatever options $(BUILD) was given.
DIST_BUILD ?= build-dist
DIST_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DPL0_TEACHING=OFF \
	-DPL0_SANITIZE=OFF -DPL0_NATIVE=ON -DPL0_HARDEN=ON -DPL0_STATIC=ON
dist:
	$(MAKE) deb web BUILD=$(DIST_BUILD) CMAKE_FLAGS="$(DIST_FLAGS)"
	MAKE="$(MAKE)" bash packaging/dist.sh $(DIST_BUILD) dist
