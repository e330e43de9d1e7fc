# The two commands that set everything up on a fresh machine:
#   make run    install deps, build, run the program
#   make check  install deps, build with warnings as errors, run every test
JOBS ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: all deps build run check check-asan bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	$(CMAKE) -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCORVALEN_TESTS=OFF
	$(CMAKE) --build build/release -j $(JOBS) --target corvalen-desktop

run: build
	build/release/apps/desktop/corvalen-desktop --help

check: deps
	$(CMAKE) -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug -DCORVALEN_WERROR=ON
	$(CMAKE) --build build/debug -j $(JOBS)
	cd build/debug && ctest --output-on-failure -j $(JOBS)

check-asan: deps
	$(CMAKE) -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCORVALEN_WERROR=ON -DCORVALEN_SANITIZE=ON
	$(CMAKE) --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS)

bench: deps
	$(CMAKE) -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCORVALEN_TESTS=OFF -DCORVALEN_BENCH=ON
	$(CMAKE) --build build/bench -j $(JOBS)
	for b in build/bench/bench/corvalen_bench_*; do $$b; done

clean:
	rm -rf build
