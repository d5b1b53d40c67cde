#!/usr/bin/env bash
# Lays out a sample distribution for the tool under DIR (the directory that
# plays /ftl0): DIR/V2_0R3/bin/*.elf copied from this machine's own
# executables, and DIR/dist/*.toc listing each with its MD5 digest.
#
#   scripts/make_sample_dist.sh DIR [--mb N] [--files N]
#
# About N MB (default 40) in exactly N files (default 100, at least 4), all
# listed in the TOCs: executables taken by name from /usr/bin and /usr/sbin
# (mostly large ones, a few small ones; when the machine has too few, some
# are laid out twice under other names), one name with a ",2" suffix, and
# the files that stay uncompressed (appMgr-sa.elf, fpgaRevs.txt).
set -euo pipefail

usage() {
    echo "usage: $0 DIR [--mb N] [--files N]" >&2
    exit 2
}

[ $# -ge 1 ] || usage
dir=$1
shift
mb=40
files=100
while [ $# -gt 0 ]; do
    case $1 in
        --mb) [ $# -ge 2 ] || usage; mb=$2; shift 2 ;;
        --files) [ $# -ge 2 ] || usage; files=$2; shift 2 ;;
        *) usage ;;
    esac
done
[[ $mb =~ ^[0-9]+$ && $files =~ ^[0-9]+$ && $files -ge 4 ]] || usage

version=V2_0R3
bin=$dir/$version/bin
mkdir -p "$bin" "$dir/dist"

budget=$((mb * 1024 * 1024))
# Three of the files are the suffixed one and the two kept uncompressed.
executables=$((files - 3))
small_count=$((executables / 10))
[ "$small_count" -ge 1 ] || small_count=1
large_count=$((executables - small_count))
average=$((budget / (large_count > 0 ? large_count : 1)))

is_elf() { [ "$(head -c 4 "$1" 2>/dev/null | od -An -c | tr -d ' \n')" = '177ELF' ]; }

# Candidates with plain names, by name: small ones (< 40 kB) and large ones
# of about the average size the budget asks for.
mapfile -t pool < <(find /usr/bin /usr/sbin -maxdepth 1 -type f -perm -u+x -size +0 \
    -printf '%s %p\n' 2>/dev/null | grep -E '/[A-Za-z0-9._-]+$' | LC_ALL=C sort -k2)

declare -a chosen_large=() chosen_small=()
total=0
for entry in "${pool[@]}"; do
    size=${entry%% *}
    f=${entry#* }
    if [ "$size" -lt 40000 ]; then
        [ ${#chosen_small[@]} -lt "$small_count" ] && is_elf "$f" && chosen_small+=("$f")
    elif [ ${#chosen_large[@]} -lt "$large_count" ] && [ "$size" -ge $((average / 3)) ] &&
         [ "$size" -le $((average * 3)) ] && [ $((total + size)) -le "$budget" ] && is_elf "$f"; then
        chosen_large+=("$f")
        total=$((total + size))
    fi
    [ ${#chosen_large[@]} -ge "$large_count" ] && [ ${#chosen_small[@]} -ge "$small_count" ] && break
done

if [ ${#chosen_small[@]} -eq 0 ]; then
    echo "$0: no small executables found in /usr/bin or /usr/sbin" >&2
    exit 1
fi
# Short of the count: further executables, smallest first, then copies.
declare -A taken=()
for f in "${chosen_large[@]}" "${chosen_small[@]}"; do taken[$f]=1; done
mapfile -t by_size < <(printf '%s\n' "${pool[@]}" | sort -n)
for entry in "${by_size[@]}"; do
    [ $(( ${#chosen_large[@]} + ${#chosen_small[@]} )) -ge "$executables" ] && break
    f=${entry#* }
    [ -z "${taken[$f]:-}" ] && is_elf "$f" && chosen_large+=("$f") && taken[$f]=1
done

line() {  # NAME_IN_TOC HOST_FILE REST
    echo "$version/bin/$1: $(md5sum "$2" | cut -c1-32) $3"
}

core=$dir/dist/core.toc
apps=$dir/dist/apps.toc
: >"$core"
: >"$apps"
echo "# $version core load modules" >>"$core"
all=("${chosen_large[@]}" "${chosen_small[@]}")
i=0
while [ "$i" -lt "$executables" ]; do
    f=${all[$((i % ${#all[@]}))]}
    name=$(basename "$f").elf
    [ "$i" -ge ${#all[@]} ] && name=$(basename "$f")-copy$((i / ${#all[@]})).elf
    cp "$f" "$bin/$name"
    if [ $((i % 2)) -eq 0 ]; then
        line "$name" "$bin/$name" "x86_64 1.0" >>"$core"
    else
        line "$name" "$bin/$name" "x86_64 1.0" >>"$apps"
    fi
    i=$((i + 1))
done

# One listed name with a suffix: the file on the volume is named with it.
cp "${chosen_small[0]}" "$bin/suffixed.elf,2"
line "suffixed.elf,2" "$bin/suffixed.elf,2" "x86_64 1.0" >>"$apps"
# Files the tool leaves as they are.
cp "${chosen_small[0]}" "$bin/appMgr-sa.elf"
printf 'fpga 1 rev 3\nfpga 2 rev 7\n' >"$bin/fpgaRevs.txt"
line appMgr-sa.elf "$bin/appMgr-sa.elf" "x86_64 1.0" >>"$core"
line fpgaRevs.txt "$bin/fpgaRevs.txt" "text 1.0" >>"$core"

count=$(find "$bin" -type f | wc -l)
bytes=$(du -sb "$bin" | cut -f1)
echo "sample distribution: $count files, $((bytes / 1024 / 1024)) MB in $bin; TOCs in $dir/dist" >&2
