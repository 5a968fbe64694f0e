#!/usr/bin/env bash
# Runs every example basin with the freshly built program. Each control file
# names its grids relative to its own folder, so each run starts there; the
# outputs land in the basin's output/ folder.
set -euo pipefail
cd "$(dirname "$0")"
tavro="$(pwd)/../build/bin/tavro"
for control in huagrahuma/huagrahuma.ctl ammer/ammer.ctl; do
  basin="$(dirname "$control")"
  mkdir -p "$basin/output"
  echo "=== $control"
  (cd "$basin" && "$tavro" "$(basename "$control")" -diagfile:output/diag.xml)
  echo "=== $control: exit code 0, outputs in examples/$basin/output/:"
  ls "$basin/output"
done
# Routed against observed discharge at Huagrahuma's outlet (subbasin 3):
# daily means side by side and the goodness-of-fit block of the routed table.
echo "=== huagrahuma: routed and observed discharge at outlet 3"
python3 compare_discharge.py huagrahuma/output/routed_discharge.stat \
  huagrahuma/observed_discharge.txt 3
