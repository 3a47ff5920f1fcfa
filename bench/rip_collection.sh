#!/usr/bin/env bash
# Ripping against FFmpeg's command line in one run on the full movies disc: selvane's streams (the
# layout FFmpeg's own STR demuxer reads) ripped by quorvex and transcoded by the ffmpeg command
# with the same encoder settings, one process per stream, as many at once as quorvex runs;
# --frames against ffmpeg writing PNGs; rounds in alternation, medians. Then the default x264
# preset against the others (time and PSNR against the lossless pictures). Prints Markdown tables.
#   bench/rip_collection.sh [BUILD_DIR] [WORK_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=$(cd "${1:-build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/quorvex-rip-collection}
rounds=${3:-3}
mkdir -p "$work" && cd "$work"
q="$build/bin/quorvex"
cores=$(nproc)
[[ -f movies.bin ]] || "$build/bin/discbuilder" full movies movies.bin >/dev/null 2>&1

# selvane's streams cut from the disc as STR files for ffmpeg.
"$q" scan --all --json movies.cue > scan.json
rm -rf str && mkdir str
python3 - <<'PY'
import json
disc = open("movies.bin", "rb")
for s in json.load(open("scan.json"))["discs"][0]["streams"]:
    if s["plugin"] == "selvane":
        disc.seek(s["start_sector"] * 2352)
        open("str/%03d.str" % s["index"], "wb").write(disc.read(s["sector_count"] * 2352))
PY
x264="-c:v libx264 -preset veryfast -crf 18 -x264-params bf=0 -threads 1"

streams=$(ls str | wc -l)
alternate "$rounds" \
    rip "rm -rf sel; '$q' rip movies.cue --plugin selvane -o sel -j $cores" \
    ffmpeg "rm -rf ff; mkdir ff; ls str/*.str | xargs -P$cores -I{} sh -c 'ffmpeg -v quiet -y -i {} $x264 -c:a flac ff/\$(basename {} .str).mkv'" \
    frames "rm -rf qp; '$q' extract movies.cue --plugin selvane --stream 0 --frames qp" \
    png "rm -rf fp; mkdir fp; ffmpeg -v quiet -i str/000.str -an fp/frame_%06d.png"

echo "Machine: $(machine). Medians of $rounds rounds in alternation."
echo
echo "| job | quorvex wall (CPU) | ffmpeg wall (CPU) | quorvex / ffmpeg, wall |"
echo "|---|---|---|---|"
echo "| selvane's $streams streams to MKV, $cores at once, same x264 settings | $(seconds "${WALL[rip]}") ($(seconds "${CPU[rip]}")) | $(seconds "${WALL[ffmpeg]}") ($(seconds "${CPU[ffmpeg]}")) | $(ratio "${WALL[rip]}" "${WALL[ffmpeg]}") |"
echo "| one movie's 300 frames to PNG | $(seconds "${WALL[frames]}") ($(seconds "${CPU[frames]}")) | $(seconds "${WALL[png]}") ($(seconds "${CPU[png]}")) | $(ratio "${WALL[frames]}" "${WALL[png]}") |"

echo
echo "| x264 preset (CRF 18) | encode time | size | PSNR against lossless |"
echo "|---|---|---|---|"
rm -f ref.mkv && "$q" extract movies.cue --plugin selvane --stream 0 --lossless -o ref.mkv >/dev/null
presets=(fast veryfast superfast ultrafast)
jobs=()
for preset in "${presets[@]}"; do
    jobs+=("$preset" "ffmpeg -v error -y -i ref.mkv -an -c:v libx264 -preset $preset -crf 18 -x264-params bf=0 -threads 1 p-$preset.mkv")
done
alternate "$rounds" "${jobs[@]}"
for preset in "${presets[@]}"; do
    # Frame by frame: the two files' timestamps differ by their containers' rounding.
    psnr=$(ffmpeg -i "p-$preset.mkv" -i ref.mkv -lavfi "[0:v]setpts=N[a];[1:v]setpts=N[b];[a][b]psnr" -f null - 2>&1 |
           grep -o "average:[0-9.]*" | cut -d: -f2 | xargs printf "%.2f")
    echo "| $preset | $(seconds "${WALL[$preset]}") | $(( $(stat -c %s "p-$preset.mkv") / 1024 )) KiB | $psnr dB |"
done
