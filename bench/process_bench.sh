#!/usr/bin/env bash
# Whole-process time and peak memory of the tool on a long series, road by road, next to one
# curl process that fetches the same resources in order, as one user command would (curl
# --cacert the test root). Everything runs on 127.0.0.1: a test PKI with its OCSP responder
# and one HTTPS server that stands in for every service host, as in scripts/demo.sh.
#
# The tool is timed cold (every run with empty HOME and XDG_CACHE_HOME folders of its own,
# emptied before each run) and warm (the same folders kept from the run before). curl keeps
# nothing between runs, so it has one figure.
#
#   bench/process_bench.sh            settings from the environment:
#     EPLIST_BIN     the tool (default build/release/lister/eplist, built when missing)
#     EPISODES       episodes in the series (default 5000)
#     RUNS, WARMUP   timed runs and untimed runs per command (default 15 and 3)
#     BENCH_LIMIT    seconds before the whole run is stopped (default 300)
#     BENCH_TIMER    hyperfine (the default when installed) or loop (date +%s%N around each run)
#     OCSP_DELAY_MS  a delay of the OCSP responder's answers, in ms (default none)
#     LARGE_EPISODES when set, also the peak memory of the main road on a series this long
#                    (1000000 gives an answer of about 60 MB)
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
[[ -x /usr/bin/time ]] || { echo "process_bench: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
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

# One curl process per road, its URLs in the tool's order, each body to /dev/null.
curl_base="curl -sS --fail --cacert $work/root.pem"
for host in main intl m.intl list play; do curl_base+=" --resolve $host.localhost:$port:127.0.0.1"; done

roads=(main cover mobile-line mobile-rows)
declare -A address curls
address[main]="https://main.localhost:$port/x/cover/benchseries/e1.html"
curls[main]="$curl_base -o /dev/null '${address[main]}' -o /dev/null '$list_data' -o /dev/null '$play_info'"
address[cover]="https://intl.localhost:$port/detail/benchseries?cid=benchseries"
curls[cover]="$curl_base -o /dev/null 'https://intl.localhost:$port/cgi/cover?cid=benchseries'"
address[mobile-line]="https://intl.localhost:$port/x/cover/benchline.html"
curls[mobile-line]="$curl_base -A '$mobile_agent' -o /dev/null 'https://m.intl.localhost:$port/x/cover/benchline.html'"
address[mobile-rows]="https://intl.localhost:$port/x/cover/benchrows.html"
curls[mobile-rows]="$curl_base -A '$mobile_agent' -o /dev/null 'https://m.intl.localhost:$port/x/cover/benchrows.html'"

revocation_requests() { curl -sS "http://127.0.0.1:$ocsp_port/count"; }

# The tool's cache folders: cold runs empty them before each run, warm runs keep them.
cache="$work/cache"
tool_env="env HOME=$cache XDG_CACHE_HOME=$cache/xdg"
empty_cache="rm -rf '$cache' && mkdir -p '$cache/xdg'"

# Median wall time in ms and mean user+system time in ms of a shell command; `prepare` runs
# before every run, timed or not, and is not timed.
measure() {
  local cmd=$1 prepare=${2:-true}
  if [[ $timer == hyperfine ]]; then
    hyperfine --style none --warmup "$warmup" --runs "$runs" --prepare "$prepare" --export-json "$work/run.json" \
      "$cmd" >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
    grep -q outliers "$work/hyperfine.err" && noisy=yes
    "$python" -c 'import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("%.1f %.1f" % (r["median"] * 1000, (r["user"] + r["system"]) * 1000))' "$work/run.json"
  else
    local times=() t0 t1
    for ((i = 0; i < warmup; i++)); do sh -c "$prepare"; sh -c "$cmd" >/dev/null; done
    for ((i = 0; i < runs; i++)); do
      sh -c "$prepare"
      t0=$(date +%s%N); sh -c "$cmd" >/dev/null; t1=$(date +%s%N)
      times+=($(((t1 - t0) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END {
      m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.1f -\n", m / 1000 }'
  fi
}

# Peak resident memory in MB of a shell command (the largest of three runs).
peak_mb() {
  local cmd=$1 prepare=${2:-true} most=0 kb
  for _ in 1 2 3; do
    sh -c "$prepare"
    /usr/bin/time -f %M -o "$work/rss" sh -c "exec $cmd" >/dev/null
    kb=$(tail -n1 "$work/rss")
    ((kb > most)) && most=$kb
  done
  awk -v k="$most" 'BEGIN { printf "%.1f", k / 1024 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "eplist vs one curl process, $episodes episodes per road, loopback HTTPS ($timer, median of $runs runs);"
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), OCSP delay ${OCSP_DELAY_MS:-0} ms"
noisy=no
printf '%-12s %8s %8s %8s %6s %6s %9s %9s %9s %8s %8s %6s %10s\n' road "cold ms" "warm ms" "curl ms" cold/c \
  warm/c "cold cpu" "warm cpu" "curl cpu" "tool MB" "curl MB" lines revocation
for road in "${roads[@]}"; do
  cp "$work/$road.json" "$work/script.json.new"
  mv "$work/script.json.new" "$work/script.json"
  tool="$tool_env '$bin' '${address[$road]}'"

  # The tool must print the expected list before it is timed, and curl must fetch every resource.
  sh -c "$empty_cache"
  before=$(revocation_requests)
  sh -c "$tool" >"$work/out" 2>"$work/err" || {
    echo "process_bench: the tool failed on the $road road: $(cat "$work/err")" >&2; exit 1; }
  middle=$(revocation_requests)
  sh -c "$tool" >/dev/null 2>&1
  after=$(revocation_requests)
  tr -d '\r' <"$work/out" | grep $'\t' >"$work/$road.printed" || true
  printed=$(wc -l <"$work/$road.printed")
  if ! cmp -s "$work/$road.printed" "$work/$road.expected"; then
    echo "process_bench: the $road road printed $printed episode lines, not the expected list:" >&2
    diff "$work/$road.expected" "$work/$road.printed" | head -n 5 >&2
    exit 1
  fi
  sh -c "${curls[$road]}" || { echo "process_bench: curl failed on the $road road" >&2; exit 1; }

  measure "$tool" "$empty_cache" >"$work/cold.time"
  sh -c "$empty_cache"
  measure "$tool" >"$work/warm.time"
  measure "${curls[$road]}" >"$work/curl.time"
  read -r cold_ms cold_cpu <"$work/cold.time"
  read -r warm_ms warm_cpu <"$work/warm.time"
  read -r curl_ms curl_cpu <"$work/curl.time"
  tool_mb=$(peak_mb "$tool" "$empty_cache")
  curl_mb=$(peak_mb "${curls[$road]}")
  printf '%-12s %8s %8s %8s %6s %6s %9s %9s %9s %8s %8s %6s %10s\n' "$road" "$cold_ms" "$warm_ms" "$curl_ms" \
    "$(ratio "$cold_ms" "$curl_ms")" "$(ratio "$warm_ms" "$curl_ms")" "$cold_cpu" "$warm_cpu" "$curl_cpu" \
    "$tool_mb" "$curl_mb" "$printed" "$((middle - before))/$((after - middle))"
done
echo "ms: median wall time per run (cold: empty cache folders, warm: kept from the run before); cold/c, warm/c:"
echo "the tool's time over curl's; cpu: mean user+system ms per run; MB: peak resident memory (cold for the tool);"
echo "lines: episode lines printed (checked against the expected list); revocation: the tool's requests to the"
echo "OCSP/CRL responder in a cold run / in the warm run after it"
[[ $noisy == no ]] || echo "hyperfine saw statistical outliers: the machine was busy; rerun for steadier figures"

if [[ -n ${LARGE_EPISODES:-} ]]; then
  "$python" bench/make_series.py "$work" --episodes "$LARGE_EPISODES" --compact --roads main
  cp "$work/main.json" "$work/script.json.new"
  mv "$work/script.json.new" "$work/script.json"
  answer_mb=$(awk -v b="$(stat -c %s "$work/main.play-info")" 'BEGIN { printf "%.1f", b / 1048576 }')
  large_mb=$(peak_mb "$tool_env '$bin' '${address[main]}'" "$empty_cache")
  printed=$(sh -c "$tool_env '$bin' '${address[main]}'" | tr -d '\r' | grep -c $'\t' || true)
  echo "main road, $LARGE_EPISODES episodes: play-info answer $answer_mb MB, tool peak $large_mb MB" \
    "($(ratio "$large_mb" "$answer_mb") times the answer), $printed lines"
fi
