#!/usr/bin/env bash
# A build without GoogleTest, as on a machine that has only Google Benchmark:
# it configures with a warning, and the benchmarks still build (they must
# not reach into the tests' code).
#
#     without_googletest_test.sh SOURCE_FOLDER
set -u
source=$1
. "$source/scripts/lib.sh"
build=$(mktemp -d)
on_exit rm -rf "$build"

# Without optimisation: what is tested here is what is found and linked.
cmake -S "$source" -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_BUILD_TYPE=Debug \
  -DORVANTA_WERROR=ON >"$build/configure.log" 2>&1; rc=$?
check "it configures: $(tail -n 2 "$build/configure.log" | tr '\n' ' ')" [ "$rc" -eq 0 ]
check "it warns that the tests are not built" grep -q "GoogleTest was not found: the tests are not built" "$build/configure.log"
if grep -q "Google Benchmark not found" "$build/configure.log"; then
  echo "skipped: this machine has no Google Benchmark"
  exit 77
fi
cmake --build "$build" -j 2 --target visuals_bench mesa_bench >"$build/build.log" 2>&1; rc=$?
check "the benchmarks build: $(grep -m 1 'rror' "$build/build.log")" [ "$rc" -eq 0 ]
checks_passed
