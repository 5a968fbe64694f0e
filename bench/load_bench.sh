#!/usr/bin/env bash
# Runs the Ammer example on one thread and on the default threads, first on
# the machine as it is and then with as many busy processes as it has
# processors (started and ended by this script), and prints the four wall
# times and their ratios.
#
#   bench/load_bench.sh [--days N] [path/to/tavro] [runs] [limit_seconds]
#
# The example runs in a copy of examples/ammer in a temporary folder, so the
# shipped folder stays untouched. --days N (or DAYS=N in the environment)
# runs only the first N days of the example, so that the four runs take
# minutes: the copy's end date is moved to the end of day N; without it the
# whole example runs. Each time is the best of `runs` runs
# (default 1); a run that passes the limit (default 900 s) is ended and its
# time shows as the limit. The load average before each run is printed too: "quiet" is
# only as quiet as the machine is.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
days="${DAYS:-}"
if [[ "${1:-}" == --days ]]; then
  days="${2:-}"
  shift 2 || { echo "--days needs a number of days" >&2; exit 1; }
fi
if [[ -n "$days" && ! "$days" =~ ^[1-9][0-9]*$ ]]; then
  echo "--days needs a whole number of days above 0, not '$days'" >&2
  exit 1
fi
tavro="$(realpath "${1:-$here/build/bin/tavro}")"
runs="${2:-1}"
limit="${3:-900}"
cores="$(nproc)"
[[ -x "$tavro" ]] || { echo "no program at $tavro (build it first)" >&2; exit 1; }

work="$(mktemp -d)"
busy=()
cleanup() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cp -r "$here/examples/ammer/." "$work/"
# Outputs of an earlier run of the example in its own folder stay behind.
rm -rf "$work/output" "$work/spinup"
mkdir -p "$work/output"

source "$here/bench/example_cut.sh"
if [[ -n "$days" ]]; then cut_to_days "$work/ammer.ctl" "$days"; fi
read -r start end <<<"$(run_period "$work/ammer.ctl")"

# run_once <threads|default>: wall time in seconds of one run.
run_once() {
  local start end rc=0
  start=$(date +%s.%N)
  if [[ "$1" == default ]]; then
    (cd "$work" && env -u OMP_NUM_THREADS -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT \
       timeout "$limit" "$tavro" ammer.ctl -diagfile:output/diag.xml >/dev/null 2>&1) || rc=$?
  else
    (cd "$work" && env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT OMP_NUM_THREADS="$1" \
       timeout "$limit" "$tavro" ammer.ctl -diagfile:output/diag.xml >/dev/null 2>&1) || rc=$?
  fi
  end=$(date +%s.%N)
  if [[ $rc -ne 0 && $rc -ne 124 ]]; then
    echo "the run ($1 threads) ended with code $rc; see $work/output/diag.xml" >&2
    exit 1
  fi
  echo "$end - $start" | bc -l
}

# best <threads|default>: the best of $runs runs.
best() {
  local t b=""
  for ((i = 0; i < runs; ++i)); do
    echo "  load average before the run: $(cut -d' ' -f1-4 /proc/loadavg)" >&2
    t=$(run_once "$1") || exit 1
    if [[ -z "$b" ]] || (( $(echo "$t < $b" | bc -l) )); then b=$t; fi
  done
  printf '%.2f' "$b"
}

echo "program: $tavro; processors: $cores; best of $runs run(s)"
echo "period: $start to $end, hour $(ctl_value "$work/ammer.ctl" 'start hour') to hour $(ctl_value "$work/ammer.ctl" 'end hour')" \
  "($(( ($(date -u -d "$end" +%s) - $(date -u -d "$start" +%s)) / 86400 + 1 )) days)"
echo "quiet, 1 thread:" >&2; q1=$(best 1)
echo "quiet, default threads:" >&2; qd=$(best default)
for ((i = 0; i < cores; ++i)); do
  bash -c 'while :; do :; done' &
  busy+=($!)
done
sleep 2
echo "loaded ($cores busy processes), 1 thread:" >&2; l1=$(best 1)
echo "loaded, default threads:" >&2; ld=$(best default)
cleanup
trap - EXIT

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
echo "quiet   1 thread  ${q1} s"
echo "quiet   default   ${qd} s   default / 1 thread = $(ratio "$qd" "$q1")   (speed-up $(ratio "$q1" "$qd"))"
echo "loaded  1 thread  ${l1} s"
echo "loaded  default   ${ld} s   default / 1 thread = $(ratio "$ld" "$l1")"
