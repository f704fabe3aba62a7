# The front door: every target installs what it is missing, then does its work.
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps configure run test bench sanitize fuzz package clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@sh scripts/install-deps.sh

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

run: all
	./$(BUILD)/udpeek

test: all
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: all
	./$(BUILD)/bench/udpeek_bench

# The whole suite twice more: under AddressSanitizer with UndefinedBehaviorSanitizer, and under
# ThreadSanitizer. Any report fails the run. ThreadSanitizer cannot follow the threads of an
# uninstrumented Qt, which hand work over through futexes: so that run uses the Windows style
# (Fusion paints scroll bars on Qt's thread pool) and leaves out the end-to-end tests, whose
# accessibility bridge runs on Qt's D-Bus thread.
sanitize: deps
	cmake -S . -B build-asan -G Ninja $(CMAKE_FLAGS) -DUDPEEK_SANITIZE=address
	cmake --build build-asan -j $(JOBS)
	cd build-asan && QT_QPA_PLATFORM=offscreen \
		ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)
	cmake -S . -B build-tsan -G Ninja $(CMAKE_FLAGS) -DUDPEEK_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && QT_QPA_PLATFORM=offscreen QT_STYLE_OVERRIDE=windows \
		TSAN_OPTIONS=halt_on_error=1:suppressions=$(CURDIR)/sanitizers/tsan.supp \
		ctest --output-on-failure -j $(JOBS) -E '^e2e_'

# Each libFuzzer target for FUZZ_SECONDS, starting from the committed seeds; what it finds new
# stays in build-fuzz/corpus-*.
fuzz:
	@sh scripts/install-deps.sh clang libclang-rt-14-dev
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja $(CMAKE_FLAGS) -DUDPEEK_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target fuzz_strtoint fuzz_line
	for t in strtoint line; do \
		mkdir -p build-fuzz/corpus-$$t && \
		build-fuzz/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			build-fuzz/corpus-$$t fuzz/corpus/$$t || exit 1; \
	done

# A Debian package under $(BUILD)/, installing under /usr.
package: all
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz

# A soak run, not in CI: the real window in a process of its own fed 10,000 datagrams a second
# over 127.0.0.1 for SOAK_SECONDS, its resident memory, CPU and lines shown sampled every second
# and drawn in $(BUILD)/soak/soak.png.
SOAK_SECONDS ?= 1800
.PHONY: soak
soak: all
	@sh scripts/install-deps.sh gnuplot-nox
	python3 scripts/soak.py --build $(BUILD) --seconds $(SOAK_SECONDS)
