# The build is CMake; this Makefile is the front door.
#   make run    build and start talvoro-desktop
#   make test   build (with AddressSanitizer and UBSan) and run every test
#   make bench  build in Release and run the benchmarks
JOBS ?= $(shell nproc)
GENERATOR := Ninja

.PHONY: all setup run build test build-test bench clean

all: build

setup:
	@bash scripts/setup.sh

build/release/CMakeCache.txt: | setup
	cmake -S . -B build/release -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVORO_BUILD_TESTS=OFF

build: setup build/release/CMakeCache.txt
	cmake --build build/release -j $(JOBS) --target talvoro-desktop

run: build
	./build/release/talvoro-desktop

# The benchmarks are built here too (not run), so a change that breaks one
# fails the tests' build rather than the next `make bench`.
build/test/CMakeCache.txt: | setup
	cmake -S . -B build/test -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug \
	  -DTALVORO_SANITIZE=ON -DTALVORO_DEV_BUILD=ON -DTALVORO_BUILD_TESTS=ON -DTALVORO_BUILD_BENCH=ON

build-test: setup build/test/CMakeCache.txt
	cmake --build build/test -j $(JOBS)

test: build-test
	@bash scripts/run-tests.sh build/test

build/bench/CMakeCache.txt: | setup
	cmake -S . -B build/bench -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release \
	  -DTALVORO_BUILD_TESTS=OFF -DTALVORO_BUILD_BENCH=ON

bench: setup build/bench/CMakeCache.txt
	cmake --build build/bench -j $(JOBS)
	@bash scripts/run-bench.sh build/bench

clean:
	rm -rf build
