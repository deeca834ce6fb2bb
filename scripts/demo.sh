#!/usr/bin/env bash
# Builds the tool and runs it against local sample services: a test PKI with an OCSP
# responder and one HTTPS server that stands in for every service host, all on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target eplist >/dev/null

python=/usr/bin/python3
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a server in the background; `port_of` waits for the port it prints first.
start_server() {
  local name=$1; shift
  "$python" "$@" >"$work/$name.port" &
  pids+=($!)
}
port_of() {
  for _ in $(seq 300); do
    [[ -s "$work/$1.port" ]] && { head -n1 "$work/$1.port"; return; }
    sleep 0.1
  done
  echo "the sample service $1 did not start" >&2
  exit 1
}

start_server ocsp tests/support/ocsp_responder.py --dir "$work"
ocsp_port=$(port_of ocsp)
"$python" tests/support/pki.py "$work" --base-url "http://127.0.0.1:$ocsp_port" \
  --leaf "services,ocsp,issuers,dns=main.localhost,dns=intl.localhost,dns=m.intl.localhost,dns=list.localhost,dns=play.localhost" >/dev/null
cp demo/sample-services.json "$work/script.json"
start_server https tests/support/test_server.py --script "$work/script.json" --log "$work/requests.log" \
  --cert "$work/services.chain.pem" --key "$work/services.key"
port=$(port_of https)

export SSL_CERT_FILE="$work/root.pem"
export EPLIST_MAIN_SITE_HOST=main.localhost
export EPLIST_INTL_SITE_HOST="intl.localhost:$port"
export EPLIST_LIST_DATA_HOST="list.localhost:$port"
export EPLIST_PLAY_INFO_HOST="play.localhost:$port"
export EPLIST_APP_KEY=0123456789abcdef EPLIST_ACCOUNT=123456789 EPLIST_SESSION=1234567890
export EPLIST_DEVICE_GUID=0123456789ABCDEF0123456789ABCDEF

addresses=(
  "https://main.localhost:$port/x/cover/demo/e1.html"      # main site: list-data and play-info services
  "https://intl.localhost:$port/detail/intlseries?cid=intlseries"  # international edition with a series id
  "https://intl.localhost:$port/x/cover/intlseries.html"   # international edition, read from its mobile page
)
for address in "${addresses[@]}"; do
  echo "\$ eplist '$address'"
  build/release/lister/eplist "$address" | tr -d '\r'
done
