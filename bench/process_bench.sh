#!/usr/bin/env bash
# Whole-process time of the tool on a long series, road by road, next to curl fetching the same
# resources with one curl process per resource (as many connections and TLS handshakes as the
# tool makes). Everything runs on 127.0.0.1: a test PKI with its OCSP responder and one HTTPS
# server that stands in for every service host, as in scripts/demo.sh.
#
#   bench/process_bench.sh            settings from the environment:
#     EPLIST_BIN   the tool (default build/release/lister/eplist, built when missing)
#     EPISODES     episodes in the series (default 5000)
#     RUNS, WARMUP timed runs and untimed runs per command (default 15 and 3)
#     BENCH_LIMIT  seconds before the whole run is stopped (default 300)
#     BENCH_TIMER  hyperfine (the default when installed) or loop (date +%s%N around each run)
set -euo pipefail

# Bound the whole run; timeout stops the script's process group, servers included.
if [[ -z ${EPLIST_BENCH_BOUNDED:-} ]]; then
  EPLIST_BENCH_BOUNDED=1 exec timeout --kill-after=10 "${BENCH_LIMIT:-300}" "$0" "$@"
fi
[[ -z ${EPLIST_BIN:-} ]] || EPLIST_BIN=$(realpath -m "$EPLIST_BIN")  # named from the caller's folder
cd "$(dirname "$0")/.."

bin=${EPLIST_BIN:-build/release/lister/eplist}
episodes=${EPISODES:-5000}
runs=${RUNS:-15}
warmup=${WARMUP:-3}
python=/usr/bin/python3
timer=${BENCH_TIMER:-$(command -v hyperfine >/dev/null && echo hyperfine || echo loop)}

