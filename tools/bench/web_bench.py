#!/usr/bin/env python3
"""The web build's figures, printed as a Markdown section for
docs/performance.md: the size of what a host serves, raw and gzipped; in
headless Chromium on SwiftShader (its software WebGL), one scene of each kind,
the frame rate, the CPU time per frame, how well the sound kept pace and the
gaps in it, and the picture's lead over the sound, the last two through the
tests' tap between the page's audio and the loudspeaker (tests/web/tap.js).

    tools/bench/web_bench.py [BUILD_WEB] [--seconds S] [--compare OLD_SITE]
                             [--mesa MESA_BENCH] [--tools BUILD/tools]

--compare measures another build of the site (an older one) scene by scene
in the same run, alternating with this one, for frame rates measured under
the same load; --mesa runs mesa_bench (on the display DISPLAY names, else on
an Xvfb of its own) for the native demo's frame rate under Mesa in the same
scenes.

Needs the web build (scripts/web) and Chromium (scripts/setup --web).
"""

import argparse
import gzip
import json
import os
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(root, "tests", "web"))
import web_test  # noqa: E402
from browser import Browser, Site  # noqa: E402

# Started a second before one moment of each kind of scene (the web tests'
# moments), with the timeline row that moment is in.
SCENES = [(20.0, "scope", 1), (34.0, "portrait and half-plane", 2), (63.0, "rings", 7),
          (106.0, "half-plane and rings", 15)]
SAMPLE_RATE = 44100
SOUND_ONLY_SECONDS = 4
TAP = open(os.path.join(root, "tests", "web", "tap.js")).read()


def sizes(site):
    rows, raw_total, packed_total = [], 0, 0
    for name in sorted(os.listdir(site)):
        path = os.path.join(site, name)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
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


def tap_figures(page, song):
    """Gaps in the tapped sound (runs of 128-frame blocks not as the render
    has them, inside the measured stretch) and the picture's lead over it, in
    ms, per drawn frame; as the web tests count them."""
    chunks = web_test.tapped(page)
    offset = web_test.song_offset(chunks, song)
    if offset is None:
        return None, []
    first = chunks[0][0] + offset
    last = max(start + len(values) // 4 for start, values in chunks) + offset
    gaps = web_test.gaps(chunks, song, offset, first, last)
    return gaps, web_test.leads(page, song, first)


def measure(site_url, browser, start, seconds, current, song=None):
    """Frames per second, Chromium CPU ms per frame and the sound's pace; with
    `song` (the render), through the tap, also the gaps and the picture's
    leads. The tap costs the page some time of its own, so frame rates are
    measured without it."""
    page = browser.open(site_url(f"index.html?start={start - 1:.3f}"), script=TAP if song else None)
    page.wait_for("orvanta.state() == 'ready'", timeout=60)
    page.click_element("#play")
    page.wait_for("orvanta.framesDrawn() >= 1", timeout=60)
    time.sleep(1.0)  # past the first frames, into the scene
    counter = "orvanta.mixedFrames()" if current else "orvanta.sampleCounter()"
    frames0, counter0 = page.evaluate(f"[orvanta.framesDrawn(), {counter}]")
    cpu0, t0 = browser_cpu_seconds(browser.process.pid), time.monotonic()
    time.sleep(seconds)
    frames1, counter1 = page.evaluate(f"[orvanta.framesDrawn(), {counter}]")
    cpu1, t1 = browser_cpu_seconds(browser.process.pid), time.monotonic()
    frames = max(frames1 - frames0, 1)
    result = {"fps": frames / (t1 - t0), "cpu_ms": (cpu1 - cpu0) * 1000 / frames,
              "pace": (counter1 - counter0) / SAMPLE_RATE / (t1 - t0)}
    if not song:
        # What the sound alone costs a second, drawing stopped: the rest is
        # the frames'.
        page.evaluate("orvanta.stopDrawing()" if current else "Module.pauseMainLoop()")
        time.sleep(0.5)
        cpu2, t2 = browser_cpu_seconds(browser.process.pid), time.monotonic()
        time.sleep(SOUND_ONLY_SECONDS)
        sound_per_second = (browser_cpu_seconds(browser.process.pid) - cpu2) / (time.monotonic() - t2)
        result["drawing_ms"] = ((cpu1 - cpu0) - sound_per_second * (t1 - t0)) * 1000 / frames
        result["sound_ms"] = sound_per_second * 1000
    if song:
        result["gaps"], result["leads"] = tap_figures(page, song)
    page.call("Page.close")
    return result


def private_display():
    """An Xvfb of our own: its process and the DISPLAY value naming it."""
    reading, writing = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(writing), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                               "-noreset"], pass_fds=[writing], stderr=subprocess.DEVNULL)
    os.close(writing)
    with os.fdopen(reading) as f:
        number = f.readline().strip()
    return server, f":{number}"


