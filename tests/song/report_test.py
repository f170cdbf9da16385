#!/usr/bin/env python3
"""orvanta-song report against ffmpeg's own EBU R128 meter, its plot, and
orvanta-levels against the report.

    report_test.py TOOL SONGS_DIR EMBEDDED_SONG LEVELS_TOOL

For the embedded song and two test songs, the integrated loudness and the
loudness range must agree with ffmpeg's ebur128 filter within 0.1 LU and the
true peak within 0.3 dB (the two oversample differently). The plot must be a
PNG with the first row of every scene drawn where the scene begins, and text
set in a typeface (smoothed edges: more shades than a pixel font's one).
orvanta-levels must print, to its last digit, every figure it shares with
the report of the embedded song.
"""
import array
import atexit
import json
import math
import os
import re
import subprocess
import sys
import shutil
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402
from png_image import read_png  # noqa: E402

TOOL, SONGS, EMBEDDED, LEVELS = sys.argv[1:5]
LOUDNESS_BOUND_LU = 0.1
PEAK_BOUND_DB = 0.3
# The plot's layout: the time axis runs over PLOT_AREA columns from PLOT_LEFT;
# the loudness panel takes the rows from PANEL_TOP.
PLOT_SIZE = (1280, 640)
PLOT_LEFT, PLOT_AREA, PANEL_TOP, PANEL_HEIGHT = 56, 1208, 34, 200
SCENE_COLOUR = (90, 200, 230)
TITLE_ROWS = (0, 20)  # the legend above the loudness panel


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


def wav_samples(path):
    """The interleaved 16-bit samples of a WAV orvanta-song wrote (a 44-byte
    header, host order little-endian)."""
    samples = array.array("h")
    with open(path, "rb") as f:
        f.seek(44)
        samples.frombytes(f.read())
    assert sys.byteorder == "little"
    return samples


def power_mean(values):
    """The loudness of stretches of equal length taken together, LUFS."""
    return 10 * math.log10(sum(10 ** (v / 10) for v in values) / len(values))


def shades(rows, first, end):
    """The distinct colours of rows first to end."""
    return len({p for row in rows[first:end] for p in row})


def printed(text, pattern):
    """The numbers `pattern` captures in `text`, each as (value, decimals)."""
    match = re.search(pattern, text, re.M)
    assert match, f"no line matching {pattern!r}"
    return [(float(g), len(g.partition(".")[2])) for g in match.groups()]


def same_figure(got, want):
    """A figure printed with some decimals shows `want` rounded to them."""
    value, decimals = got
    return want is not None and abs(value - want) <= 0.5 * 10 ** -decimals + 1e-9


