#!/usr/bin/env python3
"""Fails when a program we ship imports, at load time, a DLL that Windows does
not load from its known-DLL list.

Such a DLL is searched for in the program's own folder first. The programs run
elevated, and that folder (Downloads, for the downloader) is writable by every
program of the user: a planted DLL of that name would run with our rights
before our first line. Every other DLL has to be delay-loaded or loaded at run
time from the system folder.

With --import-slots it also fails when an import slot of the program (a
"__imp_" symbol of its symbol table) is zero in the file: a delay-load slot
whose thunk the linker dropped sends the first call to address 0.

usage: check_imports.py OBJDUMP [--import-slots] PROGRAM...
"""
import re
import struct
import subprocess
import sys

# Known DLLs on every Windows the product installs on (Vista and later), for
# 32-bit programs on 32-bit and 64-bit systems (KnownDLLs and KnownDlls32).
# Conservative: a DLL that is known only on some versions (psapi before 7,
# wininet and urlmon on 7 only, gdiplus from 8 on) is not here.
KNOWN_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
    "ole32.dll", "oleaut32.dll", "shlwapi.dll", "ws2_32.dll", "comdlg32.dll",
    "msvcrt.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll", "imagehlp.dll",
    "normaliz.dll", "wldap32.dll", "nsi.dll", "imm32.dll", "msctf.dll",
}

# Common controls 6 come from the side-by-side store when the program's
# manifest names them; a comctl32.dll beside the program is then not used.
MANIFEST_DLLS = {"comctl32.dll": b"Microsoft.Windows.Common-Controls"}


def load_time_imports(objdump, program):
    text = subprocess.run([objdump, "-p", program], check=True, capture_output=True,
                          text=True, errors="replace").stdout
    return [m.group(1) for m in re.finditer(r"^\s*DLL Name:\s*(\S+)", text, re.M)]


def problems_of(objdump, program):
    with open(program, "rb") as f:
        image = f.read()
    found = []
    for dll in load_time_imports(objdump, program):
        name = dll.lower()
        if name in KNOWN_DLLS:
            continue
        marker = MANIFEST_DLLS.get(name)
        if marker is not None and marker in image:
            continue
        found.append(dll)
    return found


def empty_import_slots(objdump, program):
    """Names of the program's "__imp_" slots that hold zero in the file; None
    when the program has no such symbols to check (a stripped program)."""
    headers = subprocess.run([objdump, "-h", program], check=True, capture_output=True,
                             text=True, errors="replace").stdout
    sections = {}  # number (from 1) -> (size, file offset)
    for m in re.finditer(r"^\s*(\d+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)", headers, re.M):
        sections[int(m.group(1)) + 1] = (int(m.group(2), 16), int(m.group(3), 16))
    # COFF symbols: "(sec N)... 0x<offset in that section> name".
    symbols = subprocess.run([objdump, "-t", program], check=True, capture_output=True,
                             text=True, errors="replace").stdout
    slots = [(int(m.group(1)), int(m.group(2), 16), m.group(3))
             for m in re.finditer(r"\(sec\s+(\d+)\).*0x([0-9a-f]+)\s+(__imp_\S+)$", symbols, re.M)]
    if not slots:
        return None
    with open(program, "rb") as f:
        image = f.read()
    empty = []
    for section, value, name in slots:
        size, offset = sections.get(section, (0, 0))
        if value + 4 <= size and struct.unpack("<I", image[offset + value:offset + value + 4])[0] == 0:
            empty.append(name)
    return empty


def main(argv):
    args = argv[1:]
    check_slots = "--import-slots" in args
    args = [a for a in args if a != "--import-slots"]
    if len(args) < 2:
        print(__doc__)
        return 2
    objdump, programs = args[0], args[1:]
    failed = False
    for program in programs:
        try:
            bad = problems_of(objdump, program)
            empty = empty_import_slots(objdump, program) if check_slots else []
        except (OSError, subprocess.CalledProcessError) as e:
            print(f"FAIL {program}: cannot read its import table: {e}")
            failed = True
            continue
        if bad:
            print(f"FAIL {program}: load-time imports outside the known DLLs: {', '.join(bad)}")
            failed = True
        elif empty is None:
            print(f"FAIL {program}: no import slots in its symbol table to check")
            failed = True
        elif empty:
            print(f"FAIL {program}: {len(empty)} import slots point nowhere, e.g. {', '.join(empty[:5])}")
            failed = True
        else:
            print(f"ok   {program}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
