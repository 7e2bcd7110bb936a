# make test: install what is missing, build, run every test (plain, sanitized, short fuzz runs).
# make demo: install, build, make the demo sequences and play them in a window.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all deps build build-asan build-tsan test test-plain test-asan test-tsan test-web web demo tracks bench fuzz fuzz-short install clean

all: build

deps:
	@scripts/deps.sh

build: deps
	@cmake -S . -B build -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

build-asan: deps
	@cmake -S . -B build-asan -G Ninja -DTQM_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)

# The encoder's threads under ThreadSanitizer: the tests that encode, in memory and through tqm.
build-tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DTQM_TSAN=ON >/dev/null
	@cmake --build build-tsan -j $(JOBS)

test-tsan: build-tsan
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -R '^(Encoder|Tool)'

test-plain: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# The plain suite includes the browser player's tests (web/test.sh).
test: test-plain test-asan test-tsan fuzz-short

# The browser player: build-web/tqmplay.html (self-contained) and build-web/site/ (separate files).
# Debian's emscripten finds its Node modules only through NODE_PATH.
web: export NODE_PATH = /usr/share/nodejs
web: deps
	@emcmake cmake -S . -B build-web -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-web -j $(JOBS)

# The page in headless chromium, against the native tools' output of the same files, alone.
test-web: build
	web/test.sh build build-web $(JOBS)

tracks: build
	@cmake --build build --target demo-tracks

# tqmshow ends with status 1 after X; here that is the normal end.
demo: tracks
	cd build/bin && { ./tqmshow demo || [ $$? -eq 1 ]; }

# Only the benchmark and what it runs (the tools, the viewer, the demo sequences) are built, and
# the browser build, whose decoder is measured in Node beside the native one.
bench: deps web
	@scripts/deps.sh bench
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTQM_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS) --target tqm_bench
	@scripts/bench.sh build-bench
	@bench/clips.sh build-bench
	@node web/bench.mjs build-web build-bench/tracks/demo build-bench/bench.json

build-fuzz: deps
	@cmake -S . -B build-fuzz -G Ninja -DTQM_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

fuzz-short: build-fuzz
	@scripts/fuzz.sh build-fuzz short

fuzz: build-fuzz
	@scripts/fuzz.sh build-fuzz long

# tqm, tqm-play and tqmshow with their manual pages into $(PREFIX) (staged below $(DESTDIR) when given).
install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

clean:
	rm -rf build build-asan build-fuzz build-bench build-web
