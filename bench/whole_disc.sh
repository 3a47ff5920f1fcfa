#!/usr/bin/env bash
# Whole-disc scans: for each family of games, a full 74-minute image (333,000 sectors), `quorvex
# scan` (the default, --io mmap and --io read) against `cat IMAGE > /dev/null`, warm page cache,
# eleven rounds in alternation, medians; and the peak memory of a scan. Prints a Markdown table.
#   bench/whole_disc.sh [BUILD_DIR] [WORK_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=$(cd "${1:-build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/quorvex-whole-disc}
rounds=${3:-11}
mkdir -p "$work"
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }
q="$build/bin/quorvex"

echo "Machine: $(machine). Medians of $rounds rounds in alternation."
echo
echo "| family | image | cat | quorvex scan | scan / cat | --io mmap | mmap / cat | --io read | read / cat | scan peak memory |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for family in movies music archive corvane; do
    image="$work/full-$family.bin"
    [[ -f $image ]] || "$build/bin/discbuilder" full "$family" "$image" >/dev/null 2>&1
    cue="${image%.bin}.cue"
    cat "$image" >/dev/null  # warm the page cache
    alternate "$rounds" cat "cat '$image'" scan "'$q' scan '$cue'" mmap "'$q' scan --io mmap '$cue'" read "'$q' scan --io read '$cue'"
    echo "| $family | $(( $(stat -c %s "$image") / 1048576 )) MiB | $(seconds "${WALL[cat]}") |" \
         "$(seconds "${WALL[scan]}") | $(ratio "${WALL[scan]}" "${WALL[cat]}") |" \
         "$(seconds "${WALL[mmap]}") | $(ratio "${WALL[mmap]}" "${WALL[cat]}") |" \
         "$(seconds "${WALL[read]}") | $(ratio "${WALL[read]}" "${WALL[cat]}") | $(peak_mib "$q" scan "$cue") MiB |"
done
