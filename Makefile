# make run    build the optimised programs and start the desktop application
# make check  install what is missing (the test tools too), build with the sanitizers, run every test

JOBS ?= $(shell nproc)
CMAKE_FLAGS = -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
export CCACHE_SLOPPINESS = pch_defines,time_macros,include_file_mtime,include_file_ctime
# A fresh clone elsewhere still hits the cache: paths are hashed relative to
# the checkout, and the working directory is left out.
export CCACHE_BASEDIR = $(CURDIR)
export CCACHE_NOHASHDIR = true

.PHONY: check run run-server deps deps-run build-check build-release clean

# What the programs need; the tests' and benchmarks' tools come with `deps`.
deps-run:
	@scripts/install-deps run

deps:
	@scripts/install-deps check

build-check: deps
	cmake -S . -B build/check $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DHALVORN_SANITIZE=ON
	cmake --build build/check -j $(JOBS)

check: build-check
	cd build/check && ctest --output-on-failure --timeout 600 -j $(JOBS)

build-release: deps-run
	cmake -S . -B build/release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DHALVORN_TESTS=OFF
	cmake --build build/release -j $(JOBS)

run: build-release
	./build/release/halvorn

run-server: build-release
	HALVORN_DATA_DIR=$${HALVORN_DATA_DIR:-$(CURDIR)/server-data} ./build/release/halvorn_server

clean:
	rm -rf build
