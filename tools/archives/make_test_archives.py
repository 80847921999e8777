#!/usr/bin/env python3
"""Makes the 7z archives that the archive tests extract, with the 7zz tool.

usage: make_test_archives.py OUTDIR [7zz]

OUTDIR/tree         the files every method archive holds (the expected output)
OUTDIR/<method>.7z  that tree packed with one method or filter chain each
OUTDIR/...          the special cases listed in main()
Everything is made from a fixed seed, so a rerun gives the same files.
"""
import os
import random
import shutil
import stat
import subprocess
import sys
import zlib

OUT = os.path.abspath(sys.argv[1])
SEVENZ = sys.argv[2] if len(sys.argv) > 2 else "7zz"
rng = random.Random(20261213)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def random_bytes(n):
    return rng.randbytes(n)


def text_bytes(n):
    words = [b"alpha", b"beta", b"gamma", b"delta", b"install", b"player", b"engine", b"\n"]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + b" "
    return bytes(out[:n])


def code_like(n):
    # Mostly x86-looking bytes: many E8/E9 calls and 0F 8x jumps with
    # nearby targets, so that the branch filters really convert something.
    out = bytearray()
    while len(out) < n:
        r = rng.random()
        if r < 0.08:
            out += bytes([0xE8]) + rng.randrange(-4096, 4096).to_bytes(4, "little", signed=True)
        elif r < 0.1:
            out += bytes([0x0F, 0x80 | rng.randrange(16)]) + rng.randrange(-4096, 4096).to_bytes(4, "little", signed=True)
        else:
            out += bytes([rng.choice([0x8B, 0x89, 0x55, 0x5D, 0xC3, 0x90, 0x00, 0x01, 0xFF])])
    return bytes(out[:n])


