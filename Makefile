# Kestrel: `make` builds build/kestrel; `make test` installs what is missing and runs
# every test in a normal build and under AddressSanitizer + UndefinedBehaviorSanitizer.
JOBS ?= $(shell nproc)

.PHONY: all test soak demo bench fuzz deps clean format release install

# The build for sysops: the programs alone, optimised, without tests, test hooks, sanitizers
# or benchmarks (no test library needed). `make install` installs from it into
# $(DESTDIR)$(PREFIX).
PREFIX ?= /usr/local

all:
	@scripts/build.sh build

test: deps
	@scripts/test.sh

# The crash sweep at every change and real kill -9 runs; too long for `make test`.
soak: deps
	@scripts/soak.sh

demo: deps
	@scripts/build.sh build
	@scripts/demo.sh

# Runs the libFuzzer targets (Clang, ASan + UBSan) for FUZZ_TIME seconds each.
FUZZ_TIME ?= 60
fuzz: deps
	@scripts/fuzz.sh $(FUZZ_TIME)

bench: deps
	@scripts/bench.sh

release:
	@cmake -S . -B build-release -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
	  -DKESTREL_TESTS=OFF -DKESTREL_TEST_HOOKS=OFF -DCMAKE_INSTALL_PREFIX="$(PREFIX)" >/dev/null
	@cmake --build build-release -j $(JOBS)

install: release
	DESTDIR="$(DESTDIR)" cmake --install build-release

deps:
	@scripts/install-deps.sh

format:
	@find app console isam platform tests bench tools fuzz -name '*.cpp' -o -name '*.h' | xargs -r clang-format -i

clean:
	rm -rf build build-asan build-bench build-fuzz build-release build-side
