#!/usr/bin/env bash
# Builds and runs every test: the Release build with its engine, processor, resources, editor,
# concurrency, real-time, host and factory tests and the layering checks, one ctest entry per test
# case; a ThreadSanitizer build of the concurrency tests; an ASan + UBSan build of the engine,
# processor, resources and editor tests and the fuzzers: each fuzzer replays its kept corpus, then
# runs on several workers for a bounded time, and any report stops the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

echo "== Formatting"
scripts/check-format.sh

jobs=${TARSIVER_BUILD_JOBS:-$(nproc)}
test_jobs=${TARSIVER_TEST_JOBS:-4}
fuzz_seconds=${TARSIVER_FUZZ_SECONDS:-300}
fuzz_workers=${TARSIVER_FUZZ_WORKERS:-4}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs a GoogleTest program and adds the test cases that it passed to the count.
run_gtest()
{
    "$@" 2>&1 | tee "$log"
    passed=$((passed + $(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log")))
}

echo "== Release build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure -j "$test_jobs" | tee "$log"
passed=$(sed -n 's/^100% tests passed, 0 tests failed out of //p' "$log")
[ -n "$passed" ] || { echo "no ctest summary line" >&2; exit 1; }

echo "== ThreadSanitizer build: concurrency tests"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSIVER_SANITIZER=thread \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARSIVER_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target tarsiver_concurrency_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_gtest build-tsan/tests/tarsiver_concurrency_tests

echo "== ASan + UBSan build: engine, processor, resources and editor tests, fuzzers"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSIVER_SANITIZER=address \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARSIVER_BUILD_BENCH=OFF
fuzz_targets=()
for source in tests/fuzz/*.cpp; do
    [ -f "$source" ] && fuzz_targets+=("$(basename "${source%.cpp}")")
done
asan_tests=(tarsiver_engine_tests tarsiver_processor_tests tarsiver_resources_tests)
cmake --build build-asan -j "$jobs" --target "${asan_tests[@]}" tarsiver_editor_tests "${fuzz_targets[@]}"
for name in "${asan_tests[@]}"; do
    ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
        run_gtest "build-asan/tests/$name"
done
# The editor tests on a display too, so that an editor also gets a window there.
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
    run_gtest xvfb-run -a -s "-screen 0 1280x1024x24" build-asan/tests/tarsiver_editor_tests

# tests/fuzz/corpus/NAME holds the seeds and every input the fuzzer ever stopped on; NAME.dict
# the tokens of its input. New inputs go to the work corpus under build-asan/.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for name in "${fuzz_targets[@]}"; do
    fuzzer="build-asan/tests/$name"
    corpus_kept="tests/fuzz/corpus/$name"
    corpus_work="build-asan/corpus/$name"
    artifacts="build-asan/fuzz-artifacts/$name"
    options=(-max_len=65536 -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/")
    [ -f "tests/fuzz/$name.dict" ] && options+=(-dict="tests/fuzz/$name.dict")
    mkdir -p "$corpus_work" "$artifacts"

    echo "-- $name: the kept corpus, one input at a time"
    "$fuzzer" "${options[@]}" "$corpus_kept"/*

    # Fork mode: workers share the corpus; a crash, leak, timeout or out-of-memory stops the run.
    echo "-- $name: ${fuzz_seconds}s on $fuzz_workers workers"
    "$fuzzer" "${options[@]}" -fork="$fuzz_workers" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
        -max_total_time="$fuzz_seconds" "$corpus_work" "$corpus_kept"

    if [ -n "$(ls -A "$artifacts")" ]; then
        echo "$name stopped on: $(ls "$artifacts"); keep each in $corpus_kept once fixed" >&2
        exit 1
    fi
    passed=$((passed + 1))
done

# Test cases run: the ctest entries, the cases of the sanitizer runs, one per fuzzer run.
echo "$passed passed, 0 failed"
