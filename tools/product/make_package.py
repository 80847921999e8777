#!/usr/bin/env python3
"""Packs the sample product into a 7z installer package.

usage: make_package.py --out PACKAGE.7z [--sevenzip 7zz] [--md5-out FILE]
                       [--stage DIR] --file ARCHIVE_PATH=SOURCE ...
                       [--text ARCHIVE_PATH=TEXT ...]

--file   copies SOURCE into the package as ARCHIVE_PATH ("bin/Plovex.exe")
--text   puts TEXT into the package as ARCHIVE_PATH (for example
         "engine/engine7.exitcode=103" makes the sample engine installer
         exit with 103)
"bin/plovex.rcc" is generated (fixed bytes) unless given. The staged tree
(default: next to the package) is the package's expected content. Every file
gets the same time stamp, so the same inputs give the same package. The MD5
of the package is written as lowercase hex to --md5-out (default:
PACKAGE with its extension replaced by ".md5").
"""
import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys

FIXED_TIME = 1767225600  # 2026-01-01 00:00:00 UTC


def rcc_bytes():
    rng = random.Random(2200)
    return b"PLOVEXRCC\x01" + rng.randbytes(256 * 1024)


def safe_member(name):
    parts = name.replace("\\", "/").split("/")
    if not name or name.startswith(("/", "\\")) or any(p in ("", ".", "..") for p in parts):
        raise SystemExit("make_package: bad archive path %r" % name)
    return os.path.join(*parts)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--sevenzip", default="7zz")
    ap.add_argument("--md5-out")
    ap.add_argument("--stage")
    ap.add_argument("--file", action="append", default=[])
    ap.add_argument("--text", action="append", default=[])
    args = ap.parse_args()

    out = os.path.abspath(args.out)
    stage = os.path.abspath(args.stage or os.path.splitext(out)[0] + ".tree")
    md5_out = args.md5_out or os.path.splitext(out)[0] + ".md5"
    if os.path.isdir(stage):
        shutil.rmtree(stage)
    os.makedirs(stage)

    def place(member, data=None, source=None):
        path = os.path.join(stage, safe_member(member))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if source is not None:
            shutil.copyfile(source, path)
        else:
            with open(path, "wb") as f:
                f.write(data)

    for item in args.file:
        member, _, source = item.partition("=")
        place(member, source=source)
    for item in args.text:
        member, _, text = item.partition("=")
        place(member, data=text.encode("utf-8"))
    if not os.path.exists(os.path.join(stage, "bin", "plovex.rcc")):
        place("bin/plovex.rcc", data=rcc_bytes())

    for root, dirs, files in os.walk(stage):
        for name in dirs + files:
            os.utime(os.path.join(root, name), (FIXED_TIME, FIXED_TIME))

    temp = out + ".tmp.7z"
    if os.path.exists(temp):
        os.remove(temp)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    members = sorted(os.listdir(stage))
    subprocess.run([args.sevenzip, "a", "-t7z", "-mx=5", "-bd", "-bso0", "-bsp0", temp] + members,
                   cwd=stage, check=True, stdin=subprocess.DEVNULL)
    os.replace(temp, out)

    md5 = hashlib.md5()
    with open(out, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            md5.update(block)
    with open(md5_out + ".tmp", "w") as f:
        f.write(md5.hexdigest() + "\n")
    os.replace(md5_out + ".tmp", md5_out)
    print("make_package: %s (%d bytes, md5 %s)" % (out, os.path.getsize(out), md5.hexdigest()))


if __name__ == "__main__":
    main()
