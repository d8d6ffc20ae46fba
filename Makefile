# make run    build and open the program on the bundled samples (SDL window); RETURN on
#             a drawing runs tools/jw-demo.sh as a child in jw_cad's place
# make test   build and run every test, then all of them again under ASan/UBSan, and once
#             more built without the vector paths (the portable code every one of them falls back to)
# make bench  the benchmarks;  make fuzz  the drawing and the archive fuzzers for FUZZ_SECONDS each
# make install / make uninstall   with PREFIX (default /usr/local) and DESTDIR
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# make test builds with -Werror (ZEP_WERROR=ON); other builds only warn
WERROR ?= OFF

PREFIX ?= /usr/local
DESTDIR ?=
BUILD ?= build
# The programs: configured and built in build/ (the dependency step is deps).
COMPILE = cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEP_WERROR=$(WERROR) >/dev/null && \
          cmake --build build -j $(JOBS)

.PHONY: deps build programs run test test-san test-portable bench fuzz clean install install-files uninstall
deps:
	@tools/install-deps.sh

build: deps
	$(COMPILE)

# The programs alone, without the dependency step.
programs:
	$(COMPILE)

run: build
	cd samples && ../build/zep -P '-G$(CURDIR)/tools/jw-demo.sh'

test: WERROR = ON
test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)
	$(MAKE) test-san
	$(MAKE) test-portable

test-san: deps
	cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DZEP_SANITIZE=ON -DZEP_WERROR=ON >/dev/null
	cmake --build build-san -j $(JOBS)
	ctest --test-dir build-san --output-on-failure -j $(JOBS)

# The drawing code has SSE2 (and, chosen at run time, AVX2) paths with a plain
# C++ form beside each for other hosts; this build takes the plain forms.
test-portable: deps
	cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-U__SSE2__ -DZEP_WERROR=ON >/dev/null
	cmake --build build-portable -j $(JOBS)
	ctest --test-dir build-portable --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZEP_BENCH=ON -DZEP_TESTS=OFF >/dev/null
	cmake --build build-bench -j $(JOBS)
	build-bench/bench/zep-bench

fuzz: deps
	CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEP_FUZZ=ON -DZEP_TESTS=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target fuzz_drawing fuzz_lzh
	mkdir -p build-fuzz/corpus && build-fuzz/fuzz/fuzz_drawing -max_total_time=$(FUZZ_SECONDS) -max_len=32768 build-fuzz/corpus samples
	mkdir -p build-fuzz/corpus-lzh && build-fuzz/fuzz/fuzz_lzh -max_total_time=$(FUZZ_SECONDS) -max_len=16384 build-fuzz/corpus-lzh fuzz/lzh_seeds

clean:
	rm -rf build build-san build-portable build-bench build-fuzz

# Installing builds the programs but never installs system packages: that
# step is the README's (make run / make test, or tools/install-deps.sh).
install: programs
	$(MAKE) install-files

# The built programs of $(BUILD) and the shared files, without building; a
# record of what was made goes to share/zep/installed, for uninstall.
# With DESTDIR empty the desktop's caches are brought up to date as well.
install-files:
	tools/install-files.sh install '$(BUILD)' '$(PREFIX)' '$(DESTDIR)'

# Removes what install made (files, folders, cache entries); the caches are
# made again without ZEP's entries.
uninstall:
	tools/install-files.sh uninstall '$(BUILD)' '$(PREFIX)' '$(DESTDIR)'
