# Front door over CMake. `make` builds a Release korva; see README.md.
JOBS ?= 2
FUZZ_SECONDS ?= 60
BUILD ?= build
SAN_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
PREFIX ?= /usr/local
CMAKE ?= cmake
WIN32_BUILD ?= build-win32
WIN64_BUILD ?= build-win64
BUILD_32 ?= build-32
SOAK_STEPS ?= 3000
SOAK_SEED ?=
# KORVA_TESTS=OFF builds and installs korva without GoogleTest; KORVA_BENCH=OFF
# leaves the benchmarks out. BENCH_ARGS go to every benchmark program.
KORVA_TESTS ?= ON
KORVA_BENCH ?= ON
BENCH_ARGS ?=
# More options for the configure of $(BUILD), e.g.
# CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON to try a build without GoogleTest.
CMAKE_ARGS ?=

.PHONY: all korva library configure test demo sanitize fuzz bench bench-build install example clean \
  configure-windows windows test-windows example-windows soak test-32 smoke-win32

all: korva

# CMake's warnings and errors come through as they are; of its other lines only
# the routine "done" ones are left out, so that a missing package shows.
ROUTINE_CONFIGURE = -e '^-- Configuring done' -e '^-- Generating done' -e '^-- Build files have been written'
configure:
	@mkdir -p $(BUILD)
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKORVA_TESTS=$(KORVA_TESTS) -DKORVA_BENCH=$(KORVA_BENCH) $(CMAKE_ARGS) \
	  >$(BUILD)/configure.log || { cat $(BUILD)/configure.log; exit 1; }
	@grep -v $(ROUTINE_CONFIGURE) $(BUILD)/configure.log || true

korva: configure
	@$(CMAKE) --build $(BUILD) --target korva -j $(JOBS)

# Configure leaves the tests out where GoogleTest is missing, and says so in the
# build folder: a target that runs them fails then rather than pass with none.
tests_configured = if [ -f $(1)/tests-left-out.txt ]; then cat $(1)/tests-left-out.txt >&2; exit 1; fi

test: configure
	@$(call tests_configured,$(BUILD))
	@$(CMAKE) --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A long random walk of commands checked against the test's model. The walk
# prints its seed; SOAK_SEED=n repeats one.
soak: configure
	@$(call tests_configured,$(BUILD))
	@$(CMAKE) --build $(BUILD) --target korva_tests -j $(JOBS)
	@KORVA_SOAK_STEPS=$(SOAK_STEPS) KORVA_SOAK_SEED=$(SOAK_SEED) $(BUILD)/tests/korva_tests --gtest_filter='Soak.*'

# The build's progress and the sub-make's folder changes are not what the demo
# is for: only what is left of the log once they are gone is shown (warnings,
# and on failure the compiler's errors). Nor is a first configure's look at the
# compiler; what it says of missing packages still shows.
demo: ROUTINE_CONFIGURE += -e '^-- The CXX compiler identification' -e '^-- Detecting CXX' \
  -e '^-- Check for working CXX compiler' -e '^-- Performing Test CMAKE_HAVE_LIBC_PTHREAD' -e '^-- Found Threads'
demo: configure
	@MAKEFLAGS=--no-print-directory $(CMAKE) --build $(BUILD) --target korva -j $(JOBS) >$(BUILD)/demo-build.log 2>&1; \
	  status=$$?; \
	  grep -v -E -e '^\[ *[0-9]+%\] ' -e '^Consolidate compiler generated dependencies' $(BUILD)/demo-build.log >&2; \
	  exit $$status
	@sh tools/demo.sh $(BUILD)/korva

sanitize:
	@$(CMAKE) -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_SANITIZE=ON -DKORVA_BENCH=OFF >/dev/null
	@$(call tests_configured,$(SAN_BUILD))
	@$(CMAKE) --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

