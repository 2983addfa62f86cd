# Wraps CMake so that a fresh clone needs only `make run` or `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build run test bench fuzz clean

all: build

# The machine code tier needs the xbyak assembler (a Debian header package); it is installed
# when missing and apt-get can, else the build runs every program on the interpreter.
XBYAK_HEADER = /usr/include/xbyak/xbyak.h

$(BUILD)/CMakeCache.txt:
	@test -e $(XBYAK_HEADER) || apt-get install -y libxbyak-dev >/dev/null 2>&1 || \
	  { apt-get update >/dev/null 2>&1 && apt-get install -y libxbyak-dev >/dev/null 2>&1; } || \
	  echo "libxbyak-dev could not be installed: building the interpreter alone"
	cmake -S . -B $(BUILD)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd examples && ../$(BUILD)/pl0

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench:
	bash bench/run.sh

fuzz:
	bash fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
