#!/usr/bin/env python3
"""orvanta-song report against ffmpeg's own EBU R128 meter, and its plot.

    report_test.py TOOL SONGS_DIR EMBEDDED_SONG

For the embedded song and two test songs, the integrated loudness and the
loudness range must agree with ffmpeg's ebur128 filter within 0.1 LU and the
true peak within 0.3 dB (the two oversample differently). The plot must be a
PNG with the first row of every scene drawn where the scene begins.
"""
import atexit
import json
import math
import os
import struct
import subprocess
import sys
import shutil
import tempfile
import zlib

TOOL, SONGS, EMBEDDED = sys.argv[1:4]
LOUDNESS_BOUND_LU = 0.1
PEAK_BOUND_DB = 0.3
# The plot's layout: the time axis runs over PLOT_AREA columns from PLOT_LEFT;
# the loudness panel takes the rows from PANEL_TOP.
PLOT_SIZE = (1280, 640)
PLOT_LEFT, PLOT_AREA, PANEL_TOP, PANEL_HEIGHT = 56, 1208, 34, 200
SCENE_COLOUR = (90, 200, 230)

failures = 0


def check(what, ok):
    global failures
    print(("ok: " if ok else "FAIL: ") + what)
    failures += not ok


def ffmpeg_figures(wav):
    """ffmpeg's final integrated loudness, loudness range and true peak."""
    with tempfile.NamedTemporaryFile("r", suffix=".txt") as meta:
        subprocess.run(["ffmpeg", "-nostdin", "-nostats", "-hide_banner", "-i", wav, "-af",
                        "ebur128=peak=true:metadata=1,ametadata=mode=print:file=" + meta.name, "-f", "null", "-"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        values = {}
        for line in meta:
            key, _, value = line.strip().partition("=")
            values[key] = value  # the last of each is the whole file's
    return (float(values["lavfi.r128.I"]), float(values["lavfi.r128.LRA"]),
            20 * math.log10(float(values["lavfi.r128.true_peak"])))


def read_png(path):
    """Width, height and RGB rows of a PNG as the tools write it: 8-bit RGB,
    every row unfiltered."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 2), "not 8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + size
    raw = zlib.decompress(idat)
    stride = 3 * width + 1
    rows = []
    for y in range(height):
        row = raw[y * stride:(y + 1) * stride]
        assert row[0] == 0, "a filtered row"
        rows.append(row[1:])
    return width, height, rows


def scene_columns(rows):
    """The columns of the loudness panel drawn in the scene colour over most
    of its height."""
    found = []
    for x in range(PLOT_SIZE[0]):
        hits = sum(tuple(rows[y][3 * x:3 * x + 3]) == SCENE_COLOUR
                   for y in range(PANEL_TOP, PANEL_TOP + PANEL_HEIGHT))
        if hits > 0.8 * PANEL_HEIGHT:
            found.append(x)
    return found


work = tempfile.mkdtemp()
atexit.register(shutil.rmtree, work, True)
embedded = os.path.join(work, "embedded.song")
with open(embedded, "wb") as f:
    f.write(subprocess.run([TOOL, "embedded"], check=True, stdout=subprocess.PIPE).stdout)
cases = [  # song, length arguments
    (embedded, []),
    (os.path.join(SONGS, "features.song"), ["--seconds", "40"]),
    (os.path.join(SONGS, "dynamics.song"), ["--seconds", "60"]),
]
reports = {}
for song, length in cases:
    name = os.path.basename(song)
    wav, plot = os.path.join(work, name + ".wav"), os.path.join(work, name + ".png")
    subprocess.run([TOOL, "render", song, wav] + length, check=True)
    out = subprocess.run([TOOL, "report", song, "--json", "--plot", plot] + length, check=True,
                         stdout=subprocess.PIPE).stdout
    report = reports[name] = json.loads(out)
    integrated, lra, peak = ffmpeg_figures(wav)
    print(f"{name}: report I {report['integrated_lufs']:.3f} LUFS, LRA {report['loudness_range_lu']:.3f} LU, "
          f"TP {report['true_peak_dbtp']:.3f} dBTP; ffmpeg {integrated:.3f}, {lra:.3f}, {peak:.3f}")
    check(f"{name}: integrated loudness within {LOUDNESS_BOUND_LU} LU of ffmpeg's",
          abs(report["integrated_lufs"] - integrated) <= LOUDNESS_BOUND_LU)
    check(f"{name}: loudness range within {LOUDNESS_BOUND_LU} LU of ffmpeg's",
          abs(report["loudness_range_lu"] - lra) <= LOUDNESS_BOUND_LU)
    check(f"{name}: true peak within {PEAK_BOUND_DB} dB of ffmpeg's", abs(report["true_peak_dbtp"] - peak) <= PEAK_BOUND_DB)

    width, height, rows = read_png(plot)
    check(f"{name}: the plot is a {PLOT_SIZE[0]}x{PLOT_SIZE[1]} PNG", (width, height) == PLOT_SIZE)
    want = [PLOT_LEFT + int(s["start_seconds"] / report["seconds"] * PLOT_AREA) for s in report["scenes"]]
    got = scene_columns(rows)
    check(f"{name}: the {len(want)} scene rows are drawn at their time (columns {got}, expected {want})",
          len(got) == len(want) and all(abs(g - w) <= 1 for g, w in zip(got, want)))

check("the embedded song's report has the demo's 20 scenes", len(reports["embedded.song"]["scenes"]) == 20)
# The tempo played: rows are whole frames, so bpm:133 (features.song) makes
# rows of 4992 frames, 132.51 bpm; bpm:125 is exact.
tempi = (reports["features.song"]["bpm_played"], reports["embedded.song"]["bpm_played"])
check("the tempo played: bpm:133 at 132.51, bpm:125 at 125.00 %s" % (tempi,), tempi == (132.51, 125.0))
sys.exit(1 if failures else 0)
