#!/usr/bin/env python3
"""Corruption campaign: damaged copies of a real installer, each run silently under Wine.

    fuzz/corrupt_campaign.py BUILD_DIR [--cases N] [--seed S] [--timeout SECONDS]
                             [--case I]... [--report-only]

The installer is built with ferry from a small project that has files in folders, an
uninstaller, registry values, an INI entry, a file edit and shortcuts. Each case damages
one chunk of its package, read from the chunk framing (a marker, then chunks of u16 id,
u16 flags, u32 length and a body; compressed bodies start with the u32 decoded length
and a method byte):

  raw      the installer's bytes: bit flips, a truncation, a run of zeros or of random
           bytes, a damaged chunk header, decoded length or method byte
  decoded  for compressed chunks, the decoded body: bit flips, zeros, random bytes, cut
           or lengthened, then compressed again so that the stream itself is sound and
           only the records are wrong

Every case runs in a Wine prefix of its own (BUILD_DIR/campaign-prefix, without the Z:
drive, so that nothing outside the prefix can be written) through ferry-watch, which
answers message boxes, kills a run at the time limit and reports what changed in the
registry. The prefix's drive C: is compared before and after each run. A case is
clean when the engine neither crashed (Wine's "Unhandled ..." report or an exception's
exit code) nor hung (time limit) and wrote nothing outside the install folder and the
places the undamaged installer writes to (the INI file, the shortcut folders, its own
registry keys). Decoded damage that leaves the package loadable may still install
under the damaged names (a folder, key or INI file of another name); each such write
is listed. Message boxes shown by a silent run, a wizard that came up, and damaged
installers that ended with 0 but installed other files are counted too.

Case i of seed S always makes the same damage (--case i repeats it); the first cases
go through the chunks in order, so that even a short run damages each one. The
damaged installers of the cases that were not clean are kept in
BUILD_DIR/campaign-artifacts, with results.json. Exit status: 1 when a case crashed,
hung, or wrote outside after raw damage (with --strict: after any damage), 0
otherwise or with --report-only, 2 when the campaign itself could not run.
"""

import argparse
import bz2
import collections
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")



def read_layout(header):
    """The container's numbers as format/package.h writes them down: every
    `constexpr ... kName = value;` and every chunk id of its enum."""
    with open(header) as f:
        text = f.read()
    numbers = {name: int(value, 0) for name, value in
               re.findall(r"constexpr\s+\w+\s+(k\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)\s*;", text)}
    chunk_ids = {}
    for name, value in re.findall(r"\b(kChunk\w+)\s*=\s*(0x[0-9A-Fa-f]+)\s*,", text):
        words = re.sub(r"([A-Z])", r" \1", name[len("kChunk"):]).strip().lower()
        chunk_ids[int(value, 16)] = words
    return numbers, chunk_ids


LAYOUT, CHUNK_NAMES = read_layout(os.path.join(ROOT, "format", "package.h"))
MAGIC = struct.pack("<HI", LAYOUT["kMagicLead"], LAYOUT["kMagicTail"])
MAGIC_SEARCH_START = LAYOUT["kMagicSearchStart"] + LAYOUT["kMagicSearchSkip"]
CHUNK_HEADER = LAYOUT["kChunkHeaderSize"]
COMPRESSED = LAYOUT["kChunkCompressed"]
COMPRESSED_BODY_HEADER = LAYOUT["kCompressedBodyHeaderSize"]  # u32 decoded length, u8 method
ARCHIVE_ID = next(i for i, n in CHUNK_NAMES.items() if n == "archive")

PRODUCT = "Ferry Campaign"
INSTALL_ROOT = "FerryCampaign"            # C:\FerryCampaign, the install folder's parent
INSTALL_FOLDER = INSTALL_ROOT + "\\app"
RUN_FOLDER = "FerryCampaign-run"           # C:\FerryCampaign-run: the installer under test
EXCEPTION_CODES = {0x80000003, 0x80000004}  # breakpoint, single step (besides the 0xC... codes)
CRASH_TEXT = re.compile(r"Unhandled (page fault|exception|stack overflow|illegal instruction|privileged instruction)")

