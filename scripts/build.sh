#!/usr/bin/env bash
# Configures (Release, Ninja) and builds into build/: everything, or only the
# targets named as arguments (scripts/run-example.sh builds only `tavro`).
# The job count is the number of processors this shell may use: plain
# `nproc` would take OMP_NUM_THREADS (or OMP_THREAD_LIMIT), which is meant
# for the program's runs, not for the compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ $# -eq 0 ]; then
  cmake --build build -j "$jobs"
else
  cmake --build build -j "$jobs" --target "$@"
fi
