#!/usr/bin/env python3
"""The web build's figures, printed as a Markdown section for
docs/performance.md: the size of what a host serves, raw and gzipped, and the
frame rate in headless Chromium on SwiftShader (its software WebGL), one scene
of each kind, with how well the sound kept pace meanwhile.

    tools/bench/web_bench.py [BUILD_WEB] [--seconds S]

Needs the web build (scripts/web) and Chromium (scripts/setup --web).
"""

import argparse
import gzip
import os
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(root, "tests", "web"))
from browser import Browser, Site  # noqa: E402

FILES = ["index.html", "orvanta.js", "orvanta.wasm"]
# Started a second before one moment of each kind of scene (the web tests' moments).
SCENES = [(20.0, "scope"), (34.0, "portrait and half-plane"), (63.0, "rings"), (106.0, "half-plane and rings")]
SAMPLE_RATE = 44100


def sizes(site):
    rows, raw_total, packed_total = [], 0, 0
    for name in FILES:
        with open(os.path.join(site, name), "rb") as f:
            data = f.read()
        packed = len(gzip.compress(data, 9))
        rows.append((name, len(data), packed))
        raw_total += len(data)
        packed_total += packed
    return rows, raw_total, packed_total


def browser_cpu_seconds(pid):
    """CPU time of a process and all its descendants (Chromium's GPU,
    renderer and audio processes), in seconds."""
    parents, times = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(entry)] = int(fields[1])
        times[int(entry)] = int(fields[11]) + int(fields[12])  # utime + stime, in clock ticks
    total = 0
    for process, ticks in times.items():
        ancestor = process
        while ancestor in parents and ancestor != pid:
            ancestor = parents[ancestor]
        if ancestor == pid:
            total += ticks
    return total / os.sysconf("SC_CLK_TCK")


def frame_rates(site, seconds):
    results = []
    with Site(site) as served, Browser() as browser:
        for start, kind in SCENES:
            page = browser.open(served.url(f"index.html?start={start - 1:.3f}"))
            page.wait_for("orvanta.state() == 'ready'", timeout=60)
            page.click_element("#play")
            time.sleep(1.0)  # past the first frames, into the scene
            frames0, counter0 = page.evaluate("[orvanta.framesDrawn(), orvanta.sampleCounter()]")
            cpu0, t0 = browser_cpu_seconds(browser.process.pid), time.monotonic()
            time.sleep(seconds)
            frames1, counter1 = page.evaluate("[orvanta.framesDrawn(), orvanta.sampleCounter()]")
            cpu1, t1 = browser_cpu_seconds(browser.process.pid), time.monotonic()
            frames = max(frames1 - frames0, 1)
            results.append((kind, frames / (t1 - t0), (cpu1 - cpu0) * 1000 / frames,
                            (counter1 - counter0) / SAMPLE_RATE / (t1 - t0)))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("site", nargs="?", default=os.path.join(root, "build-web"))
    parser.add_argument("--seconds", type=float, default=5.0, help="how long each scene is counted")
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.site, "orvanta.wasm")):
        print(f"web_bench: no web build in {args.site}: run scripts/web first", file=sys.stderr)
        return 1
    rows, raw_total, packed_total = sizes(args.site)
    load = open("/proc/loadavg").read().split()[0]
    rates = frame_rates(args.site, args.seconds)

    print("## Web build")
    print()
    print(f"Measured by `tools/bench/web_bench.py` on {time.strftime('%Y-%m-%d', time.gmtime())}, "
          f"{os.cpu_count()} cores, load average {load} at the start.")
    print()
    print("| file | bytes | gzipped (-9) |")
    print("|---|---|---|")
    for name, raw, packed in rows:
        print(f"| {name} | {raw} | {packed} |")
    print(f"| all three | {raw_total} | {packed_total} |")
    print()
    print(f"In headless Chromium on SwiftShader, over {args.seconds:g} s of each scene: the frames drawn "
          "per second; the CPU time all of Chromium's processes spent per frame (SwiftShader draws in the "
          "GPU process; this figure depends much less than the frame rate on what else the machine runs); "
          "and the sound's pace (frames the mixer produced per second of wall time, over 44100: 1.00 "
          "keeps up).")
    print()
    print("| scene | frames per second | Chromium CPU ms per frame | sound's pace |")
    print("|---|---|---|---|")
    for kind, fps, cpu_ms, pace in rates:
        print(f"| {kind} | {fps:.1f} | {cpu_ms:.0f} | {pace:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
