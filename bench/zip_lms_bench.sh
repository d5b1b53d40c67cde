#!/usr/bin/env bash
# Times, side by side in one run, over a sample distribution of this
# machine's executables (scripts/make_sample_dist.sh):
#   (a) zip_lms on a board with its peers,
#   (b) the same files through zlib's gzip interface plus MD5 in one plain
#       host loop with no tool logic (the single-core limit),
#   (c) a shell loop of `gzip -6 -k` and `md5sum`,
# and reports (a)/(b) (goal: at most 1.05) and (a)/(c).
#
# The tool makes every compressed file durable (efs_sync) before it removes
# the original; the plain loop does not. So the run is made twice: on the
# disk below build/, and on tmpfs (/dev/shm), where a sync costs nothing and
# (a)/(b) is the tool's own overhead.
#
#   bench/zip_lms_bench.sh [BUILD_DIR] [--mb N]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/default
mb=40
while [ $# -gt 0 ]; do
    case $1 in
        --mb) mb=$2; shift 2 ;;
        *) build=$1; shift ;;
    esac
done
runs=3

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    cmake --preset default -B "$build" >/dev/null
fi
cmake --build "$build" --target zip_lms_bench >/dev/null

dist=$(mktemp -d "$PWD/build/zip_lms_dist.XXXXXX")
trap 'rm -rf "$dist"' EXIT
scripts/make_sample_dist.sh "$dist/d" --mb "$mb"

# Prints (a), (b), (c) and the ratios for work directories below $1.
measure() {
    local where=$1 work
    work=$(mktemp -d "$where/zip_lms_bench.XXXXXX")
    MODPAK_BENCH_DIST=$dist/d MODPAK_BENCH_WORK=$work/run \
        "$build/bench/zip_lms_bench" --benchmark_format=json >"$work/ab.json"
    counter() { sed -n "s/.*\"$1\": *\([0-9.e+-]*\).*/\1/p" "$work/ab.json" | head -1; }
    local a b c
    a=$(counter seconds_zip_lms)
    b=$(counter seconds_baseline)
    if [ -z "$a" ] || [ -z "$b" ]; then
        cat "$work/ab.json" >&2
        rm -rf "$work"
        return 1
    fi

    # (c): the listed files of every TOC, the way a shell user would do it.
    local listed c_total=0 i start end
    mapfile -t listed < <(sed -n 's/^\(V[^:]*\):.*/\1/p' "$dist"/d/dist/*.toc |
        grep -v -e '/appMgr-sa.elf$' -e '/fpgaRevs.txt$')
    for ((i = 0; i < runs; i++)); do
        rm -rf "$work/c"
        cp -r "$dist/d" "$work/c"
        start=$(date +%s.%N)
        (
            cd "$work/c"
            for f in "${listed[@]}"; do
                gzip -6 -k "$f"
                md5sum "$f.gz" >/dev/null
                rm "$f"
            done
        )
        end=$(date +%s.%N)
        c_total=$(awk -v t="$c_total" -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", t + e - s }')
    done
    c=$(awk -v t="$c_total" -v n="$runs" 'BEGIN { printf "%.6f", t / n }')
    rm -rf "$work"

    awk -v a="$a" -v b="$b" -v c="$c" -v n="${#listed[@]}" -v where="$where" 'BEGIN {
        printf "--- volume below %s, %d files\n", where, n
        printf "(a) zip_lms:                 %8.3f s\n", a
        printf "(b) zlib gzip + MD5 loop:    %8.3f s\n", b
        printf "(c) gzip -6 -k + md5sum:     %8.3f s\n", c
        printf "(a)/(b) = %.3f (goal: at most 1.05)\n", a / b
        printf "(a)/(c) = %.3f\n", a / c
    }'
}

measure "$PWD/build"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    measure /dev/shm
fi