fuzz:
	@CXX=clang++ $(CMAKE) -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_FUZZ=ON >/dev/null
	@$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS)
	@sh tools/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench-build: configure
	@$(CMAKE) --build $(BUILD) -j $(JOBS)
	@ls $(BUILD)/bench/*_bench >/dev/null 2>&1 || { echo "no benchmarks were built: Google Benchmark" \
	  "(Debian: libbenchmark-dev) was not found, or KORVA_BENCH is OFF" >&2; exit 1; }

# The corpus is made by tools/make-bench-corpus.py into $(BUILD)/bench-corpus.
bench: bench-build
	@sh tools/run-bench.sh $(BUILD) $(BENCH_ARGS)

# The library is installed with the program, so both are built first.
library: configure
	@$(CMAKE) --build $(BUILD) --target korva korva_library -j $(JOBS)

install: library
	@$(CMAKE) --install $(BUILD) --prefix "$(PREFIX)"

example: library
	@sh tools/check-example.sh $(BUILD)

# Windows executables from the same sources, with mingw-w64; the tests run under Wine.
configure-windows:
	@$(CMAKE) -S . -B $(WIN32_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORVA_BENCH=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake >/dev/null
	@$(CMAKE) -S . -B $(WIN64_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORVA_BENCH=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake >/dev/null

windows: configure-windows
	@$(CMAKE) --build $(WIN32_BUILD) --target korva -j $(JOBS)
	@$(CMAKE) --build $(WIN64_BUILD) --target korva -j $(JOBS)
	@sh tools/check-windows-imports.sh $(WIN32_BUILD)/korva.exe $(WIN64_BUILD)/korva.exe

test-windows: configure-windows
	@$(CMAKE) --build $(WIN32_BUILD) -j $(JOBS)
	@$(CMAKE) --build $(WIN64_BUILD) -j $(JOBS)
	@sh tools/test-windows.sh $(WIN32_BUILD) $(JOBS)
	@sh tools/test-windows.sh $(WIN64_BUILD) $(JOBS)

# Both examples against the Windows library, installed static and as a DLL, run
# under Wine and checked with the Linux korva.
example-windows: korva
	@sh tools/check-example-windows.sh $(BUILD)

# The whole suite on a 32-bit x86 Linux build (g++-multilib; on a host without a
# 32-bit mode, qemu-user registered with binfmt_misc). KORVA_REQUIRE_32=1 fails
# where the host cannot run it.
test-32:
	@sh tools/test-32.sh $(BUILD_32) $(JOBS)

# A few starts of the 32-bit korva.exe under the 32-bit Wine, against the Linux
# build's korva (needs wine32:i386 and, on a host without a 32-bit mode, qemu-user
# registered with binfmt_misc).
smoke-win32: korva windows
	@sh tools/smoke-win32.sh $(WIN32_BUILD) $(BUILD)/korva

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(WIN32_BUILD) $(WIN64_BUILD) $(BUILD_32)

# The Python module (python/) for $(PYTHON), built in $(PY_BUILD) with the
# option KORVA_PYTHON, and its tests run with pytest. Debian's python3 by
# default, where pybind11-dev, python3-dev and python3-pytest put what it needs;
# PYTHON=python3 for the one on PATH (it needs its own pytest).
PY_BUILD ?= build-python
PYTHON ?= $(firstword $(wildcard /usr/bin/python3) python3)
PY_BENCH_ARGS ?=
.PHONY: python python-test python-bench

python:
	@mkdir -p $(PY_BUILD)
	@$(CMAKE) -S . -B $(PY_BUILD) -DCMAKE_BUILD_TYPE=Release -DKORVA_TESTS=OFF -DKORVA_BENCH=OFF -DKORVA_PYTHON=ON \
	  -DPython_EXECUTABLE="$$(command -v $(PYTHON))" >$(PY_BUILD)/configure.log || { cat $(PY_BUILD)/configure.log; exit 1; }
	@grep -v $(ROUTINE_CONFIGURE) $(PY_BUILD)/configure.log || true
	@$(CMAKE) --build $(PY_BUILD) -j $(JOBS)

python-test:
	@$(PYTHON) -c 'import pytest' 2>/dev/null || { echo "make python-test: $(PYTHON) has no pytest (Debian: python3-pytest)" >&2; exit 1; }
	@$(MAKE) --no-print-directory python
	@cd python/tests && PYTHONPATH="$(abspath $(PY_BUILD))/python" KORVA_BINARY="$(abspath $(PY_BUILD))/korva" PYTHONDONTWRITEBYTECODE=1 \
	  $(PYTHON) -m pytest -q -p no:cacheprovider

# korva.compress/decompress of the benchmark corpus, and a listing of 100,000
# members, each against the same calls of the C++ API (python/bench/python_bench.py).
python-bench: python
	@$(PYTHON) tools/make-bench-corpus.py $(PY_BUILD)/bench-corpus
	@PYTHONPATH="$(abspath $(PY_BUILD))/python" $(PYTHON) python/bench/python_bench.py \
	  --baseline $(PY_BUILD)/python/korva_python_bench_baseline --corpus $(PY_BUILD)/bench-corpus $(PY_BENCH_ARGS)

# The page: the library built with emscripten into $(WEB_BUILD)/site, plain
# static files (README.md, "In the browser"). web-test runs its tests in
# headless Chromium against the native korva and library of $(BUILD).
WEB_BUILD ?= build-web
WEB_PORT ?= 8000
.PHONY: web web-serve web-test
web:
	@sh web/build.sh $(WEB_BUILD) $(JOBS)

web-serve: web
	@echo "Serving $(WEB_BUILD)/site at http://localhost:$(WEB_PORT)/"
	@cd $(WEB_BUILD)/site && python3 -m http.server $(WEB_PORT)

web-test: library web
	@sh web/test/run.sh $(BUILD) $(WEB_BUILD)
