# Ferry: `make demo` and `make test` are the two commands; both bootstrap the machine
# when something is missing, then build.
BUILD ?= build
NATIVE := $(BUILD)/native
CROSS := $(BUILD)/cross
FUZZ := $(BUILD)/fuzz
WIN := $(BUILD)/win64
ROOT := $(abspath .)
STUB := $(abspath $(CROSS))/engine/ferry-stub.exe
UNINSTALLER := $(abspath $(CROSS))/uninstaller/ferry-uninstall.exe
export FERRY_BUILD_DIR := $(abspath $(BUILD))
# Damaged copies of a real installer, each run under Wine (fuzz/corrupt_campaign.py):
# a few cases in `make test`, a thousand in `make fuzz`.
CAMPAIGN := python3 fuzz/corrupt_campaign.py $(BUILD)

# Where `make install` puts ferry: bin/ferry, share/ferry/ (the stub and the
# uninstaller), share/doc/ferry/ (the README, the project-file reference, examples).
PREFIX ?= /usr/local

.PHONY: all build bootstrap test demo fuzz fuzz-smoke bench clean install deb win

all: build

bootstrap:
	@bash scripts/bootstrap.sh

$(CROSS)/build.ninja: | bootstrap
	cmake -S . -B $(CROSS) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=MinSizeRel

$(NATIVE)/build.ninja: | bootstrap
	cmake -S . -B $(NATIVE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERRY_STUB=$(STUB) -DFERRY_UNINSTALLER=$(UNINSTALLER)

# ferry.exe, the build tool for Windows (64-bit, statically linked).
$(WIN)/build.ninja: | bootstrap
	cmake -S . -B $(WIN) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DFERRY_WINDOWS_TOOL=ON

$(FUZZ)/build.ninja: | bootstrap
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERRY_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

build: bootstrap $(CROSS)/build.ninja $(NATIVE)/build.ninja $(WIN)/build.ninja
	cmake --build $(CROSS)
	cmake --build $(NATIVE)
	cmake --build $(WIN)

# build/win64/builder/ferry.exe
win: bootstrap $(WIN)/build.ninja
	cmake --build $(WIN)

# A short fuzzing run and the native engine tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (both from the fuzzing tree), then the engine's own
# tests under Wine, then the native and end-to-end tests.
test: build fuzz-smoke
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(FUZZ)/tests/native/engine_native_tests --gtest_brief=1
	ctest --test-dir $(CROSS) --output-on-failure
	ctest --test-dir $(NATIVE) --output-on-failure -j2
	$(CAMPAIGN) --cases 40

# Builds the fuzzing tree (fuzzers and the sanitized native tests) and runs every
# fuzzer for a few seconds.
fuzz-smoke: bootstrap $(FUZZ)/build.ninja
	cmake --build $(FUZZ)
	bash fuzz/run.sh $(FUZZ) smoke

# Every fuzzer for 10 million executions (fuzz/run.sh gives the time each takes).
fuzz: build bootstrap $(FUZZ)/build.ninja
	cmake --build $(FUZZ)
	bash fuzz/run.sh $(FUZZ) full
	$(CAMPAIGN) --cases 1000

install: build
	cmake --install $(NATIVE) --prefix $(PREFIX)

# build/ferry_VERSION_ARCH.deb, installing into /usr.
deb: build
	cd $(NATIVE) && cpack -G DEB -B $(abspath $(BUILD))/deb
	cp $(BUILD)/deb/*.deb $(BUILD)/

demo: build
	bash scripts/demo.sh $(BUILD)

# Silent-install and patch benchmarks under Wine (bench/README.md); not part of `make test`.
bench: build
	bash bench/run.sh $(BUILD)
	bash bench/versus_nsis.sh $(BUILD)
	bash bench/patch.sh $(BUILD)

clean:
	rm -rf $(BUILD)
