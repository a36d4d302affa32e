# flurn
#   make run    build the Linux program and start it (on $DISPLAY, or under a
#               private Xvfb that it screenshots)
#   make test   install what is missing, build everything, run all tests
#   make bench  frame benchmark and the whole-process measurement under Xvfb

SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c
JOBS := $(shell nproc)
WERROR := $(if $(CI),ON,OFF)

# The win32 preset and its tests come with the Windows backend.
have_win32_build = [ -f platform/win32/CMakeLists.txt ] && cmake --list-presets 2>/dev/null | grep -q '"win32"'
have_win32_tests = ctest --list-presets 2>/dev/null | grep -q '"win32"'

.PHONY: run test bench build-linux build-win32 test-win32

run:
	scripts/install-deps build run
	$(MAKE) --no-print-directory build-linux
	scripts/run-flurn build/linux/flurn

test:
	scripts/install-deps
	$(MAKE) --no-print-directory build-linux build-win32
	ctest --preset linux --output-on-failure
	$(MAKE) --no-print-directory test-win32

bench:
	scripts/install-deps build run
	cmake --preset bench
	cmake --build --preset bench -j$(JOBS)
	build/bench/bench/frame_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
	  --benchmark_out=build/bench/frame_bench.json --benchmark_out_format=json
	failed=0; \
	bench/check-frame-targets build/bench/frame_bench.json || failed=1; \
	bench/measure-x.sh build/bench/flurn || failed=1; \
	exit $$failed

build-linux:
	cmake --preset linux -DFLURN_WERROR=$(WERROR)
	cmake --build --preset linux -j$(JOBS)

build-win32:
	@if $(have_win32_build); then \
	  cmake --preset win32 -DFLURN_WERROR=$(WERROR) && cmake --build --preset win32 -j$(JOBS); \
	else echo "build-win32: skipped (no Windows backend or win32 preset yet)"; fi

# Hook for the Windows build's tests under Wine.
test-win32:
	@if $(have_win32_tests); then ctest --preset win32 --output-on-failure; \
	else echo "test-win32: skipped (no win32 test preset yet)"; fi
