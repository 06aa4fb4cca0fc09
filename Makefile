# Thin driver around CMake. `make run` builds a Release natjoin (no test
# framework needed) and runs it on the bundled example; `make test` builds
# the program and every test and runs them through ctest.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build run test clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The build's own lines go to $(BUILD)/build.log, so that what a first run
# shows is the example and its result; when the build fails, the log is
# shown whole.
run:
	@mkdir -p $(BUILD)
	@echo "Building natjoin (Release) into $(BUILD)/natjoin; the build's messages go to $(BUILD)/build.log"
	@{ cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $(CMAKE_FLAGS) && \
	  cmake --build $(BUILD) -j $(JOBS) --target natjoin; } > $(BUILD)/build.log 2>&1 || \
	  { cat $(BUILD)/build.log >&2; echo "make run: the build failed; its messages are above and in $(BUILD)/build.log" >&2; exit 1; }
	@echo "Running: $(BUILD)/natjoin examples/items.rel $(BUILD)/items.out"
	@$(BUILD)/natjoin examples/items.rel $(BUILD)/items.out
	@echo "$(BUILD)/items.out, the copy of the input and then the result:"
	@echo
	@cat $(BUILD)/items.out
	@echo
	@echo "The program is $(BUILD)/natjoin; 'cmake --install $(BUILD)' puts it on the PATH (README.md, Set up)."

test:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
