#!/usr/bin/env bash
# Builds the modpak executable, lays out a sample distribution under
# sample/ftl0 from this machine's own executables, compresses it with
# `modpak --ftl0` and shows the rewritten TOC files.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default --target modpak >/dev/null

rm -rf sample
scripts/make_sample_dist.sh sample/ftl0

status=0
build/default/host/modpak --ftl0 sample/ftl0 || status=$?

for toc in sample/ftl0/dist/*.toc; do
    echo "--- $toc"
    cat "$toc"
done
echo "modpak exit status: $status"
exit $status
