#!/usr/bin/env bash
# Installs what is missing, builds Tavro and runs the example basin.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
bash examples/run.sh
