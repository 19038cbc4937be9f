# Front door of the build: installs what is missing, configures CMake with Ninja,
# builds, tests and runs the controller on a demo root.
#   make test                 build and run every test
#   make run                  build and start the demo: ZEB88V1, a simulated router and a display
#                             viewer on a demo root (Ctrl-C stops them)
#   make test SANITIZE=1      the same on an AddressSanitizer + UBSan build
#   make test TSAN=1          the same on a ThreadSanitizer build (not part of CI)
#   make test CXX=clang++     the same with clang
#   make fuzz                 every fuzz target for FUZZ_SECONDS (30) each, with clang

SANITIZE ?= 0
TSAN ?= 0
CXX ?= g++
ifeq ($(origin CXX),default)
CXX := g++
endif
JOBS ?= $(shell nproc)
# Tests run at once; empty: tests/support/test_jobs.sh decides from the cores and the memory.
TEST_JOBS ?=
BUILD_DIR ?= build/$(notdir $(CXX))$(if $(filter 1,$(SANITIZE)),-sanitize)$(if $(filter 1,$(TSAN)),-tsan)
ZEB_ROOT ?= $(CURDIR)/build/demo-root

PACKAGES := cmake ninja-build ccache g++ libgtest-dev libgmock-dev libbenchmark-dev pkg-config iproute2 python3 socat libcrypt-dev libcivetweb-dev python3-websockets python3-crcmod curl nodejs chromium
PACKAGES += libhiredis-dev libevent-dev redis-server redis-tools openssl iputils-arping
PACKAGES += libxml2-utils
PACKAGES += rapidjson-dev
PACKAGES += libpugixml-dev
PACKAGES += tmux
ifneq ($(findstring clang,$(CXX)),)
PACKAGES += clang
endif

.PHONY: all deps configure build build-unit test bench run fuzz clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    echo "installing:$$missing"; \
	    if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO=sudo; fi; \
	    $$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing || \
	    { $$SUDO apt-get update && $$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; }; \
	fi

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_CXX_COMPILER=$(CXX) \
	    -DZEB_SANITIZE=$(if $(filter 1,$(SANITIZE)),ON,OFF) \
	    -DZEB_TSAN=$(if $(filter 1,$(TSAN)),ON,OFF)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-unit: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target ZEB88V1

test: build
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	TEST_JOBS=$(TEST_JOBS) $(CURDIR)/tests/support/run_tests.sh $(BUILD_DIR)

bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	for b in $(BUILD_DIR)/bench/bench_*; do $$b; done

# The demo (scripts/zebdemo.sh): a simulated SW-P-08 router, a TSL 5.0 viewer and the unit on a
# demo root, configured through the console port on the first run; the unit's log is
# home/ZEBLOG/debug.txt under the root. Ctrl-C stops all three.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target ZEB88V1 zeb_fake_swp08 zeb_fake_tsl_switcher zeb_tsl5_viewer
	$(CURDIR)/scripts/zebdemo.sh $(BUILD_DIR) $(ZEB_ROOT)

# Coverage-guided fuzzing of the decoders of outside input (tests/fuzz/): one libFuzzer
# program per target, built with clang, AddressSanitizer and UBSan in build/clang-fuzz/, each
# run for FUZZ_SECONDS; FUZZ_TARGETS picks some (default: all). Never part of CI, which
# replays the seeds and kept inputs through test_fuzz.
FUZZ_SECONDS ?= 30
FUZZ_TARGETS ?=
FUZZ_DIR := build/clang-fuzz
FUZZ_FLAGS := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

fuzz: PACKAGES += clang libclang-rt-dev
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DZEB_FUZZ=ON \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS=$(FUZZ_FLAGS)" \
	    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
	    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_programs
	tests/fuzz/run_fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf build
