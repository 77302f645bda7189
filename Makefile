# Thin wrapper over CMake. `make test` and `make demo` work on a fresh Debian machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

# What building and running zephctl and zephd needs (all that `make demo` installs).
DEB_PACKAGES := g++ cmake make pkg-config libcurl4-openssl-dev libssl-dev nlohmann-json3-dev \
  libyaml-cpp-dev libboost-dev libsqlite3-dev
# What the tests and micro benchmarks need on top: GoogleTest, Google Benchmark, the registry
# behind zephd's image routes, a private Docker daemon with a tiny busybox image
# (scripts/test-dockerd.sh), and the shells and roff reader that load the generated completion
# scripts and manual pages.
TEST_PACKAGES := libgtest-dev libgmock-dev libbenchmark-dev curl openssl docker.io \
  docker-registry busybox-static zsh fish groff-base

.PHONY: all build configure deps test-deps test demo bench clean install uninstall fuzz \
  test-sanitize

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
	@./scripts/install-deps.sh hyperfine wrk nginx-light time socat
	$(MAKE) build
	./bench/run.sh $(BUILD)

# Fuzzing: the libFuzzer programs, built by clang with the whole library under ASan and UBSan in
# $(FUZZ_BUILD). Each runs FUZZ_RUNS inputs (or until FUZZ_SECONDS pass) from a working copy of
# its corpus, FUZZ_JOBS of them at a time; new inputs stay in $(FUZZ_BUILD)/corpus, faults in
# $(FUZZ_BUILD)/crashes, the output in $(FUZZ_BUILD)/logs. The libFuzzer options of a target
# (input size, dictionary) are in fuzz/<name>.options.
FUZZ_BUILD ?= build-fuzz
FUZZ_RUNS ?= 200000
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= $(JOBS)
FUZZ_TARGETS ?= $(patsubst fuzz/%_fuzz.cpp,%,$(wildcard fuzz/*_fuzz.cpp))
FUZZ_FLAGS := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
  -fno-omit-frame-pointer

fuzz: deps
	@./scripts/install-deps.sh clang libclang-rt-14-dev
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DZEPH_FUZZ=ON \
	  -DZEPHCTL_BUILD_TESTS=OFF -DZEPHCTL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)"
	cmake --build $(FUZZ_BUILD) -j $(JOBS) $(addprefix --target fuzz_,$(FUZZ_TARGETS))
	./scripts/fuzz-run.sh $(FUZZ_BUILD) $(FUZZ_RUNS) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

# The whole test suite built and run under AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined \
  -fno-omit-frame-pointer
SANITIZE_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

test-sanitize: test-deps
	cmake -S . -B $(SANITIZE_BUILD) -DZEPHCTL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS)

# Installs zephctl, zephd, their manual pages and the completion scripts under PREFIX (inside
# DESTDIR when packaging). The installed paths, DESTDIR included, are listed in
# $(BUILD)/installed_files.txt for `make uninstall`.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@awk -v d="$(DESTDIR)" '{ print d $$0 }' $(BUILD)/install_manifest.txt > $(BUILD)/installed_files.txt

# Removes what the last `make install` from this build folder installed.
uninstall:
	@test -f $(BUILD)/installed_files.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	@while IFS= read -r f; do rm -fv -- "$$f"; done < $(BUILD)/installed_files.txt
	@rm -f $(BUILD)/installed_files.txt

clean:
	rm -rf $(BUILD)
