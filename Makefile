# Vantrel: quick start
#   make demo   builds natively and writes an image from examples/sample/, and a disc of it that boots
#   make test   installs what is missing (as root), builds everything, runs every test
BUILD   ?= build
NATIVE  := $(BUILD)/native
ASAN    := $(BUILD)/asan
TSAN    := $(BUILD)/tsan
WIN     := $(BUILD)/win
WIN64   := $(BUILD)/win64
JOBS    ?= $(shell nproc)
VANTREL := $(NATIVE)/cli/vantrel

.PHONY: all native asan tsan win win64 demo test test-native test-win package test-package deps-native deps bench gui \
        screenshots fuzz clean

all: native

deps-native:
	tools/install-deps.sh native

deps:
	tools/install-deps.sh all

native: deps-native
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
	@tools/emulator-user.sh $(DEMO)/emulator
	@echo
	@echo "$(DEMO)/disc.iso boots: the sample's program reads every file through the FST and reports"
	@echo "path, size and CRC-32 in the emulator's log window (and $(DEMO)/emulator/Logs/dolphin.log)."
	@echo "On a desktop:"
	@echo "  /usr/games/dolphin-emu -u $(abspath $(DEMO)/emulator) -e $(abspath $(DEMO)/disc.iso)"

test-native: native asan tsan
	cd $(NATIVE) && ctest --output-on-failure
	cd $(ASAN) && ctest --output-on-failure
	$(TSAN)/tests/disc/disc_tests --gtest_filter='GroupHasher*:Disc/GroupReader*:DiscWriter.Hashed*:DiscWriter.ADiscCutShort*:Disc/DiscChecks.CatchTheChange/a_file_s_slot_padding*'


test-win: win win64
	cd $(WIN) && ctest --output-on-failure
	cd $(WIN64) && ctest --output-on-failure

# The Debian package of vantrel (with its man page and the README) and the
# Windows zip (Vantrel.exe, vantrel.exe, README.txt), in $(PACKAGE).
PACKAGE := $(BUILD)/package
package: native win win64
	tools/package.sh $(NATIVE) $(WIN) $(WIN64) $(PACKAGE)

test-package: package
	tests/package/package_test.sh $(PACKAGE) $(NATIVE) $(WIN64)/wineprefix-unit

test: deps
	$(MAKE) test-native
	FUZZ_BUILD=$(BUILD)/fuzz fuzz/run.sh 30
	$(MAKE) test-win
	$(MAKE) test-package

FUZZ_SECONDS ?= 300
fuzz: deps
	FUZZ_BUILD=$(BUILD)/fuzz fuzz/run.sh $(FUZZ_SECONDS)

bench: native
	bench/run.sh $(VANTREL)

gui: win
	tests/wine/gui.sh $(WIN)

screenshots: win
	tests/wine/screenshots.sh $(WIN)

clean:
	rm -rf $(BUILD)
