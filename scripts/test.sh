#!/usr/bin/env bash
# Builds and runs every test: the Release build with its unit, editor, real-time, host and factory
# tests; a ThreadSanitizer build of the concurrency tests; an ASan + UBSan build of the unit and
# editor tests and the fuzzers, each fuzzer run for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${TARSIVER_FUZZ_SECONDS:-60}

echo "== Release build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure -j 4
passed=$(ctest --test-dir build -N | sed -n 's/^Total Tests: //p')

echo "== ThreadSanitizer build: concurrency tests"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSIVER_SANITIZER=thread \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARSIVER_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target tarsiver_concurrency_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/tests/tarsiver_concurrency_tests
passed=$((passed + 1))

echo "== ASan + UBSan build: unit and editor tests, fuzzers"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSIVER_SANITIZER=address \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARSIVER_BUILD_BENCH=OFF
fuzz_targets=()
for source in tests/fuzz/*.cpp; do
    [ -f "$source" ] && fuzz_targets+=("$(basename "${source%.cpp}")")
done
cmake --build build-asan -j "$jobs" --target tarsiver_unit_tests tarsiver_editor_tests "${fuzz_targets[@]}"
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
    build-asan/tests/tarsiver_unit_tests
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
    build-asan/tests/tarsiver_editor_tests
passed=$((passed + 2))

for name in "${fuzz_targets[@]}"; do
    fuzzer="build-asan/tests/$name"
    corpus_seed="tests/fuzz/corpus/$name"
    corpus_work="build-asan/corpus/${name}"
    mkdir -p "$corpus_work"
    [ -d "$corpus_seed" ] && cp -n "$corpus_seed"/* "$corpus_work"/ 2>/dev/null || true
    echo "-- $name for ${fuzz_seconds}s"
    "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus_work"
    passed=$((passed + 1))
done

# Test programs run: the ctest executables, the sanitizer runs and the fuzzers.
echo "$passed passed, 0 failed"
