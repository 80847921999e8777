#!/usr/bin/env bash
# road_bench.sh BUILD: the whole road of one installation, timed per stage,
# on the old road (whole download, MD5, then unpacking) and on the streaming
# road (unpacking while the package arrives), to show how much they overlap.
#
# Runs inside scripts/with-wine BUILD (make bench does so through
# scripts/run-bench). It
#  1. makes once, under BUILD/bench/road_data/, a sample product package of
#     about 513 MiB: the sample product of BUILD/product plus a generated
#     payload (tools/product/make_package.py --payload); later runs reuse it
#     while its recipe tag matches (ROAD_MIB=N: about N MiB, kept apart in
#     road_data/mib-N/);
#  2. starts the vendor stand-in on the port compiled into the build and, on
#     a clean prefix state each time, runs BUILD/PlovexDownloader.exe -debug
#     twice: first with -nooverlap (the old road), then without (the
#     streaming road); each time it clicks Install, waits for the complete
#     stage, clicks Start, samples the program's memory (VmHWM of its Linux
#     process) and takes the stage times from the downloader's log;
#  3. fetches the same package with one plain libcurl GET
#     (BUILD/bench/curl_fetch.exe) and extracts it with the 7-Zip tool alone,
#     for comparison (skipped with ROAD_QUICK=1);
#  4. prints a table per road, the line
#       overlap: road R s, download alone D s, unpacking alone E s, ratio X
#     (R: the streaming road from "Start Multi thread Download" to the first
#     line of the installers; D: the old road's download; E: the old road's
#     unpacking, "Start Extract File" to the first line of the installers;
#     X = R/max(D,E)) and the peak memory of each road beside the package's
#     dictionary. Exits non-zero when a road did not complete.
# Everything it started is stopped, and what it installed or unpacked is
# removed, also on failure (the downloader's logs stay in road_data/).
#
# ROAD_MIB=N         a package of about N MiB (default: about 513)
# ROAD_RATE=B        the stand-in serves all package bytes together at most
#                    at B bytes a second, every connection included (default
#                    0: no limit)
# ROAD_QUICK=1       no libcurl-alone and 7-Zip-alone comparisons
# PLOVEX_ROAD_PAYLOAD_MIB (default 730, packing to about 513 MiB) sets the raw
# payload size when ROAD_MIB is not given, and PLOVEX_ROAD_TIMEOUT (default
# 1800) the seconds each road may take.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
[ $# -ge 1 ] || { echo "usage: road_bench.sh BUILD (inside scripts/with-wine BUILD)" >&2; exit 2; }
build=$(cd "$1" && pwd)
road_timeout=${PLOVEX_ROAD_TIMEOUT:-1800}
road_mib=${ROAD_MIB:-}
road_rate=${ROAD_RATE:-0}
road_quick=${ROAD_QUICK:-0}

say() { echo "road_bench: $*"; }
die() { echo "road_bench: $*" >&2; exit 1; }
now() { date +%s.%N; }
since() { python3 -c "import sys; print('%.1f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$1" "$(now)"; }

case "$road_mib" in ''|*[!0-9]*|0*) [ -z "$road_mib" ] || die "ROAD_MIB wants a size in MiB, not '$road_mib'" ;; esac
case "$road_rate" in ''|*[!0-9]*) die "ROAD_RATE wants bytes a second, not '$road_rate'" ;; esac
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

if [ -n "$road_mib" ]; then
  # The payload packs to about 513/730 of its size (measured at level 5).
  payload_mib=$(( (road_mib * 730 + 256) / 513 ))
  data=$build/bench/road_data/mib-$road_mib
else
  payload_mib=${PLOVEX_ROAD_PAYLOAD_MIB:-730}
  data=$build/bench/road_data
fi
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

# What the package holds (names, sizes, CRCs) and its method, for the checks
# of what each road installed and for the dictionary.
7zz l -slt "$package" >"$data/package.list" || die "7zz cannot list $package"

# ---- clean-up, also on failure -------------------------------------------------

