#!/usr/bin/env bash
# A full 74-minute movies disc in each compressed format: `quorvex scan` of the compressed image
# against `chdman extractcd` of chdman's own CHD back to BIN/CUE, in the same run, rounds in
# alternation, medians of wall and CPU time; the peak memory of one run each. Prints a Markdown table.
#   bench/compressed_disc.sh [BUILD_DIR] [WORK_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=$(cd "${1:-build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/quorvex-compressed-disc}
rounds=${3:-3}
mkdir -p "$work" && cd "$work"
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }
command -v chdman >/dev/null || { echo "needs chdman (apt-get install mame-tools)" >&2; exit 2; }
q="$build/bin/quorvex"
[[ -f movies.bin ]] || "$build/bin/discbuilder" full movies movies.bin >/dev/null 2>&1
[[ -f movies.chd ]] || chdman createcd -i movies.cue -o movies.chd >/dev/null 2>&1
for f in chd-zstd ecm pbp; do [[ -f movies.$f ]] || "$build/bin/discbuilder" convert movies.bin "$f" "movies.$f" >/dev/null; done

alternate "$rounds" \
    chdman "rm -f y.cue y.bin; chdman extractcd -i movies.chd -o y.cue -ob y.bin" \
    chd "'$q' scan movies.chd" zstd "'$q' scan movies.chd-zstd" ecm "'$q' scan movies.ecm" pbp "'$q' scan movies.pbp"
rm -f y.cue y.bin

echo "Machine: $(machine). Medians of $rounds rounds in alternation."
echo
echo "| job | image | wall | CPU | against chdman extractcd, wall | peak memory |"
echo "|---|---|---|---|---|---|"
mib() { echo "$(( $(stat -c %s "$1") / 1048576 )) MiB"; }
row() { echo "| $1 | $(mib "$2") | $(seconds "${WALL[$3]}") | $(seconds "${CPU[$3]}") | $(ratio "${WALL[$3]}" "${WALL[chdman]}") | $4 MiB |"; }
rm -f y.cue y.bin
row "chdman extractcd, CHD by chdman's defaults (cdlz, cdzl, cdfl)" movies.chd chdman "$(peak_mib chdman extractcd -i movies.chd -o y.cue -ob y.bin)"
rm -f y.cue y.bin
row "quorvex scan, that CHD" movies.chd chd "$(peak_mib "$q" scan movies.chd)"
row "quorvex scan, CHD in cdzs (the builder's)" movies.chd-zstd zstd "$(peak_mib "$q" scan movies.chd-zstd)"
row "quorvex scan, ECM, its whole-image checksum checked" movies.ecm ecm "$(peak_mib "$q" scan movies.ecm)"
row "quorvex scan, PBP, every sector's EDC and parity checked" movies.pbp pbp "$(peak_mib "$q" scan movies.pbp)"
