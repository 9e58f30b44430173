# Entry points: `make test` (the whole suite: normal, sanitized and Release
# builds), `make build`, `make install`, `make bench`. Every build here
# treats warnings as errors.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
RELEASE_BUILD ?= build-release
FUZZ_BUILD ?= build-fuzz
FUZZERS := fuzz_piece_trailer fuzz_backup_stream
# Inputs each fuzzer gets in the smoke run of `make test`.
FUZZ_SMOKE_RUNS ?= 4000
PREFIX ?= /usr/local

.PHONY: deps build build-asan build-release test test-normal test-asan test-release fuzz fuzz-smoke bench bench-compare bench-scale clean demo install

deps:
	@./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUN_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKESTRUN_SANITIZE=ON -DKESTRUN_WERROR=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-release: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DKESTRUN_WERROR=ON >/dev/null
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

test-normal: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test-release: build-release
	cd $(RELEASE_BUILD) && ctest --output-on-failure -j $(JOBS)

# A short summary per build; each build's full log goes to a file that is
# named when it fails.
test:
	@BUILD=$(BUILD) ASAN_BUILD=$(ASAN_BUILD) RELEASE_BUILD=$(RELEASE_BUILD) JOBS=$(JOBS) ./scripts/run-tests

# The program, its library and kestrun(1) below $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"


# The libFuzzer targets (clang), in a build of their own. fuzz/README.md
# gives the command for a long run.
fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUN_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZERS)

# A few thousand inputs of each fuzzer, from its seed corpus (left as it is).
fuzz-smoke: fuzz
	for f in $(FUZZERS); do \
	  found=$$(mktemp -d) && scratch=$$(mktemp -d) && \
	  TMPDIR=$$scratch $(FUZZ_BUILD)/bin/$$f -runs=$(FUZZ_SMOKE_RUNS) -seed=1 -max_len=65536 $$found fuzz/corpus/$${f#fuzz_}; \
	  status=$$?; rm -rf $$found $$scratch; [ $$status -eq 0 ] || exit $$status; \
	done

bench: build
	./bench/run-benchmarks $(BUILD)

bench-compare: deps
	@BUILD=$(BUILD) JOBS=$(JOBS) ./bench/compare

bench-scale: deps
	@BUILD=$(BUILD) ./bench/scale

demo:
	@BUILD=$(BUILD) JOBS=$(JOBS) ./scripts/demo

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD)