command -v curl >/dev/null || { echo "process_bench: needs curl (apt-get install curl)" >&2; exit 1; }
if [[ ! -x $bin ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target eplist >/dev/null
fi

work=$(mktemp -d)
source scripts/sample-services.sh
cleanup() {
  sample_services_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$python" bench/make_series.py "$work" --episodes "$episodes"
cp "$work/main.json" "$work/script.json"
sample_services_start "$work" "$work/script.json"

# The tool's requests, query strings included, so that curl sends as much.
list_data="https://list.localhost:$port/fcgi-bin/data?tid=682&otype=json&appid=20001373&appkey=$EPLIST_APP_KEY"
list_data+="&client=tim&ADUIN=$EPLIST_ACCOUNT&ADSESSION=$EPLIST_SESSION&ADTAG=CLIENT.VORA.5537_.0&ADPUBNO=26752"
list_data+="&idlist=b00001"
play_info="https://play.localhost:$port/i-tvbin/qtv_video/get_play_info?format=json&Q-UA=QV%3D1%26PR%3DVIDEO"
play_info+="%26PT%3DCIBNAPP%26CHID%3D12014%26RL%3D1440*810%26VN%3D1.9.0%26VN_CODE%3D1040%26SV%3D4.4.2%26DV%3Dja3g"
play_info+="%26VN_BUILD%3D1040%26MD%3DGT-I9500%26BD%3Duniversal5410&guid=$EPLIST_DEVICE_GUID&cid=benchseries"
mobile_agent="Mozilla/5.0 (iPhone; CPU iPhone OS 10_3 like Mac OS X) AppleWebKit/602.1.50 (KHTML, like Gecko)"
mobile_agent+=" CriOS/56.0.2924.75 Mobile/14E5239e Safari/602.1"

curl_base="curl -sS --fail -o /dev/null --cacert $work/root.pem"
for host in main intl m.intl list play; do curl_base+=" --resolve $host.localhost:$port:127.0.0.1"; done

roads=(main cover mobile-line mobile-rows)
declare -A address curls
address[main]="https://main.localhost:$port/x/cover/benchseries/e1.html"
curls[main]="$curl_base '${address[main]}' && $curl_base '$list_data' && $curl_base '$play_info'"
address[cover]="https://intl.localhost:$port/detail/benchseries?cid=benchseries"
curls[cover]="$curl_base 'https://intl.localhost:$port/cgi/cover?cid=benchseries'"
address[mobile-line]="https://intl.localhost:$port/x/cover/benchline.html"
curls[mobile-line]="$curl_base -A '$mobile_agent' 'https://m.intl.localhost:$port/x/cover/benchline.html'"
address[mobile-rows]="https://intl.localhost:$port/x/cover/benchrows.html"
curls[mobile-rows]="$curl_base -A '$mobile_agent' 'https://m.intl.localhost:$port/x/cover/benchrows.html'"

revocation_requests() { curl -sS "http://127.0.0.1:$ocsp_port/count"; }

# Median wall time in ms and mean user+system time in ms of a shell command.
measure() {
  local cmd=$1
  if [[ $timer == hyperfine ]]; then
    hyperfine --style none --warmup "$warmup" --runs "$runs" --export-json "$work/run.json" "$cmd" \
      >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
    grep -q outliers "$work/hyperfine.err" && noisy=yes
    "$python" -c 'import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("%.1f %.1f" % (r["median"] * 1000, (r["user"] + r["system"]) * 1000))' "$work/run.json"
  else
    local times=() t0 t1
    for ((i = 0; i < warmup; i++)); do sh -c "$cmd" >/dev/null; done
    for ((i = 0; i < runs; i++)); do
      t0=$(date +%s%N); sh -c "$cmd" >/dev/null; t1=$(date +%s%N)
      times+=($(((t1 - t0) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END {
      m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.1f -\n", m / 1000 }'
  fi
}

echo "eplist vs curl, $episodes episodes per road, loopback HTTPS ($timer, median of $runs runs); $(nproc) cores"
noisy=no
printf '%-12s %8s %8s %6s %9s %9s %6s %10s\n' road "tool ms" "curl ms" ratio "tool cpu" "curl cpu" lines revocation
for road in "${roads[@]}"; do
  cp "$work/$road.json" "$work/script.json.new"
  mv "$work/script.json.new" "$work/script.json"

  # The tool must print the expected list before it is timed, and curl must fetch every resource.
  before=$(revocation_requests)
  "$bin" "${address[$road]}" >"$work/out" 2>"$work/err" || {
    echo "process_bench: the tool failed on the $road road: $(cat "$work/err")" >&2; exit 1; }
  after=$(revocation_requests)
  tr -d '\r' <"$work/out" | grep $'\t' >"$work/$road.printed" || true
  printed=$(wc -l <"$work/$road.printed")
  if ! cmp -s "$work/$road.printed" "$work/$road.expected"; then
    echo "process_bench: the $road road printed $printed episode lines, not the expected list:" >&2
    diff "$work/$road.expected" "$work/$road.printed" | head -n 5 >&2
    exit 1
  fi
  sh -c "${curls[$road]}" || { echo "process_bench: curl failed on the $road road" >&2; exit 1; }

  measure "'$bin' '${address[$road]}'" >"$work/tool.time"
  measure "${curls[$road]}" >"$work/curl.time"
  read -r tool_ms tool_cpu <"$work/tool.time"
  read -r curl_ms curl_cpu <"$work/curl.time"
  ratio=$(awk -v a="$tool_ms" -v b="$curl_ms" 'BEGIN { printf "%.2f", a / b }')
  printf '%-12s %8s %8s %6s %9s %9s %6s %10s\n' "$road" "$tool_ms" "$curl_ms" "$ratio" "$tool_cpu" "$curl_cpu" \
    "$printed" "$((after - before))"
done
echo "ms: median wall time per run; cpu: mean user+system ms per run; lines: episode lines printed (checked"
echo "against the expected list); revocation: the tool's requests to the OCSP/CRL responder per run"
[[ $noisy == no ]] || echo "hyperfine saw statistical outliers: the machine was busy; rerun for steadier figures"
