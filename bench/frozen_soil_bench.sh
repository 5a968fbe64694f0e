#!/usr/bin/env bash
# The Ammer example over its first days (cold start, soil heat on) with
# every station's air temperature lowered by K kelvin, so that its soils
# freeze, beside the same days as shipped: for each K, the share of column
# steps whose Richards iteration stopped at max_iterations at two caps, the
# largest difference of the final water contents (theta.stk) between the
# two caps, and the wall time against that of the shipped temperatures,
# the runs of all cases taken in turn so that they share the machine's
# state.
#
#   bench/frozen_soil_bench.sh [--days N] [--kelvin "6 8 10 12"]
#                              [--caps "100 1000"] [--runs R] [--threads T]
#                              [path/to/tavro]
#
# Defaults: 2 days (15-16 April 2013), K = 6 8 10 12, caps 100 and 1000,
# one run per case, 4 threads. The time of a case is the median of its
# runs at the first cap (R runs each); the water contents are compared
# over all layers of all cells (the largest difference, and how many
# differ by more than 1e-3). The copies of examples/ammer live in a
# temporary folder, so the shipped folder stays untouched.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
days=2
kelvins="6 8 10 12"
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

# make_case <folder> <kelvin> <cap>: the example cut to its first days,
# every temperature record lowered by kelvin (missing values stay missing),
# the final water contents written as a stack, max_iterations = cap.
make_case() {
  local dir="$1" kelvin="$2" cap="$3"
  mkdir -p "$dir/output"
  cp -r "$here/examples/ammer/." "$dir/"
  cut_to_days "$dir/ammer.ctl" "$days"
  awk -v K="$kelvin" '
    $1 ~ /^[0-9][0-9][0-9][0-9]$/ {
      printf "%s %s %s %s", $1, $2, $3, $4
      for (i = 5; i <= NF; i++) printf($i == -9999 ? " -9999" : " %.6f", $i - K)
      printf "\n"; next
    }
    { print }' "$here/examples/ammer/temperature_stations.txt" >"$dir/temperature_stations.txt"
  sed -i -E '/^theta\.stk[[:space:]]/{n;s/^0([[:space:]]+write code)/4\1/}' "$dir/ammer.ctl"
  printf '\n[unsatzon_tuning]\nmax_iterations = %s\n\n' "$cap" >>"$dir/ammer.ctl"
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

cases=(0 $kelvins)
for k in "${cases[@]}"; do
  for cap in "${cap_list[@]}"; do make_case "$work/k${k}_c$cap" "$k" "$cap"; done
done
declare -A times
for ((r = 1; r <= runs; r++)); do
  for k in "${cases[@]}"; do
    times[$k]+="$(run_case "$work/k${k}_c${cap_list[0]}") "
  done
done
for k in "${cases[@]}"; do run_case "$work/k${k}_c${cap_list[1]}" >/dev/null; done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
base="$(median "${times[0]}")"
printf '%-6s %-30s %-30s %-14s %s\n' "K" "capped at ${cap_list[0]}" "capped at ${cap_list[1]}" \
  "theta max/>1e-3" "wall time (s), against K = 0"
for k in "${cases[@]}"; do
  t="$(median "${times[$k]}")"
  diff="$(python3 - "$work/k${k}_c${cap_list[0]}/output/theta.stk" \
                    "$work/k${k}_c${cap_list[1]}/output/theta.stk" <<'EOF'
import sys
def values(path):
    words = open(path).read().split()
    nodata = float(words[words.index("nodata") + 1])
    return nodata, [float(w) for w in words[words.index("numlevels") + 2:]]
nodata, a = values(sys.argv[1])
_, b = values(sys.argv[2])
d = [abs(x - y) for x, y in zip(a, b) if x != nodata and y != nodata]
print(f"{max(d, default=0):.3g}/{sum(v > 1e-3 for v in d)}")
EOF
)"
  printf '%-6s %-30s %-30s %-14s %.1f (x%.2f)\n' "-$k" "$(capped "$work/k${k}_c${cap_list[0]}")" \
    "$(capped "$work/k${k}_c${cap_list[1]}")" "$diff" "$t" "$(echo "$t / $base" | bc -l)"
done