def mesa_rates(mesa_bench):
    """The native demo's frames per second under Mesa, by timeline row, on
    the display DISPLAY names or a private Xvfb."""
    rows = "|".join(str(row) for _, _, row in SCENES)
    env, server = dict(os.environ), None
    if not env.get("DISPLAY"):
        server, env["DISPLAY"] = private_display()
    try:
        output = subprocess.run([mesa_bench, f"--benchmark_filter=mesa_frame/({rows})/", "--benchmark_format=json",
                                 "--benchmark_min_time=2"], capture_output=True, text=True, check=True,
                                env=env).stdout
    finally:
        if server:
            server.terminate()
            server.wait()
    found = {}
    for bench in json.loads(output)["benchmarks"]:
        row = int(bench["name"].split("/")[1])
        unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[bench["time_unit"]]
        found[row] = 1 / (bench["real_time"] * unit)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("site", nargs="?", default=os.path.join(root, "build-web"))
    parser.add_argument("--seconds", type=float, default=5.0, help="how long each scene is counted")
    parser.add_argument("--compare", help="another build of the site, measured alternately in the same run")
    parser.add_argument("--mesa", help="mesa_bench, for the native demo's frame rate under Mesa")
    parser.add_argument("--tools", default=os.path.join(root, "build", "tools"),
                        help="the native build's tools folder, for orvanta-song render")
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.site, "orvanta.wasm")):
        print(f"web_bench: no web build in {args.site}: run scripts/web first", file=sys.stderr)
        return 1
    rows, raw_total, packed_total = sizes(args.site)
    load = open("/proc/loadavg").read().split()[0]
    mesa = mesa_rates(args.mesa) if args.mesa else {}
    song = web_test.whole_song(argparse.Namespace(tools=args.tools, out=tempfile.mkdtemp(prefix="orvanta-bench-")))
    results = []
    with Site(args.site) as served, Browser() as browser:
        old_site = Site(args.compare).__enter__() if args.compare else None
        try:
            for start, kind, row in SCENES:
                current = measure(served.url, browser, start, args.seconds, True)
                old = measure(old_site.url, browser, start, args.seconds, False) if old_site else None
                tapped = measure(served.url, browser, start, args.seconds, True, song)
                current.update(gaps=tapped["gaps"], leads=tapped["leads"])
                results.append((kind, row, current, old))
        finally:
            if old_site:
                old_site.__exit__()

    print("## Web build")
    print()
    print(f"Measured by `tools/bench/web_bench.py` on {time.strftime('%Y-%m-%d', time.gmtime())}, "
          f"{os.cpu_count()} cores, load average {load} at the start.")
    print()
    print("| file | bytes | gzipped (-9) |")
    print("|---|---|---|")
    for name, raw, packed in rows:
        print(f"| {name} | {raw} | {packed} |")
    print(f"| all | {raw_total} | {packed_total} |")
    print()
    print(f"In headless Chromium on SwiftShader, over {args.seconds:g} s of each scene: the frames drawn per "
          "second; the CPU time all of Chromium's processes spent per frame (SwiftShader draws in the GPU "
          "process; this figure depends much less than the frame rate on what else the machine runs), and of "
          "it what the drawing took once what the sound alone costs a second (measured with drawing stopped "
          "after) is taken off; the "
          "sound's pace (frames mixed per second of wall time as the page hears of them, over 44100: 1.00 "
          "keeps up); and, in a second run of the scene through the tests' tap, the gaps in the sound played "
          "and the picture's lead over the sound heard per drawn frame (median, and the 90th percentile of "
          "its size)."
          + (" Beside them, in the same run, scene by scene in turn, the build in `--compare`." if args.compare
             else "")
          + (" And the native demo's frame rate under Mesa (mesa_bench: render_frame and the swap)." if mesa
             else ""))
    print()
    header = ("| scene | frames per second | Chromium CPU ms per frame | of which drawing | sound alone, CPU ms "
              "per second | sound's pace | gaps | lead median, p90 (ms) |")
    rule = "|---|---|---|---|---|---|---|---|"
    if args.compare:
        header += " compared: frames per second | CPU ms per frame | of which drawing | sound alone |"
        rule += "---|---|---|---|"
    if mesa:
        header += " native under Mesa: frames per second |"
        rule += "---|"
    print(header)
    print(rule)
    for kind, row, current, old in results:
        leads = sorted(current["leads"])
        sizes_of = sorted(abs(v) for v in leads)
        lead = (f"{leads[len(leads) // 2]:+.1f}, {sizes_of[min(len(sizes_of) - 1, int(len(sizes_of) * 0.9))]:.1f}"
                if leads else "-")
        gaps = "-" if current["gaps"] is None else current["gaps"]
        line = (f"| {kind} | {current['fps']:.1f} | {current['cpu_ms']:.0f} | {current['drawing_ms']:.0f} | "
                f"{current['sound_ms']:.0f} | {current['pace']:.2f} | {gaps} | {lead} |")
        if old:
            line += f" {old['fps']:.1f} | {old['cpu_ms']:.0f} | {old['drawing_ms']:.0f} | {old['sound_ms']:.0f} |"
        if mesa:
            line += f" {mesa.get(row, float('nan')):.0f} |"
        print(line)
    print()
    print("How the page plays and draws, what its route for the sound costs and what each change to its drawing "
          "bought: [web.md](web.md).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
