# Entry points: `make test` (the whole suite, normal and sanitized),
# `make build`, `make bench`.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan

.PHONY: deps build build-asan test test-normal test-asan bench bench-compare clean demo

deps:
	@./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKESTRUN_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-normal: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test: test-normal test-asan

bench: build
	./bench/run-benchmarks $(BUILD)

bench-compare: deps
	@BUILD=$(BUILD) JOBS=$(JOBS) ./bench/compare

demo:
	@BUILD=$(BUILD) JOBS=$(JOBS) ./scripts/demo

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
