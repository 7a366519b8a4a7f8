#!/usr/bin/env python3
"""Generate src/base/unicode_tables.inc from the Unicode Character Database.

Re-run after a Unicode update (Debian: the `unicode-data` package), from the
top of the source tree:

    python3 tools/gen_unicode_tables.py [/usr/share/unicode/UnicodeData.txt] \
        [-o src/base/unicode_tables.inc]

and check the regenerated file in. The build never runs this script, so it
needs neither the package nor the network.

Two tables come out, both sorted and searched by binary search in
src/base/unicode.cpp:

  kPrintableRanges  inclusive code-point ranges of the categories L*, M*, N*,
                    P*, S*, plus U+0020 (the only space that reads unambiguously
                    in a quoted message).
  kLowerRuns        the simple lower-case mapping (field 13), folded into runs
                    {lo, hi, stride, delta}: each code point c in [lo, hi] with
                    (c - lo) % stride == 0 maps to c + delta. Stride 2 captures
                    the alternating upper/lower pairs of Latin Extended,
                    Cyrillic and friends, which is most of the table.
"""

import argparse
import os
import re
import sys

MAX_CODE_POINT = 0x10FFFF
PRINTABLE_MAJOR = set("LMNPS")
DEFAULT_INPUT = "/usr/share/unicode/UnicodeData.txt"
DEFAULT_OUTPUT = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "src", "base",
    "unicode_tables.inc")


def read_database(path):
    """Returns ({code point: category}, {code point: simple lower case})."""
    categories = {}
    lower = {}
    range_start = None
    with open(path, encoding="utf-8") as f:
        for line_number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line:
                continue
            fields = line.split(";")
            if len(fields) != 15:
                sys.exit(f"{path}:{line_number}: expected 15 fields, got {len(fields)}")
            cp = int(fields[0], 16)
            name, category = fields[1], fields[2]
            # Large blocks (CJK, Hangul, private use...) are listed as a pair
            # of lines whose names end in ", First>" and ", Last>".
            if name.endswith(", First>"):
                range_start = (cp, category)
                continue
            if name.endswith(", Last>"):
                if range_start is None or range_start[1] != category:
                    sys.exit(f"{path}:{line_number}: unmatched range end")
                for c in range(range_start[0], cp + 1):
                    categories[c] = category
                range_start = None
            else:
                categories[cp] = category
            if fields[13]:
                lower[cp] = int(fields[13], 16)
    if range_start is not None:
        sys.exit(f"{path}: range starting at {range_start[0]:04X} never ends")
    return categories, lower


def printable_ranges(categories):
    ranges = []
    for cp in range(MAX_CODE_POINT + 1):
        category = categories.get(cp)
        printable = cp == 0x20 or (category is not None and category[0] in PRINTABLE_MAJOR)
        if not printable:
            continue
        if ranges and ranges[-1][1] == cp - 1:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return ranges


def lower_runs(lower):
    # Walking the mapped code points in order, the next one after c is the
    # next mapped code point, so a gap of two means the one in between has no
    # mapping: stride-2 runs never hide an entry and the runs never overlap.
    runs = []  # [lo, hi, stride, delta]
    for cp in sorted(lower):
        delta = lower[cp] - cp
        if runs:
            run = runs[-1]
            gap = cp - run[1]
            if run[3] == delta:
                if run[0] == run[1] and gap in (1, 2):
                    run[1], run[2] = cp, gap
                    continue
                if gap == run[2]:
                    run[1] = cp
                    continue
        runs.append([cp, cp, 1, delta])
    return runs


def check(categories, lower, ranges, runs):
    """Expands the compressed tables again and compares with the database."""
    expanded = {}
    for lo, hi, stride, delta in runs:
        for cp in range(lo, hi + 1, stride):
            expanded[cp] = cp + delta
    if expanded != lower:
        sys.exit("internal error: lower-case runs do not reproduce the mapping")
    for previous, current in zip(ranges, ranges[1:]):
        if previous[1] + 1 >= current[0]:
            sys.exit("internal error: printable ranges overlap or touch")
    for a, b in zip(runs, runs[1:]):
        if a[1] >= b[0]:
            sys.exit("internal error: lower-case runs overlap")


def unicode_version(database_path):
    """The version from ReadMe.txt beside the database, when there is one."""
    readme = os.path.join(os.path.dirname(database_path), "ReadMe.txt")
    try:
        with open(readme, encoding="utf-8") as f:
            match = re.search(r"Version (\d+\.\d+\.\d+) of the Unicode Standard", f.read())
    except OSError:
        return None
    return match.group(1) if match else None


def render(ranges, runs, version):
    source = "UnicodeData.txt" + (f" (Unicode {version})" if version else "")
    out = [
        "// Generated by tools/gen_unicode_tables.py from " + source + ".",
        "// Do not edit; re-run the script instead.",
        "//",
        "// Included by unicode.cpp only, which declares RuneRange and LowerRun.",
        "",
        f"// {len(ranges)} inclusive ranges: categories L, M, N, P, S and U+0020.",
        "constexpr RuneRange kPrintableRanges[] = {",
    ]
    per_line = 4
    for i in range(0, len(ranges), per_line):
        chunk = ranges[i:i + per_line]
        out.append("    " + " ".join(f"{{0x{lo:04X}, 0x{hi:04X}}}," for lo, hi in chunk))
    out += [
        "};",
        "",
        f"// {len(runs)} runs of the simple lower-case mapping: c in [lo, hi] with",
        "// (c - lo) % stride == 0 lower-cases to c + delta.",
        "constexpr LowerRun kLowerRuns[] = {",
    ]
    per_line = 3
    for i in range(0, len(runs), per_line):
        chunk = runs[i:i + per_line]
        out.append("    " + " ".join(
            f"{{0x{lo:04X}, 0x{hi:04X}, {stride}, {delta}}}," for lo, hi, stride, delta in chunk))
    out += ["};", ""]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("database", nargs="?", default=DEFAULT_INPUT,
                        help=f"path of UnicodeData.txt (default {DEFAULT_INPUT})")
    parser.add_argument("-o", "--output", default=os.path.normpath(DEFAULT_OUTPUT),
                        help="file to write (default src/base/unicode_tables.inc)")
    args = parser.parse_args()

    categories, lower = read_database(args.database)
    ranges = printable_ranges(categories)
    runs = lower_runs(lower)
    check(categories, lower, ranges, runs)
    text = render(ranges, runs, unicode_version(args.database))
    # newline="\n" keeps the output byte-identical whatever the platform.
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    print(f"{args.output}: {len(ranges)} printable ranges, "
          f"{len(runs)} lower-case runs ({len(lower)} mappings)")


if __name__ == "__main__":
    main()
