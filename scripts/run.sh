#!/usr/bin/env bash
# Installs dependencies, builds Quorlex and QuorlexSpeak, and starts Quorlex.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh
bash scripts/build.sh release
app="$here/build/release/bin/quorlex"
if [ ! -x "$app" ]; then
  echo "Built the libraries; the Quorlex program ($app) is not part of this build yet."
  exit 0
fi
exec "$app" "$@"
