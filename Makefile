# The two commands that set everything up on a fresh machine:
#   make run    install deps, build, run the program
#   make check  install deps, build with warnings as errors, run every test
JOBS ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: all deps build run check check-asan check-fuzz bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	$(CMAKE) -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCORVALEN_TESTS=OFF -DCORVALEN_TEST_SEAMS=OFF
	$(CMAKE) --build build/release -j $(JOBS) --target corvalen-desktop

run: build
	build/release/apps/desktop/corvalen-desktop

# WINDOW_TESTS=no leaves out the window suites (ctest label "window": the
# real window under Xvfb): CI runs them once, in check-asan, whose
# sanitizers find the most in them.
WINDOW_TESTS ?= yes
CTEST_WINDOW = $(if $(filter no,$(WINDOW_TESTS)),-LE window)
# Four window suites at most at once, each on a display of its own; the
# other slots run the short tests beside them (apps/desktop/CMakeLists.txt).
# A window suite mostly waits for the window (a few percent of a core), so
# the suites on their displays come on top of a slot for each core.
CTEST_RESOURCES = --resource-spec-file $(CURDIR)/cmake/ctest-resources.json
# (CTEST_DISPLAYS is the number of displays cmake/ctest-resources.json has.)
CTEST_DISPLAYS = 4
CTEST_JOBS = $(if $(filter no,$(WINDOW_TESTS)),$(JOBS),$(shell echo $$(( $(JOBS) + $(CTEST_DISPLAYS) ))))

check: deps
	$(CMAKE) -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug -DCORVALEN_WERROR=ON -DCORVALEN_TEST_SEAMS=ON
	$(CMAKE) --build build/debug -j $(JOBS)
	cd build/debug && ctest --output-on-failure -j $(CTEST_JOBS) $(CTEST_RESOURCES) $(CTEST_WINDOW)

check-asan: deps
	$(CMAKE) -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCORVALEN_WERROR=ON -DCORVALEN_SANITIZE=ON -DCORVALEN_TEST_SEAMS=ON
	$(CMAKE) --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(CTEST_JOBS) $(CTEST_RESOURCES) $(CTEST_WINDOW)

# The libFuzzer targets of the asset checks, built with clang and run for
# FUZZ_SECONDS each on seeds made by the fixture encoders. Not part of CI.
FUZZ_SECONDS ?= 30
FUZZ_TARGETS = image audio glb effect_archive
# The web client's request builder and its login and link file readers;
# their seeds are checked in under authoring/fuzz/seeds.
AUTHORING_FUZZ_TARGETS = api_request config_file link_file
check-fuzz: deps
	@scripts/install-deps scripts/debian-packages-fuzz
	$(CMAKE) -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALEN_TESTS=OFF -DCORVALEN_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++-19 \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
	  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
	$(CMAKE) --build build/fuzz -j $(JOBS) --target corvalen_fuzz_seeds corvalen_fuzz_effect_seeds $(addprefix corvalen_fuzz_,$(FUZZ_TARGETS)) \
	  corvalen_fuzz_world_zip corvalen_fuzz_world_zip_seeds $(addprefix corvalen_fuzz_,$(AUTHORING_FUZZ_TARGETS))
	rm -rf build/fuzz/seeds && build/fuzz/asset_validation/corvalen_fuzz_seeds build/fuzz/seeds
	build/fuzz/asset_validation/corvalen_fuzz_effect_seeds build/fuzz/seeds
	build/fuzz/local_authoring/corvalen_fuzz_world_zip_seeds build/fuzz/seeds
	for t in $(FUZZ_TARGETS); do \
	  mkdir -p build/fuzz/corpus/$$t && \
	  build/fuzz/asset_validation/corvalen_fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
	    -timeout=60 -artifact_prefix=build/fuzz/ build/fuzz/corpus/$$t build/fuzz/seeds/$$t || exit 1; \
	done
	mkdir -p build/fuzz/corpus/world_zip
	build/fuzz/local_authoring/corvalen_fuzz_world_zip -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
	  -timeout=60 -artifact_prefix=build/fuzz/ build/fuzz/corpus/world_zip build/fuzz/seeds/world_zip
	for t in $(AUTHORING_FUZZ_TARGETS); do \
	  mkdir -p build/fuzz/corpus/$$t && \
	  build/fuzz/authoring/corvalen_fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
	    -timeout=60 -artifact_prefix=build/fuzz/ build/fuzz/corpus/$$t authoring/fuzz/seeds/$$t || exit 1; \
	done

# The power-loss tests of the stores at length, POWER_ROUNDS rounds each
# (make check runs a short version). A failing round prints the seed that
# replays it. Not part of CI.
POWER_ROUNDS ?= 10000
.PHONY: check-power
check-power: deps
	$(CMAKE) -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug -DCORVALEN_WERROR=ON -DCORVALEN_TEST_SEAMS=ON
	$(CMAKE) --build build/debug -j $(JOBS) --target corvalen_local_authoring_tests corvalen_desktop_tests
	CORVALEN_POWER_ROUNDS=$(POWER_ROUNDS) build/debug/local_authoring/corvalen_local_authoring_tests --gtest_filter='*PowerLoss*'
	CORVALEN_POWER_ROUNDS=$(POWER_ROUNDS) build/debug/apps/desktop/corvalen_desktop_tests --gtest_filter='*PowerLoss*'

# The window benchmark drives the real window, so this build has the test
# seams (it is not the build that make run ships). The runner runs every
# corvalen_bench_* program and the scripts of bench/script_benchmarks.txt,
# fails when one errors, and ends with the table of bench/ratio_pairs.txt;
# a pair that misses its target fails it too, unless BENCH_MISS_OK=1.
bench: deps
	$(CMAKE) -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCORVALEN_TESTS=OFF -DCORVALEN_BENCH=ON -DCORVALEN_TEST_SEAMS=ON
	$(CMAKE) --build build/bench -j $(JOBS)
	python3 bench/run_benchmarks.py build/bench

clean:
	rm -rf build
