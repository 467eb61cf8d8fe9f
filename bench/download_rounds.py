#!/usr/bin/env python3
"""Downloads and round trips between two real peers, beside nginx and curl, over several rounds.

    bench/download_rounds.py [BUILD_DIR] [--rounds N] [--random MiB] [--sparse LIST]

BUILD_DIR is a build with the benchmarks (default build/bench: `cmake --preset bench` then
`cmake --build --preset bench`). Each round runs, in this order, each step in its own process:

  1. round trips: one "FSRfc" of one byte through the pool to the friend's plug-in, a chat line
     (answered by the friend's peer, echoed back by the friend, and handed to a worker as a chat
     window's send queue sends it), beside a plain POST to a local HTTP server in another process,
     the same POST echoed back through each side's event loop, and a GET of one byte from nginx,
     each on one kept connection (p50, p99);
  2. the download manager's defaults fetching --random MiB of random bytes (default 2048), beside
     nginx serving the same file to curl;
  3. each item of --sparse (default "256:1,5120:1,2048:2": MiB and downloads at once from one
     friend, and optionally ":N" blocks in flight of each) fetching a sparse file with random bytes
     at a few offsets, beside nginx and as many curl processes at once.

Every copy is compared with its source and deleted at once (a 5 GiB copy is real bytes on disk:
the largest step holds about 5.5 GB). The load of the machine (/proc/loadavg) is noted before each
step. Prints one table per round and a summary (ours, reference, ratio of each round) in Markdown;
--json FILE also keeps every step's raw figures.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run_step(binary, scratch, env_extra, pattern):
    env = dict(os.environ, TMPDIR=scratch, **env_extra)
    out = os.path.join(scratch, "out.json")
    load = loadavg()
    subprocess.run(
        [binary, "--benchmark_filter=" + pattern, "--benchmark_format=console",
         "--benchmark_out_format=json", "--benchmark_out=" + out],
        env=env, check=True, stdout=sys.stderr)
    with open(out) as f:
        runs = json.load(f)["benchmarks"]
    os.remove(out)
    # A run's name without its fixed suffixes: "BM_SparseDownload/5120/1".
    figures = {}
    for r in runs:
        name = "/".join(p for p in r["name"].split("/")
                        if not p.startswith("iterations:") and p != "manual_time")
        figures[name] = r
    return load, figures


def ratio(ours, reference):
    if ours is None or reference in (None, 0):
        return None
    return ours / reference


def fmt(value, digits=1):
    if value is None:
        return "-"
    if isinstance(value, float) and digits == 2:
        return f"{value:.2f}"
    return f"{value:.{digits}f}"


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(root, "build", "bench"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--random", type=int, default=2048, help="MiB of random bytes")
    parser.add_argument("--sparse", default="256:1,5120:1,2048:2", help="MiB:at once, comma-separated")
    parser.add_argument("--json", help="keep the raw figures in this file")
    args = parser.parse_args()
    binary = os.path.join(args.build, "bench", "bench_download")
    if not os.access(binary, os.X_OK):
        sys.exit(f"no {binary}: build it with `cmake --preset bench && cmake --build --preset bench`")
    # (MiB, at once, blocks in flight of each; 0: the default)
    sparse = [(tuple(int(x) for x in item.split(":")) + (1, 0)[item.count(":"):])[:3]
              for item in args.sparse.split(",") if item]

    # Each measure: (name, how to read ours, how to read the reference, digits).
    rows = []
    rounds = []
    scratch = tempfile.mkdtemp(prefix="qv-download-rounds-")
    try:
        for n in range(1, args.rounds + 1):
            steps = []
            steps.append(("round trips", run_step(
                binary, scratch, {},
                "^BM_(NginxRoundTrip|PlainCurlPost|PlainChatEcho|ReadOneByte|ChatLineAnswered)/")))
            steps.append((f"{args.random} MiB random", run_step(
                binary, scratch, {"QV_BENCH_DOWNLOAD_MIB": str(args.random), "QV_BENCH_SPARSE": ""},
                "^BM_(DownloadManager/0/0/|NginxCurl/)")))
            for mib, at_once, blocks in sparse:
                steps.append((sparse_label(mib, at_once, blocks), run_step(
                    binary, scratch, {"QV_BENCH_SPARSE": f"{mib}:{at_once}:{blocks}"}, "^BM_Sparse")))
            rounds.append(steps)
            print_round(n, steps, args, sparse)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump([[{"step": s, "load": load, "figures": figures} for s, (load, figures) in steps]
                       for steps in rounds], f, indent=1)
    print_summary(rounds, args, sparse)


def sparse_label(mib, at_once, blocks):
    return f"{mib} MiB sparse x{at_once}" + (f", {blocks} blocks in flight each" if blocks else "")


def measures(args, sparse):
    """(label, step index, ours run, reference run, counter, digits) of every row."""
    # The references cross processes as ours do: a plain POST to a server in another process on one
    # kept connection (BM_PlainCurlPost/1; /0 is the same server in the same process), and for the
    # echoed line a plain POST each way with the same hops to each side's event loop.
    rt = [
        ("request round trip p50, us (FSRfc 1 byte; ref. plain POST)", "BM_ReadOneByte", "BM_PlainCurlPost/1", "p50_us"),
        ("request round trip p99, us (ref. plain POST)", "BM_ReadOneByte", "BM_PlainCurlPost/1", "p99_us"),
        ("chat line answered p50, us (ref. plain POST)", "BM_ChatLineAnswered/0", "BM_PlainCurlPost/1", "p50_us"),
        ("chat line answered p99, us (ref. plain POST)", "BM_ChatLineAnswered/0", "BM_PlainCurlPost/1", "p99_us"),
        ("chat line echoed p50, us (ref. plain POST echoed)", "BM_ChatLineAnswered/1", "BM_PlainChatEcho", "p50_us"),
        ("chat line echoed p99, us (ref. plain POST echoed)", "BM_ChatLineAnswered/1", "BM_PlainChatEcho", "p99_us"),
        ("chat line sent as a window sends it p50, us (ref. plain POST)", "BM_ChatLineAnswered/2", "BM_PlainCurlPost/1", "p50_us"),
        ("chat line sent as a window sends it p99, us (ref. plain POST)", "BM_ChatLineAnswered/2", "BM_PlainCurlPost/1", "p99_us"),
        ("plain POST p50, us, server in this process (ref. in another)", "BM_PlainCurlPost/0", "BM_PlainCurlPost/1", "p50_us"),
        ("request round trip p50, us (ref. nginx GET)", "BM_ReadOneByte", "BM_NginxRoundTrip", "p50_us"),
    ]
    out = [(label, 0, ours, ref, counter, 0) for label, ours, ref, counter in rt]
    r = f"{args.random} MiB random"
    out += [
        (f"{r}: MB/s (ref. nginx+curl)", 1, "BM_DownloadManager/0/0", "BM_NginxCurl", "MB_per_s", 1),
        (f"{r}: CPU-s per GB, both sides", 1, "BM_DownloadManager/0/0", "BM_NginxCurl", "cpu_s_per_GB", 2),
        (f"{r}: identical (1 yes)", 1, "BM_DownloadManager/0/0", "BM_NginxCurl", "identical", 0),
        (f"{r}: RSS MB, receiver (ref. none)", 1, "BM_DownloadManager/0/0", None, "rss_MB", 1),
        (f"{r}: RSS MB, friend (ref. none)", 1, "BM_DownloadManager/0/0", None, "friend_rss_MB", 1),
    ]
    for i, (mib, at_once, blocks) in enumerate(sparse):
        s = sparse_label(mib, at_once, blocks)
        ours, ref = f"BM_SparseDownload/{mib}/{at_once}/{blocks}", f"BM_SparseNginxCurl/{mib}/{at_once}/{blocks}"
        out += [
            (f"{s}: MB/s, all at once together", 2 + i, ours, ref, "MB_per_s", 1),
            (f"{s}: CPU-s per GB, both sides", 2 + i, ours, ref, "cpu_s_per_GB", 2),
            (f"{s}: CPU-s per GB, friend (ref. nginx)", 2 + i, ours, ref, "friend_cpu_s_per_GB", 2),
            (f"{s}: RSS MB, receiver (ref. curl)", 2 + i, ours, ref, "rss_MB", 1),
            (f"{s}: RSS MB, friend (ref. nginx)", 2 + i, ours, ref, "friend_rss_MB", 1),
            (f"{s}: identical (1 yes)", 2 + i, ours, ref, "identical", 0),
            (f"{s}: page faults per MiB, receiver (ref. none)", 2 + i, ours, None, "faults_per_MiB", 1),
            (f"{s}: page faults per MiB, friend (ref. none)", 2 + i, ours, None, "friend_faults_per_MiB", 1),
        ]
    return out


def value(steps, index, run, counter):
    if run is None or index >= len(steps):
        return None
    figures = steps[index][1][1]
    return figures.get(run, {}).get(counter)


def print_round(n, steps, args, sparse):
    print(f"\n### Round {n}\n")
    print("load average (1, 5, 15 min) before each step: " +
          "; ".join(f"{name}: {load}" for name, (load, _) in steps) + "\n")
    print("| measure | ours | reference, same run | ratio |")
    print("|---|---|---|---|")
    for label, index, ours, ref, counter, digits in measures(args, sparse):
        a, b = value(steps, index, ours, counter), value(steps, index, ref, counter)
        print(f"| {label} | {fmt(a, digits)} | {fmt(b, digits)} | {fmt(ratio(a, b), 2)} |")
    sys.stdout.flush()


def print_summary(rounds, args, sparse):
    print(f"\n### Summary: each round's figure, rounds in order\n")
    print("| measure | ours | reference, same run | ratio |")
    print("|---|---|---|---|")
    join = " / ".join
    for label, index, ours, ref, counter, digits in measures(args, sparse):
        a = [value(s, index, ours, counter) for s in rounds]
        b = [value(s, index, ref, counter) for s in rounds]
        print(f"| {label} | {join(fmt(x, digits) for x in a)} | {join(fmt(x, digits) for x in b)} | "
              f"{join(fmt(ratio(x, y), 2) for x, y in zip(a, b))} |")
    # Memory flat: each side's peak at the largest single download over the smallest.
    singles = sorted((mib, i) for i, (mib, at_once, blocks) in enumerate(sparse)
                     if at_once == 1 and blocks == 0)
    if len(singles) >= 2:
        (small, i), (large, j) = singles[0], singles[-1]
        print(f"\nRSS at {large} MiB over RSS at {small} MiB (sparse, one download; flat: within 1.10):\n")
        print("| side | ours | reference, same run |")
        print("|---|---|---|")
        for side, counter in (("receiver (ref. curl)", "rss_MB"), ("friend (ref. nginx)", "friend_rss_MB")):
            cells = []
            for run in ("BM_SparseDownload", "BM_SparseNginxCurl"):
                cells.append(join(fmt(ratio(value(s, 2 + j, f"{run}/{large}/1/0", counter),
                                            value(s, 2 + i, f"{run}/{small}/1/0", counter)), 2)
                                  for s in rounds))
            print(f"| {side} | {cells[0]} | {cells[1]} |")
    print(f"\nload average at the end: {loadavg()}")


if __name__ == "__main__":
    main()