users=$WINEPREFIX/drive_c/users
product_dir="$WINEPREFIX/drive_c/Program Files (x86)/Plovex"
scratch=$WINEPREFIX/drive_c/plovex_road_bench
standin_pid='' app_pid='' tool_pid='' sampler_pid='' road_started=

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
  stop_pid "$sampler_pid"
  close_player
  stop_pid "$standin_pid"
  rm -rf "$scratch"
  rm -f "$data"/road_*.ask "$data"/road_*.ask.done
  if [ -n "$road_started" ]; then
    logs >"$data/road_$road_started.log"
    echo "road_bench: the downloader's log is in $data/road_$road_started.log" >&2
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
  --idle-timeout 0 --total-rate "$road_rate" --log "$data/standin.log" </dev/null &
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
if [ "$road_rate" -gt 0 ]; then
  say "stand-in on http://127.0.0.1:$port serving $(basename "$package") ($package_bytes bytes), all connections together at most $road_rate bytes/s"
else
  say "stand-in on http://127.0.0.1:$port serving $(basename "$package") ($package_bytes bytes), no rate limit"
fi

# ---- 3. the roads --------------------------------------------------------------

# grep reads the files itself: under pipefail a reader that stops early
# would fail the writer of a pipe.
has_line() { grep -a -q -F -- "$1" "$users"/*/AppData/Local/Plovex/PlovexDownloader/PlovexDownloaderLog*.log 2>/dev/null; }
fatal_line() {
  grep -a -h -E -m1 -- "$1" "$users"/*/AppData/Local/Plovex/PlovexDownloader/PlovexDownloaderLog*.log 2>/dev/null || true
}
# Lines after which the road cannot reach the complete stage on its own.
fatal='prompt kind|prompt [A-Za-z_]+ \(kind|request download info failed|package md5 check failed|extract failed:|install engine failed|main window close requested'

