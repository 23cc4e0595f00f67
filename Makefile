# The two commands: `make demo` (build, pack the demo, run it) and `make test` (all tests).
# Build parallelism; the tests' is set in CMakePresets.json.
JOBS ?= $(shell nproc)

PREFIX ?= /usr/local

.PHONY: all bootstrap win32 host asan test test-host test-asan demo bench install deb clean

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

test-host: host
	@ctest --preset host

test-asan: asan
	@ctest --preset asan

test: test-host test-asan

demo: host
	@scripts/demo

# Codec and packager figures against their anchors; prints, asserts nothing.
bench: host
	@scripts/bootstrap --bench
	@cmake --build --preset host --target bench

# The kit into PREFIX (DESTDIR is honoured): bin/ravelpod, share/ravelpod, the man page.
install: host
	@cmake --install build/host --prefix "$(PREFIX)" --strip

# The Debian package, written to build/deb.
deb: host
	@cpack --config build/host/CPackConfig.cmake -B "$(CURDIR)/build/deb" >/dev/null
	@ls build/deb/*.deb

clean:
	rm -rf build
