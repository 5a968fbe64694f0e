#!/usr/bin/env bash
# Configures (Release, Ninja) and builds into build/: everything, or only the
# targets named as arguments (scripts/run-example.sh builds only `tavro`).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ $# -eq 0 ]; then
  cmake --build build -j "$(nproc)"
else
  cmake --build build -j "$(nproc)" --target "$@"
fi
