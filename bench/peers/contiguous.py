#!/usr/bin/env python3
"""contiguous.py TRUTH_DIR IMAGE

How many of the raw files in TRUTH_DIR (raw-*.ARW) lie in IMAGE in one
piece, and how many are there in part only (their first 4 KiB are there,
the whole file is not): what a tool could at best give back byte-identical,
and the fragmented ones no tool can. Prints: contiguous fragmented absent
"""
import mmap
import os
import sys


def main():
    truth_dir, image = sys.argv[1], sys.argv[2]
    contiguous = fragmented = absent = 0
    with open(image, "rb") as f:
        mem = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
        for name in sorted(os.listdir(truth_dir)):
            if not name.startswith("raw-"):
                continue
            with open(os.path.join(truth_dir, name), "rb") as r:
                data = r.read()
            pos = mem.find(data[:4096])
            if pos < 0:
                absent += 1
            elif mem[pos:pos + len(data)] == data:
                contiguous += 1
            else:
                fragmented += 1
    print(contiguous, fragmented, absent)


if __name__ == "__main__":
    main()
