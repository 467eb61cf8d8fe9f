#!/usr/bin/env python3
"""Downloads and round trips between two real peers, beside nginx and curl, over several rounds.

    bench/download_rounds.py [BUILD_DIR] [--rounds N] [--random MiB] [--sparse LIST] [--no-syncthing]
                             [--paths LIST]

BUILD_DIR is a build with the benchmarks (default build/bench: `cmake --preset bench` then
`cmake --build --preset bench`). Each round runs, in this order, each step in its own process:

  1. round trips, run three times back to back, each figure the median of the three: one "FSRfc"
     of one byte through the pool to the friend's plug-in, a chat line
     (answered by the friend's peer, echoed back by the friend, and handed to a worker as a chat
     window's send queue sends it), beside a plain POST to a local HTTP server in another process
     (made directly, and handed to a worker the same way),
     the same POST echoed back through each side's event loop, and a GET of one byte from nginx,
     each on one kept connection (p50, p99);
  2. the download manager's defaults fetching --random MiB of random bytes (default 2048), beside
     nginx serving the same file to curl; then, in a step of its own, two fresh Syncthing instances
     on 127.0.0.1 (Debian package syncthing; without it the tables say "Syncthing not installed")
     moving as many random bytes from a send-only folder to a receive-only one: timed from the end
     of the sender's scan (its hashing of the new file, shown apart, as ours leaves the friend's
     share indexing out) until the receiver's folder holds the whole file, CPU of both processes
     over that time and each one's peak RSS (VmHWM, restarted at the scan's end). Not beside the
     sparse files: Syncthing neither sends nor writes their all-zero blocks;
  3. each item of --sparse (default "256:1,5120:1,2048:2": MiB and downloads at once from one
     friend, and optionally ":N" blocks in flight of each) fetching a sparse file with random bytes
     at a few offsets, beside nginx and as many curl processes at once;
  4. the round trips of step 1 again with every process on one processor, the one that has handled
     the fewest device interrupts (taskset, where the machine has it): the work alone, without the
     wake-ups of other processors.

Each round runs these steps once on each processor path (--paths, default every path this
processor has: portable, avx2, avx512vbmi), ours with QUORVEL_CPU set to it, each beside its
references measured again in the same step; Syncthing, which has no such switch, runs once a round
and stands beside every path of that round. The paths alternate within each round.

Every copy is compared with its source and deleted at once (a 5 GiB copy is real bytes on disk:
the largest step holds about 5.5 GB; Syncthing's random source stays for the whole run, and its
step holds one copy of it more). The load of the machine (/proc/loadavg) is noted before each
step. Prints one table per round and path, a summary per path (ours, reference, ratio of each round)
and the median ratio of each measure on each path side by side, in Markdown; --json FILE also keeps
every step's raw figures.
"""

import argparse
import copy
import filecmp
import json
import os
import secrets
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import xml.etree.ElementTree as ET


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


ROUND_TRIPS = "^BM_(NginxRoundTrip|PlainCurlPost|PlainChatEcho|ReadOneByte|ChatLineAnswered)/"


def quiet_cpu():
    """The processor that has handled the fewest device interrupts (a disk's or a network card's
    would come between a pinned round trip's steps); the last one where that cannot be told."""
    try:
        with open("/proc/interrupts") as f:
            cpus = len(f.readline().split())
            counts = [0] * cpus
            for line in f:
                fields = line.split()
                # Device lines: "NN: c0 c1 ... controller ... name"; the local ones (LOC, RES, ...) are
                # every processor's own.
                if not fields or not fields[0].rstrip(":").isdigit():
                    continue
                for i, field in enumerate(fields[1:cpus + 1]):
                    if field.isdigit():
                        counts[i] += int(field)
        allowed = sorted(os.sched_getaffinity(0))
        return min(reversed(allowed), key=lambda c: counts[c] if c < cpus else 0)
    except (OSError, ValueError, IndexError):
        return os.cpu_count() - 1


