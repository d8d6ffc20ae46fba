# make run    build and open the program on the bundled samples (SDL window)
# make test   build and run every test, then all of them again under ASan/UBSan, and once
#             more built without the vector paths (the portable code every one of them falls back to)
# make bench  the benchmarks;  make fuzz  the drawing fuzzer for FUZZ_SECONDS
# make install / make uninstall   with PREFIX (default /usr/local) and DESTDIR
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# make test builds with -Werror (ZEP_WERROR=ON); other builds only warn
WERROR ?= OFF

PREFIX ?= /usr/local
DESTDIR ?=
BUILD ?= build
BINDIR = $(PREFIX)/bin
DATADIR = $(PREFIX)/share
MANDIR = $(DATADIR)/man/man1
# Files installed beside the two programs, as source:destination under DATADIR.
SHARE_FILES = samples/ZEP.CFG:zep/ZEP.CFG \
              share/zep.1:man/man1/zep.1 \
              share/zep-render.1:man/man1/zep-render.1 \
              share/zep.desktop:applications/zep.desktop \
              share/zep-mime.xml:mime/packages/zep.xml \
              share/zep.thumbnailer:thumbnailers/zep.thumbnailer \
              share/zep.svg:icons/hicolor/scalable/apps/zep.svg \
              share/zep.bash-completion:bash-completion/completions/zep
COMPLETION_LINK = bash-completion/completions/zep-render

.PHONY: deps build run test test-san test-portable bench fuzz clean install install-files uninstall
deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEP_WERROR=$(WERROR) >/dev/null
	cmake --build build -j $(JOBS)

run: build
	cd samples && ../build/zep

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
	cmake --build build-fuzz -j $(JOBS) --target fuzz_drawing
	mkdir -p build-fuzz/corpus && build-fuzz/fuzz/fuzz_drawing -max_total_time=$(FUZZ_SECONDS) -max_len=32768 build-fuzz/corpus samples

clean:
	rm -rf build build-san build-portable build-bench build-fuzz

install: build
	$(MAKE) install-files

# The built programs of $(BUILD) and the shared files, without building.
# With DESTDIR empty the desktop's caches are brought up to date as well.
install-files:
	install -d '$(DESTDIR)$(BINDIR)'
	install -m 755 '$(BUILD)/zep' '$(BUILD)/zep-render' '$(DESTDIR)$(BINDIR)/'
	@set -e; for pair in $(SHARE_FILES); do \
	  src=$${pair%%:*}; dst='$(DESTDIR)$(DATADIR)'/$${pair#*:}; \
	  echo "install $$src $$dst"; install -D -m 644 "$$src" "$$dst"; \
	done
	ln -sf zep '$(DESTDIR)$(DATADIR)/$(COMPLETION_LINK)'
	@if [ -z '$(DESTDIR)' ]; then \
	  update-mime-database '$(DATADIR)/mime' 2>/dev/null || true; \
	  update-desktop-database '$(DATADIR)/applications' 2>/dev/null || true; \
	  gtk-update-icon-cache -q -t '$(DATADIR)/icons/hicolor' 2>/dev/null || true; \
	fi

uninstall:
	rm -f '$(DESTDIR)$(BINDIR)/zep' '$(DESTDIR)$(BINDIR)/zep-render'
	@for pair in $(SHARE_FILES); do echo "rm $${pair#*:}"; rm -f '$(DESTDIR)$(DATADIR)'/$${pair#*:}; done
	rm -f '$(DESTDIR)$(DATADIR)/$(COMPLETION_LINK)'
	-rmdir '$(DESTDIR)$(DATADIR)/zep' 2>/dev/null
	@if [ -z '$(DESTDIR)' ]; then \
	  update-mime-database '$(DATADIR)/mime' 2>/dev/null || true; \
	  update-desktop-database '$(DATADIR)/applications' 2>/dev/null || true; \
	fi
