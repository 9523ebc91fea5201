# The two commands of the README:
#   make run   install what is missing, build, start the application
#   make test  install what is missing, build, run every test
JOBS ?= $(shell nproc)
PRESET ?= $(if $(CI),ci,default)
BUILD := build/default

export CCACHE_DIR ?= $(HOME)/.cache/larkspen/ccache
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_MAXSIZE ?= 12G

.PHONY: deps build run run-asan test test-asan test-asan-ui test-tsan fuzz bench clean

deps:
	@bash scripts/install-deps

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@bash scripts/run-app $(BUILD)

test: build
	@bash scripts/run-tests $(BUILD) $(JOBS)

# GCC 12's leak checker tracks the dynamic TLS of libraries loaded at run time (Qt's
# plugins) badly and now and then crashes reading a stale block at exit; the blocks
# come from malloc and are scanned as heap anyway.
ASAN_RUN := ASAN_OPTIONS=intercept_tls_get_addr=0 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build build/asan -j$(JOBS)
	@cd build/asan && $(ASAN_RUN) \
		ctest -j$(JOBS) -LE ui --output-on-failure --timeout 600

# The application with its UI under ASan/UBSan (build/asan-ui), started as make run.
run-asan: deps
	@cmake --preset asan-ui >/dev/null
	@cmake --build build/asan-ui -j$(JOBS) --target larkspen larkspen_app fake-nas
	@$(ASAN_RUN) bash scripts/run-app build/asan-ui

# The players' screens (the real engines opened and closed many times, and the video
# screen's page tests) under ASan/UBSan with leak detection; only what they need is built.
test-asan-ui: deps
	@cmake --preset asan-ui >/dev/null
	@cmake --build build/asan-ui -j$(JOBS) --target lk_player_screens_page_test lk_video_screen_page_test
	@cd build/asan-ui && $(ASAN_RUN) \
		xvfb-run -a -s "-screen 0 1920x1080x24" ctest -R '(PlayerScreensPageTest|VideoScreenPageTest)\.' \
		-j$(JOBS) --output-on-failure --timeout 900

# The Qt-free tests under ThreadSanitizer: the P2P library's, and the fake server's
# cut and aborted answers.
test-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build build/tsan -j$(JOBS) --target larkspenp2p_tests lk_fakes_stream_test
	@ctest --test-dir build/tsan/src/p2p -j$(JOBS) --output-on-failure --timeout 600
	@ctest --test-dir build/tsan/tests/fakes -R '/Fake(Stream(Cut|Abort)|RequestBodies)\.' -j$(JOBS) --output-on-failure --timeout 600

# Every libFuzzer target (clang, ASan/UBSan, build/fuzz) for FUZZ_S seconds each.
# FUZZ_JOBS of them at once (half the cores unless given).
FUZZ_S ?= 60
FUZZ_JOBS ?= $(shell echo $$(( $(JOBS) > 1 ? $(JOBS) / 2 : 1 )))
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz -j$(JOBS) --target lk_fuzz_targets
	@bash scripts/run-fuzz build/fuzz $(FUZZ_S) $(FUZZ_JOBS)

bench: deps
	@cmake --preset bench >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)
	@failed=""; for b in $(BUILD)/bench/*; do \
		if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b" --benchmark_min_time=0.2 || failed="$$failed $${b##*/}"; fi; \
	done; \
	if [ -n "$$failed" ]; then echo "bench: failed:$$failed" >&2; exit 1; fi

clean:
	@rm -rf build
