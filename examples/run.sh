#!/usr/bin/env bash
# Runs the example basins with the freshly built program (build/bin/tavro):
# Huagrahuma over its whole 104 days from the state a spin-up over its first
# half (1 January - 22 February, the calibration hours) left
# (huagrahuma_spinup.py), then its routed against its observed discharge;
# then the Ammer over its first week (15-21 April 2013) from
# its cold start, or with --full over its whole 108 days (15 April - 31 July
# 2013) from the state a spin-up over the same days left (ammer_spinup.py:
# passes until one changes the soil water by less than 2 % of its rain, then
# the run). Each run's water balance and figures follow
# (basin_figures.py, quoted in examples/README.md).
#
#   bash examples/run.sh [--full]
#
# Each control file names its grids relative to its own folder, so each run
# starts there; the outputs land in the basin's output/ folder. The one-week
# Ammer run reads a copy of ammer.ctl whose model time ends on 21 April,
# written to ammer/output/ammer_first_week.ctl (its compiled control file
# lands beside it).
set -euo pipefail
cd "$(dirname "$0")"
full=0
case "${1:-}" in
  "") ;;
  --full) full=1 ;;
  *) echo "usage: bash examples/run.sh [--full]" >&2; exit 2 ;;
esac
tavro="$(pwd)/../build/bin/tavro"
[[ -x "$tavro" ]] || { echo "no program at $tavro: build it first (bash scripts/build.sh tavro)" >&2; exit 1; }

# run <basin> <control file, relative to the basin's folder>
run() {
  local basin="$1" control="$2"
  echo "=== $basin/$control"
  (cd "$basin" && "$tavro" "$control" -diagfile:output/diag.xml)
  echo "=== $basin/$control: exit code 0, outputs in examples/$basin/output/"
}

mkdir -p ammer/output
# The spin-up writes into huagrahuma/spinup/, the run from its state into
# huagrahuma/output/.
python3 huagrahuma_spinup.py --tavro "$tavro"
# Routed against observed discharge at Huagrahuma's outlet (subbasin 3):
# daily means side by side and the goodness-of-fit block of the routed table.
echo "=== huagrahuma: routed and observed discharge at outlet 3"
python3 compare_discharge.py huagrahuma/output/routed_discharge.stat \
  huagrahuma/observed_discharge.txt 3
echo "=== huagrahuma: water balance, runoff ratio and fit of the two halves"
python3 basin_figures.py huagrahuma --state huagrahuma/spinup

if [[ $full -eq 1 ]]; then
  # The spin-up writes into ammer/spinup/, the run from its state into
  # ammer/output/.
  python3 ammer_spinup.py --tavro "$tavro"
  echo "=== ammer: water balance and figures of the run from the spun-up state"
  python3 basin_figures.py ammer --state ammer/spinup
else
  # The model time of the copy ends at hour 24 of 21 April 2013.
  sed -E -e 's/^[0-9]+([[:space:]]+end day)/21\1/' -e 's/^[0-9]+([[:space:]]+end month)/4\1/' \
    ammer/ammer.ctl > ammer/output/ammer_first_week.ctl
  if ! grep -qE '^21[[:space:]]+end day' ammer/output/ammer_first_week.ctl ||
     ! grep -qE '^4[[:space:]]+end month' ammer/output/ammer_first_week.ctl; then
    echo "ammer.ctl has no 'end day' and 'end month' lines to move" >&2
    exit 1
  fi
  run ammer output/ammer_first_week.ctl
  echo "=== ammer: water balance and figures of the first week"
  python3 basin_figures.py ammer
  echo "(the Ammer's whole 108 days: bash examples/run.sh --full)"
fi
