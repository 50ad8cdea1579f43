#!/usr/bin/env python3
"""Runs one command and measures it: wall time, CPU time and peak memory.

    measure.py [--watch NAME] [--wineprefix DIR] [--timeout S] -- COMMAND [ARGS...]

Prints shell assignments (for `eval`) on stdout; the command's own output goes to stderr.
  status      the command's exit status (124 on timeout)
  wall        seconds from start to end
  user, sys   CPU seconds of the command and every descendant it waited for
  maxrss      peak resident set in kB as getrusage reports it for the command's process
              tree (what `/usr/bin/time -v` prints as "Maximum resident set size")
  hwm         peak resident set in kB of the watched process (VmHWM), sampled from /proc
  anon        peak private memory in kB of the watched process (RssAnon): heap, stacks,
              buffers; unlike hwm it leaves out the mapped images and files
  file        resident mapped files in kB (RssFile) at the sample where anon peaked
  samples     how many times the watched process was sampled
  server_cpu  CPU seconds the prefix's wineserver spent while the command ran

The watched process is the first process in the command's tree whose name (comm, at
most 15 characters) equals NAME, or else a new process of that name in the Wine prefix
(Wine runs its builtin programs such as xcopy through start.exe, outside the tree;
then user, sys and maxrss do not include it); without --watch it is the command itself. Wine runs a
Windows program in the process that `wine` was started as (the loader execs into the
program), so `--watch setup.exe` follows the installer itself, not the long-lived
wineserver, which is a separate process and is reported only as server_cpu.
"""
import argparse
import os
import signal
import subprocess
import sys
import time

PAGE_TICKS = os.sysconf("SC_CLK_TCK")


def status_fields(pid):
    out = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("Name", "VmHWM", "RssAnon", "RssFile"):
                    out[key] = value.strip()
    except OSError:
        return None
    return out


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    found += [int(c) for c in f.read().split()]
            except OSError:
                pass
    except OSError:
        pass
    return found


def kb(text):
    return int(text.split()[0]) if text else 0


def prefix_pids(prefix, name, exact=True, skip=()):
    """Processes called NAME (or starting with it) running in the Wine prefix PREFIX."""
    prefix = os.path.realpath(prefix)
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in skip:
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
            if comm != name if exact else not comm.startswith(name):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        for e in env:
            if e.startswith(b"WINEPREFIX=") and os.path.realpath(e[11:].decode(errors="replace")) == prefix:
                pids.append(int(entry))
    return pids


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / PAGE_TICKS
    except (OSError, IndexError, ValueError):
        return 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--watch")
    ap.add_argument("--wineprefix")
    ap.add_argument("--timeout", type=float, default=900)
    ap.add_argument("--interval", type=float, default=0.01)
    ap.add_argument("command", nargs="+")
    args = ap.parse_args()

    servers = prefix_pids(args.wineprefix, "wineserver", exact=False) if args.wineprefix else []
    before = {int(e) for e in os.listdir("/proc") if e.isdigit()}
    server_before = sum(cpu_seconds(p) for p in servers)

    start = time.monotonic()
    child = subprocess.Popen(args.command, start_new_session=True, stdout=sys.stderr.fileno())
    tree = {child.pid}
    watched = None if args.watch else child.pid
    hwm = anon = file_at_anon = samples = 0
    status = None
    rusage = None
    while True:
        pid, raw, rusage = os.wait4(child.pid, os.WNOHANG)
        if pid == child.pid:
            status = os.waitstatus_to_exitcode(raw)
            break
        if time.monotonic() - start > args.timeout:
            os.killpg(child.pid, signal.SIGKILL)
            _, raw, rusage = os.wait4(child.pid, 0)
            status = 124
            break
        if watched is None:
            for p in list(tree):
                tree.update(children(p))
            for p in sorted(tree):
                fields = status_fields(p)
                if fields and fields.get("Name") == args.watch:
                    watched = p
                    break
            if watched is None and args.wineprefix:
                # Wine starts builtin programs through start.exe, which hands the
                # program to a new process outside the tree: find it by name and prefix.
                found = prefix_pids(args.wineprefix, args.watch, skip=before)
                if found:
                    watched = found[0]
        if watched is not None:
            fields = status_fields(watched)
            if fields and (not args.watch or fields.get("Name") == args.watch):
                samples += 1
                hwm = max(hwm, kb(fields.get("VmHWM")))
                a = kb(fields.get("RssAnon"))
                if a >= anon:
                    anon, file_at_anon = a, kb(fields.get("RssFile"))
        time.sleep(args.interval)
    wall = time.monotonic() - start
    server_cpu = sum(cpu_seconds(p) for p in servers) - server_before

    print(f"status={status}")
    print(f"wall={wall:.3f}")
    print(f"user={rusage.ru_utime:.3f}")
    print(f"sys={rusage.ru_stime:.3f}")
    print(f"maxrss={rusage.ru_maxrss}")
    print(f"hwm={hwm}")
    print(f"anon={anon}")
    print(f"file={file_at_anon}")
    print(f"samples={samples}")
    print(f"server_cpu={server_cpu:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
