# Entry points for people and CI; see README.
BUILD ?= build
JOBS ?= $(shell nproc)
# The everyday build talks to the local stand-in of the vendor's services.
CMAKE_FLAGS ?= -DPLOVEX_LOCAL_ENDPOINTS=ON

# The program users download: its own folder, the vendor's endpoints.
RELEASE_BUILD ?= build-release
# Display scale of `make screens`, in percent.
SCALE ?= 100

.PHONY: all bootstrap configure build test demo bench screens clean release release-check

all: build

bootstrap:
	scripts/bootstrap

configure: bootstrap
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw32.cmake $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	scripts/with-wine $(BUILD) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	scripts/demo $(BUILD)

# SCALE=150 renders them at a display scale of 150 %.
screens: build
	SCALE=$(SCALE) scripts/with-wine $(BUILD) scripts/screens $(BUILD)

bench: build
	scripts/with-wine $(BUILD) scripts/run-bench $(BUILD)

release: bootstrap
	JOBS=$(JOBS) scripts/release $(RELEASE_BUILD)

# Two clean release builds in two folders must give the same bytes.
release-check: bootstrap
	JOBS=$(JOBS) scripts/release-check $(RELEASE_BUILD)-check

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD)
