#!/usr/bin/env bash
# One core against two, the same work in one run: `quorvex rip` of the full movies disc (pinned to
# one core with -j 1, against -j 2), `extract --frames` of a 2,000-frame movie (pinned to one core,
# against both) and `replace` of that movie (-j 1 pinned, against -j 2), rounds in alternation,
# medians. Beside them the machine's own ceiling: two pinned one-core `--frames` runs at once
# against one alone (2 when the cores share nothing; less when they share caches, memory or a
# physical core). Prints a Markdown table.
#   bench/cores.sh [BUILD_DIR] [WORK_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=$(cd "${1:-build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/quorvex-cores}
rounds=${3:-3}
mkdir -p "$work" && cd "$work"
command -v taskset >/dev/null || { echo "needs taskset (util-linux)" >&2; exit 2; }
(( $(nproc) >= 2 )) || { echo "needs two cores" >&2; exit 2; }
q="$build/bin/quorvex"
[[ -f movies.bin ]] || "$build/bin/discbuilder" full movies movies.bin >/dev/null 2>&1
[[ -f long.bin ]] || "$build/bin/discbuilder" full long-movie long.bin 21000 >/dev/null 2>&1
[[ -f clip.mkv ]] || ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -frames:v 2000 -c:v ffv1 clip.mkv

# The full disc ends within a movie, which rips cut: status 3.
cut_ok='s=$?; [ $s -eq 0 ] || [ $s -eq 3 ]'
alternate "$rounds" \
    rip1 "rm -rf r1; taskset -c 0 '$q' rip movies.cue -o r1 -j 1; $cut_ok" \
    rip2 "rm -rf r2; '$q' rip movies.cue -o r2 -j 2; $cut_ok" \
    frames1 "rm -rf f1; taskset -c 0 '$q' extract long.cue --stream 1 --frames f1" \
    frames2 "rm -rf f2; '$q' extract long.cue --stream 1 --frames f2" \
    pair "rm -rf fa fb; taskset -c 0 '$q' extract long.cue --stream 1 --frames fa & taskset -c 1 '$q' extract long.cue --stream 1 --frames fb; wait" \
    replace1 "rm -rf n1; taskset -c 0 '$q' replace long.cue --stream 1 --video clip.mkv -o n1/new.cue -j 1" \
    replace2 "rm -rf n2; '$q' replace long.cue --stream 1 --video clip.mkv -o n2/new.cue -j 2"
rm -rf r1 r2 f1 f2 fa fb n1 n2

echo "Machine: $(machine). Medians of $rounds rounds in alternation."
echo
echo "| job | one core | two cores | one / two | CPU on two |"
echo "|---|---|---|---|---|"
row() { echo "| $1 | $(seconds "${WALL[$2]}") | $(seconds "${WALL[$3]}") | $(ratio "${WALL[$2]}" "${WALL[$3]}") | $(awk -v c="${CPU[$3]}" -v w="${WALL[$3]}" 'BEGIN { printf "%d%%", 100 * c / w }') |"; }
row "quorvex rip, full movies disc (-j 1 / -j 2)" rip1 rip2
row "quorvex extract --frames, 2,000 frames" frames1 frames2
row "quorvex replace, 2,000 frames (-j 1 / -j 2)" replace1 replace2
echo "| the machine's ceiling: two one-core --frames runs at once against one | $(seconds "${WALL[frames1]}") | $(seconds "${WALL[pair]}") | $(ratio "$(awk -v a="${WALL[frames1]}" 'BEGIN { print 2 * a }')" "${WALL[pair]}") | |"
