#!/usr/bin/env bash
# Configures and builds one tree.
#   scripts/build.sh [release|asan|tsan] [ninja targets...]
# Trees live in build/<kind>. Extra CMake options come from QUORLEX_CMAKE_ARGS.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kind=${1:-release}
shift || true
case "$kind" in
  release) opts=(-DCMAKE_BUILD_TYPE=Release -DQUORLEX_SANITIZE=) ;;
  asan) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLEX_SANITIZE=address) ;;
  tsan) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLEX_SANITIZE=thread -DQUORLEX_BUILD_BENCH=OFF) ;;
  *) echo "usage: $0 [release|asan|tsan] [targets...]" >&2; exit 2 ;;
esac
tree="$here/build/$kind"
# shellcheck disable=SC2086
cmake -S "$here" -B "$tree" -G Ninja "${opts[@]}" ${QUORLEX_CMAKE_ARGS:-} >/dev/null
jobs=${QUORLEX_JOBS:-$(nproc)}
cmake --build "$tree" -j "$jobs" ${1:+--target "$@"}
