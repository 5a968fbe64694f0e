#!/usr/bin/env bash
# Builds Tavro and runs the whole test suite through CTest, as many tests at
# once as this shell may use processors (OMP_NUM_THREADS set for the runs
# does not lower it; see scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)"
