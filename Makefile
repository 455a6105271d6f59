# The two everyday commands; CMake presets do the work.
#   make run    build the release program and start it
#   make test   build release and sanitizer builds and run every test

.PHONY: run test build deps test-deps clean

run: build
	./build/release/gugudan

build: deps
	cmake --preset release
	cmake --build --preset release

test: test-deps
	cmake --preset release
	cmake --build --preset release
	ctest --preset release
	cmake --preset debug
	cmake --build --preset debug
	ctest --preset debug

deps:
	./tools/install-deps build

test-deps:
	./tools/install-deps test

clean:
	rm -rf build
