# The two quick-start commands (`make run`, `make test`) and the development targets around them.
BUILD ?= build
SAN_BUILD ?= build-sanitize
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

.PHONY: deps configure build run test package sanitize-test fuzz bench format format-check mingw-check

deps:
	@scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD)

run: build
	$(BUILD)/app/quillvane

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2

# The Debian package, in the build folder (quillvane_<version>_<arch>.deb).
package: build
	cmake --build $(BUILD) --target package

sanitize-test: deps
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLVANE_SANITIZE=ON -DQUILLVANE_BENCH=OFF
	cmake --build $(SAN_BUILD)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir $(SAN_BUILD) --output-on-failure -j2

# Builds the fuzz targets with clang and runs each for FUZZ_SECONDS (`FUZZ_SECONDS=600 make fuzz`).
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) CMAKE_FLAGS="$(CMAKE_FLAGS)" scripts/fuzz.sh

bench: build
	scripts/bench.sh $(BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

mingw-check: deps
	scripts/mingw_check.sh
