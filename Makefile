# make run    build and open the program on the bundled samples (SDL window)
# make test   build and run every test, then all of them again under ASan/UBSan
# make bench  the benchmarks;  make fuzz  the drawing fuzzer for FUZZ_SECONDS
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: deps build run test test-san bench fuzz clean
deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j $(JOBS)

run: build
	cd samples && ../build/zep

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)
	$(MAKE) test-san

test-san: deps
	cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DZEP_SANITIZE=ON >/dev/null
	cmake --build build-san -j $(JOBS)
	ctest --test-dir build-san --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZEP_BENCH=ON -DZEP_TESTS=OFF >/dev/null
	cmake --build build-bench -j $(JOBS)
	build-bench/bench/zep-bench

fuzz: deps
	CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEP_FUZZ=ON -DZEP_TESTS=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target fuzz_drawing
	mkdir -p build-fuzz/corpus && build-fuzz/fuzz/fuzz_drawing -max_total_time=$(FUZZ_SECONDS) -max_len=32768 build-fuzz/corpus samples

clean:
	rm -rf build build-san build-bench build-fuzz
