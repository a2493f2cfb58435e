#!/usr/bin/env bash
# Sets up, builds and runs every test. The fixtures start what the tests need
# (Xvfb, a private PulseAudio server, local HTTP servers) themselves.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh" scripts/packages.txt scripts/packages-test.txt
build_dir=${ORLAVO_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLAVO_BUILD_TESTS=ON -DORLAVO_BUILD_BENCH=ON
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j2

# The dictation flow once more under ThreadSanitizer, in a build of its own
# that makes only the flow tests and what they link.
tsan_dir=${ORLAVO_TSAN_BUILD_DIR:-build-tsan}
if [[ ! -f "$tsan_dir/build.ninja" ]]; then
  cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLAVO_TSAN=ON -DORLAVO_BUILD_BENCH=OFF
fi
cmake --build "$tsan_dir" --target flow_tests event_storm_tests
TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/support/tsan.supp ${TSAN_OPTIONS:-}" \
  ctest --test-dir "$tsan_dir" --output-on-failure -j2 -R '^(FlowTest|HistoryTest|HallucinationScreen|LastResultStatus|EventStormTest|[A-Za-z]+/CannotPasteFlowTest)\.'

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build of its own. Leaks inside third-party libraries are suppressed
# (see lsan.supp); everything else fails the run.
asan_dir=${ORLAVO_ASAN_BUILD_DIR:-build-asan}
if [[ ! -f "$asan_dir/build.ninja" ]]; then
  cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLAVO_SANITIZE=ON -DORLAVO_BUILD_BENCH=OFF
fi
cmake --build "$asan_dir"
# Whole allocation stacks (fast_unwind_on_malloc=0): ALSA's plugins are
# unloaded before the leak check, and without frame pointers in them the fast
# unwinder stops inside them, so only a full stack reaches the libasound frames
# the suppression names.
ASAN_OPTIONS="detect_leaks=1 fast_unwind_on_malloc=0 ${ASAN_OPTIONS:-}" \
LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp print_suppressions=0 ${LSAN_OPTIONS:-}" \
UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}" \
  ctest --test-dir "$asan_dir" --output-on-failure -j2
