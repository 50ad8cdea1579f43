#!/usr/bin/env python3
"""Writes a deterministic benchmark payload: nested folders of mixed files.

    make_payload.py OUT_DIR [--megabytes 200] [--files 2000] [--seed 1]

The same arguments give the same tree, byte for byte. Four kinds of file, by share
of the bytes roughly:
  text        ~40%  words and punctuation in lines, like sources, logs, XML (compresses well)
  binary      ~30%  record tables, zero runs, small integers and some noise, like
                    executables and databases (compresses partly)
  random      ~15%  random bytes (does not compress)
  gzip        ~15%  gzip streams of text (already compressed)
File sizes follow a log-normal spread around 10 kB, from a few bytes to 6 MB, scaled
so the tree adds up to the requested size; a few files are empty. Names are lower case,
unique without regard to case and never a reserved Windows device name.
"""
import argparse
import gzip
import math
import os
import random
import shutil
import struct
import sys

MAX_FILE = 6 << 20

KINDS = [
    # kind, share of files, extensions
    ("text", 0.40, ["txt", "log", "xml", "cpp", "ini", "html"]),
    ("binary", 0.30, ["dll", "dat", "bin", "db"]),
    ("random", 0.15, ["pak", "enc"]),
    ("gzip", 0.15, ["gz"]),
]


def make_vocabulary(rng, count):
    letters = "etaoinshrdlucmfwypvbgkjqxz"
    weights = [13, 9, 8, 8, 7, 7, 6, 6, 6, 4, 3, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1]
    words = set()
    while len(words) < count:
        n = 1 + min(int(rng.expovariate(0.25)), 14)
        words.add("".join(rng.choices(letters, weights, k=n)))
    return sorted(words)


class Writer:
    def __init__(self, rng, vocabulary):
        self.rng = rng
        self.vocabulary = vocabulary
        # Zipf-like frequencies, as in natural text.
        total = 0.0
        self.cumulative = []
        for i in range(len(vocabulary)):
            total += 1.0 / (i + 1)
            self.cumulative.append(total)
        self.punctuation = [" ", " ", " ", " ", " ", " ", " ", ", ", ". ", " = ", "(", ") ", "; ", "<", ">", "\n"]

    def text(self, size):
        rng = self.rng
        parts = []
        have = 0
        while have < size:
            words = rng.choices(self.vocabulary, cum_weights=self.cumulative, k=4096)
            seps = rng.choices(self.punctuation, k=4096)
            chunk = "".join(w + s for w, s in zip(words, seps)).encode("ascii")
            parts.append(chunk)
            have += len(chunk)
        return b"".join(parts)[:size]

    def binary(self, size):
        rng = self.rng
        out = bytearray()
        previous = []
        while len(out) < size:
            kind = rng.random()
            n = rng.choice((256, 512, 1024, 2048, 4096))
            if kind < 0.15:  # zero padding
                block = bytes(n)
            elif kind < 0.45:  # a table of records: small counters, flags, offsets
                base = rng.getrandbits(24)
                block = b"".join(
                    struct.pack("<IHBB", base + 16 * i, rng.getrandbits(6), rng.getrandbits(2), 0)
                    for i in range(n // 8))
            elif kind < 0.65 and previous:  # an earlier block with a few bytes changed
                block = bytearray(rng.choice(previous))
                for _ in range(max(1, len(block) // 64)):
                    block[rng.randrange(len(block))] = rng.getrandbits(8)
                block = bytes(block)
            elif kind < 0.80:  # code-like: a small alphabet of opcodes
                block = bytes(rng.choices(b"\x8b\x89\x55\xe8\xc3\x83\xff\x50\x6a\x00\x04\x24\x45\xec", k=n))
            else:  # noise: hashes, compressed resources
                block = rng.randbytes(n)
            previous.append(block)
            if len(previous) > 32:
                previous.pop(0)
            out += block
        return bytes(out[:size])

    def random(self, size):
        return self.rng.randbytes(size)

    def gzip(self, size):
        # Compress text until the stream is long enough; cut it to size (a cut stream
        # is still incompressible data, which is all the payload needs).
        text = self.text(max(64, size * 3))
        data = gzip.compress(text, compresslevel=6, mtime=0)
        while len(data) < size:
            data += gzip.compress(self.text(size * 3), compresslevel=6, mtime=0)
        return data[:size]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--megabytes", type=float, default=200)
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    vocabulary = make_vocabulary(rng, 3000)
    writer = Writer(rng, vocabulary)

    # Folders: a tree up to five deep, about one folder per 13 files.
    reserved = {"con", "prn", "aux", "nul"} | {f"com{i}" for i in range(10)} | {f"lpt{i}" for i in range(10)}
    folders = [""]
    for i in range(max(1, args.files // 13)):
        parent = rng.choice(folders)
        if parent.count("/") >= 4:
            parent = ""
        name = rng.choice(vocabulary)
        if name in reserved:
            name += "x"
        folders.append(f"{parent}/{name}-{i:03d}".lstrip("/"))

    # Sizes: log-normal around 10 kB (most files small, a few of several MB), then
    # scaled to the requested total.
    target = int(args.megabytes * 1_000_000)
    raw = [min(MAX_FILE, math.exp(rng.gauss(9.2, 2.3))) for _ in range(args.files)]
    scale = target / sum(raw)
    sizes = [min(MAX_FILE, int(r * scale)) for r in raw]
    for i in rng.sample(range(args.files), max(1, args.files // 200)):
        sizes[i] = 0
    # The exact total: the rest goes to files below the cap.
    while sum(sizes) < target:
        i = rng.randrange(args.files)
        sizes[i] = min(MAX_FILE, sizes[i] + target - sum(sizes))

    cumulative = []
    acc = 0.0
    for _, share, _ in KINDS:
        acc += share
        cumulative.append(acc)

    tmp = args.out.rstrip("/") + ".partial"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    for f in folders:
        os.makedirs(os.path.join(tmp, f), exist_ok=True)
    counts = {k[0]: [0, 0] for k in KINDS}
    for i, size in enumerate(sizes):
        kind, _, extensions = rng.choices(KINDS, cum_weights=cumulative)[0]
        folder = rng.choice(folders)
        name = f"{rng.choice(vocabulary)}-{i:04d}.{rng.choice(extensions)}"
        data = getattr(writer, kind)(size)
        with open(os.path.join(tmp, folder, name), "wb") as out:
            out.write(data)
        counts[kind][0] += 1
        counts[kind][1] += size
    shutil.rmtree(args.out, ignore_errors=True)
    os.rename(tmp, args.out)

    total = sum(sizes)
    print(f"payload {args.out}: {args.files} files, {len(folders)} folders, {total / 1e6:.1f} MB, "
          f"largest {max(sizes) / 1e6:.2f} MB", file=sys.stderr)
    for kind, (n, b) in counts.items():
        print(f"  {kind:7s} {n:5d} files {b / 1e6:8.1f} MB", file=sys.stderr)


if __name__ == "__main__":
    main()
