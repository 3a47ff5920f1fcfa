#!/usr/bin/env bash
# The console's MDEC decoder against libavcodec's on the sample movies' pictures
# (build/bench/mdec_decode_bench), pinned to one core, repetitions interleaved at random, medians.
# Prints a Markdown table.
#   bench/mdec_decode.sh [BUILD_DIR] [REPETITIONS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=$(cd "${1:-build}" && pwd)
repetitions=${2:-9}
json=$(mktemp)
taskset -c 0 "$build/bench/mdec_decode_bench" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true --benchmark_format=json >"$json" 2>/dev/null
echo "Machine: $(machine). Medians of $repetitions repetitions, interleaved, on one core."
echo
python3 - "$json" <<'PY'
import json, sys
rows = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        rows[b["run_name"]] = b["real_time"]
print("| movie | the console's decoder | libavcodec's | console / libavcodec |")
print("|---|---|---|---|")
for arg, movie in (("0", "selvane, 320x240"), ("1", "grivet, an odd height")):
    c, l = rows[f"BM_ConsoleDecoder/{arg}"], rows[f"BM_LibavcodecDecoder/{arg}"]
    print(f"| {movie} | {c:.2f} ms | {l:.2f} ms | {c / l:.2f} |")
PY
rm -f "$json"
