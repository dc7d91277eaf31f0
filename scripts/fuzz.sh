#!/usr/bin/env bash
# fuzz.sh BUILD_DIR SECONDS: replays the kept regression inputs through every
# fuzz target, then fuzzes each target for SECONDS under the sanitizers.
# Any crash, leak or hang fails the run; its input is left in fuzz/found/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=$2
shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi
mkdir -p fuzz/found
for target in "${targets[@]}"; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds=fuzz/corpus/$name
  regressions=fuzz/regressions/$name
  work=$(mktemp -d)
  inputs=()
  [ -d "$regressions" ] && inputs+=("$regressions"/*)
  if [ "${#inputs[@]}" -gt 0 ]; then
    echo "-- $name: replaying ${#inputs[@]} kept inputs"
    "$target" -timeout=10 "${inputs[@]}" >/dev/null 2>"$work/replay.log" || { cat "$work/replay.log" >&2; exit 1; }
  fi
  corpora=("$work")
  [ -d "$seeds" ] && corpora+=("$seeds")
  options=()
  [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")
  echo "-- $name: fuzzing for ${seconds}s"
  # A fixed seed tries the same inputs on every run, as far as the time allows.
  "$target" "${options[@]}" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix=fuzz/found/"$name"- "${corpora[@]}" 2>"$work/fuzz.log" || {
    tail -50 "$work/fuzz.log" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units' "$work/fuzz.log" || true
  rm -rf "$work"
done