def scene_columns(rows):
    """The columns of the loudness panel drawn in the scene colour over most
    of its height."""
    found = []
    for x in range(PLOT_SIZE[0]):
        hits = sum(rows[y][x] == SCENE_COLOUR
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

    # Each bar's DC offset, from the samples themselves.
    samples, bar = wav_samples(wav), report["bar_frames"]
    dc = [sum(samples[2 * b * bar:2 * (b + 1) * bar]) / len(samples[2 * b * bar:2 * (b + 1) * bar]) / 32768
          for b in range(len(report["bars"]))]
    check(f"{name}: each bar's DC offset is its samples' mean",
          all(abs(d - b["dc_offset"]) < 1e-7 for d, b in zip(dc, report["bars"])))

    width, height, rows = read_png(plot)
    check(f"{name}: the plot is a {PLOT_SIZE[0]}x{PLOT_SIZE[1]} PNG", (width, height) == PLOT_SIZE)
    want = [PLOT_LEFT + int(s["start_seconds"] / report["seconds"] * PLOT_AREA) for s in report["scenes"]]
    got = scene_columns(rows)
    check(f"{name}: the {len(want)} scene rows are drawn at their time (columns {got}, expected {want})",
          len(got) == len(want) and all(abs(g - w) <= 1 for g, w in zip(got, want)))
    title_shades = shades(rows, *TITLE_ROWS)
    check(f"{name}: the legend is set in a typeface, its edges smoothed ({title_shades} shades)", title_shades > 30)

# orvanta-levels measures with the report's code: every figure both print
# is the same.
levels = subprocess.run([LEVELS, EMBEDDED], stdout=subprocess.PIPE, text=True)
report = reports["embedded.song"]
out = levels.stdout
check("orvanta-levels judges the embedded song within bounds", levels.returncode == 0)
(clamped, _), = printed(out, r"^clamped: (\d+) of")
check("the same clamped samples", clamped == report["clamped_samples"])
check("the same integrated loudness",
      same_figure(printed(out, r"^integrated loudness: (-?[\d.]+) LUFS")[0], report["integrated_lufs"]))
bars = {int(m.group(1)): (float(m.group(2)), len(m.group(2).partition(".")[2]))
        for m in re.finditer(r"^ *(\d+) +[\d.]+ s +(-?[\d.]+)", out, re.M)}
check(f"the same loudness for each of the {len(report['bars'])} bars",
      len(bars) == len(report["bars"]) and
      all(same_figure(bars[b["bar"]], b["loudness_lufs"]) for b in report["bars"]))
quietest, low, loudest, high = printed(out, r"quietest bar (\d+) at (-?[\d.]+) LUFS, loudest bar (\d+) at (-?[\d.]+)")
check("the same quietest and loudest bars", same_figure(low, report["bars"][int(quietest[0])]["loudness_lufs"]) and
      same_figure(high, report["bars"][int(loudest[0])]["loudness_lufs"]))
drop, last = printed(out, r"^ending: bars 72-73 ([\d.]+) LU below .* at (-?[\d.]+) dBFS")
ending = report["ending"]
check(f"the same ending: {ending}",
      same_figure(drop, ending["drop_lu"]) and same_figure(last, ending["last_half_second_dbfs"]) and
      ending["bars"] == [72, 73] and ending["before_bars"] == [68, 71])

# The ending: its bars against the four before them, in the bars' own
# loudness, and the last half second before the end row from the samples.
report, end = reports["embedded.song"], 1184 * 5292
ending, bar_lufs = report["ending"], [b["loudness_lufs"] for b in report["bars"]]
drop = power_mean(bar_lufs[68:72]) - power_mean(bar_lufs[72:74])
tail = wav_samples(os.path.join(work, "embedded.song.wav"))[2 * (end - 22050):2 * end]
tail_dbfs = 10 * math.log10(sum(v * v for v in tail) / len(tail) / 32768 ** 2)
check(f"the ending's drop is bars 68-71 against 72-73 ({drop:.4f} LU) and its last half second's level "
      f"that of the samples ({tail_dbfs:.4f} dBFS): {ending}",
      ending["bars"] == [72, 73] and ending["before_bars"] == [68, 71] and abs(ending["drop_lu"] - drop) < 0.01 and
      abs(ending["last_half_second_dbfs"] - tail_dbfs) < 0.001)
check("a render that stops before the end row has no ending", reports["features.song"]["ending"] is None)
# A plot that cannot be written: exit 2 and the system's reason, nothing left behind.
for target, reason in [(os.path.join(work, "no-such-folder", "plot.png"), "No such file or directory"),
                       ("/dev/full", "No space left on device")]:
    done = subprocess.run([TOOL, "report", os.path.join(SONGS, "features.song"), "--seconds", "2", "--plot", target],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    check(f"--plot {target}: exit 2, '{done.stderr.strip()}'",
          done.returncode == 2 and done.stderr.strip() == f"orvanta-song: {target}: {reason}")
check("the embedded song's report has the demo's 20 scenes", len(reports["embedded.song"]["scenes"]) == 20)
# The tempo played: rows are whole frames, so bpm:133 (features.song) makes
# rows of 4992 frames, 132.51 bpm; bpm:125 is exact.
tempi = (reports["features.song"]["bpm_played"], reports["embedded.song"]["bpm_played"])
check("the tempo played: bpm:133 at 132.51, bpm:125 at 125.00 %s" % (tempi,), tempi == (132.51, 125.0))
finish()
