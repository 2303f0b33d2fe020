#!/usr/bin/env bash
# Builds the release tree and runs every benchmark (or those named).
#   scripts/bench.sh [bench_name...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
bash scripts/build.sh release
# shellcheck source=lib/services.sh
source scripts/lib/services.sh
trap stop_services EXIT
start_services
benches=("$@")
if [ ${#benches[@]} -eq 0 ]; then
  mapfile -t benches < <(find build/release/bin -maxdepth 1 -name 'bench_*' -type f -printf '%f\n' | sort)
fi
for b in "${benches[@]}"; do
  echo "== $b"
  "build/release/bin/$b"
done
