#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan) and runs each, one
# after another, for the given number of seconds (default 60), starting from
# its seed corpus in fuzz/corpus/<target>/. New inputs go to a working corpus
# in the build directory, crashes to fuzz-artifacts/ there; the seeds are
# left as they are.
#   scripts/fuzz.sh [seconds] [target...]
# A smaller AddressSanitizer quarantine and shorter allocation stacks than the
# defaults keep memory low and roughly double the rate of the fast targets;
# set ASAN_OPTIONS to override.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=${ORLAVO_FUZZ_BUILD_DIR:-$root/build-fuzz}
all_targets=$(sed -n 's/^ *orlavo_fuzz_target(\([a-z_]*\).*/\1/p' "$root/fuzz/CMakeLists.txt")
targets=("$@")
((${#targets[@]})) || read -r -a targets <<<"$(echo $all_targets)"

if [[ ! -f "$build/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORLAVO_FUZZ=ON -DORLAVO_BUILD_TESTS=OFF -DORLAVO_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:malloc_context_size=4}

# Longest input tried, where the default (4096 bytes) would mostly measure
# the cost of long inputs: a hotkey spec is one short line of config.json.
max_len_of() {
  case $1 in
    hotkey) echo 64 ;;
    *) echo 4096 ;;
  esac
}

mkdir -p "$build/fuzz-artifacts"
status=0
for target in "${targets[@]}"; do
  work="$build/fuzz-corpus/$target"
  mkdir -p "$work"
  log="$build/fuzz-$target.log"
  echo "== $target: ${seconds} s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$(max_len_of "$target")" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$target-" "$work" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    status=1
    echo "   FINDING: see $log and $build/fuzz-artifacts/"
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" | sed 's/^/   /'
done
exit $status
