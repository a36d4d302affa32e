# flurn
#   make run    build the Linux program and start it (on $DISPLAY, or under a
#               private Xvfb that it screenshots)
#   make test   install what is missing, build everything, run all tests
#   make bench  frame benchmark and the whole-process measurement under Xvfb

SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c
JOBS := $(shell nproc)
WERROR := $(if $(CI),ON,OFF)

.PHONY: run test bench build-linux test-linux test-win32

run:
	scripts/install-deps build run
	$(MAKE) --no-print-directory build-linux
	scripts/run-flurn build/linux/flurn

test:
	scripts/install-deps
	$(MAKE) --no-print-directory test-linux test-win32

test-linux: build-linux
	ctest --preset linux --output-on-failure -j$(JOBS)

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

# Flurn.exe and its tests under Wine (the script configures and builds too).
test-win32:
	scripts/test-win32
