#!/usr/bin/env python3
"""named.py CARD_FILES_DIR... -- OUTPUT_DIR MTIME

Compares what a tool wrote under OUTPUT_DIR with the files that were copied
onto the card (every file in the CARD_FILES_DIRs, by name), for the tools that
give files back under the card's names. An output file counts under its own
name when its name (any case) is an original's; it is byte-identical or it
has wrong bytes; and its time is right when its modification time is within
2 seconds of MTIME (seconds since the epoch, the time the originals carried
onto the card). Prints: originals identical_named identical_timed
wrong_bytes_named other_files
"""
import os
import sys


def main():
    args = sys.argv[1:]
    split = args.index("--")
    card_dirs, (out_dir, mtime) = args[:split], args[split + 1:]
    mtime = float(mtime)
    originals = {}
    for d in card_dirs:
        for name in os.listdir(d):
            with open(os.path.join(d, name), "rb") as f:
                originals[name.lower()] = f.read()
    identical, timed, wrong, other = set(), set(), 0, 0
    for root, _, files in os.walk(out_dir):
        for name in files:
            path = os.path.join(root, name)
            original = originals.get(name.lower())
            if original is None:
                other += 1
                continue
            with open(path, "rb") as f:
                data = f.read()
            if data != original:
                wrong += 1
                continue
            identical.add(name.lower())
            if abs(os.stat(path).st_mtime - mtime) <= 2:
                timed.add(name.lower())
    print(len(originals), len(identical), len(timed), wrong, other)


if __name__ == "__main__":
    main()
