#!/usr/bin/env bash
# Times whole runs of the modpak executable, side by side in one run, over a
# sample distribution of this machine's executables
# (scripts/make_sample_dist.sh), and reports the ratios:
#   (a) modpak --jobs 1 / the durable single-core zlib + MD5 loop (goal: at
#       most 1.05),
#   (b) modpak with its default jobs / a pigz -6 -k + md5sum loop and one
#       sync (goal: below 1.0; needs pigz),
#   (c) modpak on a TOC without candidates, in seconds and as a share of (a).
#
# The run is made on the disk below build/, and on tmpfs (/dev/shm) too,
# where durability costs nothing and the ratios show the compression work.
#
#   bench/zip_lms_bench.sh [BUILD_DIR] [--mb N] [--files N]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/default
mb=40
files=100
while [ $# -gt 0 ]; do
    case $1 in
        --mb) mb=$2; shift 2 ;;
        --files) files=$2; shift 2 ;;
        *) build=$1; shift ;;
    esac
done

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    cmake --preset default -B "$build" >/dev/null
fi
cmake --build "$build" --target zip_lms_bench modpak >/dev/null
command -v pigz >/dev/null || echo "pigz not found: (b) is left out (Debian: apt-get install pigz)" >&2

dist=$(mktemp -d "$PWD/build/zip_lms_dist.XXXXXX")
trap 'rm -rf "$dist"' EXIT
scripts/make_sample_dist.sh "$dist/d" --mb "$mb" --files "$files"

measure() {
    local where=$1 work json
    work=$(mktemp -d "$where/zip_lms_bench.XXXXXX")
    json=$work.json
    MODPAK_BENCH_DIST=$dist/d MODPAK_BENCH_WORK=$work/run MODPAK_EXE=$PWD/$build/host/modpak \
        "$build/bench/zip_lms_bench" --benchmark_format=json >"$json"
    counter() { sed -n "s/.*\"$1\": *\([0-9.e+-]*\).*/\1/p" "$json" | head -1; }
    local files jobs1 durable r1 def pigz r2 none r3
    files=$(counter files)
    jobs1=$(counter seconds_jobs1)
    durable=$(counter seconds_durable_loop)
    r1=$(counter ratio_jobs1_to_durable_loop)
    def=$(counter seconds_default_jobs)
    pigz=$(counter seconds_pigz_loop)
    r2=$(counter ratio_default_jobs_to_pigz_loop)
    none=$(counter seconds_no_candidates)
    r3=$(counter ratio_no_candidates_to_jobs1)
    rm -rf "$work" "$json"
    if [ -z "$jobs1" ] || [ -z "$durable" ]; then
        echo "benchmark gave no figures" >&2
        return 1
    fi
    printf -- "--- volume below %s, %.0f files\n" "$where" "$files"
    printf "(a) modpak --jobs 1:               %8.3f s\n" "$jobs1"
    printf "    durable zlib + MD5 loop:       %8.3f s\n" "$durable"
    printf "    ratio %.3f (goal: at most 1.05)\n" "$r1"
    printf "(b) modpak, default jobs:          %8.3f s\n" "$def"
    if [ -n "$pigz" ]; then
        printf "    pigz -6 -k + md5sum + sync:    %8.3f s\n" "$pigz"
        printf "    ratio %.3f (goal: below 1.0)\n" "$r2"
    fi
    printf "(c) modpak, TOC without candidates: %7.3f s, %.1f%% of (a)\n" "$none" \
        "$(awk -v r="$r3" 'BEGIN { print r * 100 }')"
}

measure "$PWD/build"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    measure /dev/shm
fi
