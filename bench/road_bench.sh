#!/usr/bin/env bash
# road_bench.sh BUILD: the whole road of one installation, timed per stage.
#
# Runs inside scripts/with-wine BUILD (make bench does so through
# scripts/run-bench). It
#  1. makes once, under BUILD/bench/road_data/, a sample product package of
#     about 512 MiB: the sample product of BUILD/product plus a generated
#     payload (tools/product/make_package.py --payload); later runs reuse it
#     while its recipe tag matches;
#  2. starts the vendor stand-in on the port compiled into the build, runs
#     BUILD/PlovexDownloader.exe -debug on a clean prefix state, clicks
#     Install, waits for the complete stage and clicks Start, and takes the
#     stage times from the timestamps of the downloader's log;
#  3. fetches the same package with one plain libcurl GET
#     (BUILD/bench/curl_fetch.exe) and extracts it with the 7-Zip tool alone,
#     for comparison;
#  4. prints the tables. Exits non-zero when the road did not complete.
# Everything it started is stopped, and what it installed or unpacked is
# removed, also on failure (the downloader's log stays in road_data/).
#
# PLOVEX_ROAD_PAYLOAD_MIB (default 730) sets the raw payload size and
# PLOVEX_ROAD_TIMEOUT (default 1800) the seconds the road may take.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
[ $# -ge 1 ] || { echo "usage: road_bench.sh BUILD (inside scripts/with-wine BUILD)" >&2; exit 2; }
build=$(cd "$1" && pwd)
payload_mib=${PLOVEX_ROAD_PAYLOAD_MIB:-730}
road_timeout=${PLOVEX_ROAD_TIMEOUT:-1800}

say() { echo "road_bench: $*"; }
die() { echo "road_bench: $*" >&2; exit 1; }
now() { date +%s.%N; }
since() { python3 -c "import sys; print('%.1f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$1" "$(now)"; }

if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
  die "run me inside the build's Wine session: scripts/with-wine BUILD bench/road_bench.sh BUILD"
fi
downloader=$build/PlovexDownloader.exe
driver=$build/tests/installer/flow_driver.exe
curl_fetch=$build/bench/curl_fetch.exe
tree=$build/product/PlovexPackage.tree
for f in "$downloader" "$driver" "$curl_fetch" "$build/wine-run" "$build/product/PlovexPackage.md5"; do
  [ -e "$f" ] || die "$f is missing (build first: make build BUILD=$1)"
done
[ -d "$tree" ] || die "$tree is missing (build first)"
command -v 7zz >/dev/null || die "7zz is missing (scripts/bootstrap installs it)"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1; }
sevenza=$(cache_value SEVENZA_EXE)
[ -n "$sevenza" ] || sevenza=/opt/plovex-deps/prefix/bin/7za.exe
[ -f "$sevenza" ] || die "the 7-Zip tool $sevenza is missing (scripts/bootstrap builds it)"
# The downloader asks the endpoint compiled into it: the stand-in must be there.
endpoint=$(cache_value PLOVEX_INFO_ENDPOINT_VALUE)
port=$(echo "$endpoint" | sed -n 's#^http://127\.0\.0\.1:\([0-9][0-9]*\)$#\1#p')
[ -n "$port" ] || die "this build asks '$endpoint', not a local stand-in: configure it with -DPLOVEX_LOCAL_ENDPOINTS=ON (as make does)"
analytics=$(cache_value PLOVEX_ANALYTICS_ENDPOINT_VALUE)
[ "$analytics" = "$endpoint" ] || say "note: analytics go to $analytics, not to the stand-in"

data=$build/bench/road_data
mkdir -p "$data"
package=$data/PlovexPackage.7z
run() { "$build/wine-run" "$@"; }
winpath() { printf 'Z:%s\n' "${1//\//\\}"; }

# ---- 1. the package ------------------------------------------------------------

members=()
while IFS= read -r -d '' f; do
  members+=(--file "${f#"$tree"/}=$f")