def run(args, cwd):
    subprocess.run([SEVENZ] + args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def pack(name, inputs, options, cwd):
    target = os.path.join(OUT, name)
    if os.path.exists(target):
        os.remove(target)
    run(["a", "-bd", "-y"] + options + [target] + inputs, cwd)
    return target


def make_tree():
    tree = os.path.join(OUT, "tree")
    write(os.path.join(tree, "readme.txt"), text_bytes(20000))
    # Bigger than the decoders' 1 MiB steps and than a 64 KiB dictionary,
    # odd sizes so that the filters' tails are exercised.
    write(os.path.join(tree, "bin", "app.exe"), code_like(1536 * 1024 + 3))
    write(os.path.join(tree, "bin", "data.bin"), text_bytes(1024 * 1024) + random_bytes(300000) + text_bytes(1500001))
    write(os.path.join(tree, "bin", "noise.dat"), random_bytes(70001))
    write(os.path.join(tree, "docs", "notes", "deep.txt"), text_bytes(777))
    write(os.path.join(tree, "empty.txt"), b"")
    os.makedirs(os.path.join(tree, "emptydir"), exist_ok=True)
    ro = os.path.join(tree, "ro.txt")
    write(ro, b"read only\n")
    os.chmod(ro, 0o444)
    rodir = os.path.join(tree, "rodir")
    write(os.path.join(rodir, "inside.txt"), b"in a read-only folder\n")
    os.chmod(rodir, 0o555)
    return tree


METHODS = {
    "copy": ["-m0=Copy"],
    "lzma": ["-m0=LZMA:d=64k"],
    "lzma2": ["-m0=LZMA2:d=64k"],
    "lzma2_default": [],
    "ppmd": ["-m0=PPMd:mem=1m:o=6"],
    "bcj_lzma2": ["-m0=BCJ", "-m1=LZMA2:d=64k"],
    "bcj2": ["-m0=BCJ2", "-m1=LZMA2:d=64k", "-m2=LZMA:d=64k", "-m3=LZMA:d=64k",
             "-mb0s0:1", "-mb0s1:2", "-mb0s2:3"],
    "delta_lzma": ["-m0=Delta:4", "-m1=LZMA:d=64k"],
    "arm64_delta_lzma2": ["-m0=ARM64", "-m1=Delta:2", "-m2=LZMA2:d=64k"],
    "arm_lzma2": ["-m0=ARM", "-m1=LZMA2:d=64k"],
    "armt_lzma2": ["-m0=ARMT", "-m1=LZMA2:d=64k"],
    "ppc_lzma2": ["-m0=PPC", "-m1=LZMA2:d=64k"],
    "sparc_lzma2": ["-m0=SPARC", "-m1=LZMA2:d=64k"],
    "ia64_lzma2": ["-m0=IA64", "-m1=LZMA2:d=64k"],
    "riscv_lzma2": ["-m0=RISCV", "-m1=LZMA2:d=64k"],
    # Several independent LZMA2 blocks, as a multi-threaded packer makes them.
    "lzma2_blocks": ["-m0=LZMA2:d=64k", "-mmt=4"],
    "bcj_lzma2_blocks": ["-m0=BCJ", "-m1=LZMA2:d=64k", "-mmt=4"],
    "nonsolid": ["-ms=off", "-m0=LZMA2:d=64k"],
    "two_per_block": ["-ms=2f", "-m0=LZMA2:d=64k"],
}

UNSAFE_NAMES = [
    "..\\evil.txt",
    "../evil.txt",
    "sub/../../evil.txt",
    "sub\\..\\..\\evil.txt",
    "...\\evil.txt",
    ". .\\evil.txt",
    "\\evil.txt",
    "/evil.txt",
    "C:\\evil.txt",
    "C:evil.txt",
    "\\\\?\\C:\\evil.txt",
    "\\\\127.0.0.1\\c$\\evil.txt",
    "good.txt:evil",
    "NUL",
    "con.txt",
    "sub/AUX",
    "COM1.log",
]


def lzma2_block_starts(path):
    """Offsets of the independent blocks of the first pack stream (at 32)."""
    data = open(path, "rb").read()
    pos, starts = 32, []
    while data[pos] != 0:
        c = data[pos]
        if c in (1, 2):
            size = 3 + (data[pos + 1] << 8 | data[pos + 2]) + 1
        else:
            size = (6 if c >= 0xC0 else 5) + (data[pos + 3] << 8 | data[pos + 4]) + 1
        if c == 1 or c >= 0xE0:
            starts.append(pos)
        pos += size
    return starts


def flip_byte_at_marker(path, marker, offset=0):
    data = bytearray(open(path, "rb").read())
    at = data.find(marker)
    assert at >= 0, marker
    data[at + offset] ^= 0x55
    open(path, "wb").write(bytes(data))


def main():
    if os.path.exists(OUT):
        for root, dirs, _ in os.walk(OUT):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(OUT)
    os.makedirs(OUT)
    tree = make_tree()
    entries = sorted(os.listdir(tree))
    for name, options in METHODS.items():
        pack(name + ".7z", entries, options, tree)

    work = os.path.join(OUT, "work")

    # Damaged stored block: the second of three separately stored files.
    damaged = os.path.join(work, "damaged")
    write(os.path.join(damaged, "1_first.txt"), text_bytes(1000))
    write(os.path.join(damaged, "2_damaged.bin"), text_bytes(3000) + b"DAMAGE-MARKER" + text_bytes(3000))
    write(os.path.join(damaged, "3_after.txt"), text_bytes(500))
    target = pack("damaged_copy.7z", ["1_first.txt", "2_damaged.bin", "3_after.txt"], ["-ms=off", "-m0=Copy"], damaged)
    flip_byte_at_marker(target, b"DAMAGE-MARKER", 3)

    # Damaged compressed block: a byte in the middle of the packed data.
    target = pack("damaged_lzma2.7z", entries, ["-m0=LZMA2:d=64k"], tree)
    data = bytearray(open(target, "rb").read())
    data[32 + 200000] ^= 0xFF
    open(target, "wb").write(bytes(data))

    # Damage inside the second (odd) and the third (even) block of a
    # multi-block stream.
    for block in (1, 2):
        target = pack("damaged_block%d.7z" % block, entries, METHODS["lzma2_blocks"], tree)
        starts = lzma2_block_starts(target)
        assert len(starts) >= 4, starts
        data = bytearray(open(target, "rb").read())
        data[starts[block] + 300] ^= 0xFF
        open(target, "wb").write(bytes(data))

    # Files that a running product may keep open.
    locked = os.path.join(work, "locked")
    for name in ["1.txt", "bin/zel_adb.exe", "bin/AdbWinApi.dll", "bin/adbhelper.dll", "bin/other.dll", "z.txt"]:
        write(os.path.join(locked, name), ("new " + name + "\n").encode() * 100)
    pack("locked.7z", ["1.txt", "bin", "z.txt"], ["-m0=LZMA2:d=64k"], locked)

    # A product update whose shared library may still be in use.
    product = os.path.join(work, "product")
    for name in ["PlovexCommon.dll", "plovex.rcc", "z.txt"]:
        write(os.path.join(product, name), ("new " + name + "\n").encode() * 1000)
    pack("product.7z", ["PlovexCommon.dll", "plovex.rcc", "z.txt"], [], product)

    # Only empty files and folders.
    empty = os.path.join(work, "empty")
    os.makedirs(os.path.join(empty, "emptydir"))
    write(os.path.join(empty, "e1.txt"), b"")
    write(os.path.join(empty, "dir2", "e2.txt"), b"")
    pack("empty_only.7z", ["emptydir", "e1.txt", "dir2"], [], empty)

    # A file stored under a path longer than the output path buffer.
    longdir = os.path.join(work, "long")
    rel = os.path.join("A" * 200, "B" * 200, "C" * 100 + ".txt")
    write(os.path.join(longdir, rel), b"far away\n")
    pack("long_path.7z", [rel], [], longdir)

    # A file in a folder that has no entry of its own.
    nodir = os.path.join(work, "nodir")
    write(os.path.join(nodir, "missing", "file.txt"), b"where is my folder\n")
    pack("no_dir_entry.7z", [os.path.join("missing", "file.txt")], [], nodir)

    # Encrypted data: a method the decoder does not have.
    secret = os.path.join(work, "secret")
    write(os.path.join(secret, "s.txt"), text_bytes(5000))
    pack("encrypted.7z", ["s.txt"], ["-pSecret1"], secret)

    # PPMd data that asks for more model memory than a 32-bit process has.
    target = pack("ppmd_huge_memory.7z", ["s.txt"], ["-m0=PPMd:mem=16m:o=4", "-mhc=off"], secret)
    data = bytearray(open(target, "rb").read())
    header_at = 32 + int.from_bytes(data[12:20], "little")
    header_size = int.from_bytes(data[20:28], "little")
    coder = data.find(b"\x23\x03\x04\x01\x05", header_at)  # PPMd, five property bytes
    assert coder > 0
    data[coder + 6:coder + 10] = (0xF0000000).to_bytes(4, "little")
    data[28:32] = zlib.crc32(bytes(data[header_at:header_at + header_size])).to_bytes(4, "little")
    data[8:12] = zlib.crc32(bytes(data[12:32])).to_bytes(4, "little")
    open(target, "wb").write(bytes(data))

    # Entry names that point out of the output folder.
    unsafe_dir = os.path.join(OUT, "unsafe")
    os.makedirs(unsafe_dir)
    src = os.path.join(work, "unsafe")
    write(os.path.join(src, "a_good.txt"), b"good\n")
    write(os.path.join(src, "z_bad.txt"), b"evil\n")
    with open(os.path.join(unsafe_dir, "names.txt"), "w", encoding="utf-8", newline="\n") as names:
        for i, bad in enumerate(UNSAFE_NAMES):
            target = os.path.join(unsafe_dir, "unsafe_%d.7z" % i)
            run(["a", "-bd", "-y", target, "a_good.txt", "z_bad.txt"], src)
            run(["rn", "-bd", "-y", target, "z_bad.txt", bad], src)
            names.write(bad + "\n")

    for root, dirs, _ in os.walk(work):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)
    shutil.rmtree(work)
    open(os.path.join(OUT, "stamp"), "w").write("ok\n")


if __name__ == "__main__":
    main()
