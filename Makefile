# The two commands of the README:
#   make run   install what is missing, build, start the application
#   make test  install what is missing, build, run every test
JOBS ?= $(shell nproc)
PRESET ?= $(if $(CI),ci,default)
BUILD := build/default

export CCACHE_DIR ?= $(HOME)/.cache/larkspen/ccache
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_MAXSIZE ?= 5G

.PHONY: deps build run test test-asan bench clean

deps:
	@bash scripts/install-deps

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@bash scripts/run-app $(BUILD)

test: build
	@bash scripts/run-tests $(BUILD) $(JOBS)

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build build/asan -j$(JOBS)
	@cd build/asan && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp \
		ctest -j$(JOBS) -LE ui --output-on-failure --timeout 600

bench: deps
	@cmake --preset bench >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)
	@for b in $(BUILD)/bench/*; do [ -f "$$b" ] && [ -x "$$b" ] && "$$b" --benchmark_min_time=0.2; done

clean:
	@rm -rf build
