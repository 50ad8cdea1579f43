# Ferry: `make demo` and `make test` are the two commands; both bootstrap the machine
# when something is missing, then build.
BUILD ?= build
NATIVE := $(BUILD)/native
CROSS := $(BUILD)/cross
FUZZ := $(BUILD)/fuzz
ROOT := $(abspath .)
STUB := $(abspath $(CROSS))/engine/ferry-stub.exe
export FERRY_BUILD_DIR := $(abspath $(BUILD))
# Damaged copies of a real installer, each run under Wine (fuzz/corrupt_campaign.py):
# a few cases in `make test`, a thousand in `make fuzz`.
CAMPAIGN := python3 fuzz/corrupt_campaign.py $(BUILD)

.PHONY: all build bootstrap test demo fuzz fuzz-smoke bench clean

all: build

bootstrap:
	@bash scripts/bootstrap.sh

$(CROSS)/build.ninja: | bootstrap
	cmake -S . -B $(CROSS) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=MinSizeRel

$(NATIVE)/build.ninja: | bootstrap
	cmake -S . -B $(NATIVE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERRY_STUB=$(STUB)

$(FUZZ)/build.ninja: | bootstrap
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERRY_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

build: bootstrap $(CROSS)/build.ninja $(NATIVE)/build.ninja
	cmake --build $(CROSS)
	cmake --build $(NATIVE)

# Native and end-to-end tests first (they are most of the work), then the engine's
# own tests under Wine, then a short fuzzing run over package loading.
test: build fuzz-smoke
	ctest --test-dir $(CROSS) --output-on-failure
	ctest --test-dir $(NATIVE) --output-on-failure -j2
	$(CAMPAIGN) --cases 40

fuzz-smoke: bootstrap $(FUZZ)/build.ninja
	cmake --build $(FUZZ)
	bash fuzz/run.sh $(FUZZ) 20

# A longer fuzzing run over package loading.
fuzz: build bootstrap $(FUZZ)/build.ninja
	cmake --build $(FUZZ)
	bash fuzz/run.sh $(FUZZ) 60
	$(CAMPAIGN) --cases 1000

demo: build
	bash scripts/demo.sh $(BUILD)

# Silent-install benchmark under Wine (bench/README.md); not part of `make test`.
bench: build
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
