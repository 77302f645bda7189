# Thin wrapper over CMake. `make test` and `make demo` work on a fresh Debian machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# What building and running zephctl and zephd needs (all that `make demo` installs).
DEB_PACKAGES := g++ cmake make pkg-config libcurl4-openssl-dev libssl-dev nlohmann-json3-dev \
  libyaml-cpp-dev libboost-dev libsqlite3-dev
# What the tests and micro benchmarks need on top: GoogleTest, Google Benchmark, the registry
# behind zephd's image routes, and a private Docker daemon with a tiny busybox image
# (scripts/test-dockerd.sh).
TEST_PACKAGES := libgtest-dev libgmock-dev libbenchmark-dev curl openssl docker.io \
  docker-registry busybox-static

.PHONY: all build configure deps test-deps test demo bench clean

all: build

deps:
	@./scripts/install-deps.sh $(DEB_PACKAGES)

test-deps: deps
	@./scripts/install-deps.sh $(TEST_PACKAGES)

# Configuring again is cheap, and finds what a later `make test` or `make bench` installed.
configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: test-deps
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# Only the two programs the demo runs.
demo: deps
	$(MAKE) configure
	cmake --build $(BUILD) -j $(JOBS) --target zephctl zephd
	./scripts/demo.sh $(BUILD)

bench: test-deps
	@./scripts/install-deps.sh hyperfine wrk nginx-light time
	$(MAKE) build
	./bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