PROJECT = r'''product = "Ferry Campaign"
silent = true
default-folder = "C:\\FerryCampaign\\app"
uninstaller = "{uninstaller}"

[[files]]
source = "payload/readme.txt"
shortcut.start-menu = "Ferry Campaign"
shortcut.name = "Read me"
shortcut.desktop = "Ferry Campaign readme"

[[files]]
source = "payload/data"
into = "data"

[[files]]
source = "payload/settings.cfg"

[[registry]]
key = "HKCU\\Software\\Ferry Campaign"
value = "InstallDir"
data = "#InstallDir#"

[[registry]]
key = "HKCU\\Software\\Ferry Campaign"
value = "Runs"
data = 1

[[ini]]
file = "#Windows#\\ferry-campaign.ini"
section = "Ferry Campaign"
key = "Folder"
value = "#InstallDir#"

[[file-edit]]
file = "settings.cfg"
after = "data-folder="
text = "#InstallDir#\\data"
'''


def fail(message):
    print("corrupt_campaign: " + message, file=sys.stderr)
    sys.exit(2)


def write_new(path, data, mode="wb"):
    """Writes a file that must not exist yet (never through an existing file or link)."""
    if os.path.lexists(path):
        os.unlink(path)
    with open(path, mode.replace("w", "x")) as f:
        f.write(data)


# ---------------------------------------------------------------------------------
# The package and its damage

class Chunk:
    def __init__(self, offset, cid, flags, length, end):
        self.offset, self.id, self.flags, self.length, self.end = offset, cid, flags, length, end

    @property
    def name(self):
        return "%s (0x%04X)" % (CHUNK_NAMES.get(self.id, "unknown"), self.id)

    @property
    def compressed(self):
        return bool(self.flags & COMPRESSED) and self.length >= COMPRESSED_BODY_HEADER


def parse_chunks(data):
    at = data.find(MAGIC, MAGIC_SEARCH_START)
    if at < 0:
        fail("no package marker in the installer")
    at += len(MAGIC)
    chunks = []
    while at + CHUNK_HEADER <= len(data):
        cid, flags, length = struct.unpack_from("<HHI", data, at)
        end = len(data) if cid == ARCHIVE_ID else at + CHUNK_HEADER + length
        if end > len(data):
            fail("chunk 0x%04X at %d runs past the end" % (cid, at))
        chunks.append(Chunk(at, cid, flags, length, end))
        if cid == ARCHIVE_ID:
            break
        at = end
    if not chunks or chunks[-1].id != ARCHIVE_ID:
        fail("the package does not end with its file archive")
    return chunks


EDGE_LENGTHS = lambda n: [0, 1, max(n - 1, 0), n + 1, n * 2, 0x7FFFFFFF, 0xFFFFFFFF]


def damage_bytes(rng, buf, start, end, kind):
    """Damages buf[start:end] in place (kind: bits, zeros, random); returns a description."""
    span = end - start
    if span <= 0:
        return "nothing to damage"
    if kind == "bits":
        flips = []
        for _ in range(rng.randint(1, 8)):
            pos = rng.randrange(start, end)
            bit = rng.randrange(8)
            buf[pos] ^= 1 << bit
            flips.append("%d.%d" % (pos - start, bit))
        return "bits flipped at " + ",".join(flips)
    length = rng.randint(1, min(256, span))
    pos = rng.randrange(start, end - length + 1)
    if kind == "zeros":
        buf[pos:pos + length] = bytes(length)
    else:
        buf[pos:pos + length] = bytes(rng.randrange(256) for _ in range(length))
    return "%d %s at %d" % (length, "zero bytes" if kind == "zeros" else "random bytes", pos - start)


