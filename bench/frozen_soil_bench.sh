#!/usr/bin/env bash
# The Ammer example over its first days (cold start, soil heat on) with
# every station's air temperature lowered by K kelvin, so that its soils
# freeze, beside the same days as shipped: for each K, the share of column
# steps whose Richards iteration stopped at max_iterations at two caps, the
# steps taken in pieces and those that keep their pieces' answer, the
# largest difference of the final water contents (theta.stk) between the
# two caps, between the shipped max_error and 1e-7 and between K and
# K + 0.02 kelvin (--nearby), and the wall time against that of the shipped
# temperatures, the runs of all cases taken in turn so that they share the
# machine's state.
#
#   bench/frozen_soil_bench.sh [--days N] [--kelvin "6 10 12 16 18"]
#                              [--caps "100 1000"] [--runs R] [--threads T]
#                              [--nearby] [path/to/tavro]
#
# Defaults: 2 days (15-16 April 2013), K = 6 10 12 16 18, caps 100 and
# 1000, one run per case, 4 threads. The time of a case is the median of
# its runs at the first cap (R runs each); the water contents are compared
# over all layers of the soil's cells (the largest difference, how many of
# them differ by more than 1e-3 and by more than 1e-2). The copies of
# examples/ammer live in a temporary folder, so the shipped folder stays
# untouched.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
days=2
kelvins="6 10 12 16 18"
nearby=0
caps="100 1000"
runs=1
threads=4
while [[ $# -gt 0 ]]; do
  case "$1" in
    --days) days="$2"; shift 2 ;;
    --kelvin) kelvins="$2"; shift 2 ;;
    --caps) caps="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --nearby) nearby=1; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
