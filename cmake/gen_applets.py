#!/usr/bin/env python3
"""Generate the applet table and the packed usage texts from applets.list.

Usage: gen_applets.py LIST OUTDIR BZIP2 [SELECTION [OPTIONS]]

SELECTION is a ';'-separated list of applet names (the TESSERA_APPLETS
build option); the table then holds those applets only. Empty or absent:
every applet of the list.

OPTIONS is a ';'-separated list of the build options that are on. A line
named NAME@OPTION stands for applet NAME in a build with OPTION, in place
of the line named NAME (an applet whose usage differs in that build), and
is dropped in other builds.

Writes OUTDIR/applet_table.cpp (names, entries, mains, packed usage texts)
and OUTDIR/applet_links.txt (one install path per applet), each only when
its text changed, and prints "N of M applets: NAMES".
"""
import os
import subprocess
import sys

RULES = {"drop": 0, "keep": 1, "require": 2}
DIRS = {"bin", "sbin", "usr/bin", "usr/sbin"}
NO_HELP = "\b"


def fail(msg):
    sys.exit("applets.list: " + msg)


def parse_usage(text, where):
    """The usage field: '-' for no help, or a double-quoted C string."""
    if text == "-":
        return NO_HELP
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        fail(f"{where}: usage must be - or a quoted string")
    out, i, body = [], 0, text[1:-1]
    escapes = {"n": "\n", "t": "\t", "\\": "\\", '"': '"'}
    while i < len(body):
        c = body[i]
        if c == "\\":
            i += 1
            if i == len(body) or body[i] not in escapes:
                fail(f"{where}: bad escape in usage")
            c = escapes[body[i]]
        out.append(c)
        i += 1
    return "".join(out)


def read_list(path):
    applets = []
    with open(path, encoding="ascii") as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 4)
            if len(parts) != 5:
                fail(f"line {n}: want NAME DIR RULE MAIN USAGE")
            name, where, rule, main, usage = parts
            if where not in DIRS:
                fail(f"line {n}: unknown install folder {where}")
            if rule not in RULES:
                fail(f"line {n}: unknown privilege rule {rule}")
            applets.append((name, where, RULES[rule], main, parse_usage(usage, f"line {n}")))
    return applets


def apply_options(applets, options):
    """Lines NAME@OPTION replace NAME's line when OPTION is on; else dropped."""
    variants = {}
    for a in applets:
        if "@" in a[0]:
            name, option = a[0].split("@", 1)
            if option in options:
                variants[name] = (name,) + a[1:]
    return [variants.get(a[0], a) for a in applets if "@" not in a[0]]


def c_bytes(data):
    rows = []
    for i in range(0, len(data), 16):
        rows.append("  " + ",".join(str(b) for b in data[i:i + 16]) + ",")
    return "\n".join(rows)


def select(applets, selection):
    """The applets named in selection, or all of them when it is empty."""
    if not selection:
        return applets
    wanted = {n for n in selection.split(";") if n}
    if not wanted:
        sys.exit("TESSERA_APPLETS: names no applet")
    unknown = sorted(wanted - {a[0] for a in applets})
    if unknown:
        sys.exit("TESSERA_APPLETS: applets.list has no applet named " + ", ".join(unknown))
    return [a for a in applets if a[0] in wanted]


def write_if_changed(path, text):
    """Leaves an unchanged file alone, so reconfiguring rebuilds nothing."""
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w") as f:
        f.write(text)


def main():
    list_path, out_dir, bzip2 = sys.argv[1:4]
    selection = sys.argv[4] if len(sys.argv) > 4 else ""
    options = set(sys.argv[5].split(";")) if len(sys.argv) > 5 else set()
    applets = apply_options(read_list(list_path), options)
    applets.sort(key=lambda a: a[0].encode())  # strcmp order
    names = [a[0] for a in applets]
    for a, b in zip(names, names[1:]):
        if a == b:
            fail(f"applet name {a} is listed twice")
    listed = len(applets)
    applets = select(applets, selection)
    names = [a[0] for a in applets]
    block = b"".join(n.encode() + b"\0" for n in names)
    if len(block) >= 4096:
        fail(f"the name block is {len(block)} bytes; it must stay under 4096")

    texts = b"".join(a[4].encode() + b"\0" for a in applets)
    packed = subprocess.run([bzip2, "-1", "-c"], input=texts, check=True,
                            stdout=subprocess.PIPE).stdout
    if packed[:3] != b"BZh":
        fail("bzip2 did not write a bzip2 stream")
    packed = packed[2:]  # stored without the signature letters

    mains = sorted({a[3] for a in applets})
    offsets, pos = [], 0
    for n in names:
        offsets.append(pos)
        pos += len(n) + 1
    out = ["// Generated from applets.list by cmake/gen_applets.py. Do not edit.",
           '#include "core/applets.h"', ""]
    out += [f"int {m}(int argc, char** argv);" for m in mains]
    out.append("")
    out.append("const char applet_names[] =")
    out += [f'    "{n}" "\\0"' for n in names]
    out.append("    ;")
    out.append("const uint16_t applet_entries[] = {")
    out += [f"    {off | (a[2] << 14)},  // {a[0]}" for off, a in zip(offsets, applets)]
    out.append("};")
    out.append("applet_main_fn* const applet_mains[] = {")
    out += [f"    {a[3]}," for a in applets]
    out.append("};")
    out.append(f"const int applet_count = {len(applets)};")
    out.append(f"const unsigned usage_texts_size = {len(texts)};")
    out.append(f"const unsigned packed_usage_size = {len(packed)};")
    out.append("const unsigned char packed_usage[] = {")
    out.append(c_bytes(packed))
    out.append("};")
    os.makedirs(out_dir, exist_ok=True)
    write_if_changed(os.path.join(out_dir, "applet_table.cpp"), "\n".join(out) + "\n")
    write_if_changed(os.path.join(out_dir, "applet_links.txt"),
                     "".join(f"{a[1]}/{a[0]}\n" for a in applets))
    print(f"{len(applets)} of {listed} applets: {' '.join(names)}")


if __name__ == "__main__":
    main()
