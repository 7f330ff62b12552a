#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once with the
# normal build and once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps
# One test more than there are cores: some tests wait (locks held by
# another run, a guest booting), and the spare one keeps the cores busy.
jobs=$(( $(nproc 2>/dev/null || echo 2) + 1 ))
# Line tables (-g1) for the code under test: a failure or a debugger still
# gives file and line, and full debug information took a sixth of the build.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
ninja -C build
ctest --test-dir build --output-on-failure -j "$jobs"
if [ "${QV_SKIP_SANITIZE:-0}" != 1 ]; then
  # The sanitizer tree links the tests compiled in build/ (tests/CMakeLists.txt).
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_TEST_OBJECTS_FROM="$PWD/build" >/dev/null
  ninja -C build-asan
  # ctest starts the longest tests first when it knows their times: a fresh
  # sanitizer tree takes the normal tree's, so no long test is left running
  # alone at the end.
  if [ ! -f build-asan/Testing/Temporary/CTestCostData.txt ] && [ -f build/Testing/Temporary/CTestCostData.txt ]; then
    mkdir -p build-asan/Testing/Temporary
    cp build/Testing/Temporary/CTestCostData.txt build-asan/Testing/Temporary/
  fi
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi
