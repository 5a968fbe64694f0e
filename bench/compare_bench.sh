#!/usr/bin/env bash
# Whole-run comparison of two programs: an example (the Ammer by default),
# cut to its first days, run by an old and a new program in turn on each
# thread count, with the median wall time of each, their ratio and the
# speed-up over one thread; every file the runs write is compared byte for
# byte with the first run of the old program, so the script also shows
# that the outputs are the same for both programs and every thread count.
#
#   bench/compare_bench.sh [options] OLD [NEW]
#
# OLD and NEW are each the path of a built tavro program or a commit of
# this repository (anything `git rev-parse` takes), whose source is then
# exported (git archive) and built (Release, target tavro only); NEW
# defaults to build/bin/tavro of this tree. Options:
#   --days N        the first N days of the example (default 3)
#   --runs R        runs of each program per thread count (default 3)
#   --threads LIST  thread counts, e.g. "1 2 4 8" (default "1 <processors>")
#   --example NAME  a folder of examples/ with NAME.ctl (default ammer)
#   --build-dir D   keep exported commits and their builds in D and reuse
#                   a program built there before (default: a temporary
#                   folder, removed at the end)
#   --jobs J        parallel jobs of those builds (default 3)
#   --limit S       a run that passes S seconds is ended (default 3600)
#
# The runs alternate between the programs (old first in odd rounds, new
# first in even ones), each in a fresh copy of the example in a temporary
# folder with OMP_NUM_THREADS set, so the shipped folder stays untouched
# and the thread count is the one asked for. The load average before each
# run is printed: the figures are only as good as the machine is quiet.
# The files compared are all files of the run folder (the output folder,
# the run log, the files the program leaves beside the control file) and
# the program's standard output; in diag.xml and the standard output the
# wall-clock times, the build times and the source path of the build are
# masked. Exit status: 0 when every output is identical, 1 when one
# differs (the differing files are listed), 2 on a failed build or run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/example_cut.sh"

days=3
runs=3
threads="1 $(nproc)"
example=ammer
build_dir=""
jobs=3
limit=3600
usage() { sed -n '/^#   bench/,/^#   --limit/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [[ $# -gt 0 && "$1" == --* ]]; do
  [[ $# -ge 2 ]] || usage
  case "$1" in
    --days) days="$2" ;;
    --runs) runs="$2" ;;
    --threads) threads="$2" ;;
    --example) example="$2" ;;
    --build-dir) build_dir="$2" ;;
    --jobs) jobs="$2" ;;
    --limit) limit="$2" ;;
    *) usage ;;
  esac
  shift 2
