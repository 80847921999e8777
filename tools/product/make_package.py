#!/usr/bin/env python3
"""Packs the sample product into a 7z installer package.

usage: make_package.py --out PACKAGE.7z [--sevenzip 7zz] [--md5-out FILE]
                       [--stage DIR] --file ARCHIVE_PATH=SOURCE ...
                       [--text ARCHIVE_PATH=TEXT ...] [--payload MIB[:LEVEL]]

--file   copies SOURCE into the package as ARCHIVE_PATH ("bin/Plovex.exe")
--text   puts TEXT into the package as ARCHIVE_PATH (for example
         "engine/engine7.exitcode=103" makes the sample engine installer
         exit with 103)
--payload adds about MIB MiB of generated product data under "bin/data/"
         (a few large files and thousands of small ones; text- and
         code-like content, incompressible media-like noise and a
         disk-image-like mix), the same bytes for the same MIB; the package
         is packed with LZMA2 level LEVEL (default 5, as without a payload).
         For benchmarks of big packages; without it the package is exactly
         as before.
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


# ---- generated payload (--payload) ---------------------------------------------

PAYLOAD_ROOT = "bin/data"
PAYLOAD_SEED = 5120


class PayloadWriter:
    """Deterministic product-like data: the same size gives the same bytes."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        rng = self.rng
        syllables = ["ka", "lo", "mi", "tr", "en", "qu", "ax", "or", "ul", "zi", "pe", "st", "ra", "ny",
                     "io", "be", "ch", "do", "fu", "gh", "sk", "wa", "el", "im", "th", "vo"]
        self.words = sorted({"".join(rng.choice(syllables) for _ in range(rng.randint(1, 4)))
                             for _ in range(6000)})
        self.keywords = ["if", "for", "while", "return", "local", "const", "var", "function", "struct",
                         "else", "static", "int", "float", "string", "bool", "null", "true", "false"]

    def text(self, size):
        """Source-code and markup-like lines, about `size` bytes."""
        rng = self.rng
        words, keywords = self.words, self.keywords
        choice, randint = rng.choice, rng.randint
        out = []
        total = 0
        depth = 0
        while total < size:
            kind = randint(0, 9)
            ind = "    " * depth
            if kind < 3:
                line = "%s%s %s_%s = %s(%s, %d);" % (ind, choice(keywords), choice(words), choice(words),
                                                    choice(words), choice(words), randint(0, 99999))
            elif kind < 4 and depth < 6:
                line = "%sif (%s.%s > %d) {" % (ind, choice(words), choice(words), randint(0, 4096))
                depth += 1
            elif kind < 5 and depth > 0:
                depth -= 1
                line = "    " * depth + "}"
            elif kind < 7:
                line = "%s// %s" % (ind, " ".join(choice(words) for _ in range(randint(3, 12))))
            elif kind < 9:
                line = '%s<%s %s="%d" %s="%s"/>' % (ind, choice(words), choice(words), randint(0, 65535),
                                                   choice(words), choice(words))
            else:
                line = '%s"%s": [%s],' % (ind, choice(words),
                                          ", ".join(str(randint(0, 1 << 20)) for _ in range(randint(1, 8))))
            out.append(line)
            total += len(line) + 1
        data = ("\n".join(out) + "\n").encode("ascii")
        return data[:size]

    def noise(self, size):
        return self.rng.randbytes(size)

    def image(self, size):
        """A disk-image-like mix of 1 MiB blocks: noise, text and zeros."""
        block = 1 << 20
        parts = []
        left = size
        while left > 0:
            n = min(block, left)
            pick = self.rng.random()
            if pick < 0.5:
                parts.append(self.noise(n))
            elif pick < 0.85:
                parts.append(self.text(n))
            else:
                parts.append(bytes(n))
            left -= n
        return b"".join(parts)


def payload_members(mib):
    """(archive path, kind, size) of a payload of about `mib` MiB."""
    total = int(mib * (1 << 20))
    rng = random.Random(PAYLOAD_SEED + 1)
    members = [
        (PAYLOAD_ROOT + "/disk0.img", "image", total * 30 // 100),
        (PAYLOAD_ROOT + "/media.pak", "noise", total * 25 // 100),
        (PAYLOAD_ROOT + "/assets.pak", "noise", total * 10 // 100),
        (PAYLOAD_ROOT + "/scripts/bundle.js", "text", total * 10 // 100),
    ]
    # The rest in small files of 1 KiB to 256 KiB: most of them text, some media.
    left = total - sum(m[2] for m in members)
    index = 0
    text_ext = ["xml", "js", "json", "lua", "txt", "ini"]
    media_ext = ["png", "ogg", "jpg"]
    while left > 0:
        size = min(left, int(1024 * 2 ** rng.uniform(0, 8)))
        media = rng.random() < 0.4
        ext = rng.choice(media_ext if media else text_ext)
        members.append(("%s/res/%02d/r%05d.%s" % (PAYLOAD_ROOT, index % 64, index, ext),
                        "noise" if media else "text", size))
        left -= size
        index += 1
    return members


def write_payload(place, mib):
    writer = PayloadWriter(PAYLOAD_SEED)
    members = payload_members(mib)
    for member, kind, size in members:
        place(member, data=getattr(writer, kind)(size))
    return len(members)


def parse_payload(text):
    mib, _, level = text.partition(":")
    try:
        mib = float(mib)
        level = int(level) if level else 5
    except ValueError:
        raise SystemExit("make_package: --payload wants MIB[:LEVEL], not %r" % text)
    if not 0 < mib <= 3072 or not 0 <= level <= 9:
        raise SystemExit("make_package: --payload %r is out of range (MIB 1..3072, LEVEL 0..9)" % text)
    return mib, level


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--sevenzip", default="7zz")
    ap.add_argument("--md5-out")
    ap.add_argument("--stage")
    ap.add_argument("--file", action="append", default=[])
    ap.add_argument("--text", action="append", default=[])
    ap.add_argument("--payload", type=parse_payload)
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
    level = 5
    if args.payload:
        mib, level = args.payload
        count = write_payload(place, mib)
        print("make_package: payload of %.0f MiB in %d files under %s/" % (mib, count, PAYLOAD_ROOT))

    for root, dirs, files in os.walk(stage):
        for name in dirs + files:
            os.utime(os.path.join(root, name), (FIXED_TIME, FIXED_TIME))

    temp = out + ".tmp.7z"
    if os.path.exists(temp):
        os.remove(temp)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    members = sorted(os.listdir(stage))
    subprocess.run([args.sevenzip, "a", "-t7z", "-mx=%d" % level, "-bd", "-bso0", "-bsp0", temp] + members,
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
