#!/usr/bin/env bash
# Memory and time of the storage content file at the end of a run and at a
# restart, for two programs: the Ammer example cut to its first days
#
#   1. as shipped (its state: the storage content file and the soil
#      temperature stack): the peak resident memory of the run;
#   2. writing its full state (the water content, head, water table and
#      other state grids and stacks given write code 3, as
#      examples/ammer_spinup.py does) into state/: the peak memory and the
#      bytes of the state;
#   3. a restart of one hour from that state (readgrid 1,
#      "InitialStateDirectory = state/"): wall time and peak memory.
#
#   bench/storefile_bench.sh [--days N] [--runs R] OLD NEW
#
# OLD and NEW are built tavro programs. --days: the first N days (default
# 3: 15 to 17 April 2013); --runs: runs of each step per program (default
# 3; the median and the least are printed). Each program runs in its own
# copy of examples/ammer in a temporary folder, OMP_NUM_THREADS unset; the
# programs alternate run by run. Peak memory is /usr/bin/time's "Maximum
# resident set size". The load average before each run is printed: the
# times are only as good as the machine is quiet.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
days=3
runs=3
while [[ $# -gt 0 && "$1" == --* ]]; do
  case "$1" in
    --days) days="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 1 ;;
  esac
done
[[ $# -eq 2 ]] || { echo "usage: $0 [--days N] [--runs R] OLD NEW" >&2; exit 1; }
[[ "$days" =~ ^[1-9][0-9]*$ && "$runs" =~ ^[1-9][0-9]*$ ]] ||
  { echo "--days and --runs need whole numbers above 0" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed for the peak memory" >&2; exit 1; }
programs=("$(realpath "$1")" "$(realpath "$2")")
labels=(old new)
for p in "${programs[@]}"; do [[ -x "$p" ]] || { echo "no program at $p" >&2; exit 1; }; done

source "$here/bench/example_cut.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The state files of the soil model that a full state holds.
state_files=(theta.stk hh.stk hgeo.stk gwstand.asc gwtheta.asc gwlevel.asc deltagw.asc)

# prepare <folder>: the example cut to $days days, with the control files
# of the three runs.
prepare() {
  local dir="$1" y m d
  mkdir -p "$dir"
  cp -r "$here/examples/ammer/." "$dir/"
  # Outputs of an earlier run of the example in its own folder stay behind.
  rm -rf "$dir/output" "$dir/spinup"
  mkdir -p "$dir/output" "$dir/state" "$dir/restart"
  cut_to_days "$dir/ammer.ctl" "$days"
  cp "$dir/ammer.ctl" "$dir/plain.ctl"
  sed -E "s|^DefaultOutputDirectory = output/$|DefaultOutputDirectory = state/|" \
    "$dir/ammer.ctl" >"$dir/full.ctl"
  for name in "${state_files[@]}"; do
    sed -i -E "/^${name//./\\.}[[:space:]]/{n;s/^0([[:space:]])/3\1/}" "$dir/full.ctl"
  done
  # The hour after the cut run's last one, read from the state it left.
  read -r y m d <<<"$(date -u -d "$(run_period "$dir/ammer.ctl" | cut -d' ' -f2) + 1 day" \
                      '+%Y %-m %-d')"
  sed -E -e "s|^DefaultOutputDirectory = output/$|DefaultOutputDirectory = restart/\nInitialStateDirectory = state/|" \
    -e "s/^0([[:space:]]+read control parameter for storage grids)/1\1/" \
    -e "s/^[0-9]+([[:space:]]+start hour\b)/1\1/; s/^[0-9]+([[:space:]]+end hour\b)/1\1/" \
    -e "s/^[0-9]+([[:space:]]+start day\b)/$d\1/; s/^[0-9]+([[:space:]]+end day\b)/$d\1/" \
    -e "s/^[0-9]+([[:space:]]+start month\b)/$m\1/; s/^[0-9]+([[:space:]]+end month\b)/$m\1/" \
    -e "s/^[0-9]+([[:space:]]+start year\b)/$y\1/; s/^[0-9]+([[:space:]]+end year\b)/$y\1/" \
    "$dir/ammer.ctl" >"$dir/restart.ctl"
  # A run with an initial-state folder reads its input grids from there.
  for f in "$dir"/*; do
    [[ -f "$f" && "$f" != *.ctl ]] && ln -sf "../$(basename "$f")" "$dir/state/$(basename "$f")"
  done
}

# measure <folder> <program> <control> <output>: "seconds kilobytes" of one run.
measure() {
  local dir="$1" rc=0 log
  log="$(mktemp -p "$work")"
  echo "  load average before the run: $(cut -d' ' -f1-4 /proc/loadavg)" >&2
  (cd "$dir" && env -u OMP_NUM_THREADS /usr/bin/time -v "$2" "$3" -diagfile:"$4"/diag.xml \
     >/dev/null 2>"$log") || rc=$?
  if [[ $rc -ne 0 ]]; then
    echo "$2 $3 ended with code $rc; see $dir/$4/diag.xml" >&2
    tail -5 "$log" >&2
    exit 1
  fi
  local wall kb
  wall="$(sed -nE 's/.*Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (.*)/\1/p' "$log" |
          awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }')"
  kb="$(sed -nE 's/.*Maximum resident set size \(kbytes\): ([0-9]+)/\1/p' "$log")"
  echo "$wall $kb"
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
least() { tr ' ' '\n' | grep . | sort -g | head -1; }

declare -A seconds kbytes
for i in 0 1; do prepare "$work/${labels[$i]}"; done
echo "old: ${programs[0]}"
echo "new: ${programs[1]}"
echo "Ammer cut to $days day(s), $runs run(s) of each step; processors: $(nproc)"
for step in plain full restart; do
  [[ "$step" == full ]] && r=1 || r=$runs  # the full state is written once
  for ((k = 0; k < r; ++k)); do
    for j in 0 1; do
      i=$(( (j + k) % 2 ))  # alternate which program goes first
      out=output
      [[ "$step" == full ]] && out=state
      [[ "$step" == restart ]] && out=restart
      echo "${labels[$i]} $step run $((k + 1)):" >&2
      read -r s kb <<<"$(measure "$work/${labels[$i]}" "${programs[$i]}" "$step.ctl" "$out")"
      seconds[$step,$i]="${seconds[$step,$i]:-} $s"
      kbytes[$step,$i]="${kbytes[$step,$i]:-} $kb"
    done
  done
done

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
for i in 0 1; do
  state_bytes=$(cd "$work/${labels[$i]}/state" && du -bc storage.ftz_0 "${state_files[@]}" \
                soil_temperature.stk 2>/dev/null | tail -1 | cut -f1)
  echo "${labels[$i]}: state written by the full run: $(mb $((state_bytes / 1024))) MB"
done
printf '%-8s %-22s %12s %12s %8s\n' step figure old new new/old
for step in plain full restart; do
  o=$(median <<<"${kbytes[$step,0]}"); n=$(median <<<"${kbytes[$step,1]}")
  printf '%-8s %-22s %12s %12s %8s\n' "$step" "peak memory, MB" "$(mb "$o")" "$(mb "$n")" "$(ratio "$n" "$o")"
done
o=$(median <<<"${seconds[restart,0]}"); n=$(median <<<"${seconds[restart,1]}")
printf '%-8s %-22s %12s %12s %8s\n' restart "wall time (median), s" "$o" "$n" "$(ratio "$n" "$o")"
o=$(least <<<"${seconds[restart,0]}"); n=$(least <<<"${seconds[restart,1]}")
printf '%-8s %-22s %12s %12s %8s\n' restart "wall time (least), s" "$o" "$n" "$(ratio "$n" "$o")"
echo "restart times, old:${seconds[restart,0]}"
echo "restart times, new:${seconds[restart,1]}"
