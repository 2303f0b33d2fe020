#!/usr/bin/env bash
# Installs dependencies, builds Quorlex and QuorlexSpeak, and starts Quorlex.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh
bash scripts/build.sh release
app="$here/build/release/bin/quorlex"
if [ ! -x "$app" ]; then
  echo "Built the Quorlex libraries and QuorlexSpeak ($here/build/release/bin/QuorlexSpeak)."
  echo "The Quorlex window program is not part of this build yet; once it is, this command starts $app."
  exit 0
fi
exec "$app" "$@"
