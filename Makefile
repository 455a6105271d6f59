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
#   make attest DOWNLOADS=DIR VERSION=X.Y.Z MAINTAINER_KEY=FILE CA=FILE SIGNER=FILE
#                  OUT=FILE
#                  vouch for a downloaded release as its rebuilder: build it again
#                  and, if every file is the same, sign its SHA256SUMS into OUT
#   make reproducible-check  build the release twice, differently, and compare
#   make bench     measure speed and memory against the reference programs, on
#                  Linux, under Wine and in headless Chromium
#   make fuzz      fuzz the reader and the loop for FUZZ_SECONDS (default 60)
#   make fresh-check  run the README's two commands on a minimal Debian 12 (as root)

# The shell of every recipe and $(shell) is this file's own, first thing, whatever
# the environment (.SHELLFLAGS), MAKEFLAGS or the command line name.
override SHELL := /bin/sh
override .SHELLFLAGS := -c

# Debian's architectures besides amd64, each built with Debian's cross compiler
# and tested under qemu-user, by the cross preset, as the release's reader gives
# cmake/debian-architectures. Before python3 is installed (a fresh machine's
# first make run, make test's first step) there are none; make test's later
# steps, a make of their own, know them all.
CROSS := $(shell [ ! -x /usr/bin/python3 ] || /usr/bin/python3 -I tools/release_files.py \
	cross-table | /usr/bin/cut -d ' ' -f 1)

.PHONY: run check test test-programs test-web lint build windows $(CROSS) web package sign attest \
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

# make package is sealed from the first process of its recipe: each script starts
# under env -i with only the variables tools/package lets a rebuilder vary (the
# locale's are the C library's categories), in bash -p, which reads no BASH_ENV,
# SHELLOPTS or exported function; GUGUDAN_CLOCK_OFFSET is how a shifted clock is
# asked for (tools/package preloads libfaketime itself). What GNU make itself
# reads first (MAKEFILES, --eval in MAKEFLAGS, LD_PRELOAD) no makefile can stop:
# doc/release.md says to start make package from a clean environment.
override PACKAGE_PASSED := HOME TERM TZ LANG LANGUAGE LC_ALL LC_ADDRESS LC_COLLATE LC_CTYPE \
	LC_IDENTIFICATION LC_MEASUREMENT LC_MESSAGES LC_MONETARY LC_NAME LC_NUMERIC LC_PAPER \
	LC_TELEPHONE LC_TIME LOCPATH USER LOGNAME TMPDIR SOURCE_DATE_EPOCH http_proxy https_proxy \
	no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY GUGUDAN_CLOCK_OFFSET
override SEALED := /usr/bin/env -i PATH=/usr/bin:/bin \
	$(foreach name,$(PACKAGE_PASSED),$${$(name)+"$(name)=$$$(name)"}) /bin/bash -p

ifneq ($(filter package,$(MAKECMDGOALS)),)
# The settings tools/package refuses by name are refused here too, rather than
# dropped unnoticed by env -i: those of the environment and of the command line.
override PACKAGE_REFUSED := $(filter CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS EMCC_CFLAGS \
	NODE_PATH CMAKE_%,$(foreach name,$(.VARIABLES),$(if $(filter environment% command, \
	$(origin $(name))),$(name))))
ifneq ($(PACKAGE_REFUSED),)
$(error make package: these variables would change what is built: $(PACKAGE_REFUSED); \
	the release is built with the settings of its presets only)
endif
# make's one-letter options: only those that change what it prints, how it
# schedules or what it takes as out of date; -i, -n, -t and -q would have make
# package end well with the release not built by its recipe, and no other is
# needed.
override PACKAGE_FLAGS := $(filter-out -%,$(firstword $(MAKEFLAGS)))
override PACKAGE_BAD_FLAGS := $(subst s,,$(subst k,,$(subst w,,$(subst B,,$(subst r,, \
	$(subst R,,$(PACKAGE_FLAGS)))))))
ifneq ($(strip $(PACKAGE_BAD_FLAGS)),)
$(error make package: not with make's options -$(strip $(PACKAGE_BAD_FLAGS)): only -s, -k, -w, \
	-B, -r, -R, -j and -O leave the release to its recipe)
endif
endif

package:
	$(SEALED) tools/install-deps build package cross web
	$(SEALED) tools/package

# Signs build/packages with the maintainer's keys, named in the environment (see
# tools/sign-release); tools/verify-release checks a signed release.
sign:
	./tools/install-deps sign
	./tools/sign-release build/packages $(if $(TIMESTAMP),--timestamp $(TIMESTAMP))

# Vouches for a release as one of its rebuilders, with the key the environment
# names (see tools/attest); the maintainer adds OUT to the release's SHA256SUMS.asc.
attest:
	$(if $(and $(DOWNLOADS),$(VERSION),$(MAINTAINER_KEY),$(CA),$(SIGNER),$(OUT)),,$(error \
		make attest: give DOWNLOADS=DIR VERSION=X.Y.Z MAINTAINER_KEY=FILE CA=FILE \
		SIGNER=FILE OUT=FILE))
	./tools/install-deps attest
	./tools/attest '$(DOWNLOADS)' --version '$(VERSION)' --maintainer-key '$(MAINTAINER_KEY)' \
		--ca '$(CA)' --signer '$(SIGNER)' --out '$(OUT)'

# Builds the release twice from two copies of HEAD, varied as rebuilders vary
# them, and compares every file; then builds it from the source archive.
reproducible-check:
	./tools/install-deps build check package cross web sign verify attest reproducible-check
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
