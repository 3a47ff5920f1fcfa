# Shared by the bench scripts: jobs measured in alternation (each round runs every job once, in
# turn, so that whatever else the machine does falls on all of them alike), medians over the
# rounds, and ratios. Source it; needs bash.

declare -A WALL CPU  # median wall and CPU (user + system, every thread) seconds, by job name

# alternate ROUNDS NAME COMMAND [NAME COMMAND ...]: runs each COMMAND (a bash command line)
# ROUNDS times in alternation and sets WALL[NAME] and CPU[NAME]. A command that fails stops the
# script, naming it.
alternate() {
    local rounds=$1 r i tmp
    shift
    local -a names=() commands=()
    while (($#)); do names+=("$1"); commands+=("$2"); shift 2; done
    tmp=$(mktemp -d)
    for ((r = 0; r < rounds; r++)); do
        for i in "${!names[@]}"; do
            local TIMEFORMAT='%R %U %S'
            if ! { time bash -c "${commands[$i]}" >/dev/null 2>"$tmp/err"; } 2>>"$tmp/$i"; then
                echo "failed: ${commands[$i]}" >&2
                cat "$tmp/err" >&2
                exit 1
            fi
        done
    done
    for i in "${!names[@]}"; do
        WALL[${names[$i]}]=$(awk '{ print $1 }' "$tmp/$i" | median)
        CPU[${names[$i]}]=$(awk '{ print $2 + $3 }' "$tmp/$i" | median)
    done
    rm -rf "$tmp"
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
seconds() { awk -v s="$1" 'BEGIN { printf (s < 1) ? "%.3f s" : "%.2f s", s }'; }
# The peak memory of one run of "$@", in MiB.
peak_mib() {
    /usr/bin/time -f %M -o "${TMPDIR:-/tmp}/peak.$$" "$@" >/dev/null 2>&1 || true
    awk '{ v = $1 } END { printf "%d", v / 1024 }' "${TMPDIR:-/tmp}/peak.$$"
}
machine() { echo "$(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(uname -sr)"; }
