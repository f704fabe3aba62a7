# The front door: every target installs what it is missing (or says what is missing and how to
# install it), then does its work. The builds are CMake's presets (CMakePresets.json); CMAKE_FLAGS
# adds to a preset, and a build is configured afresh whenever CMAKE_FLAGS changes.
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure run test bench sanitize fuzz package install clean

# $(call configure,PRESET,DIRECTORY): configures the preset's build in DIRECTORY with CMAKE_FLAGS,
# afresh (a new cache) when the flags or the presets differ from those it was configured with.
# The flags reach the shell as they are, quotes and all, through the environment.
export CMAKE_FLAGS
define configure
	@flags="$$(cksum < CMakePresets.json) $$CMAKE_FLAGS"; stamp='$(2)/.cmake-flags'; \
	if [ ! -f '$(2)/build.ninja' ] || [ "$$(cat "$$stamp" 2>/dev/null)" != "$$flags" ]; then \
		rm -f '$(2)/CMakeCache.txt'; \
		echo "cmake --preset $(1) -B '$(2)' $$CMAKE_FLAGS"; \
		cmake --preset $(1) -B '$(2)' $(CMAKE_FLAGS) && \
		printf '%s\n' "$$flags" > "$$stamp"; \
	fi
endef

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@sh scripts/install-deps.sh build

configure: deps
	$(call configure,default,$(BUILD))

# From the build tree, where the icon is found under $(BUILD)/share.
run: all
	XDG_DATA_DIRS="$(CURDIR)/$(BUILD)/share:$${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
		./$(BUILD)/udpeek

# The end-to-end test's tools are asked for after the build, which goes on without them.
test: all
	@sh scripts/install-deps.sh test
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: all
	@sh scripts/install-deps.sh bench
	./$(BUILD)/bench/udpeek_bench

# The whole suite twice more: under AddressSanitizer with UndefinedBehaviorSanitizer, and under
# ThreadSanitizer (presets asan and tsan). Any report fails the run. ThreadSanitizer cannot follow
# the threads of an uninstrumented Qt, which hand work over through futexes: so that run uses the
# Windows style (Fusion paints scroll bars on Qt's thread pool) and leaves out the end-to-end
# tests, whose accessibility bridge runs on Qt's D-Bus thread.
sanitize:
	@sh scripts/install-deps.sh test
	$(call configure,asan,build-asan)
	cmake --build build-asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	$(call configure,tsan,build-tsan)
	cmake --build build-tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# Each libFuzzer target for FUZZ_SECONDS, starting from the committed seeds and with its
# dictionary fuzz/NAME.dict if it has one; what it finds new stays in build-fuzz/corpus-*.
fuzz:
	@sh scripts/install-deps.sh build clang libclang-rt-14-dev
	$(call configure,fuzz,build-fuzz)
	cmake --build build-fuzz -j $(JOBS) --target fuzz_strtoint fuzz_endpoint fuzz_line fuzz_datagrams
	for t in strtoint endpoint line datagrams; do \
		mkdir -p build-fuzz/corpus-$$t && \
		build-fuzz/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			$$(test -f fuzz/$$t.dict && echo -dict=fuzz/$$t.dict) \
			build-fuzz/corpus-$$t fuzz/corpus/$$t || exit 1; \
	done

# The Debian packages, built as Debian builds (preset package: dpkg-buildflags, no tests), in
# build-package/: udpeek and its debug symbols, udpeek-dbgsym, which CPack builds as a .ddeb and
# scripts/debian-dbgsym.sh makes into the .deb that Debian's tools make. Both are checked with lintian, and the first with the validators of the desktop
# entry and the metainfo it carries.
package:
	@sh scripts/install-deps.sh package
	$(call configure,package,build-package)
	cmake --build build-package -j $(JOBS)
	rm -f build-package/udpeek_*.deb build-package/udpeek-dbgsym_*.deb build-package/udpeek-dbgsym_*.ddeb
	cd build-package && cpack -G DEB
	sh scripts/debian-dbgsym.sh build-package/udpeek-dbgsym_*.ddeb
	sh scripts/check-package.sh build-package/udpeek_*.deb build-package/udpeek-dbgsym_*.deb

# The program, its desktop entry, icons, metainfo, manual page and licence under
# $(DESTDIR)$(PREFIX).
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz build-package

# A soak run, not in CI: the real window in a process of its own fed 10,000 datagrams a second
# over 127.0.0.1 for SOAK_SECONDS, its resident memory, CPU and lines shown sampled every second
# and drawn in $(BUILD)/soak/soak.png.
SOAK_SECONDS ?= 1800
.PHONY: soak
soak: all
	@sh scripts/install-deps.sh test gnuplot-nox
	python3 scripts/soak.py --build $(BUILD) --seconds $(SOAK_SECONDS)
