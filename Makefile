# Thin wrapper over CMake. `make test` and `make demo` work on a fresh Debian machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

DEB_PACKAGES := g++ cmake make pkg-config libcurl4-openssl-dev libssl-dev nlohmann-json3-dev \
  libyaml-cpp-dev libboost-dev libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev \
  curl openssl
# Only the tests need these: the registry behind zephd's image routes, and a private Docker
# daemon with a tiny busybox image (scripts/test-dockerd.sh).
TEST_PACKAGES := docker.io docker-registry busybox-static

.PHONY: all build deps test demo bench clean

all: build

deps:
	@./scripts/install-deps.sh $(DEB_PACKAGES)

$(BUILD)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	@./scripts/install-deps.sh $(TEST_PACKAGES)
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: deps
	$(MAKE) build
	./scripts/demo.sh $(BUILD)

bench: deps
	@./scripts/install-deps.sh hyperfine wrk nginx-light time $(TEST_PACKAGES)
	$(MAKE) build
	./bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
