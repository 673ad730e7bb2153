#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh <build-dir> [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?build directory}
shift
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
launcher=()
# Rebuilds of a tree already compiled once (another checkout, the other build type) come
# from the compiler cache.
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root"
  # Debug builds carry the build folder in their debug information; without this,
  # ccache keys every object by that folder and another checkout never hits.
  export CCACHE_NOHASHDIR=1
fi
cmake -S "$root" -B "$dir" "${generator[@]}" "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