done < <(find "$tree" -type f -print0 | sort -z)
[ ${#members[@]} -gt 0 ] || die "$tree is empty"
tag=$( { sha256sum "$root/tools/product/make_package.py" | cut -d' ' -f1
         cat "$build/product/PlovexPackage.md5"
         echo "payload $payload_mib:5"; } | sha256sum | cut -d' ' -f1)
if [ -f "$package" ] && [ -f "$data/PlovexPackage.md5" ] && [ "$(cat "$data/recipe.tag" 2>/dev/null)" = "$tag" ]; then
  say "reusing $package"
else
  say "making the sample package with a payload of $payload_mib MiB (once; 7zz LZMA2 level 5)"
  rm -f "$data/recipe.tag" "$package"
  t0=$(now)
  python3 "$root/tools/product/make_package.py" --out "$package" --md5-out "$data/PlovexPackage.md5" \
    --stage "$data/stage" --sevenzip 7zz --payload "$payload_mib:5" "${members[@]}"
  rm -rf "$data/stage"
  echo "$tag" >"$data/recipe.tag"
  say "packing took $(since "$t0") s"
fi
package_bytes=$(stat -c %s "$package")
package_md5=$(tr -d ' \n' <"$data/PlovexPackage.md5")

# ---- clean-up, also on failure -------------------------------------------------

users=$WINEPREFIX/drive_c/users
product_dir="$WINEPREFIX/drive_c/Program Files (x86)/Plovex"
scratch=$WINEPREFIX/drive_c/plovex_road_bench
standin_pid='' app_pid='' tool_pid='' road_started=

logs() { cat "$users"/*/AppData/Local/Plovex/PlovexDownloader/PlovexDownloaderLog*.log 2>/dev/null || true; }

clean_prefix() {  # no earlier installation, records, shortcut or data
  local key view
  for key in 'Software\Plovex' 'Software\Microsoft\Windows\CurrentVersion\Uninstall\Plovex'; do
    for view in 32 64; do run reg delete "HKLM\\$key" /f /reg:$view >/dev/null 2>&1 || true; done
  done
  rm -rf "$users"/*/AppData/Local/Plovex "$users"/*/AppData/Local/PlovexPackFileder "$product_dir" \
         "$WINEPREFIX/drive_c/Program Files (x86)/ZODaziri"
  local desktop
  for desktop in "$users"/*/Desktop; do
    # An old prefix links Desktop to the host's home, which others share.
    [ -L "$desktop" ] || rm -f "$desktop/Plovex.lnk"
  done
}

stop_pid() {  # stop_pid PID: a process this script started
  [ -n "$1" ] || return 0
  kill -0 "$1" 2>/dev/null || { wait "$1" 2>/dev/null || true; return 0; }
  kill "$1" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

close_player() {  # the player that the Start click launched (its pid is in its record)
  local record=$product_dir/bin/Plovex.run pid
  [ -f "$record" ] || return 0
  pid=$(tr -d '\r' <"$record" | sed -n 's/^pid=\([0-9][0-9]*\)$/\1/p')
  [ -n "$pid" ] || return 0
  run taskkill /pid "$pid" >/dev/null 2>&1 || true
  sleep 0.5
  run taskkill /f /pid "$pid" >/dev/null 2>&1 || true
}

cleanup() {
  set +e
  stop_pid "$tool_pid"
  stop_pid "$app_pid"
  close_player
  stop_pid "$standin_pid"
  rm -rf "$scratch"
  if [ -n "$road_started" ]; then
    logs >"$data/road_last.log"
    echo "road_bench: the downloader's log is in $data/road_last.log" >&2
  fi
  clean_prefix
  rm -f "$data/standin.port"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- 2. the stand-in -----------------------------------------------------------

if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 1)" "$port" 2>/dev/null; then
  die "port $port (the endpoint of this build) is taken: another demo or bench is running?"
fi
rm -f "$data/standin.port" "$data/standin.log"
python3 "$root/tools/standin/standin.py" --package "$package" --port "$port" --port-file "$data/standin.port" \
  --idle-timeout 0 --log "$data/standin.log" </dev/null &
standin_pid=$!
# The stand-in reads the whole package for its MD5 before it listens.
for _ in $(seq 1200); do
  [ -s "$data/standin.port" ] && python3 - "$port" <<'PY' 2>/dev/null && break
import sys, urllib.request
urllib.request.urlopen("http://127.0.0.1:%s/_standin/state" % sys.argv[1], timeout=2).read()
PY
  kill -0 "$standin_pid" 2>/dev/null || { cat "$data/standin.log" >&2; die "the stand-in did not start (port $port taken?)"; }
  sleep 0.1
done
[ -s "$data/standin.port" ] || die "the stand-in did not answer on port $port"
package_url="http://127.0.0.1:$port/package/$(basename "$package")"
say "stand-in on http://127.0.0.1:$port serving $(basename "$package") ($package_bytes bytes)"

# ---- 3. the road ---------------------------------------------------------------

# grep reads the files itself: under pipefail a reader that stops early
# would fail the writer of a pipe.
has_line() { grep -a -q -F -- "$1" "$users"/*/AppData/Local/Plovex/PlovexDownloader/PlovexDownloaderLog*.log 2>/dev/null; }
fatal_line() {
  grep -a -h -E -m1 -- "$1" "$users"/*/AppData/Local/Plovex/PlovexDownloader/PlovexDownloaderLog*.log 2>/dev/null || true
}
# Lines after which the road cannot reach the complete stage on its own.
fatal='prompt kind|prompt [A-Za-z_]+ \(kind|request download info failed|package md5 check failed|extract failed:|install engine failed|main window close requested'

run "$driver" exists >/dev/null 2>&1 && die "a downloader window is open already in this prefix"
clean_prefix
sync
say "the road: PlovexDownloader.exe -debug, Install, wait for the complete stage, Start"
road_t0=$(now)
road_started=1
run "$downloader" -debug </dev/null >/dev/null 2>&1 &
app_pid=$!
run "$driver" wait 60 || die "the main window did not show"

# Install is enabled once the preparation on the file thread is done: click
# until the window takes it.
clicked=
for _ in $(seq 30); do
  run "$driver" click 326 314 || true
  for _ in $(seq 20); do has_line "User click to install immediately" && { clicked=1; break; }; sleep 0.1; done
  [ -n "$clicked" ] && break
  line=$(fatal_line "$fatal"); [ -z "$line" ] || die "the road stopped before Install: $line"
  kill -0 "$app_pid" 2>/dev/null || die "the downloader ended before Install"
done
[ -n "$clicked" ] || die "the Install click was not taken"

deadline=$(( $(date +%s) + road_timeout ))
until has_line "Create shortcuts end"; do
  line=$(fatal_line "$fatal"); [ -z "$line" ] || die "the road stopped: $line"
  kill -0 "$app_pid" 2>/dev/null || die "the downloader ended before the complete stage"
  [ "$(date +%s)" -lt "$deadline" ] || die "no complete stage within $road_timeout s"
  sleep 0.2
done
sleep 1
run "$driver" click 332 314 || die "the main window went away before Start"
for _ in $(seq 600); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && die "the downloader did not close after Start"
wait "$app_pid" 2>/dev/null || true
app_pid=
road_wall=$(since "$road_t0")
player_started=no
for _ in $(seq 100); do
  [ -f "$product_dir/bin/Plovex.run" ] && { player_started=yes; break; }
  sleep 0.1
done
logs >"$data/road_last.log"
road_started=
installed_bytes=$(du -sb "$product_dir" 2>/dev/null | cut -f1 || true)

# ---- 4. the same package by libcurl alone and by the 7-Zip tool alone -------------

mkdir -p "$scratch"
sync
say "libcurl alone: one GET of the package"
run "$curl_fetch" "$package_url" 'C:\plovex_road_bench\package.7z' </dev/null >"$data/curl_fetch.out" 2>&1 &
tool_pid=$!
curl_ok=yes
wait "$tool_pid" || curl_ok=no
tool_pid=
tr -d '\r' <"$data/curl_fetch.out" | sed 's/^/  /'
curl_seconds=$(tr -d '\r' <"$data/curl_fetch.out" | sed -n 's/^seconds //p')
if [ "$curl_ok" = yes ]; then
  got=$(md5sum "$scratch/package.7z" | cut -d' ' -f1)
  [ "$got" = "$package_md5" ] || { curl_ok=no; say "libcurl's copy differs from the package (md5 $got)"; }
fi
rm -f "$scratch/package.7z"

sync
say "7-Zip tool alone: $(basename "$sevenza") x of the package"
t0=$(now)
run "$sevenza" x -y "$(winpath "$package")" '-oC:\plovex_road_bench\out' -r </dev/null >"$data/7za.out" 2>&1 &
tool_pid=$!
sevenza_ok=yes
wait "$tool_pid" || sevenza_ok=no
tool_pid=
sevenza_seconds=$(since "$t0")
[ "$sevenza_ok" = yes ] || { tr -d '\r' <"$data/7za.out" | tail -n 5 | sed 's/^/  /'; }
unpacked_bytes=0
same_payload=unknown
if [ "$sevenza_ok" = yes ]; then
  unpacked_bytes=$(du -sb "$scratch/out" 2>/dev/null | cut -f1 || true)
  # The installers leave bin/data alone: the downloader's copy must be the same.
  if diff -rq "$scratch/out/bin/data" "$product_dir/bin/data" >"$data/payload.diff" 2>&1; then
    same_payload=yes
  else
    same_payload=no
  fi
fi
rm -rf "$scratch"

# ---- 5. the tables --------------------------------------------------------------

set +e
python3 - "$data/road_last.log" "$package_bytes" "${unpacked_bytes:-0}" "${installed_bytes:-0}" \
  "${curl_seconds:-}" "$curl_ok" "$sevenza_seconds" "$sevenza_ok" "$player_started" "$same_payload" \
  "$road_wall" <<'PY'
import datetime
import re
import sys

(log_path, package_bytes, unpacked_bytes, installed_bytes, curl_s, curl_ok, sevenza_s, sevenza_ok,
 player_started, same_payload, road_wall) = sys.argv[1:]
package_mib = int(package_bytes) / 1048576.0
unpacked_mib = int(unpacked_bytes) / 1048576.0

stamp = re.compile(rb"^(\d+)\.(\d+)\.(\d+) (\d+):(\d+):(\d+):(\d+) ")
lines = []
with open(log_path, "rb") as f:
    for raw in f:
        m = stamp.match(raw)
        if not m:
            continue
        y, mo, d, h, mi, s, ms = (int(x) for x in m.groups())
        t = datetime.datetime(y, mo, d, h, mi, s, ms * 1000).timestamp()
        lines.append((t, raw[m.end():].decode("latin-1").rstrip("\r\n")))
lines.sort(key=lambda item: item[0])  # stable: same-millisecond lines keep their order

missing = []
position = 0


def find(*texts):
    """Time of the first line at or after the last one found that holds one of texts."""
    global position
    for i in range(position, len(lines)):
        if any(t in lines[i][1] for t in texts):
            position = i
            return lines[i][0]
    missing.append(" / ".join('"%s"' % t for t in texts))
    return None


def seen(text):
    return any(text in line for _, line in lines)


click = find("User click to install immediately")
query = find("Start Multi thread Download", "Single thread download start")
download = find("File download successfully", "Other type file download successfully")
stop = find("kill process")
extract = find("Start Extract File")
extracted = find("install mirror cmd:", "plovex mirror not exist.", "plovex mirrorinstaller not exist.")
mirror = find("install mirror success.")
engine = find("install engine success.")
find("Start to set regedit")
complete = find("Create shortcuts end")
find("Startup Param:")


def span(a, b):
    return None if a is None or b is None else b - a


def fmt(seconds):
    return "   missing" if seconds is None else "%9.2f s" % seconds


def rate(mib, seconds):
    return "" if not seconds or seconds <= 0 else "%8.1f MiB/s" % (mib / seconds)


rows = [
    ("query", "Install click -> Start Multi thread Download", span(click, query), ""),
    ("download", "-> File download successfully", span(query, download), rate(package_mib, span(query, download))),
    ("package check", "-> kill process (MD5 of the package)", span(download, stop), ""),
    ("process stop", "-> Start Extract File", span(stop, extract), ""),
    ("extraction", "-> first line of the installers", span(extract, extracted),
     rate(package_mib, span(extract, extracted))),
    ("installers", "-> install engine success.", span(extracted, engine), ""),
    ("  mirror", "-> install mirror success.", span(extracted, mirror), ""),
    ("  engine", "-> install engine success.", span(mirror, engine), ""),
    ("installation finish", "-> complete stage (Create shortcuts end)", span(engine, complete), ""),
    ("total", "Install click -> complete stage", span(click, complete), ""),
]
print()
print("The whole road: package of %.1f MiB (%s bytes) on 127.0.0.1, %.1f MiB installed"
      % (package_mib, package_bytes, int(installed_bytes) / 1048576.0))
print("%-20s %-45s %11s %14s" % ("stage", "from -> to (log lines)", "time", "rate"))
print("-" * 93)
for name, what, seconds, speed in rows:
    print("%-20s %-45s %11s %14s" % (name, what, fmt(seconds), speed))
print("-" * 93)
notes = []
if seen("download failed,try another!"):
    notes.append("a segment failed 21 times: the download ended over the whole-file fallback")
if seen("Single thread download start"):
    notes.append("the server took no ranges: single-stream download")
if seen("Un7z failed"):
    notes.append("the in-process extraction failed: the 7-Zip tool extracted the package")
retries = sum(1 for _, line in lines if "HTTP download failed" in line)
if retries:
    notes.append("%d segment request(s) failed and were retried" % retries)
for note in notes:
    print("note: " + note)
print("wall clock from the program's start to its end: %s s; the player started: %s"
      % (road_wall, player_started))

print()
print("The same package without the downloader")
print("%-12s %-28s %-28s %s" % ("", "downloader", "alone", "speed ratio downloader/alone"))
d = span(query, download)
c = float(curl_s) if curl_ok == "yes" and curl_s else None
print("%-12s %-28s %-28s %s" % (
    "download",
    "%s %s" % (fmt(d).strip(), rate(package_mib, d).strip()),
    ("libcurl %s %s" % (fmt(c).strip(), rate(package_mib, c).strip())) if c else "libcurl FAILED",
    "%.2f" % (c / d) if c and d else "-"))
e = span(extract, extracted)
z = float(sevenza_s) if sevenza_ok == "yes" else None
print("%-12s %-28s %-28s %s" % (
    "extraction",
    "%s %s" % (fmt(e).strip(), rate(package_mib, e).strip()),
    ("7za %s %s" % (fmt(z).strip(), rate(package_mib, z).strip())) if z else "7za FAILED",
    "%.2f" % (z / e) if z and e else "-"))
if z:
    print("(extraction rates are of the packed package; it unpacks to %.1f MiB: downloader %s, 7za %s;"
          % (unpacked_mib, rate(unpacked_mib, e).strip() or "-", rate(unpacked_mib, z).strip()))
    print(" the 7za time includes starting the tool under Wine; libcurl's is its transfer alone)")
print("the downloader's bin\\data is the same as 7za's: %s" % same_payload)

problems = []
if missing:
    problems.append("stage lines missing from the log: " + ", ".join(missing))
if player_started != "yes":
    problems.append("the player did not start")
if curl_ok != "yes":
    problems.append("the libcurl fetch failed")
if sevenza_ok != "yes":
    problems.append("the 7-Zip tool failed")
if same_payload != "yes":
    problems.append("the installed payload differs from the package")
for p in problems:
    print("road_bench: FAILED: " + p)
sys.exit(1 if problems else 0)
PY
rc=$?
say "the downloader's log is in $data/road_last.log"
exit $rc
