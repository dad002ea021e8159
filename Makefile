# Vantrel: quick start
#   make demo   builds natively and writes an image from examples/sample/, and a disc of it
#   make test   installs what is missing (as root), builds everything, runs every test
#   make check  the developer's loop: the native build and its unit and end-to-end tests, nothing installed
BUILD   ?= build
NATIVE  := $(BUILD)/native
ASAN    := $(BUILD)/asan
TSAN    := $(BUILD)/tsan
WIN     := $(BUILD)/win
WIN64   := $(BUILD)/win64
JOBS    ?= $(shell nproc)
VANTREL := $(NATIVE)/cli/vantrel
# The tests a build runs, by their ctest labels (cmake/VantrelLayers.cmake),
# one at a time: the cancel and window tests take their time as it comes.
CTEST   := ctest --output-on-failure

.PHONY: all native native-build asan tsan win win64 demo check test test-native test-win package test-package \
        deps-native deps-test deps-package deps bench gui screenshots fuzz clean

all: native

deps-native:
	tools/install-deps.sh build

deps-test:
	tools/install-deps.sh test

deps-package:
	tools/install-deps.sh package

deps:
	tools/install-deps.sh all

native: deps-native native-build

# The native build alone: nothing is installed.
native-build:
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(NATIVE) -j $(JOBS)

asan: deps-native
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON >/dev/null
	cmake --build $(ASAN) -j $(JOBS)

# The disc tests that hash on two threads (the disc writer, the disc checks), under ThreadSanitizer.
tsan: deps-native
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Debug -DVANTREL_TSAN=ON >/dev/null
	cmake --build $(TSAN) -j $(JOBS) --target disc_tests

win: deps native
	cmake -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DVANTREL_NATIVE_CLI=$(CURDIR)/$(VANTREL) >/dev/null
	cmake --build $(WIN) -j $(JOBS)

# vantrel.exe: the command line for 64-bit Windows, tested under wine against
# the native one.
win64: deps native
	cmake -S . -B $(WIN64) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DVANTREL_NATIVE_CLI=$(CURDIR)/$(VANTREL) >/dev/null
	cmake --build $(WIN64) -j $(JOBS)

DEMO := $(BUILD)/demo

demo: native
	@mkdir -p $(DEMO)
	$(VANTREL) build examples/sample -o $(DEMO)/partition1.img --yes --force
	$(VANTREL) inspect $(DEMO)/partition1.img
	$(VANTREL) disc $(DEMO)/partition1.img -o $(DEMO)/disc.iso --force
	@tools/demo-boot.sh $(DEMO)

# The developer's loop: no root, nothing installed; about a minute after the
# first build.
check: native-build
	cd $(NATIVE) && $(CTEST) -j $(JOBS) -L 'unit|end-to-end'

test-native: deps-test native asan tsan
	cd $(NATIVE) && $(CTEST) -L 'unit|end-to-end|boot'
	cd $(ASAN) && $(CTEST) -L 'unit|end-to-end|boot'
	cd $(TSAN) && $(CTEST) -L tsan

test-win: win win64
	cd $(WIN) && $(CTEST) -L 'unit|wine'
	cd $(WIN64) && $(CTEST) -L 'unit|wine'

# The Debian package of vantrel (with its man page, its bash completion, the
# README and the guides, and the licence) and the Windows zip (Vantrel.exe,
# command-line/vantrel.exe, README.txt, LICENSE.txt, docs/), in build/package.
package: deps-package native win win64
	tools/package.sh $(NATIVE) $(WIN) $(WIN64) $(BUILD)/package

test-package: deps-package native win win64
	cd $(NATIVE) && $(CTEST) -L package

test: deps
	$(MAKE) test-native
	cd $(NATIVE) && $(CTEST) -L fuzz
	$(MAKE) test-win
	$(MAKE) test-package

FUZZ_SECONDS ?= 300
fuzz: deps
	FUZZ_BUILD=$(BUILD)/fuzz fuzz/run.sh $(FUZZ_SECONDS)

bench: native
	tools/install-deps.sh bench
	bench/run.sh $(VANTREL)

gui: win
	tests/wine/gui.sh $(WIN)

screenshots: win
	tests/wine/screenshots.sh $(WIN)

clean:
	rm -rf $(BUILD)
