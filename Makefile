# Kestrel: `make` builds build/kestrel; `make test` installs what is missing and runs
# every test in a normal build and under AddressSanitizer + UndefinedBehaviorSanitizer.
JOBS ?= $(shell nproc)

.PHONY: all test soak demo bench fuzz deps clean format release install

# The build for sysops: the programs alone, optimised, without tests, test hooks, sanitizers
# or benchmarks (no test library needed), and without -Werror (a newer compiler's new warning
# must not stop an installation). `make install` installs from it into $(DESTDIR)$(PREFIX).
PREFIX ?= /usr/local
PROGRAMS = kestrel kestrel-check kestrel-preview kestrel-watch kestrel-web
# `make test` builds it with WERROR=ON, so that the developers see the optimiser's warnings.
WERROR ?= OFF

all:
	@scripts/build.sh build

# Each target installs what it needs beyond the programs' build (scripts/install-deps.sh).
test:
	@scripts/install-deps.sh test
	@scripts/test.sh

# The crash sweep at every change, the I/O-error sweep at every file call and real kill -9 runs,
# and the install on a fresh Debian 12 (when debootstrap and a mirror are there); too long for
# `make test`.
soak:
	@scripts/install-deps.sh soak
	@scripts/soak.sh

demo:
	@scripts/install-deps.sh demo
	@scripts/build.sh build
	@scripts/demo.sh

# Runs the libFuzzer targets (Clang, ASan + UBSan) for FUZZ_TIME seconds each.
FUZZ_TIME ?= 60
fuzz:
	@scripts/install-deps.sh fuzz
	@scripts/fuzz.sh $(FUZZ_TIME)

bench:
	@scripts/install-deps.sh bench
	@scripts/bench.sh

release:
	@cmake -S . -B build-release -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
	  -DKESTREL_TESTS=OFF -DKESTREL_TEST_HOOKS=OFF -DKESTREL_WERROR=$(WERROR) \
	  -DCMAKE_INSTALL_PREFIX="$(PREFIX)" >/dev/null
	@cmake --build build-release -j $(JOBS) --target $(PROGRAMS)

install: release
	DESTDIR="$(DESTDIR)" cmake --install build-release

# What the programs' build needs; `make test`, `make bench`, `make fuzz` add their own.
deps:
	@scripts/install-deps.sh programs

format:
	@find app console isam platform tests bench tools fuzz -name '*.cpp' -o -name '*.h' | xargs -r clang-format -i

clean:
	rm -rf build build-asan build-bench build-fuzz build-release build-side
