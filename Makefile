# The two commands: `make demo` (build, pack the demo, run it) and `make test` (all tests).
JOBS ?= $(shell nproc)
export CTEST_PARALLEL_LEVEL ?= $(JOBS)

.PHONY: all bootstrap win32 host asan test test-host test-asan demo bench clean

all: host

bootstrap:
	@scripts/bootstrap

win32: bootstrap
	@cmake --preset win32 >/dev/null
	@cmake --build --preset win32 -j $(JOBS)

host: win32
	@cmake --preset host >/dev/null
	@cmake --build --preset host -j $(JOBS)

asan: win32
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

test-host: host
	@ctest --preset host

test-asan: asan
	@ctest --preset asan

test: test-host test-asan

demo: host
	@scripts/demo

# Codec and packager figures against mscompress/msexpand; prints, asserts nothing.
bench: host
	@cmake --build --preset host --target bench

clean:
	rm -rf build
