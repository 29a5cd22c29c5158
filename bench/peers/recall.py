#!/usr/bin/env python3
"""recall.py TRUTH_DIR OUTPUT_DIR

Counts how many of the previews in TRUTH_DIR (preview-*.jpg) appear byte for
byte inside some file under OUTPUT_DIR, and how many Exif decoys (exif-*.jpg)
were reported as finds: an output file that begins with the decoy's bytes. (A
decoy that merely lies inside a longer output, after the picture that output
was recovered for, was not reported.) Also, against the raw files in
TRUTH_DIR (raw-*.ARW): output files identical to one, output files that begin
with one's first 4 KiB but differ (foreign or missing bytes), and output files
that are exactly a preview. Prints: previews_found previews_total
exif_reported files bytes raw_identical raw_foreign pictures_exact
"""
import os
import sys

KEY = 32


def load(truth_dir, prefix):
    streams = {}
    for name in sorted(os.listdir(truth_dir)):
        if name.startswith(prefix):
            with open(os.path.join(truth_dir, name), "rb") as f:
                data = f.read()
            streams.setdefault(data[:KEY], []).append((name, data))
    return streams


def main():
    truth_dir, out_dir = sys.argv[1], sys.argv[2]
    previews = load(truth_dir, "preview-")
    exifs = load(truth_dir, "exif-")
    total = sum(len(v) for v in previews.values())
    found, reported = set(), set()
    files = size = 0
    raws = {}
    for name in sorted(os.listdir(truth_dir)):
        if name.startswith("raw-"):
            with open(os.path.join(truth_dir, name), "rb") as f:
                data = f.read()
            raws.setdefault(data[:4096], []).append(data)
    exact = {data for v in previews.values() for _, data in v}
    raw_identical = raw_foreign = pictures_exact = 0
    for root, _, names in os.walk(out_dir):
        for name in names:
            path = os.path.join(root, name)
            if not os.path.isfile(path) or name.endswith((".log", ".txt", ".xml")):
                continue
            with open(path, "rb") as f:
                data = f.read()
            files += 1
            size += len(data)
            if data in exact:
                pictures_exact += 1
            for raw in raws.get(data[:4096], ()):
                if data == raw:
                    raw_identical += 1
                    break
            else:
                if data[:4096] in raws:
                    raw_foreign += 1
            for stream_name, stream in exifs.get(data[:KEY], ()):
                if data[:len(stream)] == stream:
                    reported.add(stream_name)
            pos = data.find(b"\xff\xd8\xff")
            while pos >= 0:
                for stream_name, stream in previews.get(data[pos:pos + KEY], ()):
                    if data[pos:pos + len(stream)] == stream:
                        found.add(stream_name)
                pos = data.find(b"\xff\xd8\xff", pos + 1)
    print(len(found), total, len(reported), files, size, raw_identical, raw_foreign, pictures_exact)


if __name__ == "__main__":
    main()