def cpu_paths():
    """The processor paths (QUORVEL_CPU values) this processor runs, the portable one first."""
    flags = set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    flags.update(line.split(":", 1)[1].split())
                    break
    except OSError:
        pass
    paths = ["portable"]
    if "avx2" in flags:
        paths.append("avx2")
        if {"avx512f", "avx512bw", "avx512vbmi"} <= flags:
            paths.append("avx512vbmi")
    return paths


def run_round_trips(binary, scratch, prefix=(), times=3, env_extra=None):
    """The round-trip step run `times` times back to back, each counter the median of the runs:
    ours and the references alternate within seconds, so one run that met a slow spell of the
    machine (a plain POST here takes 15 us or 100 us by where its threads land) does not decide
    a ratio alone."""
    runs = [run_step(binary, scratch, dict(env_extra or {}), ROUND_TRIPS, prefix) for _ in range(times)]
    figures = {}
    for name in runs[0][1]:
        merged = dict(runs[0][1][name])
        for counter, value in runs[0][1][name].items():
            values = [r[1].get(name, {}).get(counter) for r in runs]
            if all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in values):
                merged[counter] = statistics.median(values)
        figures[name] = merged
    return runs[0][0], figures


def run_step(binary, scratch, env_extra, pattern, prefix=()):
    env = dict(os.environ, TMPDIR=scratch, **env_extra)
    out = os.path.join(scratch, "out.json")
    load = loadavg()
    subprocess.run(
        [*prefix, binary, "--benchmark_filter=" + pattern, "--benchmark_format=console",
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


# ---- Syncthing beside ours for the random download: two instances on 127.0.0.1 with homes of their
# own, one folder sent by A and received by B. A's hashing of the new file (its scan) is timed
# apart, the way ours leaves the friend's share indexing out; the transfer runs from the scan's end
# until B's folder holds the whole file under its own name.

SYNCTHING_FOLDER = "bench"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def process_cpu_seconds(pid):
    """utime + stime of a process (fields 14 and 15 of /proc/PID/stat)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss_mb(pid):
    """VmHWM in MiB, as ours counts its RSS."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return None


def reset_peak_rss(pid):
    """Starts VmHWM afresh; False where the kernel or our rights refuse."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


class Syncthing:
    """One instance: a home and a folder of its own, listening and its REST on private ports."""

    def __init__(self, home, folder):
        self.home, self.folder = home, folder
        self.port, self.gui_port = free_port(), free_port()
        self.api_key = secrets.token_hex(16)
        self.process = None
        self.log = None
        subprocess.run(["syncthing", "generate", "--home", home, "--no-default-folder",
                        "--skip-port-probing"], check=True, capture_output=True)
        self.device_id = subprocess.run(["syncthing", "serve", "--home", home, "--device-id"],
                                        check=True, capture_output=True, text=True).stdout.strip()
        # REST on 127.0.0.1 never goes through a proxy the environment names.
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def configure(self, other, folder_type):
        """Knows other at its address, shares the folder with it; nothing reaches outside."""
        path = os.path.join(self.home, "config.xml")
        tree = ET.parse(path)
        root = tree.getroot()
        options = root.find("options")
        for name, text in {
            "listenAddress": f"tcp://127.0.0.1:{self.port}",
            "globalAnnounceEnabled": "false",
            "localAnnounceEnabled": "false",
            "relaysEnabled": "false",
            "natEnabled": "false",
            "startBrowser": "false",
            "urAccepted": "-1",
            "autoUpgradeIntervalH": "0",
            "crashReportingEnabled": "false",
            "restartOnWakeup": "false",
            # It lowers its own CPU and I/O priority by default; ours runs at the normal one.
            "setLowPriority": "false",
        }.items():
            for old in options.findall(name):
                options.remove(old)
            ET.SubElement(options, name).text = text
        gui = root.find("gui")
        gui.find("address").text = f"127.0.0.1:{self.gui_port}"
        gui.find("apikey").text = self.api_key
        defaults = root.find("defaults")
        device = copy.deepcopy(defaults.find("device"))
        device.set("id", other.device_id)
        device.set("name", os.path.basename(other.home))
        device.find("address").text = f"tcp://127.0.0.1:{other.port}"
        root.insert(0, device)
        folder = copy.deepcopy(defaults.find("folder"))
        folder.attrib.update({"id": SYNCTHING_FOLDER, "label": SYNCTHING_FOLDER, "path": self.folder,
                              "type": folder_type, "rescanIntervalS": "0", "fsWatcherEnabled": "false"})
        for old in folder.findall("device"):
            folder.remove(old)
        for device_id in (self.device_id, other.device_id):
            shared = ET.Element("device", {"id": device_id, "introducedBy": ""})
            ET.SubElement(shared, "encryptionPassword")
            folder.insert(0, shared)
        root.insert(0, folder)
        tree.write(path)

    def start(self):
        os.makedirs(os.path.join(self.folder, ".stfolder"), exist_ok=True)
        self.log = open(os.path.join(self.home, "log.txt"), "wb")
        self.process = subprocess.Popen(
            ["syncthing", "serve", "--home", self.home, "--no-browser", "--no-restart", "--no-upgrade"],
            stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            # STMONITORED: one process, without the monitor that would run the real one as its child
            # (this process's CPU and memory are then all of it).
            env=dict(os.environ, STMONITORED="1", STNOUPGRADE="1", STNORESTART="1", STNODEFAULTFOLDER="1"))

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.log is not None:
            self.log.close()

    def rest(self, path, method="GET", timeout=60):
        request = urllib.request.Request(f"http://127.0.0.1:{self.gui_port}{path}", method=method,
                                         headers={"X-API-Key": self.api_key})
        with self.opener.open(request, timeout=timeout) as reply:
            body = reply.read()
        return json.loads(body) if body.strip() else None

    def status(self):
        return self.rest(f"/rest/db/status?folder={SYNCTHING_FOLDER}")

    def wait(self, what, ready, timeout=120):
        """Polls ready() (REST not answering yet counts as not ready) until it holds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"syncthing in {self.home} ended with {self.process.returncode}")
            try:
                if ready():
                    return
            except (urllib.error.URLError, ConnectionError, OSError, KeyError):
                pass
            time.sleep(0.1)
        raise RuntimeError(f"syncthing in {self.home}: no {what} within {timeout} s")

    def log_tail(self):
        try:
            with open(os.path.join(self.home, "log.txt"), errors="replace") as f:
                return "".join(f.readlines()[-15:])
        except OSError:
            return ""


def syncthing_source(scratch, mib):
    """Random bytes of mib MiB, made once per run of this script and kept for every round."""
    path = os.path.join(scratch, f"syncthing-source-{mib}.bin")
    if not os.path.exists(path):
        with open(path, "wb") as f:
            for left in range(mib, 0, -64):
                f.write(os.urandom(min(left, 64) << 20))
    return path


def syncthing_transfer(scratch, source):
    """The figures of one transfer of source from a fresh A to a fresh B, named as ours are."""
    size = os.path.getsize(source)
    base = tempfile.mkdtemp(prefix="syncthing-", dir=scratch)
    a = Syncthing(os.path.join(base, "a"), os.path.join(base, "a-folder"))
    b = Syncthing(os.path.join(base, "b"), os.path.join(base, "b-folder"))
    a.configure(b, "sendonly")
    b.configure(a, "receiveonly")
    try:
        a.start()
        b.start()
        for me, other in ((a, b), (b, a)):
            me.wait("connection", lambda: me.rest("/rest/system/connections")
                    ["connections"][other.device_id]["connected"])
            me.wait("idle folder", lambda: me.status()["state"] == "idle")
        name = os.path.basename(source)
        try:
            os.link(source, os.path.join(a.folder, name))
        except OSError:
            shutil.copyfile(source, os.path.join(a.folder, name))
        a_cpu = process_cpu_seconds(a.process.pid)
        start = time.monotonic()
        a.rest(f"/rest/db/scan?folder={SYNCTHING_FOLDER}", "POST", timeout=3600)  # returns once hashed
        scanned = time.monotonic()
        scan_cpu = process_cpu_seconds(a.process.pid) - a_cpu
        rss_reset = reset_peak_rss(a.process.pid) and reset_peak_rss(b.process.pid)
        a_cpu, b_cpu = process_cpu_seconds(a.process.pid), process_cpu_seconds(b.process.pid)
        if a.status()["localBytes"] < size:
            raise RuntimeError("the scan returned before A had hashed the file")
        # B writes into a temporary name and renames the file once whole.
        target = os.path.join(b.folder, name)
        deadline = scanned + 3600
        while not (os.path.exists(target) and os.path.getsize(target) == size):
            if time.monotonic() > deadline or b.process.poll() is not None:
                raise RuntimeError("B did not receive the file")
            time.sleep(0.005)
        took = time.monotonic() - scanned
        a_cpu = process_cpu_seconds(a.process.pid) - a_cpu
        b_cpu = process_cpu_seconds(b.process.pid) - b_cpu
        a_rss, b_rss = peak_rss_mb(a.process.pid), peak_rss_mb(b.process.pid)
        b.wait("completion", lambda: b.status()["needBytes"] == 0)
        identical = filecmp.cmp(source, target, shallow=False)
    except Exception:
        for side in (a, b):
            sys.stderr.write(f"syncthing log of {side.home}:\n{side.log_tail()}")
        raise
    finally:
        a.stop()
        b.stop()
        shutil.rmtree(base, ignore_errors=True)
    gb = size / 1e9
    return {
        "MB_per_s": gb * 1000 / took,
        "seconds": took,
        "cpu_s_per_GB": (a_cpu + b_cpu) / gb,
        "friend_cpu_s_per_GB": a_cpu / gb,
        "receiver_cpu_s_per_GB": b_cpu / gb,
        # Each side's peak over the transfer (over its whole life where the kernel kept it).
        "rss_MB": b_rss,
        "friend_rss_MB": a_rss,
        "rss_from_scan_end": 1 if rss_reset else 0,
        "identical": 1 if identical else 0,
        "scan_s": scanned - start,
        "scan_cpu_s": scan_cpu,
    }


def syncthing_version():
    try:
        return subprocess.run(["syncthing", "serve", "--version"], capture_output=True, text=True,
                              check=True).stdout.split()[1]
    except (OSError, subprocess.CalledProcessError, IndexError):
        return None


def run_syncthing_step(scratch, mib):
    """(load, figures) of Syncthing moving mib MiB of random bytes: {"Syncthing": {...}}, its
    figures empty but for "error" when it failed or is not installed."""
    load = loadavg()
    version = syncthing_version()
    if version is None:
        print("Syncthing not installed (Debian package syncthing): going on without it", file=sys.stderr)
        return load, {"Syncthing": {"error": "Syncthing not installed", "load": load}}
    try:
        figures = syncthing_transfer(scratch, syncthing_source(scratch, mib))
    except Exception as e:  # whatever went wrong with the reference, ours go on being measured
        print(f"Syncthing failed: {e}", file=sys.stderr)
        figures = {"error": f"Syncthing failed: {e}"}
    figures.update(load=load, version=version)
    return load, {"Syncthing": figures}


def syncthing_measures(label, index):
    """Rows of the random download beside Syncthing in the same round."""
    ours = "BM_DownloadManager/0/0"
    return [
        (f"{label}: MB/s (ref. Syncthing)", index, ours, "Syncthing", "MB_per_s", 1),
        (f"{label}: CPU-s per GB, both sides (ref. Syncthing)", index, ours, "Syncthing", "cpu_s_per_GB", 2),
        (f"{label}: CPU-s per GB, friend (ref. Syncthing's sender)", index, ours, "Syncthing",
         "friend_cpu_s_per_GB", 2),
        (f"{label}: RSS MB, receiver (ref. Syncthing's receiver)", index, ours, "Syncthing", "rss_MB", 1),
        (f"{label}: RSS MB, friend (ref. Syncthing's sender)", index, ours, "Syncthing", "friend_rss_MB", 1),
        (f"{label}: Syncthing's copy identical (1 yes)", index, None, "Syncthing", "identical", 0),
        (f"{label}: Syncthing's sender hashing the file first, s (not in its MB/s)", index, None,
         "Syncthing", "scan_s", 1),
    ]


def syncthing_note(steps):
    """The line of a round's table that tells how Syncthing's step went."""
    for name, (_, figures) in steps:
        st = figures.get("Syncthing")
        if st is not None:
            if "error" in st:
                return f"{st['error']} (in the {name} step)"
            return (f"Syncthing {st['version']} ({name}): load before it {st['load']}; its sender "
                    f"hashed the file first in {st['scan_s']:.1f} s, {st['scan_cpu_s']:.1f} CPU-s")
    return None


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(root, "build", "bench"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--random", type=int, default=2048, help="MiB of random bytes")
    parser.add_argument("--sparse", default="256:1,5120:1,2048:2", help="MiB:at once, comma-separated")
    parser.add_argument("--json", help="keep the raw figures in this file")
    parser.add_argument("--syncthing", action=argparse.BooleanOptionalAction, default=True,
                        help="Syncthing beside the random download (default: on)")
    parser.add_argument("--paths", default=",".join(cpu_paths()),
                        help="processor paths (QUORVEL_CPU values), comma-separated (default: every one this "
                             "processor has)")
    args = parser.parse_args()
    paths = [p for p in args.paths.split(",") if p]
    binary = os.path.join(args.build, "bench", "bench_download")
    if not os.access(binary, os.X_OK):
        sys.exit(f"no {binary}: build it with `cmake --preset bench && cmake --build --preset bench`")
    # (MiB, at once, blocks in flight of each; 0: the default)
    sparse = [(tuple(int(x) for x in item.split(":")) + (1, 0)[item.count(":"):])[:3]
              for item in args.sparse.split(",") if item]

    # Each measure: (name, how to read ours, how to read the reference, digits).
    rounds = {path: [] for path in paths}  # each path's rounds, in order
    scratch = tempfile.mkdtemp(prefix="qv-download-rounds-")
    try:
        for n in range(1, args.rounds + 1):
            syncthing = None
            for path in paths:
                cpu = {"QUORVEL_CPU": path}
                steps = []
                steps.append(("round trips", run_round_trips(binary, scratch, env_extra=cpu)))
                steps.append((f"{args.random} MiB random", run_step(
                    binary, scratch, {"QV_BENCH_DOWNLOAD_MIB": str(args.random), "QV_BENCH_SPARSE": "", **cpu},
                    "^BM_(DownloadManager/0/0/|NginxCurl/)")))
                if args.syncthing:
                    # Once a round, right after the first path's random download.
                    if syncthing is None:
                        syncthing = run_syncthing_step(scratch, args.random)[1]
                    steps[-1][1][1].update(copy.deepcopy(syncthing))
                for mib, at_once, blocks in sparse:
                    steps.append((sparse_label(mib, at_once, blocks), run_step(
                        binary, scratch, {"QV_BENCH_SPARSE": f"{mib}:{at_once}:{blocks}", **cpu}, "^BM_Sparse")))
                if shutil.which("taskset"):
                    steps.append(("round trips, one processor", run_round_trips(
                        binary, scratch, prefix=("taskset", "-c", str(quiet_cpu())), env_extra=cpu)))
                rounds[path].append(steps)
                print_round(n, steps, args, sparse, path)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({path: [[{"step": s, "load": load, "figures": figures} for s, (load, figures) in steps]
                              for steps in path_rounds] for path, path_rounds in rounds.items()}, f, indent=1)
    for path in paths:
        print_summary(rounds[path], args, sparse, path)
    print_paths(rounds, args, sparse)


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
        ("chat line sent as a window sends it p50, us (ref. plain POST handed over the same way)",
         "BM_ChatLineAnswered/2", "BM_PlainCurlPost/2", "p50_us"),
        ("chat line sent as a window sends it p99, us (ref. plain POST handed over the same way)",
         "BM_ChatLineAnswered/2", "BM_PlainCurlPost/2", "p99_us"),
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
    if args.syncthing:
        out += syncthing_measures(r, 1)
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
    # The same round trips with both processes on one processor: no wake-up of another processor
    # in them (on a virtual machine one costs tens of microseconds, and whether a run meets them
    # moves a plain POST between 15 and 100 us), so these ratios are of the work alone.
    one = 2 + len(sparse)
    out += [
        ("one processor: request round trip p50, us (ref. plain POST)", one, "BM_ReadOneByte", "BM_PlainCurlPost/1", "p50_us", 0),
        ("one processor: chat line answered p50, us (ref. plain POST)", one, "BM_ChatLineAnswered/0", "BM_PlainCurlPost/1", "p50_us", 0),
        ("one processor: chat line echoed p50, us (ref. plain POST echoed)", one, "BM_ChatLineAnswered/1", "BM_PlainChatEcho", "p50_us", 0),
        ("one processor: chat line sent as a window sends it p50, us (ref. plain POST handed over the same way)",
         one, "BM_ChatLineAnswered/2", "BM_PlainCurlPost/2", "p50_us", 0),
    ]
    return out


def value(steps, index, run, counter):
    if run is None or index >= len(steps):
        return None
    figures = steps[index][1][1]
    return figures.get(run, {}).get(counter)


def print_round(n, steps, args, sparse, path):
    print(f"\n### Round {n}, processor path {path}\n")
    print("load average (1, 5, 15 min) before each step: " +
          "; ".join(f"{name}: {load}" for name, (load, _) in steps) + "\n")
    note = syncthing_note(steps)
    if note:
        print(note + "\n")
    print("| measure | ours | reference, same run | ratio |")
    print("|---|---|---|---|")
    for label, index, ours, ref, counter, digits in measures(args, sparse):
        a, b = value(steps, index, ours, counter), value(steps, index, ref, counter)
        print(f"| {label} | {fmt(a, digits)} | {fmt(b, digits)} | {fmt(ratio(a, b), 2)} |")
    sys.stdout.flush()


def print_summary(rounds, args, sparse, path):
    print(f"\n### Summary, processor path {path}: each round's figure, rounds in order\n")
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


def print_paths(rounds, args, sparse):
    """Each measure's ratio to its reference on every path side by side: the median over the
    rounds of each round's ratio (ours and the reference of the same step)."""
    paths = list(rounds)
    print(f"\n### Ratios per processor path (median of the rounds' ratios)\n")
    print("| measure | " + " | ".join(paths) + " |")
    print("|---|" + "---|" * len(paths))
    for label, index, ours, ref, counter, digits in measures(args, sparse):
        if ref is None:
            continue
        cells = []
        for path in paths:
            ratios = [ratio(value(s, index, ours, counter), value(s, index, ref, counter)) for s in rounds[path]]
            ratios = [r for r in ratios if r is not None]
            cells.append(fmt(statistics.median(ratios), 2) if ratios else "-")
        print(f"| {label} | " + " | ".join(cells) + " |")
    print(f"\nload average at the end: {loadavg()}")


if __name__ == "__main__":
    main()
