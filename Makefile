# Front door over CMake. `make` builds a Release korva; see README.md.
JOBS ?= 2
FUZZ_SECONDS ?= 60
BUILD ?= build
SAN_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
PREFIX ?= /usr/local
CMAKE ?= cmake

.PHONY: all korva configure test demo sanitize fuzz bench bench-build install example clean

all: korva

configure:
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

korva: configure
	@$(CMAKE) --build $(BUILD) --target korva -j $(JOBS)

test: configure
	@$(CMAKE) --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: korva
	@sh tools/demo.sh $(BUILD)/korva

sanitize:
	@$(CMAKE) -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_SANITIZE=ON -DKORVA_BENCH=OFF >/dev/null
	@$(CMAKE) --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

fuzz:
	@CXX=clang++ $(CMAKE) -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_FUZZ=ON >/dev/null
	@$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS)
	@sh tools/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench-build: configure
	@$(CMAKE) --build $(BUILD) -j $(JOBS)

bench: bench-build
	@sh tools/run-bench.sh $(BUILD)

install: korva
	@$(CMAKE) --install $(BUILD) --prefix "$(PREFIX)"

example: bench-build
	@sh tools/check-example.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD)
