#!/usr/bin/env bash
# Builds the tool and runs it: against the real services when their settings are in the
# environment (every EPLIST_* variable of the README), otherwise against local sample services.
set -euo pipefail
cd "$(dirname "$0")/.."
settings=(EPLIST_MAIN_SITE_HOST EPLIST_INTL_SITE_HOST EPLIST_LIST_DATA_HOST EPLIST_APP_KEY EPLIST_ACCOUNT
  EPLIST_SESSION EPLIST_PLAY_INFO_HOST EPLIST_DEVICE_GUID)
for name in "${settings[@]}"; do
  if [[ -z ${!name:-} ]]; then
    echo "No service settings in the environment: running against local sample services." >&2
    exec scripts/demo.sh
  fi
done
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target eplist >/dev/null
exec build/release/lister/eplist "$@"
