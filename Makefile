# The everyday commands; CMake presets do the work.
#   make run       build the release program and start it
#   make check     the fast loop: the lint, then build the release program and run
#                  its unit tests and its end-to-end tests (no packages, Wine, qemu
#                  or browsers)
#   make test      build the release, sanitizer, clang, Windows, web and every Debian
#                  architecture's builds and run every test, shellcheck and
#                  clang-format
#   make windows   build build/windows/gugudan.exe
#   make ARCH      build build/ARCH/gugudan for a Debian architecture of
#                  cmake/debian-architectures: arm64, armhf, armel, i386, ...
#   make web       build the web page into build/web
#   make package   write the release into build/packages from the last commit: the
#                  .debs (amd64, arm64, armhf, i386, riscv64), the any-Linux tarballs
#                  (linux-x86_64, -arm64, -armhf, -i386, -riscv64), the Windows zip
#                  and .msi, the web page's zip, the source archive, the winget and
#                  Scoop manifests, the SBOM and SHA256SUMS
#   make sign      sign build/packages with the keys the environment names;
#                  TIMESTAMP=URL has that RFC 3161 server stamp the signatures
#   make reproducible-check  build the release twice, differently, and compare
#   make bench     measure speed and memory against the reference programs, on
#                  Linux, under Wine and in headless Chromium
#   make fuzz      fuzz the reader and the loop for FUZZ_SECONDS (default 60)
#   make fresh-check  run the README's two commands on a minimal Debian 12 (as root)

# Debian's architectures besides amd64, each built with Debian's cross compiler
# and tested under qemu-user, by the cross preset: the first word of each line of
# the table.
CROSS := $(shell sed -n 's/^\([a-z0-9][a-z0-9]*\)[ \t].*/\1/p' cmake/debian-architectures)

.PHONY: run check test test-programs test-web lint build windows $(CROSS) web package sign \
	reproducible-check bench fuzz fresh-check clean

FUZZ_SECONDS ?= 60

WINE_PREFIX := $(CURDIR)/build/windows/wine

run: build
	./build/release/gugudan

# The builds made to be run, each from its preset, without its tests: running the
# program needs only a compiler; its tests, and what they need, stay out until
# make check or make test turns them on.
build: PRESET := release
build: NEEDS := build
windows: NEEDS := windows
$(CROSS): NEEDS := cross
$(CROSS): PRESET := cross
$(CROSS): export GUGUDAN_ARCH = $@
web: NEEDS := web
build windows $(CROSS) web:
	./tools/install-deps $(NEEDS)
	cmake --preset $(or $(PRESET),$@) -DGUGUDAN_TESTS=OFF
	cmake --build --preset $(or $(PRESET),$@)

# The builds that are tested keep their compilers' output in ccache's cache, so
# that building again after a small change, or in another folder, compiles only
# what changed; the release (make package) never does, nor does Emscripten's
# build, which ccache does not know.
CACHED := -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache

# Configures, builds and tests one preset with its tests on.
tested = cmake --preset $(1) -DGUGUDAN_TESTS=ON $(3) && cmake --build --preset $(1) && \
	ctest --preset $(2)

check: lint
	./tools/install-deps build check
	$(call tested,release,check,$(CACHED))

package:
	./tools/install-deps build package cross web
	./tools/package

# Signs build/packages with the maintainer's keys, named in the environment (see
# tools/sign-release); tools/verify-release checks a signed release.
sign:
	./tools/install-deps sign
	./tools/sign-release build/packages $(if $(TIMESTAMP),--timestamp $(TIMESTAMP))

# Builds the release twice from two copies of HEAD, varied as rebuilders vary
# them, and compares every file; then builds it from the source archive.
reproducible-check:
	./tools/install-deps build check package cross web sign verify reproducible-check
	./tools/reproducible-check

# Every shell script through shellcheck, the C and C++ through clang-format, the
# Python through pyflakes; every file's copyright and licence known (.reuse/dep5),
# the licence said once.
lint:
	./tools/install-deps lint
	shellcheck --severity=warning $$(grep -rlE '^#!/bin/(ba)?sh' --exclude-dir=build --exclude-dir=.git .)
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h' '*.c')
	pyflakes3 $$(git ls-files '*.py') $$(git grep -lE '^#!/usr/bin/python3' -- ':!*.py')
	reuse lint --quiet
	cmp LICENSE LICENSES/MIT.txt

# The web page's suite waits on its browsers more than it computes: it runs beside
# the rest, each side's output shown whole as it finishes.
test: lint
	./tools/install-deps build check test windows cross web web-test fuzz
	$(MAKE) --no-print-directory -j2 --output-sync=target test-programs test-web

test-programs:
	$(call tested,release,release,$(CACHED))
	$(call tested,debug,debug,$(CACHED))
	$(call tested,clang,clang,$(CACHED))
	cmake --preset windows -DGUGUDAN_TESTS=ON $(CACHED)
	cmake --build --preset windows
	./tools/wine-prefix start $(WINE_PREFIX)
	ctest --preset windows; status=$$?; ./tools/wine-prefix stop $(WINE_PREFIX); exit $$status
	for arch in $(CROSS); do \
		echo "== $$arch: build and tests under qemu-user"; \
		GUGUDAN_ARCH=$$arch; export GUGUDAN_ARCH; \
		$(call tested,cross,cross,$(CACHED)) || { echo "== $$arch: FAILED"; exit 1; }; \
		echo "== $$arch: passed"; \
	done
	cmake --preset fuzz $(CACHED)
	cmake --build --preset fuzz
	ctest --preset fuzz

test-web:
	$(call tested,web,web)

bench:
	./tools/install-deps build bench windows web web-test
	cmake --preset release -DGUGUDAN_TESTS=OFF
	cmake --build --preset release --target bench_tools
	cmake --preset windows -DGUGUDAN_TESTS=OFF
	cmake --build --preset windows --target bench_tools
	cmake --preset web -DGUGUDAN_TESTS=OFF
	cmake --build --preset web
	./tools/wine-prefix start $(WINE_PREFIX)
	bench/run.py build/release --windows build/windows; \
		status=$$?; ./tools/wine-prefix stop $(WINE_PREFIX); exit $$status
	bench/web.py build/web

fuzz:
	./tools/install-deps build fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz
	./build/fuzz/fuzz/times_table_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
		-artifact_prefix=build/fuzz/ build/fuzz/corpus fuzz/corpus fuzz/regressions

fresh-check:
	./tools/install-deps fresh-check
	./tools/fresh-check

clean:
	rm -rf build
