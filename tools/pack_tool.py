#!/usr/bin/env python3
"""pack_tool.py IN OUT: a program file packed for a resource of the downloader.

OUT is "PLXZ", the unpacked size (4 bytes, little-endian), the 5 LZMA
property bytes and the raw LZMA stream (with its end mark). The same input
gives the same bytes (no time or name is stored), so release builds repeat.
"""
import lzma
import struct
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data = open(sys.argv[1], "rb").read()
    lc, lp, pb, dict_size = 3, 0, 2, 1 << 22
    filters = [{"id": lzma.FILTER_LZMA1, "preset": 9 | lzma.PRESET_EXTREME, "dict_size": dict_size,
                "lc": lc, "lp": lp, "pb": pb}]
    stream = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)
    props = bytes([(pb * 5 + lp) * 9 + lc]) + struct.pack("<I", dict_size)
    # Checked here: the program's decoder must give back the same bytes.
    if lzma.decompress(stream, format=lzma.FORMAT_RAW, filters=filters) != data:
        sys.exit("pack_tool.py: the packed stream does not unpack to the input")
    with open(sys.argv[2], "wb") as out:
        out.write(b"PLXZ" + struct.pack("<I", len(data)) + props + stream)


if __name__ == "__main__":
    main()