def raw_damage(rng, data, chunk):
    buf = bytearray(data)
    body = chunk.offset + CHUNK_HEADER
    kinds = ["bits", "bits", "zeros", "random", "truncate", "header"]
    if chunk.compressed:
        kinds += ["decoded-length", "method"]
    kind = rng.choice(kinds)
    if kind == "truncate":
        cut = rng.randrange(chunk.offset, chunk.end)
        return bytes(buf[:cut]), "raw truncate at %d" % (cut - chunk.offset)
    if kind == "header":
        if rng.random() < 0.5:
            value = rng.choice(EDGE_LENGTHS(chunk.length) + [rng.randrange(1 << 32)])
            struct.pack_into("<I", buf, chunk.offset + 4, value)
            return bytes(buf), "raw chunk length 0x%X" % value
        pos = rng.randrange(chunk.offset, body)
        bit = rng.randrange(8)
        buf[pos] ^= 1 << bit
        return bytes(buf), "raw header bit %d.%d" % (pos - chunk.offset, bit)
    if kind == "decoded-length":
        decoded = struct.unpack_from("<I", buf, body)[0]
        value = rng.choice(EDGE_LENGTHS(decoded) + [rng.randrange(1 << 32)])
        struct.pack_into("<I", buf, body, value)
        return bytes(buf), "raw decoded length 0x%X (was 0x%X)" % (value, decoded)
    if kind == "method":
        value = rng.choice([0, 2, 3, 0xFF, rng.randrange(256)])
        buf[body + COMPRESSED_BODY_HEADER - 1] = value
        return bytes(buf), "raw method byte %d" % value
    what = "raw " + damage_bytes(rng, buf, chunk.offset, chunk.end, kind)
    return bytes(buf), what


def decoded_damage(rng, data, chunk):
    body = data[chunk.offset + CHUNK_HEADER:chunk.end]
    method = body[COMPRESSED_BODY_HEADER - 1]
    stream = body[COMPRESSED_BODY_HEADER:]
    try:
        decoded = zlib.decompress(stream) if method == 1 else bz2.decompress(stream)
    except Exception:
        return raw_damage(rng, data, chunk)
    buf = bytearray(decoded)
    kind = rng.choice(["bits", "bits", "bits", "zeros", "random", "cut", "lengthen"])
    if kind == "cut":
        cut = rng.randrange(len(buf)) if buf else 0
        what = "decoded body cut to %d of %d bytes" % (cut, len(buf))
        buf = buf[:cut]
    elif kind == "lengthen":
        extra = rng.randint(1, 64)
        buf += bytes(rng.randrange(256) for _ in range(extra))
        what = "decoded body lengthened by %d random bytes" % extra
    else:
        what = "decoded " + damage_bytes(rng, buf, 0, len(buf), kind)
    packed = zlib.compress(bytes(buf), 9) if method == 1 else bz2.compress(bytes(buf), 9)
    new_body = struct.pack("<I", len(buf)) + bytes([method]) + packed
    header = struct.pack("<HHI", chunk.id, chunk.flags, len(new_body))
    return data[:chunk.offset] + header + new_body + data[chunk.end:], what


def make_case(seed, index, data, chunks):
    rng = random.Random("%d:%d" % (seed, index))
    chunk = chunks[index % len(chunks)] if index < len(chunks) else rng.choice(chunks)
    if chunk.compressed and rng.random() < 0.6:
        damaged, what = decoded_damage(rng, data, chunk)
    else:
        damaged, what = raw_damage(rng, data, chunk)
    return chunk, damaged, what


# ---------------------------------------------------------------------------------
# The Wine prefix, snapshots and runs

