#!/usr/bin/env bash
# Installs dependencies, builds the AddressSanitizer tree (everything) and the
# ThreadSanitizer tree (the concurrent packages), starts the real components
# the tests use, and runs every test.
#   scripts/test.sh [ctest args...]   e.g. scripts/test.sh -L unit
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"

bash scripts/install-deps.sh
bash scripts/build.sh asan
bash scripts/build.sh tsan tsan_tests

# shellcheck source=lib/services.sh
source scripts/lib/services.sh
trap stop_services EXIT
start_services

jobs=${QUORLEX_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

status=0
echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
ctest --test-dir build/asan --output-on-failure -j "$jobs" "$@" || status=1
echo "== tests (ThreadSanitizer)"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" "$@" || status=1
exit $status
