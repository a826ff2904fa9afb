# Thin wrapper over the CMake presets. `make run` starts Kerravine, `make test` runs every test.
.PHONY: all deps configure build run test bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset default >/dev/null

build: configure
	@cmake --build --preset default

run: build
	@./build/src/app/kerravine

test: build
	@ctest --preset default

bench: build
	@./build/bench/kerravine-bench --help

clean:
	rm -rf build build-debug
