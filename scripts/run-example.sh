#!/usr/bin/env bash
# Installs what is missing, builds the program (only the program: the tests
# and benchmarks are built by scripts/run-tests.sh) and runs the example
# basins: Huagrahuma whole, then the first week of the Ammer, or its
# whole 108 days with --full (see examples/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh tavro
bash examples/run.sh "$@"