class Prefix:
    def __init__(self, build, timeout):
        self.build = build
        self.path = os.path.join(build, "campaign-prefix")
        self.drive_c = os.path.join(self.path, "drive_c")
        self.timeout = timeout
        self.env = dict(os.environ, FERRY_BUILD_DIR=build, FERRY_WINEPREFIX=self.path)
        self.run_folder = os.path.join(self.drive_c, RUN_FOLDER)

    def wine(self, args, timeout=None):
        """Runs a program through the Wine runner; returns its exit status and output.

        The output goes to an unnamed file, not a pipe: Wine's services, started on
        demand by the program, inherit its handles and would hold a pipe open after
        the program has ended."""
        with tempfile.TemporaryFile() as out:
            cwd = self.run_folder if os.path.isdir(self.run_folder) else None
            p = subprocess.Popen([WINE_RUN] + args, env=self.env, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL)
            try:
                status = p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                status = None
            out.seek(0)
            return status, out.read().decode("latin-1")

    def prepare(self, watch_exe):
        # Made (or reused) by the runner; then drive Z:, which is the whole Linux file
        # system, goes, so that a damaged path cannot reach outside the prefix.
        status, output = self.wine(["cmd", "/c", "exit", "0"], timeout=300)
        if not os.path.isdir(self.drive_c):
            fail("the Wine prefix could not be made:\n" + output)
        self.drop_drive_z()
        if os.path.lexists(self.run_folder) and not (os.path.isdir(self.run_folder) and not os.path.islink(self.run_folder)):
            os.unlink(self.run_folder)
        os.makedirs(self.run_folder, exist_ok=True)
        with open(watch_exe, "rb") as f:
            write_new(os.path.join(self.run_folder, "ferry-watch.exe"), f.read())

    def drop_drive_z(self):
        z = os.path.join(self.path, "dosdevices", "z:")
        if os.path.lexists(z):
            os.unlink(z)

    def snapshot(self):
        """Every file and folder of drive C: outside the install and run folders."""
        state = {}
        skip = {os.path.join(self.drive_c, INSTALL_ROOT), self.run_folder}
        for top, dirs, files in os.walk(self.drive_c):
            dirs[:] = [d for d in dirs if os.path.join(top, d) not in skip]
            for name in dirs + files:
                p = os.path.join(top, name)
                try:
                    st = os.lstat(p)
                except OSError:
                    continue
                rel = os.path.relpath(p, self.drive_c)
                state[rel] = (name in dirs, st.st_size, st.st_mtime_ns)
        return state

    def install_folder(self):
        """Each file of the install folder with a hash of its content."""
        files = {}
        root = os.path.join(self.drive_c, INSTALL_FOLDER.replace("\\", "/"))
        for top, dirs, names in os.walk(root):
            for name in names:
                p = os.path.join(top, name)
                with open(p, "rb") as f:
                    files[os.path.relpath(p, root)] = zlib.crc32(f.read())
        return files

    def load_footprint(self):
        try:
            with open(os.path.join(self.path, "campaign-footprint.json")) as f:
                saved = json.load(f)
            return set(saved["files"]), set(saved["keys"])
        except (OSError, ValueError, KeyError):
            # No record (a prefix of an older campaign): the places the project names.
            files = {"windows/ferry-campaign.ini"}
            users = os.path.join(self.drive_c, "users")
            for user in os.listdir(users) if os.path.isdir(users) else []:
                files.add("users/%s/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/%s" % (user, PRODUCT))
                files.add("users/%s/Desktop/%s readme.lnk" % (user, PRODUCT))
            return files, {"HKCU\\Software\\" + PRODUCT,
                           "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT}

    def save_footprint(self, files, keys):
        write_new(os.path.join(self.path, "campaign-footprint.json"),
                  json.dumps({"files": sorted(files), "keys": sorted(keys)}).encode())

    def remove_made(self, made):
        """Removes files and folders (given relative to drive C:) that a run made."""
        for rel in sorted(made, key=len, reverse=True):
            p = os.path.join(self.drive_c, rel)
            if os.path.isdir(p) and not os.path.islink(p):
                shutil.rmtree(p, ignore_errors=True)
            elif os.path.lexists(p):
                os.unlink(p)

    def reset(self, footprint_files, footprint_keys):
        """Removes the install folder and what the installer made outside it; returns
        ferry-watch's arguments that remove the keys it made."""
        shutil.rmtree(os.path.join(self.drive_c, INSTALL_ROOT), ignore_errors=True)
        self.remove_made(footprint_files)
        return [a for k in sorted(footprint_keys) for a in ("--delete-key", k.replace("HKLM32", "HKLM"))]

    def run(self, installer, delete_keys):
        write_new(os.path.join(self.run_folder, "setup.exe"), installer)
        self.drop_drive_z()
        args = ["C:\\%s\\ferry-watch.exe" % RUN_FOLDER, "--answer", "yes", "--timeout", str(self.timeout * 1000)]
        args += delete_keys + ["C:\\%s\\setup.exe" % RUN_FOLDER]
        started = time.monotonic()
        status, output = self.wine(args, timeout=self.timeout + 60)
        if status is None:
            # ferry-watch itself did not end: everything in the prefix goes.
            output += "\ntimeout\n"
            subprocess.run(["wineserver", "-k"], env=dict(self.env, WINEPREFIX=self.path))
        return output, time.monotonic() - started


def is_exception_code(code):
    """An exit code that is an exception's status (0xC0000005 and the like); the
    engine's own -1 and -2 are 0xFFFFFFFF and 0xFFFFFFFE."""
    code &= 0xFFFFFFFF
    return 0xC0000000 <= code < 0xD0000000 or code in EXCEPTION_CODES


def diff_files(before, after):
    changes = []
    for rel, info in after.items():
        old = before.get(rel)
        if old is None:
            changes.append(("+", rel))
        elif not info[0] and old != info:
            changes.append(("~", rel))
    changes += [("-", rel) for rel in before if rel not in after]
    return changes


def parse_run(output):
    run = {"boxes": [], "wizard": False, "registry": [], "timeout": False, "exit": None,
           "crash_text": bool(CRASH_TEXT.search(output))}
    for line in output.splitlines():
        line = line.rstrip("\r")
        if line.startswith("box: "):
            run["boxes"].append(line[5:])
        elif line == "wizard":
            run["wizard"] = True
        elif line.startswith("registry: "):
            run["registry"].append(line[10:])
        elif line == "timeout":
            run["timeout"] = True
        elif line.startswith("exit: "):
            run["exit"] = int(line[6:])
    return run


def registry_key_of(change):
    # "+ KEY", "- KEY", "~ KEY [VALUE]", "x KEY [VALUE]"
    body = change[2:]
    return body.split(" [", 1)[0] if change[0] in "~x" else body


def outermost(names, separator):
    """The names that no other one holds: what a run made, at the top (a folder of
    shortcuts, not also the shortcuts in it)."""
    return {n for n in names if not any(n.startswith(o + separator) for o in names)}


def innermost(names, separator):
    """The names that hold none of the others: the product's own folders and keys, not
    the parents the run had to make for them (an uninstall key in a fresh prefix)."""
    return {n for n in names if not any(o.startswith(n + separator) for o in names)}


def inside(path, prefixes):
    path = path.lower()
    return any(path == p or path.startswith(p + "\\") or path.startswith(p + "/") for p in prefixes)


# ---------------------------------------------------------------------------------

def build_installer(build, work):
    ferry = os.path.join(build, "native", "builder", "ferry")
    stub = os.path.join(build, "cross", "engine", "ferry-stub.exe")
    uninstaller = os.path.join(build, "cross", "tests", "driver", "ferry-placeholder-uninstall.exe")
    for p in (ferry, stub, uninstaller):
        if not os.path.isfile(p):
            fail("missing %s: build first (make build)" % p)
    payload = os.path.join(work, "payload")
    os.makedirs(os.path.join(payload, "data", "more"))
    write_new(os.path.join(payload, "readme.txt"), b"Ferry Campaign\r\nA product for damaged installers.\r\n")
    write_new(os.path.join(payload, "settings.cfg"), b"mode=normal\r\ndata-folder=\r\n")
    rng = random.Random(7)
    write_new(os.path.join(payload, "data", "table.bin"), bytes(rng.randrange(256) for _ in range(20000)))
    write_new(os.path.join(payload, "data", "more", "words.txt"), b"alpha beta gamma\r\n" * 300)
    write_new(os.path.join(payload, "data", "empty.txt"), b"")
    project = os.path.join(work, "ferry.toml")
    write_new(project, PROJECT.format(uninstaller=uninstaller.replace("\\", "\\\\")).encode())
    setup = os.path.join(work, "setup.exe")
    r = subprocess.run([ferry, "build", project, "-o", setup, "--stub", stub],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        fail("ferry build failed:\n" + r.stdout.decode(errors="replace"))
    with open(setup, "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--cases", type=int, default=100)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--timeout", type=int, default=20, help="seconds per run")
    parser.add_argument("--case", type=int, action="append", help="run only this case (repeatable)")
    parser.add_argument("--report-only", action="store_true", help="exit 0 whatever the results")
    parser.add_argument("--strict", action="store_true",
                        help="writes outside after damage to decoded records fail the campaign too")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    watch = os.path.join(build, "cross", "tests", "driver", "ferry-watch.exe")
    if not os.path.isfile(watch):
        fail("missing %s: build first (make build)" % watch)

    work = tempfile.mkdtemp(prefix="ferry-campaign-")
    artifacts = os.path.join(build, "campaign-artifacts")
    shutil.rmtree(artifacts, ignore_errors=True)
    os.makedirs(artifacts)
    try:
        installer = build_installer(build, work)
        chunks = parse_chunks(installer)
        prefix = Prefix(build, args.timeout)
        prefix.prepare(watch)

        # The undamaged installer shows where an installation writes: those places are
        # its footprint, reset before every case. What an earlier campaign's installer
        # made in this prefix goes first, so that the baseline starts from nothing.
        made_files, made_keys = prefix.load_footprint()
        reset_keys = prefix.reset(made_files, made_keys)
        before = prefix.snapshot()
        output, _ = prefix.run(installer, reset_keys)
        base = parse_run(output)
        after = prefix.snapshot()
        installed = prefix.install_folder()
        if base["exit"] != 0 or base["boxes"] or base["timeout"]:
            fail("the undamaged installer does not install cleanly:\n" + output)
        # Places it changed count as its own; the files, folders and keys it made are
        # removed again before each case.
        changed_files = diff_files(before, after)
        made_files = outermost({rel for sign, rel in changed_files if sign == "+"}, "/")
        made_keys = innermost({c[2:] for c in base["registry"] if c.startswith("+ ")}, "\\")
        footprint_files = made_files | {rel for sign, rel in changed_files if sign == "~"}
        footprint_keys = made_keys | {registry_key_of(c) for c in base["registry"] if c[0] in "~x"}
        prefix.save_footprint(made_files, made_keys)
        file_prefixes = {os.path.join(prefix.drive_c, rel).lower() for rel in footprint_files}
        key_prefixes = {k.lower() for k in footprint_keys}

        print("corrupt_campaign: %d chunks: %s" % (len(chunks), ", ".join(c.name for c in chunks)))
        print("corrupt_campaign: the undamaged installer writes outside its folder: %s; registry: %s"
              % (", ".join(sorted(footprint_files)) or "nothing", ", ".join(sorted(footprint_keys)) or "nothing"))

        indexes = args.case if args.case else list(range(args.cases))
        left_keys = set()  # keys the last case made outside the footprint
        results = []
        exit_codes = collections.Counter()
        by_chunk = collections.defaultdict(collections.Counter)
        started = time.monotonic()
        for n, index in enumerate(indexes):
            chunk, damaged, what = make_case(args.seed, index, installer, chunks)
            reset_keys = prefix.reset(made_files, made_keys | left_keys)
            left_keys = set()
            before = prefix.snapshot()
            output, seconds = prefix.run(damaged, reset_keys)
            after = prefix.snapshot()
            run = parse_run(output)
            outside = ["file %s %s" % (sign, rel) for sign, rel in diff_files(before, after)
                       if not inside(os.path.join(prefix.drive_c, rel), file_prefixes)]
            outside += ["registry %s" % c for c in run["registry"] if not inside(registry_key_of(c), key_prefixes)]
            # What the case made outside goes again, so that neither the next case
            # nor a later campaign in this prefix finds it.
            prefix.remove_made([rel for sign, rel in diff_files(before, after) if sign == "+"])
            left_keys |= {c[2:] for c in run["registry"] if c.startswith("+ ")}
            code = run["exit"]
            crash = run["crash_text"] or (code is not None and is_exception_code(code))
            hang = run["timeout"] or code is None
            # A damaged package that installs to the end: are the files those of the
            # undamaged one?
            differing = []
            if code == 0 and not crash and not hang:
                now = prefix.install_folder()
                differing = sorted(n for n in set(now) | set(installed) if now.get(n) != installed.get(n))
            result = {"case": index, "chunk": chunk.name, "damage": what, "exit": code, "crash": crash,
                      "hang": hang, "boxes": run["boxes"], "wizard": run["wizard"], "outside": outside,
                      "installed_differently": differing, "seconds": round(seconds, 2)}
            results.append(result)
            exit_codes["timeout" if hang else code] += 1
            verdict = "crash" if crash else "hang" if hang else "outside" if outside else "clean"
            layer = what.split(" ", 1)[0]
            by_chunk[chunk.name][verdict if verdict != "clean" else "exit %s" % code] += 1
            by_chunk[chunk.name][layer] += 1
            if verdict != "clean":
                write_new(os.path.join(artifacts, "case-%05d.exe" % index), damaged)
                print("case %d: %s: %s, %s; exit %s%s" % (index, verdict, chunk.name, what, code,
                                                           "".join("\n    " + o for o in outside[:8])))
                if crash:
                    print("    " + "\n    ".join(l for l in output.splitlines() if "Unhandled" in l or "exit:" in l))
            if (n + 1) % 100 == 0:
                print("corrupt_campaign: %d cases, %.0f s" % (n + 1, time.monotonic() - started), flush=True)

        if left_keys:
            prefix.wine(["C:\\%s\\ferry-watch.exe" % RUN_FOLDER] + prefix.reset(set(), left_keys) +
                        ["C:\\windows\\system32\\cmd.exe", "/c", "exit", "0"], timeout=120)
        crashes = sum(r["crash"] for r in results)
        hangs = sum(r["hang"] and not r["crash"] for r in results)
        outside_cases = [r for r in results if r["outside"] and not r["crash"] and not r["hang"]]
        clean = len(results) - crashes - hangs - len(outside_cases)
        with_boxes = sum(bool(r["boxes"]) for r in results)
        wizards = sum(r["wizard"] for r in results)
        different = sum(bool(r["installed_differently"]) for r in results)
        summary = {"seed": args.seed, "cases": len(results), "clean": clean, "crashes": crashes, "hangs": hangs,
                   "outside": len(outside_cases), "message_boxes": with_boxes, "wizards": wizards,
                   "succeeded_with_other_files": different,
                   "exit_codes": {str(k): v for k, v in sorted(exit_codes.items(), key=lambda kv: str(kv[0]))},
                   "by_chunk": {k: dict(v) for k, v in sorted(by_chunk.items())}}
        with open(os.path.join(artifacts, "results.json"), "x") as f:
            json.dump({"summary": summary, "cases": results}, f, indent=1)

        print("corrupt_campaign: seed %d: %d cases tried, %d clean, %d crashes, %d hangs, %d wrote outside the "
              "install folder; %d showed message boxes, %d showed the wizard; %.0f s"
              % (args.seed, len(results), clean, crashes, hangs, len(outside_cases), with_boxes, wizards,
                 time.monotonic() - started))
        print("corrupt_campaign: %d damaged installers ended with 0 but left other files in the install folder "
              "than the undamaged one" % different)
        print("corrupt_campaign: exit codes: " + ", ".join("%s x%d" % (k, v) for k, v in summary["exit_codes"].items()))
        print("corrupt_campaign: per chunk (raw or decoded damage; exit codes of the clean cases):")
        for name, counts in summary["by_chunk"].items():
            print("corrupt_campaign:   %-28s %s" % (name, ", ".join("%s x%d" % kv for kv in sorted(counts.items()))))
        if outside_cases:
            places = collections.Counter(o.split(" [")[0] for r in outside_cases for o in r["outside"])
            print("corrupt_campaign: written outside: " + "; ".join("%s (%d)" % kv for kv in places.most_common(12)))
        print("corrupt_campaign: details in " + os.path.join(artifacts, "results.json"))
        # Damage to the installer's bytes must never lead outside: the container and its
        # streams are checked. Records damaged before they were compressed again are
        # sound to every check the format has; such a package installs where its
        # records now point, which is reported but fails only with --strict.
        raw_outside = sum(r["damage"].startswith("raw") for r in outside_cases)
        if outside_cases:
            print("corrupt_campaign: of the writes outside, %d came from damaged bytes, %d from damaged records "
                  "compressed again" % (raw_outside, len(outside_cases) - raw_outside))
        bad = crashes + hangs + (len(outside_cases) if args.strict else raw_outside)
        return 0 if args.report_only or bad == 0 else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