done
[[ $# -ge 1 && $# -le 2 ]] || usage
for v in "$days" "$runs" "$jobs" "$limit"; do
  [[ "$v" =~ ^[1-9][0-9]*$ ]] || { echo "not a whole number above 0: '$v'" >&2; exit 2; }
done
for t in $threads; do
  [[ "$t" =~ ^[1-9][0-9]*$ ]] || { echo "not a thread count: '$t'" >&2; exit 2; }
done
[[ -f "$here/examples/$example/$example.ctl" ]] ||
  { echo "no example $here/examples/$example/$example.ctl" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
[[ -n "$build_dir" ]] || build_dir="$work/builds"
mkdir -p "$build_dir"
build_dir="$(realpath "$build_dir")"

# program OLD|NEW-argument: the path of the program, built when a commit.
program() {
  if [[ -x "$1" && -f "$1" ]]; then realpath "$1"; return; fi
  local hash
  hash="$(git -C "$here" rev-parse --verify --quiet "$1^{commit}")" ||
    { echo "neither a program nor a commit: '$1'" >&2; return 2; }
  local src="$build_dir/$hash/src" bin="$build_dir/$hash/build"
  if [[ ! -x "$bin/bin/tavro" ]]; then
    echo "building $1 ($hash) in $build_dir/$hash" >&2
    rm -rf "$src" && mkdir -p "$src"
    git -C "$here" archive "$hash" | tar -x -C "$src"
    { cmake -S "$src" -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BUILD_TESTS=OFF \
        -DTAVRO_BUILD_BENCH=OFF && cmake --build "$bin" -j "$jobs" --target tavro; } \
      >"$build_dir/$hash/build.log" 2>&1 ||
      { echo "the build of $1 failed; see $build_dir/$hash/build.log" >&2; return 2; }
  fi
  echo "$bin/bin/tavro"
}
old="$(program "$1")" || exit 2
new="$(program "${2:-$here/build/bin/tavro}")" || exit 2

# The example, cut to the days.
cp -r "$here/examples/$example" "$work/example"
rm -rf "$work/example/output"
mkdir -p "$work/example/output"
cut_to_days "$work/example/$example.ctl" "$days"
read -r start end <<<"$(run_period "$work/example/$example.ctl")"

# Times, build stamps and the build's source path differ from run to run
# and from build to build, not with the results.
mask() {
  sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}/<time>/g;
          s/compiled at .*/compiled at <time>/; s/ [^ ]*, built [A-Z][a-z]{2} .*/ <source>, built <time>/' "$1"
}

# run_once LABEL PROGRAM THREADS ROUND: runs the example in its own folder
# and prints the wall time and the processor time (user and system, all
# threads) in seconds.
run_once() {
  local dir="$work/runs/$1-$3-$4" rc=0 wall user sys
  local TIMEFORMAT='%R %U %S'
  mkdir -p "$work/runs"
  cp -r "$work/example" "$dir"
  { time (cd "$dir" && env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT OMP_NUM_THREADS="$3" \
      timeout "$limit" "$2" "$example.ctl" -diagfile:output/diag.xml >"$dir.stdout" 2>&1) \
      || rc=$?; } 2>"$dir.time"
  if [[ $rc -ne 0 ]]; then
    echo "the $1 program ($3 threads) ended with code $rc; its last lines:" >&2
    tail -n 5 "$dir.stdout" >&2
    return 2
  fi
  read -r wall user sys <"$dir.time"
  rm -f "$dir.time"
  echo "$wall $(echo "$user + $sys" | bc -l)"
}

# compare DIR: the files of run DIR against those of the reference run;
# the reference is the first run made. Prints the differing files.
reference=""
differences=0
compare() {
  local dir="$1" f
  if [[ -z "$reference" ]]; then
    reference="$dir"
    return
  fi
  local list_ref list_dir
  list_ref="$(cd "$reference" && find . -type f | sort)"
  list_dir="$(cd "$dir" && find . -type f | sort)"
  if [[ "$list_ref" != "$list_dir" ]]; then
    echo "  $(basename "$dir"): other files than $(basename "$reference"):" >&2
    diff <(echo "$list_ref") <(echo "$list_dir") | sed -n 's/^[<>]/    &/p' >&2
    differences=1
  fi
  while read -r f; do
    [[ -f "$dir/$f" ]] || continue
    if [[ "$(basename "$f")" == diag.xml ]]; then
      cmp -s <(mask "$reference/$f") <(mask "$dir/$f")
    else
      cmp -s "$reference/$f" "$dir/$f"
    fi || { echo "  $(basename "$dir"): $f differs" >&2; differences=1; }
  done <<<"$list_ref"
  cmp -s <(mask "$reference.stdout") <(mask "$dir.stdout") ||
    { echo "  $(basename "$dir"): the standard output differs" >&2; differences=1; }
  rm -rf "$dir" "$dir.stdout"
}

# median <<<"a b c": the median of the numbers.
median() {
  tr ' ' '\n' | sed '/^$/d' | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

echo "old: $old"
echo "new: $new"
echo "example: $example, $start to $end ($(( ($(date -u -d "$end" +%s) - $(date -u -d "$start" +%s)) / 86400 + 1 )) days);" \
  "processors: $(nproc); median of $runs runs per program and thread count"
declare -A old_times new_times old_cpu new_cpu
for t in $threads; do
  for ((i = 1; i <= runs; ++i)); do
    order="old new"
    (( i % 2 == 0 )) && order="new old"
    for label in $order; do
      prog=$old
      [[ $label == new ]] && prog=$new
      echo "  $label, $t threads, round $i; load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
      read -r s c <<<"$(run_once "$label" "$prog" "$t" "$i")" || exit 2
      [[ -n "$s" ]] || exit 2
      printf '    %.2f s (processor time %.2f s)\n' "$s" "$c" >&2
      if [[ $label == old ]]; then
        old_times[$t]+="$s "
        old_cpu[$t]+="$c "
      else
        new_times[$t]+="$s "
        new_cpu[$t]+="$c "
      fi
      compare "$work/runs/$label-$t-$i"
    done
  done
done

printf '%8s %9s %9s %8s %10s %10s %11s %11s %8s\n' threads "old s" "new s" old/new \
  "old speed" "new speed" "old cpu s" "new cpu s" old/new
first=""
for t in $threads; do
  o=$(median <<<"${old_times[$t]}")
  n=$(median <<<"${new_times[$t]}")
  oc=$(median <<<"${old_cpu[$t]}")
  nc=$(median <<<"${new_cpu[$t]}")
  [[ -n "$first" ]] || first="$o $n"
  read -r o1 n1 <<<"$first"
  printf '%8s %9.2f %9.2f %8s %10s %10s %11.2f %11.2f %8s\n' "$t" "$o" "$n" "$(ratio "$o" "$n")" \
    "$(ratio "$o1" "$o")" "$(ratio "$n1" "$n")" "$oc" "$nc" "$(ratio "$oc" "$nc")"
done
echo "(medians of wall time and processor time; speed: the wall time of the first thread"
echo " count over that of this one; on a busy machine the processor time of one thread"
echo " tells the programs apart better than the wall time)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ $differences -ne 0 ]]; then
  echo "OUTPUTS DIFFER from those of the first old run (files listed above)"
  exit 1
fi
echo "outputs: every file of every run byte-identical to the first old run" \
  "($(cd "$reference" && find . -type f | wc -l) files and the standard output)"
