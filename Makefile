# flurn
#   make run      install what building and running need, build the Linux
#                 program alone and start it (on $DISPLAY, or under a private
#                 Xvfb that it screenshots)
#   make test     install what is missing, build everything, run all tests
#                 (the Linux suite twice: as built, and under the sanitizers)
#   make bench    frame benchmark and the whole-process measurements under Xvfb
#                 and headless Wayland compositors; fails only when a
#                 measurement could not be taken
#   make package  the Debian package and the Windows zip, in build/packages/
#   make test-sanitize  the Linux suite built with ASan and UBSan alone (make
#                 test runs it last)
#   make test-under-load  make test RUNS times in a row (default 3) while
#                 stress-ng keeps every core busy; stops at the first failure
#   make fuzz     every fuzz target for FUZZ_SECONDS (default 60) each
#   make desktops the common checks under each window manager and compositor
#                 it can start; prints a table (not part of make test)
#   make fresh-check  the above as a newcomer would run them, on minimal Debian
#                 roots made for the purpose (as root; slow; not part of test);
#                 RELEASE=trixie, bookworm or all (default: this machine's)

SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c
JOBS := $(shell nproc)
PACKAGES := $(CURDIR)/build/packages

.PHONY: run test bench package desktops fresh-check build-linux test-linux test-win32 test-sanitize fuzz test-under-load

run:
	scripts/install-deps build run
	cmake --preset linux -DFLURN_TESTS=OFF
	cmake --build --preset linux -j$(JOBS) --target flurn
	scripts/run-flurn build/linux/flurn

test:
	scripts/install-deps build run test win32
	$(MAKE) --no-print-directory test-linux test-win32 test-sanitize

test-linux: build-linux
	ctest --preset linux --output-on-failure -j$(JOBS)

# The Linux suite again, built with ASan and UBSan (tests/lsan.supp: the
# libraries' own leaks); the tests that cannot run so are disabled there.
test-sanitize:
	scripts/install-deps build run test
	cmake --preset sanitize -DFLURN_TESTS=ON
	cmake --build --preset sanitize -j$(JOBS)
	ctest --preset sanitize --output-on-failure -j$(JOBS)

RUNS ?= 3
test-under-load:
	scripts/test-under-load $(RUNS)

# Every fuzz target for FUZZ_SECONDS (default 60) under ASan and UBSan;
# fuzz/run says what fails a target and where its input is kept.
fuzz:
	scripts/install-deps build fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j$(JOBS)
	fuzz/run

# A target that is not met reads FAIL and is a finding (the scripts end with
# 3 then); any other failure means a figure is missing and fails the command.
bench:
	scripts/install-deps build run bench
	cmake --preset bench
	cmake --build --preset bench -j$(JOBS)
	build/bench/bench/frame_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
	  --benchmark_out=build/bench/frame_bench.json --benchmark_out_format=json
	broken=0; \
	for step in "bench/check-frame-targets build/bench/frame_bench.json" "bench/measure-x.sh build/bench/flurn" \
	            "bench/measure-wayland.sh build/bench/flurn"; do \
	  rc=0; $$step || rc=$$?; \
	  if [[ $$rc -ne 0 && $$rc -ne 3 ]]; then echo "bench: $${step%% *} could not take its measurement (status $$rc)"; broken=1; fi; \
	done; \
	exit $$broken

# The program alone, as make run builds it (the desktops group brings no
# GoogleTest); the table is the finding, so the command fails only when the
# matrix itself cannot run.
desktops:
	scripts/install-deps build run desktops
	cmake --preset linux -DFLURN_TESTS=OFF
	cmake --build --preset linux -j$(JOBS) --target flurn
	tests/desktops/matrix --no-install --flurn build/linux/flurn

# Each package from a build folder of its own, without the tests.
package:
	scripts/install-deps build package
	cmake --preset package
	cmake --build --preset package -j$(JOBS)
	cd build/package && cpack -G DEB -B $(PACKAGES)
	cmake --preset win32-package
	cmake --build --preset win32-package -j$(JOBS) --target Flurn
	cd build/win32-package && cpack -G ZIP -B $(PACKAGES)
	rm -rf $(PACKAGES)/_CPack_Packages
	ls -l $(PACKAGES)

RELEASE ?=
fresh-check:
	scripts/install-deps fresh
	scripts/fresh-check $(RELEASE)

build-linux:
	cmake --preset linux -DFLURN_TESTS=ON
	cmake --build --preset linux -j$(JOBS)

# Flurn.exe and its tests under Wine (the script configures and builds too).
test-win32:
	scripts/test-win32
