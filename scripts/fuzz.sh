#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build (make build-fuzz).
#
#   scripts/fuzz.sh BUILD_DIR short   every regression input once, then each target for
#                                     FUZZ_SHORT_SECONDS (15) seconds; part of `make test`
#   scripts/fuzz.sh BUILD_DIR long    all targets side by side until interrupted, or for
#                                     FUZZ_SECONDS seconds each when that is set; FUZZ_JOBS
#                                     worker processes per target (default: cores / 4)
#
# Any crash, sanitizer report, leak, input slower than the per-input limit, allocation above
# the malloc limit or run over the memory limit fails the run; the input that caused it is kept
# as BUILD_DIR/fuzz/artifacts/TARGET-*. Corpora grow in BUILD_DIR/fuzz/work/TARGET, seeded
# from BUILD_DIR/fuzz/corpus/TARGET (made by the build from our own writers).
set -uo pipefail

build=${1:?usage: scripts/fuzz.sh BUILD_DIR short|long}
mode=${2:?usage: scripts/fuzz.sh BUILD_DIR short|long}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
targets=(memory file frame chunks)
declare -A max_len=([memory]=16384 [file]=16384 [frame]=4096 [chunks]=1024)

# Per input at most 30 s (the slowest possible sequence, 507 frames of 64000 one-pixel cells,
# takes 0.2 s in a release build and about 10 s here, under the sanitizers, in both modes), no
# single allocation above 16 MB, the whole process below 2 GB (the sanitizers' own quarantine
# included).
limits=(-timeout=30 -malloc_limit_mb=16 -rss_limit_mb=2048 -detect_leaks=1 -print_final_stats=1
        "-dict=$root/fuzz/tqm.dict")

mkdir -p "$build/fuzz/work" "$build/fuzz/artifacts" "$build/fuzz/logs"

# "fuzz_memory: 123456 runs in 15 s, 8230 per second"
summary() {
  local t=$1 log=$2 runs rate secs
  # Fork mode: the latest status line "#N: cov: ... time: Ss" of the whole run.
  runs=$(grep -oE '^#[0-9]+:' "$log" | tail -1 | tr -dc '0-9')
  secs=$(grep -E '^#[0-9]+:' "$log" | tail -1 | grep -oE 'time: [0-9]+s' | grep -oE '[0-9]+')
  if [ -z "$runs" ]; then  # one process: its final statistics
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$')
    secs=$(grep -oE '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -1 | grep -oE '[0-9]+ second' | grep -oE '[0-9]+')
  fi
  [ -n "$runs" ] && [ -n "$secs" ] && [ "$secs" -gt 0 ] && rate=$((runs / secs))
  echo "fuzz_$t: ${runs:-?} runs in ${secs:-?} s, ${rate:-?} per second"
}

finding() {
  local t=$1 log=$2
  echo "fuzz_$t: FINDING (log: $log)" >&2
  grep -E 'ERROR: |SUMMARY: |fuzz check failed|Assertion failed|ABNORMAL|Test unit written|timeout|out-of-memory|malloc\(' "$log" | head -20 >&2
}

# Each regression input once: a fixed bug stays fixed.
regressions() {
  local t=$1 files=()
  case $t in
    memory|file) files=("$root"/tests/regress_*.tqm) ;;
    *) files=("$root"/tests/regress_"$t"_*.bin) ;;
  esac
  [ -e "${files[0]}" ] || return 0
  local log="$build/fuzz/logs/$t-regress.log"
  if ! "$build/bin/fuzz_$t" "${limits[@]}" "${files[@]}" >"$log" 2>&1; then
    finding "$t" "$log"
    return 1
  fi
  echo "fuzz_$t: ${#files[@]} regression inputs pass"
}

run_target() {  # target seconds jobs
  local t=$1 secs=$2 jobs=$3 log="$build/fuzz/logs/$t.log" args=()
  mkdir -p "$build/fuzz/work/$t"
  [ "$secs" -gt 0 ] && args+=("-max_total_time=$secs")
  [ "$jobs" -gt 1 ] && args+=("-fork=$jobs")
  # exec: in the long run the process started in the background is the fuzzer itself, so that
  # an interrupt sent to it reaches it.
  exec "$build/bin/fuzz_$t" "${limits[@]}" "-max_len=${max_len[$t]}" "-artifact_prefix=$build/fuzz/artifacts/$t-" \
    "${args[@]}" "$build/fuzz/work/$t" "$build/fuzz/corpus/$t" >"$log" 2>&1
}

for t in "${targets[@]}"; do
  if [ ! -x "$build/bin/fuzz_$t" ]; then
    echo "fuzz: $build/bin/fuzz_$t is missing; make build-fuzz first" >&2
    exit 1
  fi
done

status=0
case $mode in
  short)
    secs=${FUZZ_SHORT_SECONDS:-15}
    for t in "${targets[@]}"; do
      regressions "$t" || status=1
      if (run_target "$t" "$secs" 1); then
        summary "$t" "$build/fuzz/logs/$t.log"
      else
        finding "$t" "$build/fuzz/logs/$t.log"
        status=1
      fi
    done
    ;;
  long)
    secs=${FUZZ_SECONDS:-0}
    jobs=${FUZZ_JOBS:-$(( $(nproc) / 4 > 1 ? $(nproc) / 4 : 1 ))}
    echo "fuzz: ${targets[*]} side by side, $jobs jobs each, $([ "$secs" -gt 0 ] && echo "$secs s each" || echo "until interrupted")"
    pids=()
    for t in "${targets[@]}"; do
      regressions "$t" || status=1
      run_target "$t" "$secs" "$jobs" &
      pids+=($!)
    done
    trap 'kill -INT "${pids[@]}" 2>/dev/null' INT TERM
    for i in "${!targets[@]}"; do
      t=${targets[$i]}
      if wait "${pids[$i]}"; then
        summary "$t" "$build/fuzz/logs/$t.log"
      elif grep -qE 'ERROR: |fuzz check failed|Assertion failed|Test unit written|CRASH|crash-' "$build/fuzz/logs/$t.log"; then
        finding "$t" "$build/fuzz/logs/$t.log"
        status=1
      else
        summary "$t" "$build/fuzz/logs/$t.log"  # stopped by the interrupt
      fi
    done
    ;;
  *)
    echo "usage: scripts/fuzz.sh BUILD_DIR short|long" >&2
    exit 2
    ;;
esac
[ $status -eq 0 ] && echo "fuzz: no finding" || echo "fuzz: FAILED" >&2
exit $status
