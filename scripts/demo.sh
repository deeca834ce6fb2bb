#!/usr/bin/env bash
# Builds the tool and runs it against local sample services: a test PKI with an OCSP
# responder and one HTTPS server that stands in for every service host, all on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target eplist >/dev/null

source scripts/sample-services.sh
work=$(mktemp -d)
trap 'sample_services_stop; rm -rf "$work"' EXIT
# Revocation data of the sample PKI stays with it, out of the user's own cache folder.
export XDG_CACHE_HOME="$work/cache"
cp demo/sample-services.json "$work/script.json"
sample_services_start "$work" "$work/script.json"

addresses=(
  "https://main.localhost:$port/x/cover/demo/e1.html"      # main site: list-data and play-info services
  "https://intl.localhost:$port/detail/intlseries?cid=intlseries"  # international edition with a series id
  "https://intl.localhost:$port/x/cover/intlseries.html"   # international edition, read from its mobile page
)
for address in "${addresses[@]}"; do
  echo "\$ eplist '$address'"
  build/release/lister/eplist "$address" | tr -d '\r'
done
