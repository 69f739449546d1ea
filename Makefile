# Build and test entry points.  `make test` works on a fresh Debian 12 machine
# as root: it installs the packages the build needs first.
JOBS ?= $(shell nproc)
# Many tests wait on daemons and clocks more than they compute (an
# end-to-end run keeps a fifth of a core busy): the suite runs four to a core.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 4 )))
NATIVE := build
PPC := build-ppc
BENCH := build-bench
FUZZ := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1

.PHONY: all deps native ppc test test-native test-ppc run bench bench-programs soak fuzz clean

all: native

deps:
	bash scripts/install-deps.sh

# The tests' own files keep the address checks' red zones but not the
# poisoning of every scoped temporary, which GoogleTest's macros make by the
# thousand: a tenth to a fifth of a test program's compile time.
native: deps
	cmake -S . -B $(NATIVE) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSB_SANITIZE=ON -DSB_TEST_PCH=ON \
	      -DCMAKE_CXX_FLAGS_DEBUG="-O1" -DCMAKE_C_FLAGS_DEBUG="-O1" -DSB_DEBUG_INFO=-g1 \
	      -DSB_TEST_FLAGS="-O0 -g0 -fno-sanitize=undefined -fno-sanitize-address-use-after-scope"
	cmake --build $(NATIVE) -j $(JOBS)

ppc: deps
	cmake -S . -B $(PPC) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSB_TEST_PCH=ON \
	      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-ppc.cmake \
	      -DCMAKE_CXX_FLAGS_DEBUG="-O1" -DCMAKE_C_FLAGS_DEBUG="-O1" -DSB_DEBUG_INFO=-g1 \
	      -DSB_TEST_FLAGS="-O0 -g0"
	cmake --build $(PPC) -j $(JOBS)

test-native: native
	cd $(NATIVE) && ctest --output-on-failure -j $(TEST_JOBS)

test-ppc: ppc
	cd $(PPC) && ctest --output-on-failure -j $(TEST_JOBS)

# The PowerPC tree builds at the lowest priority while the native suite runs,
# on the time its end-to-end runs leave idle between their daemons' passes.
test: native
	@echo "Building the PowerPC tree while the native suite runs (log: $(PPC).log)"
	@nice -n 19 $(MAKE) --no-print-directory ppc >$(PPC).log 2>&1 & ppc=$$!; \
	(cd $(NATIVE) && ctest --output-on-failure -j $(TEST_JOBS)); native=$$?; \
	wait $$ppc; built=$$?; \
	if [ $$built -ne 0 ]; then tail -n 60 $(PPC).log; echo "The PowerPC build failed."; fi; \
	[ $$native -eq 0 ] && [ $$built -eq 0 ]
	cd $(PPC) && ctest --output-on-failure -j $(TEST_JOBS)

# The system in simulation: simchassis and sbtd in the foreground, their
# files in run/ (scripts/run-sim.sh takes other folders and addresses).
# CHASSIS=FILE serves that chassis description instead of the default.
# Ctrl-C stops both.
run: native
	bash scripts/run-sim.sh $(if $(CHASSIS),--chassis $(CHASSIS))

# Benchmarks and soak runs: programs of their own, never part of the suite.
bench: bench-programs soak

# Benchmark programs, optimised and without sanitizers, each run once.
bench-programs: deps
	cmake -S . -B $(BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSB_SANITIZE=OFF -DSB_TESTS=OFF
	cmake --build $(BENCH) -j $(JOBS) --target bench

# Soak runs, too long for the suite.  The sanitizer's quarantine of freed
# memory would show as growth: it is turned off.
soak: native
	ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0 \
	$(NATIVE)/simhw/simchassis/simchassis_soak --reads 100000 --clients 4 $(NATIVE)/simhw/simchassis/simchassis

# Every fuzz target built with clang's libFuzzer, run for FUZZ_SECONDS each
# from its seeds (FUZZ_JOBS at once); fails on any finding.  Corpora, logs
# and findings: $(FUZZ)/fuzz-runs/.
fuzz:
	bash scripts/install-deps.sh fuzz
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSB_SANITIZE=ON -DSB_LIBFUZZER=ON \
	      -DCMAKE_CXX_FLAGS_DEBUG="-O1" -DCMAKE_C_FLAGS_DEBUG="-O1"
	cmake --build $(FUZZ) -j $(JOBS) --target fuzz_programs
	bash scripts/fuzz.sh $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf $(NATIVE) $(PPC) $(BENCH) $(FUZZ) $(PPC).log
