#!/usr/bin/env python3
"""Writes G729Tables.h, the coder's constant tables, from the data file of
the standard's tables (tables.txt of the shared codec material).

    python3 codecs/g729/gen_tables.py ../shared/codecs/g729a/tables.txt \
        > codecs/g729/G729Tables.h

The header is checked in; tests/codecs/G729TablesTest.cpp reads the data file
again and compares every value, so a hand edit of the header is caught."""

import sys

# Data file name -> (our name, what it is). Order follows the data file.
NAMES = {
    "hamwindow": ("kLpWindow", "LP analysis window, Q15"),
    "lag_h": ("kLagWindowHi", "lag window, high words"),
    "lag_l": ("kLagWindowLo", "lag window, low words"),
    "table": ("kCosTable", "cosine table for LSF <-> LSP, Q15"),
    "slope": ("kCosSlope", "slopes of kCosTable"),
    "table2": ("kCosTable64", "64-entry cosine table, Q15"),
    "slope_cos": ("kCosSlope64", "slopes for cos(), Q12"),
    "slope_acos": ("kAcosSlope64", "slopes for acos(), Q12"),
    "lspcb1": ("kLspCb1", "first-stage LSP codebook, Q13"),
    "lspcb2": ("kLspCb2", "second-stage LSP codebook, Q13"),
    "fg": ("kLspMa", "MA predictor of the LSP quantiser, Q15"),
    "fg_sum": ("kLspMaSum", "1 - sum of the MA coefficients, Q15"),
    "fg_sum_inv": ("kLspMaSumInv", "inverse of kLspMaSum, Q12"),
    "grid": ("kChebGrid", "search grid of the LSP root finder, Q15"),
    "inter_3l": ("kInter3", "1/3 interpolation filter of the adaptive codebook, Q15"),
    "pred": ("kGainPred", "MA prediction of the code energy, Q13"),
    "gbk1": ("kGainCb1", "first gain codebook"),
    "gbk2": ("kGainCb2", "second gain codebook"),
    "map1": ("kGainMap1", "index map of kGainCb1"),
    "map2": ("kGainMap2", "index map of kGainCb2"),
    "coef": ("kGainCoef", "pre-selection line of the gain search"),
    "L_coef": ("kGainCoefL", "pre-selection line, 32-bit"),
    "thr1": ("kGainThr1", "pre-selection thresholds of kGainCb1, Q14"),
    "thr2": ("kGainThr2", "pre-selection thresholds of kGainCb2, Q15"),
    "imap1": ("kGainIMap1", "inverse index map of kGainCb1"),
    "imap2": ("kGainIMap2", "inverse index map of kGainCb2"),
    "b100": ("kPostHpB", "100 Hz high-pass of the output, numerator, Q13"),
    "a100": ("kPostHpA", "100 Hz high-pass of the output, denominator, Q13"),
    "b140": ("kPreHpB", "140 Hz high-pass of the input, numerator, Q12"),
    "a140": ("kPreHpA", "140 Hz high-pass of the input, denominator, Q12"),
    "bitsno": ("kParamBits", "bit widths of the 11 frame parameters"),
    "tabpow": ("kPow2Table", "table of the power of two"),
    "tablog": ("kLog2Table", "table of the base-2 logarithm"),
    "tabsqr": ("kInvSqrtTable", "table of the inverse square root"),
    "tab_zone": ("kTamingZone", "pitch delay -> taming error zone"),
}

CTYPE = {"Word16": "int16_t", "Word32": "int32_t"}


def read_blocks(path):
    blocks = []
    cur = None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("#"):
                continue
            if line == "constants":
                break
            if not line:
                if cur:
                    blocks.append(cur)
                cur = None
                continue
            parts = line.split()
            if cur is None:
                name, typ, dims = parts
                cur = (name, typ, [int(d) for d in dims.split("x")], [])
            else:
                cur[3].extend(int(v) for v in parts)
    if cur:
        blocks.append(cur)
    return blocks


def emit(name, typ, dims, values):
    ours, what = NAMES[name]
    count = 1
    for d in dims:
        count *= d
    if count != len(values):
        sys.exit(f"{name}: {len(values)} values for dims {dims}")
    dim_text = "".join(f"[{d}]" for d in dims)
    out = [f"// {what}", f"inline constexpr {CTYPE[typ]} {ours}{dim_text} = {{"]
    if len(dims) == 1:
        for i in range(0, len(values), 10):
            out.append("    " + ", ".join(str(v) for v in values[i:i + 10]) + ",")
    else:
        # Every subarray in braces of its own, as the dimensions nest: some
        # compilers warn on a flat list for a nested array.
        row = dims[-1]
        rows = [values[i:i + row] for i in range(0, len(values), row)]
        out.extend(nest(rows, dims[:-1], 1))
    out.append("};")
    return "\n".join(out)


def nest(rows, outer, depth):
    """Lines for the rows of one array level: outer holds the counts of the
    levels above the rows, outermost first."""
    pad = "    " * depth
    if len(outer) == 1:
        return [pad + "{" + ", ".join(str(v) for v in r) + "}," for r in rows]
    step = len(rows) // outer[0]
    lines = []
    for i in range(0, len(rows), step):
        lines.append(pad + "{")
        lines.extend(nest(rows[i:i + step], outer[1:], depth + 1))
        lines.append(pad + "},")
    return lines


def main():
    blocks = read_blocks(sys.argv[1])
    seen = {b[0] for b in blocks}
    missing = set(NAMES) - seen
    if missing:
        sys.exit(f"tables missing: {sorted(missing)}")
    print("#pragma once")
    print("// Generated by codecs/g729/gen_tables.py; do not edit by hand.")
    print("#include <cstdint>")
    print()
    print("namespace g729 {")
    print()
    for b in blocks:
        print(emit(*b))
        print()
    print("} // namespace g729")


if __name__ == "__main__":
    main()
