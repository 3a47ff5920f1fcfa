#!/usr/bin/env bash
# Replacing a 2,000-frame movie: `quorvex replace` with a 2,000-frame test clip against `quorvex
# extract` of the same movie to an MKV, in the same run, rounds in alternation, medians of CPU
# time (user and system, every thread) and wall time; the PSNR of the new pictures (mean and
# worst, RGB, as quorvex decodes them) and, reckoned from the coefficients' error, what the
# rate-distortion step gains over a scale search alone in the same sectors. Prints a Markdown table.
#   bench/replace_movie.sh [BUILD_DIR] [WORK_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=$(cd "${1:-build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/quorvex-replace-bench}
rounds=${3:-3}
mkdir -p "$work" && cd "$work"
q="$build/bin/quorvex"
[[ -f long-movie.bin ]] || "$build/bin/discbuilder" full long-movie long-movie.bin 21000 >/dev/null 2>&1
[[ -f clip.mkv ]] || ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -frames:v 2000 -c:v ffv1 clip.mkv

alternate "$rounds" \
    replace "rm -rf out; '$q' replace long-movie.cue --stream 1 --video clip.mkv -o out/new.cue" \
    extract "rm -f movie.mkv; '$q' extract long-movie.cue --stream 1 -o movie.mkv"

echo "Machine: $(machine). Medians of $rounds rounds in alternation."
echo
python3 - out/new.replace.json "${CPU[replace]}" "${CPU[extract]}" "${WALL[replace]}" "${WALL[extract]}" <<'PY'
import json, sys
p = json.load(open(sys.argv[1]))["pictures"]
cpu_r, cpu_e, wall_r, wall_e = map(float, sys.argv[2:6])
print("| frames | replace CPU (wall) | extract to MKV CPU (wall) | replace / extract, CPU | mean PSNR | worst PSNR | coefficients' PSNR, fitted | scale search alone | gain |")
print("|---|---|---|---|---|---|---|---|---|")
print(f"| {p['frames']} | {cpu_r:.2f} s ({wall_r:.2f} s) | {cpu_e:.2f} s ({wall_e:.2f} s) | {cpu_r / cpu_e:.1f} | {p['mean_psnr_db']} dB | {p['worst_psnr_db']} dB "
      f"| {p['coefficient_psnr_db']} dB | {p['scale_search_coefficient_psnr_db']} dB | {p['coefficient_psnr_db'] - p['scale_search_coefficient_psnr_db']:+.2f} dB |")
PY

# Picture quality in selvane's first movie of the sample discs (32 frames): FFmpeg's testsrc2 and
# mandelbrot put in, the mean and worst RGB PSNR of what quorvex decodes against what was given.
echo
echo "| clip in selvane's first movie (32 frames) | mean PSNR | worst PSNR |"
echo "|---|---|---|"
for source in testsrc2 mandelbrot; do
    [[ -f $source.mkv ]] || ffmpeg -v error -y -f lavfi -i "$source=size=320x240:rate=15" -frames:v 32 -c:v ffv1 "$source.mkv"
    rm -rf "q-$source"
    "$q" replace "$build/samples/selvane.cue" --stream 1 --video "$source.mkv" --allow-coarse -o "q-$source/new.cue" >/dev/null
    python3 - "q-$source/new.replace.json" "$source" <<'PY'
import json, sys
p = json.load(open(sys.argv[1]))["pictures"]
print(f"| {sys.argv[2]} | {p['mean_psnr_db']} dB | {p['worst_psnr_db']} dB |")
PY
done
