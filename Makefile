# Thin wrapper over CMake. `make test` and `make demo` work on a fresh Debian machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

DEB_PACKAGES := g++ cmake make pkg-config libcurl4-openssl-dev libssl-dev nlohmann-json3-dev \
  libyaml-cpp-dev libboost-dev libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev \
  curl openssl
# Only the tests need these: the registry behind zephd's image routes, a private Docker daemon
# with a tiny busybox image (scripts/test-dockerd.sh), and the shells and roff reader that load
# the generated completion scripts and manual pages.
TEST_PACKAGES := docker.io docker-registry busybox-static zsh fish groff-base

.PHONY: all build deps test demo bench clean install uninstall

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