tavro="$(realpath "${1:-$here/build/bin/tavro}")"
[[ -x "$tavro" ]] || { echo "no program at $tavro (build it first)" >&2; exit 1; }
read -r -a cap_list <<<"$caps"
[[ ${#cap_list[@]} -eq 2 ]] || { echo "--caps needs two values" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
source "$here/bench/example_cut.sh"

# make_case <folder> <kelvin> <cap> [max_error]: the example cut to its
# first days, every temperature record lowered by kelvin (missing values
# stay missing), the final water contents written as a stack,
# max_iterations = cap.
make_case() {
  local dir="$1" kelvin="$2" cap="$3" error="${4:-}"
  cp -r "$here/examples/ammer/." "$dir/"
  # Outputs of an earlier run of the example in its own folder stay behind.
  rm -rf "$dir/output" "$dir/spinup"
  mkdir -p "$dir/output"
  cut_to_days "$dir/ammer.ctl" "$days"
  awk -v K="$kelvin" '
    $1 ~ /^[0-9][0-9][0-9][0-9]$/ {
      printf "%s %s %s %s", $1, $2, $3, $4
      for (i = 5; i <= NF; i++) printf($i == -9999 ? " -9999" : " %.6f", $i - K)
      printf "\n"; next
    }
    { print }' "$here/examples/ammer/temperature_stations.txt" >"$dir/temperature_stations.txt"
  sed -i -E '/^theta\.stk[[:space:]]/{n;s/^0([[:space:]]+write code)/4\1/}' "$dir/ammer.ctl"
  printf '\n[unsatzon_tuning]\nmax_iterations = %s\n' "$cap" >>"$dir/ammer.ctl"
  [[ -z "$error" ]] || printf 'max_error = %s\n' "$error" >>"$dir/ammer.ctl"
  printf '\n' >>"$dir/ammer.ctl"
}

# run_case <folder>: runs it, prints its wall time in seconds.
run_case() {
  local start end
  start=$(date +%s.%N)
  (cd "$1" && OMP_NUM_THREADS="$threads" "$tavro" ammer.ctl -diagfile:output/diag.xml \
     >output/console.txt 2>&1) || { echo "the run in $1 failed" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

# capped <folder>: "n of m (p %)" column steps stopped at max_iterations.
capped() {
  local line
  line="$(grep -E 'column steps of the run' "$1/output/console.txt" | tail -1)"
  if [[ "$line" == *"stopped at max_iterations"* ]]; then
    sed -E 's/.*: ([0-9]+) of ([0-9]+) column steps of the run \(([^)]*)\).*/\1 of \2 (\3)/' <<<"$line"
  else
    sed -E 's/.*all ([0-9]+) column steps.*/0 of \1 (0 %)/' <<<"$line"
  fi
}

# pieces <folder>: "p/k", the column steps taken in pieces and those of
# them that keep their pieces' answer.
pieces() {
  local line p k=0
  line="$(grep -E 'column steps of the run' "$1/output/console.txt" | tail -1)"
  [[ "$line" == *"taken in pieces"* ]] || { echo "0/0"; return; }
  p="$(sed -E 's/.*; ([0-9]+) of the [0-9]+ column steps \(of frozen.*/\1/' <<<"$line")"
  [[ "$line" != *"keep the pieces' answer"* ]] ||
    k="$(sed -E "s/.*; ([0-9]+) of them did not settle.*/\1/" <<<"$line")"
  echo "$p/$k"
}

# compare <stack> <stack>: "max / >1e-3 / >1e-2" over the soil layers' water
# contents (level 0, the saturated content of layer 1, left out).
compare() {
  python3 - "$1" "$2" <<'EOF'
import sys
def values(path):
    words = open(path).read().split()
    nodata = float(words[words.index("nodata") + 1])
    levels = int(float(words[words.index("numlevels") + 1])) + 1
    return nodata, levels, [float(w) for w in words[words.index("numlevels") + 2:]]
nodata, levels, a = values(sys.argv[1])
_, _, b = values(sys.argv[2])
d = [abs(x - y) for i, (x, y) in enumerate(zip(a, b))
     if i % levels and x != nodata and y != nodata]
print(f"{max(d, default=0):.3g} / {sum(v > 1e-3 for v in d)} / {sum(v > 1e-2 for v in d)}")
EOF
}

cases=(0 $kelvins)
for k in "${cases[@]}"; do
  for cap in "${cap_list[@]}"; do make_case "$work/k${k}_c$cap" "$k" "$cap"; done
  make_case "$work/k${k}_tight" "$k" "${cap_list[0]}" 1e-7
  [[ $nearby -eq 0 ]] || make_case "$work/k${k}_near" "$(echo "$k + 0.02" | bc -l)" "${cap_list[0]}"
done
declare -A times
for ((r = 1; r <= runs; r++)); do
  for k in "${cases[@]}"; do
    times[$k]+="$(run_case "$work/k${k}_c${cap_list[0]}") "
  done
done
for k in "${cases[@]}"; do
  run_case "$work/k${k}_c${cap_list[1]}" >/dev/null
  run_case "$work/k${k}_tight" >/dev/null
  [[ $nearby -eq 0 ]] || run_case "$work/k${k}_near" >/dev/null
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
base="$(median "${times[0]}")"
stack=output/theta.stk
printf '%-6s %-28s %-28s %-12s %-22s %-22s' "K" "capped at ${cap_list[0]}" \
  "capped at ${cap_list[1]}" "pieces/kept" "theta ${cap_list[0]}-${cap_list[1]}" \
  "theta 1e-5-1e-7"
[[ $nearby -eq 0 ]] || printf ' %-22s' "theta K-(K+0.02)"
printf ' %s\n' "wall time (s), against K = 0"
for k in "${cases[@]}"; do
  t="$(median "${times[$k]}")"
  dir="$work/k${k}_c${cap_list[0]}"
  printf '%-6s %-28s %-28s %-12s %-22s %-22s' "-$k" "$(capped "$dir")" \
    "$(capped "$work/k${k}_c${cap_list[1]}")" "$(pieces "$dir")" \
    "$(compare "$dir/$stack" "$work/k${k}_c${cap_list[1]}/$stack")" \
    "$(compare "$dir/$stack" "$work/k${k}_tight/$stack")"
  [[ $nearby -eq 0 ]] || printf ' %-22s' "$(compare "$dir/$stack" "$work/k${k}_near/$stack")"
  printf ' %.1f (x%.2f)\n' "$t" "$(echo "$t / $base" | bc -l)"
done
