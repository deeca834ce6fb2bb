#!/usr/bin/env bash
# Builds the fuzz preset, replays each target's saved crash inputs, then fuzzes each target
# for a while (seconds per target, default 30). Exits non-zero when any target fails; new
# failing inputs are kept in fuzz/regressions/<name>/.
set -uo pipefail

seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1

# Longest input per target: the reference engines go polynomial on long hostile text.
declare -A max_len=([json]=4096 [decoder]=4096 [query]=2048 [strtx]=4096 [span]=4096 [entry]=1024 [playinfo]=4096)

cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz || exit 1

bin="$root/build/fuzz/fuzz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
for source in fuzz/*_fuzz.cpp; do
  target=$(basename "$source" .cpp)
  name=${target%_fuzz}
  regressions="fuzz/regressions/$name"
  options=(-timeout=10 -rss_limit_mb=2048 "-max_len=${max_len[$name]:-4096}")
  [[ -f fuzz/dicts/$name.dict ]] && options+=("-dict=fuzz/dicts/$name.dict")

  ok=1
  shopt -s nullglob
  saved=("$regressions"/*)
  shopt -u nullglob
  if ((${#saved[@]})); then
    echo "== $target: replaying ${#saved[@]} saved input(s)"
    "$bin/$target" -timeout=10 -rss_limit_mb=2048 "${saved[@]}" >"$work/$name.replay.log" 2>&1 || {
      ok=0
      tail -n 40 "$work/$name.replay.log"
      echo "!! $target fails on a saved input in $regressions"
    }
  fi

  if ((ok)); then
    echo "== $target: fuzzing for ${seconds}s"
    mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
    cp -r "fuzz/corpus/$name/." "$work/$name/corpus/" 2>/dev/null
    "$bin/$target" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/$name/artifacts/" "$work/$name/corpus" >"$work/$name.log" 2>&1
    status=$?
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+[[:space:]]+DONE)' "$work/$name.log"
    if ((status != 0)); then
      ok=0
      tail -n 60 "$work/$name.log"
      mkdir -p "$regressions"
      for artifact in "$work/$name/artifacts"/*; do
        [[ -e $artifact ]] || continue
        cp "$artifact" "$regressions/"
        echo "!! $target failed; input saved as $regressions/$(basename "$artifact")"
      done
    fi
  fi
  if ((ok)); then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done

echo "fuzz: $passed passed, $failed failed"
((failed == 0))
