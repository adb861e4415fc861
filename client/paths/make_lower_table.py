#!/usr/bin/python3
"""Prints the body of kLowerRuns in client/paths/text.cc: the Unicode simple
lower-case mapping as runs (first, last, stride, delta). Python's str.lower()
is the full mapping; only U+0130 differs, and its simple mapping is U+0069."""

import unicodedata

mapping = {}
for cp in range(0x110000):
    low = chr(cp).lower()
    if len(low) == 1 and low != chr(cp):
        mapping[cp] = ord(low)
mapping[0x130] = 0x69

keys = sorted(mapping)
runs = []
i = 0
while i < len(keys):
    first, delta = keys[i], mapping[keys[i]] - keys[i]
    stride = 1
    j = i
    while j + 1 < len(keys) and keys[j + 1] == keys[j] + 1 and mapping[keys[j + 1]] - keys[j + 1] == delta:
        j += 1
    if j == i:
        stride = 2
        while j + 1 < len(keys) and keys[j + 1] == keys[j] + 2 and mapping[keys[j + 1]] - keys[j + 1] == delta:
            j += 1
        if j == i:
            stride = 1
    runs.append((first, keys[j], stride, delta))
    i = j + 1

print(f"    // Unicode {unicodedata.unidata_version}, {len(runs)} runs")
for first, last, stride, delta in runs:
    print(f"    {{0x{first:04X}, 0x{last:04X}, {stride}, {delta}}},")
