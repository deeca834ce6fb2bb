# Sourced by scripts/demo.sh and bench/process_bench.sh: local stand-ins for every service the
# tool speaks to, on 127.0.0.1. A test PKI with its OCSP responder, and one HTTPS server that
# answers for every service host from a script file (tests/support/test_server.py).
#
#   sample_services_start WORK SCRIPT   start them, with WORK as their folder; sets `port` and
#                                       `ocsp_port`, exports SSL_CERT_FILE and the EPLIST_*
#                                       settings for them; they stop when the shell exits.
#   OCSP_DELAY_MS                       when set and not 0, the responder delays its answers.

sample_python=/usr/bin/python3
sample_pids=()

sample_services_stop() {
  for pid in "${sample_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

# Starts a server in the background; its first line of output is its port.
sample_server() {
  local work=$1 name=$2
  shift 2
  "$sample_python" "$@" >"$work/$name.port" &
  sample_pids+=($!)
  for _ in $(seq 300); do
    [[ -s "$work/$name.port" ]] && { head -n1 "$work/$name.port" >"$work/$name.ready"; return; }
    sleep 0.1
  done
  echo "the sample service $name did not start" >&2
  exit 1
}

sample_services_start() {
  local work=$1 script=$2
  local hosts="dns=main.localhost,dns=intl.localhost,dns=m.intl.localhost,dns=list.localhost,dns=play.localhost"
  local delay=()
  [[ ${OCSP_DELAY_MS:-0} == 0 ]] || delay=(--delay-ms "$OCSP_DELAY_MS")  # a slower responder, when asked for
  sample_server "$work" ocsp tests/support/ocsp_responder.py --dir "$work" "${delay[@]}"
  ocsp_port=$(<"$work/ocsp.ready")
  "$sample_python" tests/support/pki.py "$work" --base-url "http://127.0.0.1:$ocsp_port" \
    --leaf "services,ocsp,issuers,$hosts" >/dev/null
  sample_server "$work" https tests/support/test_server.py --script "$script" --log /dev/null \
    --cert "$work/services.chain.pem" --key "$work/services.key" --cache-script
  port=$(<"$work/https.ready")

  # The services are local: no proxy stands between them and the tool (or curl).
  unset HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY http_proxy https_proxy all_proxy no_proxy
  export SSL_CERT_FILE="$work/root.pem"
  export EPLIST_MAIN_SITE_HOST=main.localhost
  export EPLIST_INTL_SITE_HOST="intl.localhost:$port"
  export EPLIST_LIST_DATA_HOST="list.localhost:$port"
  export EPLIST_PLAY_INFO_HOST="play.localhost:$port"
  export EPLIST_APP_KEY=0123456789abcdef EPLIST_ACCOUNT=123456789 EPLIST_SESSION=1234567890
  export EPLIST_DEVICE_GUID=0123456789ABCDEF0123456789ABCDEF
}
