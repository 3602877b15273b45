# make run   installs what is missing, builds and starts the program
# make test  installs what is missing, builds and runs every test the project has
# make bench builds and runs the benchmarks
SHELL := /bin/bash
JOBS  ?= $(shell nproc)
BUILD ?= build
ASAN  ?= build-asan
FUZZ  ?= build-fuzz
CMAKE_GEN := -G Ninja
FUZZ_SECONDS ?= 15

.PHONY: deps build test test-native test-asan fuzz-smoke test-ui run bench bench-grid clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory fuzz-smoke
	$(MAKE) --no-print-directory test-ui
	$(MAKE) --no-print-directory test-native

test-native: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure
	node ui/scripts/check-assets.mjs ui/dist

# The whole native suite again under ASan and UBSan.
test-asan: deps
	cmake -S . -B $(ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_BENCH=OFF >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) -j $(JOBS) --output-on-failure

# A short libFuzzer run over every fuzz target, seeded from its corpus.
fuzz-smoke: deps
	cmake -S . -B $(FUZZ) $(CMAKE_GEN) -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_FUZZ=ON >/dev/null
	cmake --build $(FUZZ) -j $(JOBS) --target fuzz_all
	@for f in $(FUZZ)/tests/fuzz/fuzz_*; do \
	  [ -x "$$f" ] || continue; n=$$(basename $$f); \
	  mkdir -p $(FUZZ)/corpus/$$n; \
	  echo "fuzz: $$n for $(FUZZ_SECONDS) s"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -print_final_stats=0 \
	    $(FUZZ)/corpus/$$n tests/fuzz/seeds/$$n 2>$(FUZZ)/$$n.log || { tail -50 $(FUZZ)/$$n.log; exit 1; }; \
	  tail -1 $(FUZZ)/$$n.log; \
	done

test-ui: deps
	@! grep -rnE 'innerHTML|v-html|insertAdjacentHTML|outerHTML|document\.write' ui/src || { echo "test-ui: untrusted text must not become markup"; exit 1; }
	@if [ -f ui/package.json ]; then \
	  cd ui && npm ci --no-audit --no-fund --loglevel=error && npm test; \
	else echo "test-ui: no ui yet"; fi

run: build
	exec $(BUILD)/quillarix $(FOLDER)

bench: build
	@for b in $(BUILD)/bench/*/bench_*; do [ -x "$$b" ] && { echo "== $$(basename $$b)"; $$b; }; done
	cd ui && npm run --silent bench
	taskset -c 0-3 node bench/window/bench-faces.mjs chromium
	cd ui && npm run --silent bench:develop
	node bench/window/bench-viewers.mjs
	cd tests/e2e && { [ -d node_modules/selenium-webdriver ] || npm ci --no-audit --no-fund --loglevel=error; }
	QX_BINARY=$(BUILD)/e2e/quillarix-e2e taskset -c 0-3 xvfb-run -a -s '-screen 0 1920x1080x24' dbus-run-session -- \
	  node bench/window/bench-faces.mjs window
	node bench/window/bench-editor.mjs chromium
	QX_BINARY=$(BUILD)/e2e/quillarix-e2e xvfb-run -a -s '-screen 0 1920x1080x24' dbus-run-session -- \
	  node bench/window/bench-editor.mjs window
	QX_BINARY=$(BUILD)/e2e/quillarix-e2e xvfb-run -a -s '-screen 0 1920x1080x24' dbus-run-session -- \
	  node bench/window/bench-develop.mjs
	QX_BINARY=$(CURDIR)/$(BUILD)/e2e/quillarix-e2e xvfb-run -a -s '-screen 0 1920x1080x24' dbus-run-session -- \
	  node bench/window/bench-startup.mjs
	QX_BINARY=$(BUILD)/e2e/quillarix-e2e xvfb-run -a -s '-screen 0 1920x1080x24' dbus-run-session -- \
	  node bench/window/bench-frames.mjs
	node bench/window/bench-grid.mjs chromium
	QX_BINARY=$(BUILD)/e2e/quillarix-e2e xvfb-run -a -s '-screen 0 1920x1080x24' dbus-run-session -- \
	  node bench/window/bench-grid.mjs window

# The album screens alone, in Chromium and in the window, pinned to cores 0-3 with the load printed
# before and after. RENDERERS names the window's renderers to compare, e.g.
# RENDERERS=chosen,dmabuf,no-dmabuf,shm,never (bench/window/bench-grid.mjs lists them).
RENDERERS ?= chosen
bench-grid: build
	cd tests/e2e && { [ -d node_modules/selenium-webdriver ] || npm ci --no-audit --no-fund --loglevel=error; }
	@uptime
	taskset -c 0-3 node bench/window/bench-grid.mjs chromium
	QX_BINARY=$(BUILD)/e2e/quillarix-e2e taskset -c 0-3 xvfb-run -a -s '-screen 0 1920x1080x24' dbus-run-session -- \
	  node bench/window/bench-grid.mjs window $(RENDERERS)
	@uptime

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
