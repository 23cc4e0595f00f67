# The two commands: `make demo` (build, pack the demo, run it) and `make test` (all tests).
# Build parallelism; the tests' is set in CMakePresets.json.
JOBS ?= $(shell nproc)

PREFIX ?= /usr/local

.PHONY: all bootstrap win32 host asan fuzz-build test test-host test-asan test-fuzz fuzz demo bench bench-install install deb clean

all: host

bootstrap:
	@scripts/bootstrap

win32: bootstrap
	@cmake --preset win32
	@cmake --build --preset win32 -j $(JOBS)

host: win32
	@cmake --preset host
	@cmake --build --preset host -j $(JOBS)

asan: win32
	@cmake --preset asan
	@cmake --build --preset asan -j $(JOBS)

# The fuzz targets, built with clang under libFuzzer and the sanitizers.
fuzz-build: bootstrap
	@cmake --preset fuzz
	@cmake --build --preset fuzz -j $(JOBS)

test-host: host
	@ctest --preset host

test-asan: asan
	@ctest --preset asan

# Each fuzz target replays its seed corpus.
test-fuzz: fuzz-build
	@ctest --preset fuzz

test: test-host test-asan test-fuzz

# Each fuzz target for FUZZ_SECONDS seconds (default 60), all at once; prints the figures.
fuzz: fuzz-build
	@scripts/fuzz

demo: host
	@scripts/demo

# Codec and packager figures against their anchors; prints, asserts nothing.
bench: host
	@scripts/bootstrap --bench
	@cmake --build --preset host --target bench

# The silent installation under Wine beside Wine's xcopy, alone.
bench-install: host
	@cmake --build --preset host --target bench_install

# The kit into PREFIX (DESTDIR is honoured): bin/ravelpod, share/ravelpod, the man page.
install: host
	@cmake --install build/host --prefix "$(PREFIX)" --strip

# The Debian package, written to build/deb.
deb: host
	@cpack --config build/host/CPackConfig.cmake -B "$(CURDIR)/build/deb" >/dev/null
	@ls build/deb/*.deb

clean:
	rm -rf build
