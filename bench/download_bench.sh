#!/usr/bin/env bash
# download_bench.sh BUILD: the package download beside aria2c, with rate-limited
# connections.
#
# Runs inside scripts/with-wine BUILD (make bench does so through
# scripts/run-bench); alone: scripts/with-wine build bench/download_bench.sh build
#
# On the port compiled into the build it starts bench/rate_server.py with a
# package of random bytes (made once under BUILD/bench/download_data/), then
# for three cases (every connection limited, one connection slow, no limit)
# times, in turns, BUILD/PlovexDownloader.exe -auto -debug (from its own log),
# native aria2c -x4 -s4 -k1M and native aria2c -x1 -s1 (one stream), checks
# each copy byte for byte, and prints the times, the ratios and whether the
# targets hold (bench/download_bench.py says how). A missed target is printed,
# not failed; the run fails only when a download did not complete or differs.
#
# PLOVEX_DL_BENCH_MIB (default 48) package size, PLOVEX_DL_BENCH_RUNS (default
# 3) runs of the downloader and of aria2c -x4 per case,
# PLOVEX_DL_BENCH_STREAM_RUNS (default 1) runs of the one stream per case,
# PLOVEX_DL_BENCH_TIMEOUT (default 180) seconds one downloader run may take.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: download_bench.sh BUILD (inside scripts/with-wine BUILD)" >&2; exit 2; }
build=$(cd "$1" && pwd)

die() { echo "download_bench: $*" >&2; exit 1; }

if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
  die "run me inside the build's Wine session: scripts/with-wine BUILD bench/download_bench.sh BUILD"
fi
for f in "$build/PlovexDownloader.exe" "$build/wine-run" "$build/CMakeCache.txt"; do
  [ -e "$f" ] || die "$f is missing (build first: make build BUILD=$1)"
done
command -v aria2c >/dev/null || die "aria2c is missing (scripts/bootstrap installs Debian's aria2)"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1; }
# The downloader asks the endpoint compiled into it: the server must be there.
endpoint=$(cache_value PLOVEX_INFO_ENDPOINT_VALUE)
port=$(echo "$endpoint" | sed -n 's#^http://127\.0\.0\.1:\([0-9][0-9]*\)$#\1#p')
[ -n "$port" ] || die "this build asks '$endpoint', not a local server: configure it with -DPLOVEX_LOCAL_ENDPOINTS=ON (as make does)"
analytics=$(cache_value PLOVEX_ANALYTICS_ENDPOINT_VALUE)
[ "$analytics" = "$endpoint" ] || echo "download_bench: note: analytics go to $analytics, not to the bench server"

exec python3 "$here/download_bench.py" --build "$build" --port "$port" --server "$here/rate_server.py"
