#!/usr/bin/env bash
# Builds the debug and the sanitizer builds and runs every test in both, then fuzzes each
# fuzz target briefly (EPLIST_FUZZ_SECONDS per target, default 15; 0 skips fuzzing).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The tests speak only to loopback servers of their own, some through proxies they start.
unset HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY http_proxy https_proxy all_proxy no_proxy GATEWAY_INTERFACE
# Tests run with the system Python, whose packages apt installed.
export EPLIST_TEST_PYTHON=/usr/bin/python3
for preset in debug asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
seconds=${EPLIST_FUZZ_SECONDS:-15}
if ((seconds > 0)); then
  scripts/fuzz.sh "$seconds"
fi
