# Wraps CMake so that a fresh clone needs only `make run` or `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build run test bench fuzz clean

all: build

$(BUILD)/CMakeCache.txt:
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