# sample_memory OUT ASK: follows the Linux process of PlovexDownloader.exe in
# this prefix every 0.2 s until it has come and gone, and keeps in OUT (KiB)
# the peaks of its VmHWM (the most it ever had resident), RssAnon (its own
# memory: heaps, stacks, buffers) and RssFile (mapped files: Wine, the
# program, its DLLs), and its VmRSS and RssAnon at the last request: when
# the file ASK appears it takes them, removes ASK and creates ASK.done (the
# road asks right before each Install click: the window, Wine and nothing of
# the package yet).
sample_memory() {
  # exec: the pid of the background job is the sampler's own.
  exec python3 - "$WINEPREFIX" "$1" "$2" <<'PY'
import os, sys, time
prefix, out, ask = os.path.realpath(sys.argv[1]), sys.argv[2], sys.argv[3]
peaks = {"VmHWM": 0, "RssAnon": 0, "RssFile": 0}
base = {}
pids, seen, gone_since = set(), False, None

def ours(pid):
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            first = f.read().split(b"\0")[0].decode("latin-1")
        if first.replace("\\", "/").rsplit("/", 1)[-1].lower() != "plovexdownloader.exe":
            return False
        with open("/proc/%s/environ" % pid, "rb") as f:
            env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
        return os.path.realpath(env.get(b"WINEPREFIX", b"").decode("latin-1")) == prefix
    except OSError:
        return False

def status(pid):
    values = {}
    with open("/proc/%s/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in peaks or key == "VmRSS":
                values[key] = int(rest.split()[0])
    return values

def save():
    with open(out + ".tmp", "w") as f:
        f.write("%d %d %d %d %d %d\n" % (peaks["VmHWM"], peaks["RssAnon"], peaks["RssFile"],
                                         base.get("VmRSS", 0), base.get("RssAnon", 0), len(pids)))
    os.replace(out + ".tmp", out)

save()
while True:
    asked = os.path.exists(ask)
    now = {}
    alive = [p for p in os.listdir("/proc") if p.isdigit() and (p in pids or ours(p))]
    for pid in alive:
        try:
            values = status(pid)
        except OSError:
            continue
        pids.add(pid)
        seen = True
        for key, value in values.items():
            now[key] = max(now.get(key, 0), value)
        for key in peaks:
            peaks[key] = max(peaks[key], values.get(key, 0))
    if asked and now:
        base = now
        save()
        os.remove(ask)
        open(ask + ".done", "w").close()
    if seen:
        save()
        live = [p for p in pids if os.path.exists("/proc/%s" % p)]
        if not live:
            gone_since = gone_since or time.monotonic()
            if time.monotonic() - gone_since > 1.0:
                break
        else:
            gone_since = None
    time.sleep(0.2)
PY
}

# check_payload DIR: DIR/bin/data holds exactly the package's bin/data files
# (names, sizes, CRCs); prints "yes" or what differs.
check_payload() {
  python3 - "$data/package.list" "$1" <<'PY'
import os, sys, zlib
listing, root = sys.argv[1:]
expected, entry = {}, {}
with open(listing, encoding="utf-8", errors="replace") as f:
    for line in f.read().splitlines() + [""]:
        if not line.strip():
            path = entry.get("Path", "").replace("\\", "/")
            if path.startswith("bin/data/") and not entry.get("Attributes", "").startswith("D"):
                expected[path] = (int(entry.get("Size") or 0), entry.get("CRC", "").upper())
            entry = {}
            continue
        key, sep, value = line.partition(" = ")
        if sep:
            entry[key] = value
found = {}
base = os.path.join(root, "bin", "data")
for folder, _, files in os.walk(base):
    for name in files:
        path = os.path.join(folder, name)
        crc = 0
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                crc = zlib.crc32(block, crc)
        size = os.path.getsize(path)
        found["bin/data/" + os.path.relpath(path, base).replace(os.sep, "/")] = (size, "%08X" % crc if size else "")
if not expected:
    print("no: the package lists no bin/data files")
elif found == expected:
    print("yes")
else:
    missing = sorted(set(expected) - set(found))
    extra = sorted(set(found) - set(expected))
    wrong = sorted(p for p in set(expected) & set(found) if found[p] != expected[p])
    print("no: %d missing, %d extra, %d different (first: %s)"
          % (len(missing), len(extra), len(wrong), (missing + extra + wrong)[0]))
PY
}

# road NAME [OPTION...]: one installation on a clean prefix state, Install to
# Start; leaves road_NAME.log, road_NAME.memory and road_NAME.result in
# road_data/ and the prefix clean again.
road() {
  local name=$1 t0 clicked line player_started installed_bytes payload
  shift
  run "$driver" exists >/dev/null 2>&1 && die "a downloader window is open already in this prefix"
  clean_prefix
  rm -f "$data/road_$name".{log,memory,result,ask,ask.done}
  sync
  say "the $name road: PlovexDownloader.exe -debug${*:+ $*}, Install, wait for the complete stage, Start"
  sample_memory "$data/road_$name.memory" "$data/road_$name.ask" &
  sampler_pid=$!
  t0=$(now)
  road_started=$name
  run "$downloader" -debug "$@" </dev/null >/dev/null 2>&1 &
  app_pid=$!
  run "$driver" wait 60 || die "the main window did not show"

  # Install is enabled once the preparation on the file thread is done: click
  # until the window takes it.
  clicked=
  for _ in $(seq 30); do
    # The memory right before the click: the sampler answers within 0.2 s.
    rm -f "$data/road_$name.ask.done"
    : >"$data/road_$name.ask"
    for _ in $(seq 30); do [ -e "$data/road_$name.ask.done" ] && break; sleep 0.1; done
    run "$driver" click 326 314 || true
    for _ in $(seq 20); do has_line "User click to install immediately" && { clicked=1; break; }; sleep 0.1; done
    [ -n "$clicked" ] && break
    line=$(fatal_line "$fatal"); [ -z "$line" ] || die "the $name road stopped before Install: $line"
    kill -0 "$app_pid" 2>/dev/null || die "the downloader ended before Install ($name road)"
  done
  [ -n "$clicked" ] || die "the Install click was not taken ($name road)"

  local deadline=$(( $(date +%s) + road_timeout ))
  until has_line "Create shortcuts end"; do
    line=$(fatal_line "$fatal"); [ -z "$line" ] || die "the $name road stopped: $line"
    kill -0 "$app_pid" 2>/dev/null || die "the downloader ended before the complete stage ($name road)"
    [ "$(date +%s)" -lt "$deadline" ] || die "no complete stage within $road_timeout s ($name road)"
    sleep 0.2
  done
  sleep 1
  run "$driver" click 332 314 || die "the main window went away before Start ($name road)"
  for _ in $(seq 600); do
    kill -0 "$app_pid" 2>/dev/null || break
    # Without a desktop shell in the session (PLOVEX_WINE_SHELL=1) the program
    # starts no player and says so in a notice, which closes the window.
    has_line "Player not started" && { run "$driver" dismiss 10 || true; }
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && die "the downloader did not close after Start ($name road)"
  wait "$app_pid" 2>/dev/null || true
  app_pid=
  local wall
  wall=$(since "$t0")
  player_started=no
  for _ in $(seq 100); do
    [ -f "$product_dir/bin/Plovex.run" ] && { player_started=yes; break; }
    has_line "Player not started" && break  # and says why: no desktop shell
    sleep 0.1
  done
  logs >"$data/road_$name.log"
  road_started=
  # The sampler ends a second after the program; wait for its last figures.
  for _ in $(seq 50); do kill -0 "$sampler_pid" 2>/dev/null || break; sleep 0.1; done
  stop_pid "$sampler_pid"
  sampler_pid=
  rm -f "$data/road_$name".{ask,ask.done}
  installed_bytes=$(du -sb "$product_dir" 2>/dev/null | cut -f1 || true)
  # The installers leave bin/data alone: it must be the package's.
  payload=$(check_payload "$product_dir")
  printf 'wall %s\nplayer %s\ninstalled %s\npayload %s\n' "$wall" "$player_started" "${installed_bytes:-0}" \
    "$payload" >"$data/road_$name.result"
  close_player
  clean_prefix
}

road old -nooverlap
road streaming

# ---- 4. the same package by libcurl alone and by the 7-Zip tool alone -------------

curl_seconds='' curl_ok=skipped sevenza_seconds='' sevenza_ok=skipped sevenza_payload=skipped
if [ "$road_quick" != 1 ]; then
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
  [ "$sevenza_ok" = yes ] && sevenza_payload=$(check_payload "$scratch/out")
  rm -rf "$scratch"
fi

# ---- 5. the tables --------------------------------------------------------------

set +e
python3 - "$data" "$package_bytes" "$road_rate" "$curl_seconds" "$curl_ok" "$sevenza_seconds" "$sevenza_ok" \
  "$sevenza_payload" <<'PY'
import datetime
import os
import re
import sys

data, package_bytes, road_rate, curl_s, curl_ok, sevenza_s, sevenza_ok, sevenza_payload = sys.argv[1:]
package_mib = int(package_bytes) / 1048576.0
stamp = re.compile(rb"^(\d+)\.(\d+)\.(\d+) (\d+):(\d+):(\d+):(\d+) ")
INSTALLERS = ("install mirror cmd:", "plovex mirror not exist.", "plovex mirrorinstaller not exist.")
problems = []


def read_log(path):
    lines = []
    with open(path, "rb") as f:
        for raw in f:
            m = stamp.match(raw)
            if not m:
                continue
            y, mo, d, h, mi, s, ms = (int(x) for x in m.groups())
            t = datetime.datetime(y, mo, d, h, mi, s, ms * 1000).timestamp()
            lines.append((t, raw[m.end():].decode("latin-1").rstrip("\r\n")))
    lines.sort(key=lambda item: item[0])  # stable: same-millisecond lines keep their order
    return lines


def read_result(name):
    result = {}
    with open(os.path.join(data, "road_%s.result" % name)) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(" ")
            result[key] = value
    return result


def first(lines, *texts):
    """Time of the first line that holds one of texts."""
    for t, line in lines:
        if any(x in line for x in texts):
            return t
    return None


def span(a, b):
    return None if a is None or b is None else b - a


def fmt(seconds):
    return "   missing" if seconds is None else "%9.2f s" % seconds


def rate(mib, seconds):
    return "" if not seconds or seconds <= 0 else "%8.1f MiB/s" % (mib / seconds)


# The stages of both roads, in the order they appear in a run's log.
MILESTONES = [
    ("Install click", ("User click to install immediately",), True),
    ("transfer start", ("Start Multi thread Download", "Single thread download start"), True),
    ("stream unpack start", ("Stream unpack start",), False),
    ("every byte in", ("File download successfully", "Other type file download successfully"), True),
    ("stream unpack end", ("Stream unpack end",), False),
    ("process stop", ("kill process",), False),
    ("commit", ("Commit staged files",), False),
    ("commit end", ("Commit staged files end",), False),
    ("extraction start", ("Start Extract File",), False),
    ("installers", INSTALLERS, True),
    ("engine installed", ("install engine success.",), True),
    ("complete stage", ("Create shortcuts end",), True),
]


def table(name, title, lines, result):
    print()
    print("%s: package of %.1f MiB on 127.0.0.1, %.1f MiB installed"
          % (title, package_mib, int(result.get("installed", "0") or 0) / 1048576.0))
    print("%-22s %-40s %11s %11s" % ("stage", "log line", "at", "step"))
    print("-" * 87)
    found = []
    for label, texts, required in MILESTONES:
        t = first(lines, *texts)
        if t is None:
            if required:
                problems.append("%s road: no %s in the log" % (name, " / ".join('"%s"' % x for x in texts)))
            continue
        found.append((t, label, texts[0]))
    found.sort(key=lambda item: item[0])
    start = found[0][0] if found else 0
    previous = start
    for t, label, text in found:
        print("%-22s %-40s %11s %11s" % (label, text[:40], fmt(t - start), fmt(t - previous)))
        previous = t
    print("-" * 87)
    d = span(first(lines, "Start Multi thread Download", "Single thread download start"),
             first(lines, "File download successfully", "Other type file download successfully"))
    print("download %s%s" % (fmt(d).strip(), (", " + rate(package_mib, d).strip()) if d else ""))
    notes = []
    if any("download failed,try another!" in line for _, line in lines):
        notes.append("a segment failed 21 times: the download ended over the whole-file fallback")
    if any("Single thread download start" in line for _, line in lines):
        notes.append("the server took no ranges: single-stream download")
    if any("Un7z failed" in line for _, line in lines):
        notes.append("the in-process extraction failed: the 7-Zip tool extracted the package")
    retries = sum(1 for _, line in lines if "HTTP download failed" in line)
    if retries:
        notes.append("%d segment request(s) failed and were retried" % retries)
    for note in notes:
        print("note: " + note)
    print("wall clock from the program's start to its end: %s s; the player started: %s; bin\\data is the package's: %s"
          % (result.get("wall"), result.get("player"), result.get("payload")))
    if result.get("player") != "yes":
        # Without a desktop shell (as under a bare Wine session) the program
        # says so and leaves the start to the shortcut.
        reason = [line for _, line in lines if "Player not started" in line]
        if reason:
            print("note: " + reason[0].split("\t")[0])
        else:
            problems.append("%s road: the player did not start" % name)
    if result.get("payload") != "yes":
        problems.append("%s road: the installed payload differs from the package (%s)" % (name, result.get("payload")))


old = read_log(os.path.join(data, "road_old.log"))
streaming = read_log(os.path.join(data, "road_streaming.log"))
old_result, streaming_result = read_result("old"), read_result("streaming")

print()
print("rate limit of the stand-in: %s" % ("%s bytes/s for all connections together" % road_rate
                                          if int(road_rate) else "none"))
table("old", "The old road (-nooverlap)", old, old_result)
table("streaming", "The streaming road", streaming, streaming_result)

streamed = first(streaming, "Stream unpack start") is not None
fell_back = first(streaming, "Start Extract File") is not None
if fell_back:
    taken = ("the old road: it logged \"Start Extract File\"" +
             (" after \"Stream unpack start\" (a fallback)" if streamed else " and no \"Stream unpack start\""))
elif streamed:
    taken = "the streaming road (\"Stream unpack start\", no \"Start Extract File\")"
else:
    taken = "neither road's unpacking lines are in its log"
    problems.append("streaming road: no \"Stream unpack start\" nor \"Start Extract File\" in the log")
print()
print("the streaming run took %s" % taken)
if not any("Start Extract File" in line for _, line in old):
    problems.append("old road: no \"Start Extract File\" in the log")
if any("Stream unpack start" in line for _, line in old):
    print("note: the old run (-nooverlap) streamed: the option was not taken")

D = span(first(old, "Start Multi thread Download"), first(old, "File download successfully"))
E = span(first(old, "Start Extract File"), first(old, *INSTALLERS))
R = span(first(streaming, "Start Multi thread Download"), first(streaming, *INSTALLERS))
if None in (D, E, R) or max(D, E) <= 0:
    problems.append("the overlap figures are missing (road %s, download alone %s, unpacking alone %s)"
                    % (fmt(R).strip(), fmt(D).strip(), fmt(E).strip()))
else:
    def seconds(x):  # a small package's stages take a second or two
        return "%.1f" % x if x >= 10 else "%.2f" % x
    print("overlap: road %s s, download alone %s s, unpacking alone %s s, ratio %.2f"
          % (seconds(R), seconds(D), seconds(E), R / max(D, E)))


def dictionary_mib():
    """The largest LZMA/LZMA2 dictionary of the package's methods, in MiB."""
    best = None
    with open(os.path.join(data, "package.list"), encoding="utf-8", errors="replace") as f:
        for line in f:
            if not line.startswith("Method = "):
                continue
            for token in line[len("Method = "):].split():
                m = re.match(r"^LZMA2?:(\d+)([kmg]?)$", token)
                if not m:
                    continue
                n, unit = int(m.group(1)), m.group(2)
                size = n << {"k": 10, "m": 20, "g": 30}[unit] if unit else 1 << n
                best = max(best or 0, size)
    return None if best is None else best / 1048576.0


def memory(name):
    try:
        with open(os.path.join(data, "road_%s.memory" % name)) as f:
            hwm, anon, mapped, base_rss, base_anon, processes = (int(x) / 1024.0 for x in f.read().split())
    except (OSError, ValueError):
        return None
    return None if not processes else (hwm, anon, mapped, base_rss, base_anon)


old_memory, streaming_memory = memory("old"), memory("streaming")
dictionary = dictionary_mib()
if old_memory and streaming_memory:
    print("peak memory: old road %.0f MiB, streaming road %.0f MiB (dictionary %s MiB)"
          % (old_memory[0], streaming_memory[0], "%g" % dictionary if dictionary is not None else "unknown"))
    print("  %-62s %9s %9s" % ("the program's Linux process under Wine, MiB", "old", "streaming"))
    for i, what in enumerate(["peak resident (VmHWM)", "peak own memory (RssAnon: heaps, stacks, buffers)",
                              "peak mapped files (RssFile: Wine, the program, DLLs)",
                              "resident right before the Install click (VmRSS)",
                              "own memory right before the Install click (RssAnon)"]):
        print("  %-62s %9.0f %9.0f" % (what, old_memory[i], streaming_memory[i]))
    print("  %-62s %9.0f %9.0f" % ("own memory the road added (peak less before the click)",
                                   old_memory[1] - old_memory[4], streaming_memory[1] - streaming_memory[4]))
else:
    print("peak memory: not measured (the program's process was not found in this prefix)")

if curl_ok != "skipped":
    print()
    print("The same package without the downloader (old road's figures)")
    print("%-12s %-28s %-28s %s" % ("", "downloader", "alone", "speed ratio downloader/alone"))
    c = float(curl_s) if curl_ok == "yes" and curl_s else None
    print("%-12s %-28s %-28s %s" % (
        "download", "%s %s" % (fmt(D).strip(), rate(package_mib, D).strip()),
        ("libcurl %s %s" % (fmt(c).strip(), rate(package_mib, c).strip())) if c else "libcurl FAILED",
        "%.2f" % (c / D) if c and D else "-"))
    z = float(sevenza_s) if sevenza_ok == "yes" else None
    print("%-12s %-28s %-28s %s" % (
        "extraction", "%s %s" % (fmt(E).strip(), rate(package_mib, E).strip()),
        ("7za %s %s" % (fmt(z).strip(), rate(package_mib, z).strip())) if z else "7za FAILED",
        "%.2f" % (z / E) if z and E else "-"))
    print("(extraction rates are of the packed package; the 7za time includes starting the tool under Wine;"
          " libcurl's is its transfer alone; 7za's bin\\data is the package's: %s)" % sevenza_payload)
    if curl_ok != "yes":
        problems.append("the libcurl fetch failed")
    if sevenza_ok != "yes":
        problems.append("the 7-Zip tool failed")
    elif sevenza_payload != "yes":
        problems.append("the 7-Zip tool's payload differs from the package (%s)" % sevenza_payload)

for p in problems:
    print("road_bench: FAILED: " + p)
sys.exit(1 if problems else 0)
PY
rc=$?
say "the downloader's logs are in $data/road_old.log and $data/road_streaming.log"
exit $rc
