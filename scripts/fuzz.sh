#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, AddressSanitizer, UBSan) and runs each
# for SECONDS (default 60) on a working copy of its seed corpus, several targets at once.
# Crashes, leaks, timeouts and out-of-memory inputs are kept as files in fuzz/findings/TARGET/;
# once fixed they belong in fuzz/regressions/TARGET/, which CTest replays. Exits 1 when any target found something.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

# The targets and their seed folders, from the list the fuzz build is made from.
all=()
declare -A seeds=()
while read -r name folder; do
  case $name in '' | '#'*) continue ;; esac
  all+=("$name")
  seeds[$name]=$folder
done <fuzz/targets.txt
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=("${all[@]}")
fi
for target in "${targets[@]}"; do
  if [ -z "${seeds[$target]:-}" ]; then
    echo "fuzz.sh: no target $target in fuzz/targets.txt (${all[*]})" >&2
    exit 64
  fi
done

scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# One target per core in four at once (each libFuzzer run is one thread), at least one; each
# run's summary goes to a file of its own, printed in the order of the list once all are done.
mkdir -p build/fuzz-logs
side_by_side=$(($(nproc) / 4))
[ "$side_by_side" -ge 1 ] || side_by_side=1

fuzz_one() {
  local target=$1
  local work=build/fuzz-corpus/$target
  local findings=fuzz/findings/$target
  local log=build/fuzz-logs/$target.log
  mkdir -p "$work" "$findings"
  if build/fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
      -dict=fuzz/zip.dict -artifact_prefix="$findings/" -print_final_stats=1 \
      "$work" fuzz/corpus/"${seeds[$target]}" fuzz/regressions/"$target" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
    echo "fuzz_$target: ${seconds}s, ${runs:-?} runs, ${cov:-cov: ?}, corpus $(ls "$work" | wc -l), no finding"
  else
    echo "fuzz_$target: FINDING, see $log and $findings/"
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5 || true
    return 1
  fi
}

running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$side_by_side" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  (
    if fuzz_one "$target" >build/fuzz-logs/"$target".summary; then result=0; else result=1; fi
    echo "$result" >build/fuzz-logs/"$target".status
  ) &
  running=$((running + 1))
done
wait
status=0
for target in "${targets[@]}"; do
  cat build/fuzz-logs/"$target".summary
  [ "$(cat build/fuzz-logs/"$target".status)" = 0 ] || status=1
done
exit $status
