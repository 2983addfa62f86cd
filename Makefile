# Wraps CMake so that a fresh clone needs only `make run` or `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# Extra options for configuring, e.g. -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON.
CMAKE_FLAGS ?=

.PHONY: all build run test bench fuzz clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The program alone: no tests, so GoogleTest is not needed.
run: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target pl0 -j $(JOBS)
	cd examples && $(abspath $(BUILD))/pl0

test: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

bench:
	bash bench/run.sh

fuzz:
	bash fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
