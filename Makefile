# The two commands of README.md: `make demo` and `make test`.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
RELEASE_BUILD ?= build-release
WINDOWS_BUILD ?= build-windows
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local
CMAKE_ARGS ?=

.PHONY: all build deps build-deps test test-sanitize demo bench fuzz fuzz-run install uninstall \
        windows test-windows format clean

all: build

deps:
	@sh scripts/install-deps.sh

build-deps:
	@sh scripts/install-deps.sh build

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVALKR_BUILD_TESTS=ON \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVALKR_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(SAN_BUILD) -j$(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j$(JOBS) -LE packaging

# The demo and the installation need only the program, not the tests: the
# demo configures $(BUILD) without them (make and make test turn them on
# again, and build only what changed).
demo: build-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVALKR_BUILD_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j$(JOBS) --target valkr
	@sh scripts/demo.sh $(BUILD)/src/driver/valkr

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVALKR_BUILD_BENCH=ON -DVALKR_BUILD_TESTS=OFF
	cmake --build build-bench -j$(JOBS)
	@sh bench/run.sh build-bench

fuzz: deps
	@sh scripts/install-fuzz-deps.sh
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DVALKR_BUILD_FUZZ=ON -DVALKR_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build build-fuzz -j$(JOBS)

fuzz-run: fuzz
	@sh fuzz/run.sh build-fuzz $${FUZZ_SECONDS:-60}

# The installed program is an optimised build of its own, stripped, without
# the tests or their packages.  DESTDIR puts it under a staging folder.
# uninstall removes the files that the last install from $(RELEASE_BUILD)
# put, as its install_manifest.txt lists them (under the same DESTDIR), and
# nothing else; the manifest's last line has no line end.
install: build-deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DVALKR_BUILD_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)
	cmake --build $(RELEASE_BUILD) -j$(JOBS) --target valkr
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --prefix $(PREFIX) --strip

uninstall:
	@test -f $(RELEASE_BUILD)/install_manifest.txt || \
	  { echo "no install_manifest.txt in $(RELEASE_BUILD): nothing was installed from it" >&2; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do \
	  file="$(DESTDIR)$$file"; \
	  if [ -f "$$file" ] || [ -L "$$file" ]; then echo "Removing $$file"; rm -f "$$file"; fi; \
	done < $(RELEASE_BUILD)/install_manifest.txt
	@rm -f $(RELEASE_BUILD)/install_manifest.txt

# valkr.exe for 64-bit Windows, cross-compiled with mingw-w64: one static
# program that needs no DLL beside it.
windows:
	@sh scripts/install-deps.sh windows
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DVALKR_BUILD_TESTS=OFF
	cmake --build $(WINDOWS_BUILD) -j$(JOBS) --target valkr

# The Windows build's tests under Wine, and the Windows program compared
# with this system's on the same lists.
test-windows: deps
	@sh scripts/install-deps.sh windows-test
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DVALKR_BUILD_TESTS=ON
	cmake --build $(WINDOWS_BUILD) -j$(JOBS)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j$(JOBS) --target valkr
	@sh tests/windows/run.sh $(WINDOWS_BUILD) $(BUILD)/src/driver/valkr

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(RELEASE_BUILD) $(WINDOWS_BUILD) build-bench build-fuzz
