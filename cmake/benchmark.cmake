# Google Benchmark for bench/: the installed package where CMake finds one
# (Debian: libbenchmark-dev), otherwise the pinned release below, downloaded
# once into the build folder and built with the benchmarks.
#
#   -DFETCHCONTENT_SOURCE_DIR_BENCHMARK=DIR   builds it from sources at hand instead
#   -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON ignores an installed package
#
# The SHA-256 of the release archive was not computed on our machines (they
# have no internet): it is the value that Meson's wrap of google-benchmark and
# Bazel workspaces pin for this same URL, all of them checking it on every
# download. 1.7.1 is the release Debian 12 ships.

include(FetchContent)
FetchContent_Declare(benchmark
    URL https://github.com/google/benchmark/archive/refs/tags/v1.7.1.tar.gz
    URL_HASH SHA256=6430e4092653380d9dc4ccb45a1e2dc9259d581f4866dc0759713126056bc1d7
    FIND_PACKAGE_ARGS)
# Built from source: the library alone, without its own tests (which would
# need GoogleTest as well), nothing of it installed with uiacq.
set(BENCHMARK_ENABLE_TESTING OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_GTEST_TESTS OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_WERROR OFF CACHE BOOL "" FORCE)
FetchContent_MakeAvailable(benchmark)
