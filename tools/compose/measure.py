#!/usr/bin/python3
"""Measures a song as the demo plays it: the figures a mastering engineer and
an arranger would look at, over the demo's length (song rows 0-1184).

    tools/compose/measure.py [SONG] [--tool build/tools/song/orvanta-song]
                             [--bounds data/soundtrack_bounds.txt]
                             [--plot OUT.png] [--json OUT.json] [--quiet]

The loudness figures are orvanta-song's: the whole mix's from `report --json`,
the short-term series of the mix and of every channel alone (rendered with
`render --solo`) from the same library report uses, libebur128. The rest is
read here: the notes against the chords, sines cut mid-note, the clamps, DC
and sub-sonic power per bar, how much the sound changes at every bar line,
the last chord and where the sound ends, near-identical 8-bar stretches and
the chords' progressions; and what a listener hears of the low end (band
shares, the kick's centre, the sub under the drops), of the climax's snare
and the hats against the rest of the mix, and of the second half (new
arpeggio figures, the theme's last statement lifted, bars that sound like
another). Needs numpy (Debian python3-numpy); the plot, which draws the band
shares per bar too, needs matplotlib (python3-matplotlib).

Every target is printed with PASS or FAIL; the exit status is 1 when one
fails, 2 on a usage or rendering error.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import subprocess
import sys
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.path.insert(0, HERE)
import script_io  # noqa: E402
import score as S  # noqa: E402

try:
    import numpy as np
except ImportError:
    print("measure: needs numpy (Debian: apt-get install python3-numpy)", file=sys.stderr)
    sys.exit(2)

RATE, ROW, BAR_ROWS, END_ROW, CHANNELS = S.RATE, S.ROW, S.BAR_ROWS, S.END_ROW, S.CHANNELS
BAR = BAR_ROWS * ROW
BARS = S.BARS
FULL_SCALE = 32768.0
CLAMP = 32766
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

# The arrangement's targets. The soundtrack's loudness bounds, which
# orvanta-levels judges too, are data/soundtrack_bounds.txt's.
CLIMAX_BARS = (34, 39)          # bars 34-38
CLIMAX_LEAD_LU = 2.0            # over every other 4-bar window
CHANNEL_BELOW_MIX_LU = 20.0     # a channel heard where it plays
CLICK_DBFS = -40.0              # a sine cut mid-cycle steps at most this far
SUB20_SHARE = 0.08
DC_DBFS, DC_BAR_DBFS = -45.0, -30.0
CLAMPS_PER_SIDE = 20
FADE_SECONDS = (1.0, 1.5)       # the sound ends this long before the demo does
SILENCE_DBFS = -50.0            # "sounding": 50 ms RMS above this
CHORD_AUDIBLE_DB = 15.0         # a pitch class within this of the strongest
CHANGE_BANDS = 30               # log-spaced, 40 Hz - 16 kHz
SCENES_IN_TOP = 18              # of the scene bar lines, among the biggest changes
OFF_SCENE_TOP = 10              # no change off a scene among these
# The tonal balance: each band's share of the mix's power, (low, high).
BANDS = (("20-120 Hz", 20, 120, (0.25, 0.50)), ("120-500 Hz", 120, 500, (0.0, 0.40)),
         ("0.5-2 kHz", 500, 2000, (0.10, 0.30)))
KICK_CENTRE_HZ = (40, 120)      # the kick's power centre: in the bass register
KEY_PITCHES = {9, 11, 0, 2, 4, 5, 7, 8}     # A minor with its raised seventh, C = 0
DROP_BARS = ((8, 16), (24, 32), (34, 39))   # the sub sounds under every one of these bars
SNARE_BARS = (33, 39)           # the climax's snare ...
SNARE_MASKED_SHARE = 0.25       # ... under the rest above 1.5 kHz in at most this share of its hits
SNARE_HZ = 1500
HAT_BAND = (5000, 16000)        # where the hats' noise has its power
HIT_SECONDS = 0.05              # a snare's or a hat's onset, judged against the rest
CLOSE_DB = 6.0                  # the last second: A, C, E within this of the strongest, nothing else
FIGURE_BARS = ((40, 48), (54, 62))   # new arpeggio figures in each
NEW_FIGURES = 2
LIFT_BARS = (62, 70)            # the theme lifted over its statement in THEME_BARS
THEME_BARS = (24, 32)
COUNTER_BARS = (4, 8)           # the counter line as the bells first sing it
NEAR_COPY = 0.98                # two bars this similar sound the same
NEAR_COPY_BARS = 10             # at most so many bars with a near-copy elsewhere
TRUE_PEAK_DBTP = 0.0


class Failure(Exception):
    pass


# ---------------------------------------------------------------- orvanta-song

def run_tool(args):
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        raise Failure("%s %s failed: %s" % (os.path.basename(args[0]), args[1], r.stderr.strip()))
    return r.stdout


def read_bounds(path):
    """The bounds table: NAME VALUE a line, '#' starts a comment."""
    bounds = {}
    try:
        with open(path) as f:
            lines = f.read().split("\n")
    except OSError as e:
        raise Failure("%s: %s" % (path, e.strerror)) from None
    for number, line in enumerate(lines, 1):
        words = line.split("#")[0].split()
        if not words:
            continue
        try:
            if len(words) != 2:
                raise ValueError
            bounds[words[0]] = float(words[1])
        except ValueError:
            raise Failure("%s:%d: want NAME VALUE, got '%s'" % (path, number, line.strip())) from None
    return bounds


def report_json(tool, song):
    """orvanta-song report --json over the demo's length."""
    return json.loads(run_tool([tool, "report", song, "--json"]))


def render(tool, song, path, solo=None):
    """The demo's length of the song (or of one channel heard alone) as
    int16 frames, shape (n, 2)."""
    run_tool([tool, "render", song, path] + (["--solo", str(solo)] if solo else []))
    with wave.open(path) as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return data.reshape(-1, 2)


# ---------------------------------------------------------------- loudness

class Ebur128:
    """libebur128 through ctypes: the short-term loudness (3 s) at the end of
    every row and the loudness of every bar (a window of the bar's length at
    its end) of a stereo int16 signal."""
    MODE_S = 3

    def __init__(self):
        name = ctypes.util.find_library("ebur128") or "libebur128.so.1"
        try:
            self.lib = ctypes.CDLL(name)
        except OSError:
            raise Failure("needs libebur128 (Debian: apt-get install libebur128-1)") from None
        self.lib.ebur128_init.restype = ctypes.c_void_p
        self.lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.lib.ebur128_add_frames_short.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
        self.lib.ebur128_loudness_shortterm.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
        self.lib.ebur128_loudness_window.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                     ctypes.POINTER(ctypes.c_double)]
        self.lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]

    def series(self, frames):
        """(short-term LUFS at each row's end, LUFS of each bar)."""
        state = ctypes.c_void_p(self.lib.ebur128_init(2, RATE, self.MODE_S))
        data = np.ascontiguousarray(frames[:END_ROW * ROW], dtype=np.int16)
        rows, bars = np.full(END_ROW + 1, np.nan), np.full(BARS, np.nan)
        out = ctypes.c_double()
        for r in range(END_ROW):
            chunk = data[r * ROW:(r + 1) * ROW]
            self.lib.ebur128_add_frames_short(state, chunk.ctypes.data, ROW)
            if self.lib.ebur128_loudness_shortterm(state, ctypes.byref(out)) == 0:
                rows[r + 1] = out.value
            if (r + 1) % BAR_ROWS == 0 and \
                    self.lib.ebur128_loudness_window(state, BAR * 1000 // RATE, ctypes.byref(out)) == 0:
                bars[(r + 1) // BAR_ROWS - 1] = out.value
        self.lib.ebur128_destroy(ctypes.byref(state))
        return rows, bars


def power(lufs):
    return 10 ** (np.asarray(lufs, dtype=float) / 10)


def power_mean(lufs):
    """The loudness of several windows together."""
    lufs = np.asarray(lufs, dtype=float)
    lufs = lufs[np.isfinite(lufs)]
    return float(10 * np.log10(power(lufs).mean())) if len(lufs) else float("-inf")


def span_windows(first_bar, end_bar):
    """The rows whose short-term window (3 s) ends at them and lies inside
    bars first_bar .. end_bar - 1."""
    first = first_bar * BAR_ROWS + (3 * RATE + ROW - 1) // ROW
    return list(range(first, end_bar * BAR_ROWS + 1))


def span_loudness(st_rows, bar_lufs, first_bar, end_bar):
    """Loudness of a run of bars from the short-term windows inside it; a run
    too short for one, from its bars' own windows."""
    rows = span_windows(first_bar, end_bar)
    if rows:
        return power_mean(st_rows[rows])
    return power_mean(bar_lufs[first_bar:end_bar])


def runs(bars):
    """Sorted bar numbers as runs of consecutive bars: [(first, end)]."""
    out = []
    for b in bars:
        if out and out[-1][1] == b:
            out[-1][1] = b + 1
        else:
            out.append([b, b + 1])
    return [tuple(r) for r in out]


# ---------------------------------------------------------------- figures

def db(x):
    return float(20 * np.log10(max(abs(float(x)), 1e-12)))


def click_steps(score, stems):
    """Every sine cut mid-note (from the score) with the step it makes in
    the channel heard alone: [(row, channel, dBFS)]."""
    out = []
    for r, ch, _, _ in S.sine_cuts(score):
        f = r * ROW
        s = stems[ch][:, 0].astype(float) / FULL_SCALE
        step = abs(s[f] - s[f - 1]) - abs(s[f - 1] - s[f - 2])   # less the wave's own slope
        out.append((r, ch, db(step)))
    return out


def channel_levels(score, st, bars):
    """Per channel, its loudness against the mix's over the bars where it
    sounds: {channel: (bars it sounds in, LU against the mix)}."""
    out = {}
    for ch in range(1, CHANNELS + 1):
        playing = [b for b in range(BARS)
                   if any(score.sounding[ch][r] is not None for r in range(b * BAR_ROWS, (b + 1) * BAR_ROWS))]
        if not playing:
            continue
        own, mix = [], []
        for first, end in runs(playing):
            rows = span_windows(first, end)
            if rows:
                own += list(st[ch][0][rows])
                mix += list(st[0][0][rows])
            else:
                own += list(st[ch][1][first:end])
                mix += list(st[0][1][first:end])
        out[ch] = (len(playing), power_mean(own) - power_mean(mix))
    return out


def climax_lead(st_rows, bar_lufs):
    """The climax's loudness over the loudest 4-bar window outside it:
    (LU, loudest window's first bar)."""
    first, end = CLIMAX_BARS
    climax = span_loudness(st_rows, bar_lufs, first, end)
    others = [(span_loudness(st_rows, bar_lufs, b, b + 4), b) for b in range(BARS - 3)
              if b + 4 <= first or b >= end]
    loudest, at = max(others)
    return climax - loudest, at


def band_loudness(mono):
    """Per bar, the band powers of its 4096-frame windows in CHANGE_BANDS
    log-spaced bands (40 Hz - 16 kHz), each raised to 0.3 (as loudness grows
    with power) and then averaged over the bar. Compressed window by window,
    a bar of one loud hit and silence reads as the brief sound it is, not as
    loud as a bar that sounds throughout."""
    n, hop = 4096, 2048
    window = np.hanning(n)
    freqs = np.fft.rfftfreq(n, 1 / RATE)
    band = np.searchsorted(np.geomspace(40, 16000, CHANGE_BANDS + 1), freqs) - 1
    keep = (band >= 0) & (band < CHANGE_BANDS)
    out = np.zeros((BARS, CHANGE_BANDS))
    for b in range(BARS):
        x = mono[b * BAR:(b + 1) * BAR]
        frames = np.stack([x[i:i + n] for i in range(0, BAR - n + 1, hop)]) * window
        spec = np.abs(np.fft.rfft(frames, axis=1)) ** 2
        powers = np.stack([np.bincount(band[keep], weights=s[keep], minlength=CHANGE_BANDS) for s in spec])
        out[b] = (powers ** 0.3).mean(axis=0)
    return out


def bar_line_changes(mono):
    """How much the sound changes at every bar line 1..BARS-1: the mean
    absolute difference of the bands' loudness between the bar before and
    the bar after, in percent of the song's mean band loudness."""
    f = band_loudness(mono)
    f = 100 * f / f.mean()
    return {b: float(np.mean(np.abs(f[b] - f[b - 1]))) for b in range(1, BARS)}


def scene_ranking(changes):
    """(scene bar lines among the biggest changes, bar lines off a scene
    among the OFF_SCENE_TOP biggest, the ranking)."""
    scenes = [r // BAR_ROWS for r in S.SCENE_ROWS[1:]]
    ranked = sorted(changes, key=lambda b: -changes[b])
    top = ranked[:len(scenes)]
    return sum(b in top for b in scenes), [b for b in ranked[:OFF_SCENE_TOP] if b not in scenes], ranked


def sound_end(mono):
    """Seconds from the start at which the mix last sounds: the end of the
    last 50 ms stretch whose RMS is above SILENCE_DBFS."""
    n = RATE // 20
    blocks = mono[:len(mono) // n * n].reshape(-1, n)
    rms = 20 * np.log10(np.sqrt(np.mean(blocks ** 2, axis=1)) + 1e-12)
    loud = np.nonzero(rms > SILENCE_DBFS)[0]
    return (loud[-1] + 1) * n / RATE if len(loud) else 0.0


def chroma(x):
    """Energy per pitch class (C = 0) of a stretch of the mix, 55 Hz - 5 kHz,
    in dB against the strongest."""
    spec = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    freqs = np.fft.rfftfreq(len(x), 1 / RATE)
    keep = (freqs > 55) & (freqs < 5000)
    pcs = np.round(12 * np.log2(freqs[keep] / 440.0) + 9).astype(int) % 12
    energy = np.bincount(pcs, weights=spec[keep], minlength=12)
    return 10 * np.log10(energy / energy.max() + 1e-12)


def last_chord(mono, end):
    """The pitch classes heard in the last sounding second: {name: dB}."""
    x = mono[max(0, int((end - 1) * RATE)):int(end * RATE)]
    c = chroma(x)
    return {S.PITCH_NAMES[p]: float(c[p]) for p in range(12)}


# ---------------------------------------------------------------- the listener's figures

def power_spectrum(x):
    """(frequencies, power) of a stretch, unwindowed: a whole bar holds
    whole cycles of the song's own beat, so its edges leak little."""
    return np.fft.rfftfreq(len(x), 1 / RATE), np.abs(np.fft.rfft(x)) ** 2


def band_shares(mono):
    """Each band's share of the power, per bar (BARS, len(BANDS)), and over
    the demo's length."""
    per_bar, totals, whole = np.zeros((BARS, len(BANDS))), np.zeros(len(BANDS)), 0.0
    for b in range(BARS):
        freqs, p = power_spectrum(mono[b * BAR:(b + 1) * BAR])
        total = p[1:].sum()
        for i, (_, low, high, _) in enumerate(BANDS):
            band = p[(freqs >= low) & (freqs < high)].sum()
            per_bar[b, i] = band / total if total > 0 else 0.0
            totals[i] += band
        whole += total
    return per_bar, totals / whole if whole > 0 else totals


def power_centre(x):
    """The power-weighted mean frequency above 20 Hz of a signal, in Hz."""
    freqs, p = power_spectrum(x)
    keep = freqs >= 20
    return float((freqs[keep] * p[keep]).sum() / p[keep].sum()) if p[keep].sum() > 0 else 0.0


def hit_margins(score, ch, bars, stems, low, high):
    """Every note of channel ch in the bars [first, end): the channel's power
    in low..high Hz over its first HIT_SECONDS against the other channels'
    there, in dB: [(row, dB)]."""
    n = int(HIT_SECONDS * RATE)
    window = np.hanning(n)
    freqs = np.fft.rfftfreq(n, 1 / RATE)
    keep = (freqs >= low) & (freqs < high)
    own = stems[ch][:, 0].astype(float)
    rest = sum(stems[c][:, 0].astype(float) for c in range(1, CHANNELS + 1) if c != ch)
    out = []
    for r in range(bars[0] * BAR_ROWS, min(END_ROW, bars[1] * BAR_ROWS)):
        if score.notes[ch][r] is None:
            continue
        f = r * ROW
        mine = (np.abs(np.fft.rfft(own[f:f + n] * window)) ** 2)[keep].sum()
        theirs = (np.abs(np.fft.rfft(rest[f:f + n] * window)) ** 2)[keep].sum()
        out.append((r, 10 * np.log10((mine + 1e-9) / (theirs + 1e-9))))
    return out


def bar_figures(score, ch):
    """Each bar's figure on a channel: its rows and its intervals from the
    bar's first note, so a figure moved to another chord is the same
    figure; None for a bar without notes."""
    out = []
    for b in range(BARS):
        notes = [(r - b * BAR_ROWS, score.notes[ch][r]) for r in range(b * BAR_ROWS, (b + 1) * BAR_ROWS)
                 if score.notes[ch][r] is not None]
        out.append(tuple((r, m - notes[0][1]) for r, m in notes) if notes else None)
    return out


def new_figures(figures, first, end):
    """The figures in bars first .. end-1 heard in no bar before the second
    half (FIGURE_BARS[0]): what arrives after the climax."""
    before = set(figures[:FIGURE_BARS[0][0]])
    return sorted(set(f for f in figures[first:end] if f is not None and f not in before))


def near_copies(mono):
    """Bars that sound like another bar: the cosine of their magnitude
    spectra, 1 for the same sound, whatever the echoes' phases.
    {bar: the most similar other bar}."""
    spec = np.stack([np.abs(np.fft.rfft(mono[b * BAR:(b + 1) * BAR])) for b in range(BARS)])
    spec /= np.maximum(np.linalg.norm(spec, axis=1, keepdims=True), 1e-12)
    sim = spec @ spec.T
    np.fill_diagonal(sim, -1)
    return {b: int(np.argmax(sim[b])) for b in range(BARS) if sim[b].max() >= NEAR_COPY}


SOUNDS_OCTAVE_UP = {9}          # the bells: a sine squared sounds at twice its note


def carried(score, ch, bar, reference, ref_bar):
    """Whether channel ch plays reference's notes of ref_bar in `bar` (the
    same rows and pitch classes, three in four at least): the octave it
    sounds them above the reference, or None."""
    want = [(r, m) for r, m in reference if r // BAR_ROWS == ref_bar]
    if not want:
        return None
    got = {r - bar * BAR_ROWS: score.notes[ch][r] for r in range(bar * BAR_ROWS, (bar + 1) * BAR_ROWS)
           if score.notes[ch][r] is not None}
    hits = [(got[r - ref_bar * BAR_ROWS], m) for r, m in want
            if got.get(r - ref_bar * BAR_ROWS) is not None and got[r - ref_bar * BAR_ROWS] % 12 == m % 12]
    if len(hits) * 4 < len(want) * 3:
        return None
    up = 12 if ch in SOUNDS_OCTAVE_UP else 0
    return sum(g + up - m for g, m in hits) / len(hits)


def theme_lift(score):
    """Per bar of LIFT_BARS, how the theme is lifted over its statement on
    the long lead in THEME_BARS: 'octave' (a channel sounds it an octave or
    more higher), 'counter' (the bells' counter line with it), or None."""
    theme = [(r, score.notes[8][r]) for r in range(THEME_BARS[0] * BAR_ROWS, THEME_BARS[1] * BAR_ROWS)
             if score.notes[8][r] is not None]
    counter = [(r, score.notes[9][r]) for r in range(COUNTER_BARS[0] * BAR_ROWS, COUNTER_BARS[1] * BAR_ROWS)
               if score.notes[9][r] is not None]
    span = COUNTER_BARS[1] - COUNTER_BARS[0]
    out = {}
    for b in range(*LIFT_BARS):
        ref = THEME_BARS[0] + b - LIFT_BARS[0]
        octaves = [carried(score, ch, b, theme, ref) for ch in score.pitched()]
        octaves = [o for o in octaves if o is not None]
        with_counter = any(carried(score, ch, b, counter, COUNTER_BARS[0] + (b - LIFT_BARS[0]) % span) is not None
                           for ch in score.pitched())
        out[b] = ("octave" if octaves and max(octaves) >= 11.5 else
                  "counter" if octaves and with_counter else None)
    return out


def measure_balance(rep, score, mono, stems):
    per_bar, shares = band_shares(mono)
    kick = stems[1][:, 0].astype(float)
    centre = power_centre(kick[:END_ROW * ROW])
    kick_notes = sorted(set(m for m in score.notes[1][:END_ROW] if m is not None))
    in_key = all(m % 12 in KEY_PITCHES for m in kick_notes)
    drops = [b for first, end in DROP_BARS for b in range(first, end)]
    sub_rows = {b: sum(score.sounding[6][r] is not None for r in range(b * BAR_ROWS, (b + 1) * BAR_ROWS))
                for b in drops}
    covered = [b for b in drops if sub_rows[b] >= 4]
    rep.results["balance"] = {"bands": {name: float(v) for (name, _, _, _), v in zip(BANDS, shares)},
                              "bar_bands": per_bar.tolist(), "kick_centre_hz": centre,
                              "kick_notes": [S.PITCH_NAMES[m % 12] + str(m // 12 - 1) for m in kick_notes],
                              "sub_rows_in_drops": sub_rows}
    rep.say("== the low end and the tonal balance")
    rep.say("power: " + ", ".join("%s %.1f %%" % (name, 100 * v) for (name, _, _, _), v in zip(BANDS, shares)))
    rep.say("the kick struck at %s, its power centred at %.0f Hz" % (
        " ".join(rep.results["balance"]["kick_notes"]) or "-", centre))
    rep.say("the sub under the drops (bars %s): %s" % (
        ", ".join("%d-%d" % (f, e - 1) for f, e in DROP_BARS),
        " ".join("%d:%d" % (b, sub_rows[b]) for b in drops) + " rows a bar"))
    for (name, _, _, (low, high)), v in zip(BANDS, shares):
        rep.target("%s %.0f-%.0f %% of the power" % (name, 100 * low, 100 * high), low <= v <= high,
                   "%.1f %%" % (100 * v))
    rep.target("the kick centred at %d-%d Hz, struck in the key" % KICK_CENTRE_HZ,
               KICK_CENTRE_HZ[0] <= centre <= KICK_CENTRE_HZ[1] and in_key and kick_notes,
               "%.0f Hz, %s" % (centre, " ".join(rep.results["balance"]["kick_notes"]) or "no kick"))
    rep.target("the sub under every drop bar (4 rows a bar at least)", len(covered) == len(drops),
               "%d of %d bars" % (len(covered), len(drops)))


def measure_climax_hits(rep, score, stems):
    snare = hit_margins(score, 5, SNARE_BARS, stems, SNARE_HZ, RATE / 2)
    masked = [r for r, d in snare if d < 0]
    hats = hit_margins(score, 2, (0, BARS), stems, *HAT_BAND)
    per_bar = {}
    for r, d in hats:
        per_bar.setdefault(r // BAR_ROWS, []).append(d)
    hat_bars = {b: float(np.median(v)) for b, v in per_bar.items()}
    under = sorted(b for b, d in hat_bars.items() if d < 0)
    rep.results["hits"] = {"snare_db": snare, "hats_bar_db": hat_bars}
    rep.say("== the climax's snare and the hats")
    rep.say("snare in bars %d-%d above %g Hz, against the rest: %d hits, %d under, median %+.1f dB" % (
        SNARE_BARS[0], SNARE_BARS[1] - 1, SNARE_HZ, len(snare), len(masked),
        float(np.median([d for _, d in snare])) if snare else float("nan")))
    rep.say("hats in %d-%d Hz against the rest, median per bar: %s" % (
        HAT_BAND[0], HAT_BAND[1], " ".join("%d:%+.0f" % kv for kv in sorted(hat_bars.items())) or "-"))
    share = len(masked) / len(snare) if snare else 0.0
    rep.target("snare hits in bars %d-%d masked above %.1f kHz <= %.0f %%" % (
        SNARE_BARS[0], SNARE_BARS[1] - 1, SNARE_HZ / 1000, 100 * SNARE_MASKED_SHARE),
        bool(snare) and share <= SNARE_MASKED_SHARE, "%d of %d" % (len(masked), len(snare)))
    rep.target("the hats above the rest in their band, every bar", not under,
               "bars %s under" % " ".join(map(str, under)) if under else
               "lowest %+.1f dB" % min(hat_bars.values()) if hat_bars else "no hats")


def measure_development(rep, score, mono):
    figures = bar_figures(score, S.ARP)
    fresh = [new_figures(figures, first, end) for first, end in FIGURE_BARS]
    copies = near_copies(mono)
    lift = theme_lift(score)
    rep.results["development"] = {"new_arp_figures": [len(f) for f in fresh], "near_copies": copies,
                                  "theme_lift": lift}
    rep.say("== development")
    rep.say("the arpeggio: %d figures in %d bars; new in %s" % (
        len(set(f for f in figures if f)), sum(f is not None for f in figures),
        ", ".join("bars %d-%d %d" % (a, b - 1, len(f)) for (a, b), f in zip(FIGURE_BARS, fresh))))
    rep.say("bars with a near-copy (similarity >= %.2f): %s" % (
        NEAR_COPY, " ".join("%d=%d" % kv for kv in sorted(copies.items())) or "none"))
    rep.say("the theme in bars %d-%d: %s" % (LIFT_BARS[0], LIFT_BARS[1] - 1,
                                             " ".join("%d:%s" % (b, v or "-") for b, v in sorted(lift.items()))))
    for (first, end), f in zip(FIGURE_BARS, fresh):
        rep.target(">= %d new arpeggio figures in bars %d-%d" % (NEW_FIGURES, first, end - 1),
                   len(f) >= NEW_FIGURES, "%d" % len(f))
    lifted = sum(v is not None for v in lift.values())
    rep.target("the theme lifted in bars %d-%d" % (LIFT_BARS[0], LIFT_BARS[1] - 1),
               lifted == LIFT_BARS[1] - LIFT_BARS[0], "%d of %d bars" % (lifted, LIFT_BARS[1] - LIFT_BARS[0]))
    rep.target("<= %d bars with a near-copy" % NEAR_COPY_BARS, len(copies) <= NEAR_COPY_BARS, "%d" % len(copies))


# ---------------------------------------------------------------- old figures

def near_identical(mono, threshold=-10.0):
    """Pairs of 8-bar stretches, on bar lines, whose difference is at least
    10 dB below their signal: [(first bar, second bar, dB)]."""
    whole = np.stack([mono[b * BAR:(b + 1) * BAR] for b in range(BARS)])
    gram = whole @ whole.T
    energy = np.diag(gram)
    found = []
    k = np.arange(8)
    for i in range(BARS - 7):
        for j in range(i + 1, BARS - 7):
            d = np.sum(energy[i + k] + energy[j + k] - 2 * gram[i + k, j + k])
            s = 0.5 * np.sum(energy[i + k] + energy[j + k])
            value = 10 * np.log10(max(d, 1e-12) / s)
            if value <= threshold:
                found.append((i, j, float(value)))
    return found


def progressions(chords):
    """The 4-chord progressions heard at least twice, from even bars,
    counted once however they are rotated: {chords: [first bars]}."""
    seen = {}
    for b in range(0, len(chords) - 3, 2):
        four = tuple(c[0] if c else None for c in chords[b:b + 4])
        if None in four or len(set(four)) < 4 or any(c.startswith("(") for c in four):
            continue
        key = min(four[i:] + four[:i] for i in range(4))
        seen.setdefault(key, []).append(b)
    return {k: v for k, v in seen.items() if len(v) >= 2}


def longest_cycle(chords):
    """The longest run of bars over which one 4-chord cycle repeats."""
    best, start, run_start = 0, 0, 0
    names = [c[0] if c else None for c in chords]
    for b in range(4, len(names)):
        if names[b] is None or names[b] != names[b - 4]:
            run_start = b - 3
            continue
        if b - run_start + 1 > best:
            best, start = b - run_start + 1, run_start
    return best, start


# ---------------------------------------------------------------- the report

class Report:
    """The figures, what is said about them and the targets."""

    def __init__(self, quiet):
        self.say = (lambda *a: None) if quiet else print
        self.targets, self.results = [], {}

    def target(self, name, ok, figure):
        self.targets.append((name, bool(ok), figure))


def measure_headroom(rep, report):
    side = report["clamped_samples"] / 2
    rep.results["headroom"] = {k: report[k] for k in ("integrated_lufs", "loudness_range_lu", "true_peak_dbtp",
                                                      "clamped_samples")}
    rep.say("== headroom (orvanta-song report)")
    rep.say("integrated %.1f LUFS, LRA %.1f LU, true peak %+.1f dBTP; %d samples clamped per side, in %s"
            % (report["integrated_lufs"], report["loudness_range_lu"], report["true_peak_dbtp"], side,
               " ".join("%d.%d" % (c["bar"], c["beat"]) for c in report["clamps"]) or "no beat"))
    rep.target("clamps <= %d samples per side" % CLAMPS_PER_SIDE, side <= CLAMPS_PER_SIDE, "%d" % side)
    rep.target("no clamped sample", report["clamped_samples"] == 0, "%d" % report["clamped_samples"])
    rep.target("true peak <= %+g dBTP" % TRUE_PEAK_DBTP, report["true_peak_dbtp"] <= TRUE_PEAK_DBTP,
               "%+.2f dBTP" % report["true_peak_dbtp"])


def measure_bounds(rep, report, bounds):
    """The soundtrack's bounds, judged on report's figures as orvanta-levels
    judges them."""
    def within(name, value):
        low, high = bounds.get(name + "_min", float("-inf")), bounds.get(name + "_max", float("inf"))
        return low <= value <= high
    ending = report["ending"]
    judged = [b for b in report["bars"] if b["whole"] and b["start_seconds"] + BAR / RATE > bounds["settle_seconds"]
              and b["bar"] < ending["bars"][0]]
    loud = [b["loudness_lufs"] for b in judged]
    silent = sum(b["silent"] for b in report["bars"] if b["bar"] < ending["bars"][0])
    rep.results["bounds"] = {"table": bounds, "ending": ending}
    rep.say("== the soundtrack's bounds (orvanta-song report, data/soundtrack_bounds.txt)")
    rep.say("bars %.1f..%.1f LUFS; ending: bars %d-%d %.1f LU below bars %d-%d, the last half second %.1f dBFS"
            % (min(loud), max(loud), ending["bars"][0], ending["bars"][1], ending["drop_lu"],
               ending["before_bars"][0], ending["before_bars"][1], ending["last_half_second_dbfs"]))
    rep.target("clamp share within its bound", within("clamped_share", report["clamped_share"]),
               "%.5f %%" % (100 * report["clamped_share"]))
    rep.target("integrated loudness within its bounds", within("integrated_lufs", report["integrated_lufs"]),
               "%.1f LUFS" % report["integrated_lufs"])
    rep.target("every bar's loudness within its bounds", all(within("bar_loudness_lufs", v) for v in loud),
               "%.1f..%.1f LUFS" % (min(loud), max(loud)))
    rep.target("no silent bar before the ending", within("silent_bars", silent), "%d" % silent)
    rep.target("the ending's drop and last half second",
               within("ending_drop_lu", ending["drop_lu"])
               and within("ending_last_half_second_dbfs", ending["last_half_second_dbfs"]),
               "%.1f LU, %.1f dBFS" % (ending["drop_lu"], ending["last_half_second_dbfs"]))


def measure_spectrum(rep, report):
    sub20 = report["below_20hz_share"]
    dc = db(report["dc_offset"][0])
    bars = [db(b["dc_offset"]) for b in report["bars"] if b["whole"]]
    worst = int(np.argmax(bars))
    over = sum(v > DC_BAR_DBFS for v in bars)
    rep.results["spectrum"] = {"below_20hz_share": sub20, "dc_dbfs": dc, "bar_dc_dbfs": bars}
    rep.say("== sub-sonic and DC")
    rep.say("%.1f %% of the power below 20 Hz; DC %.1f dBFS, worst bar %d at %.1f dBFS, %d bars above %g"
            % (100 * sub20, dc, worst, bars[worst], over, DC_BAR_DBFS))
    rep.target("power below 20 Hz <= %.0f %%" % (100 * SUB20_SHARE), sub20 <= SUB20_SHARE, "%.1f %%" % (100 * sub20))
    rep.target("DC <= %g dBFS, every bar <= %g" % (DC_DBFS, DC_BAR_DBFS), dc <= DC_DBFS and over == 0,
               "%.1f dBFS, worst bar %.1f" % (dc, bars[worst]))


def measure_loudness(rep, score, st):
    lead, at = climax_lead(*st[0])
    levels = channel_levels(score, st, BARS)
    quiet = {ch: lu for ch, (_, lu) in levels.items() if lu < -CHANNEL_BELOW_MIX_LU}
    rep.results["loudness"] = {"climax_lead_lu": lead, "loudest_other_bar": at,
                               "channel_lu_against_mix": {ch: lu for ch, (_, lu) in levels.items()},
                               "short_term_rows": list(st[0][0]), "bar_lufs": list(st[0][1])}
    rep.say("== loudness (libebur128: short-term windows inside the bars)")
    rep.say("climax bars %d-%d: %+.1f LU over the loudest other 4 bars (from bar %d)"
            % (CLIMAX_BARS[0], CLIMAX_BARS[1] - 1, lead, at))
    rep.say("channels against the mix where they sound: " +
            ", ".join("%d %+.1f LU (%d bars)" % (ch, lu, n) for ch, (n, lu) in sorted(levels.items())))
    rep.target("climax >= %+g LU over every other 4 bars" % CLIMAX_LEAD_LU, lead >= CLIMAX_LEAD_LU, "%+.1f LU" % lead)
    rep.target("every channel within %g LU of the mix" % CHANNEL_BELOW_MIX_LU, not quiet,
               ", ".join("%d at %+.1f" % kv for kv in sorted(quiet.items())) or "lowest %+.1f LU"
               % min(lu for _, lu in levels.values()))


def measure_notes(rep, score, stems):
    chords = S.bar_chords(score)
    clashes = S.held_clashes(score, chords)
    clicks = click_steps(score, stems)
    loud = [c for c in clicks if c[2] > CLICK_DBFS]
    bridge = S.bridge_voicing(score, chords)
    per_channel = {}
    for _, ch, _, _ in clashes:
        per_channel[ch] = per_channel.get(ch, 0) + 1
    rep.results["notes"] = {"bar_chords": [c[0] if c else None for c in chords], "held_clashes": clashes,
                            "clicks": clicks, "bridge": bridge}
    rep.say("== notes")
    for b in range(0, BARS, 16):
        rep.say("bars %2d-%2d: %s" % (b, min(BARS, b + 16) - 1,
                                      " ".join("%-4s" % (c[0] if c else "-") for c in chords[b:b + 16])))
    rep.say("held into a beat against the chord: %d (%s)%s" % (
        len(clashes), ", ".join("channel %d %d" % kv for kv in sorted(per_channel.items())) or "none",
        "".join("\n  row %d channel %d %s over %s" % (r, ch, S.PITCH_NAMES[m % 12], c) for r, ch, m, c in clashes)))
    rep.say("sines cut mid-note: %d, the largest step %s" % (
        len(clicks), "%.1f dBFS" % max(c[2] for c in clicks) if clicks else "-"))
    rep.say("the bridge: " + ("; ".join(bridge) or "roots on the square bass, the sub below on downbeats"))
    rep.target("held-note clashes on beats <= %d" % S.HELD_CLASHES, len(clashes) <= S.HELD_CLASHES, "%d" % len(clashes))
    rep.target("no sine cut above %g dBFS" % CLICK_DBFS, not loud,
               "%d above, rows %s" % (len(loud), " ".join(str(c[0]) for c in loud)) if loud else "none")
    rep.target("the bridge's bass, sub and arpeggio", not bridge, "%d problems" % len(bridge))
    return chords


def measure_ending(rep, score, mono):
    demo_end = END_ROW * ROW / RATE
    end = sound_end(mono)
    heard = last_chord(mono, end)
    struck = S.last_sounding_notes(score, (end - 1, end))
    wanted = ("A", "C", "E")
    full = all(heard[p] >= -CHORD_AUDIBLE_DB for p in wanted) and heard["C"] > heard["C#"]
    rep.results["ending"] = {"sound_end_seconds": end, "before_demo_end": demo_end - end, "chroma_db": heard,
                             "notes": sorted(S.PITCH_NAMES[p] for p in struck)}
    rep.say("== ending")
    rep.say("the sound ends at %.2f s, %.2f s before the demo; the last second: notes %s; heard %s"
            % (end, demo_end - end, " ".join(sorted(S.PITCH_NAMES[p] for p in struck)) or "-",
               " ".join("%s %.0f" % (p, heard[p]) for p in S.PITCH_NAMES if heard[p] >= -CHORD_AUDIBLE_DB)))
    rep.target("the last second a full A minor", full, " ".join("%s %.0f dB" % (p, heard[p]) for p in wanted))
    top = max(heard.values())
    close = all(heard[p] >= top - CLOSE_DB for p in wanted) and \
        all(heard[p] < top - CLOSE_DB for p in S.PITCH_NAMES if p not in wanted)
    rep.target("the last second closes on A C E (%g dB), nothing else" % CLOSE_DB, close,
               " ".join("%s %.0f" % (p, heard[p]) for p in sorted(S.PITCH_NAMES, key=lambda p: -heard[p])[:5]))
    rep.target("the sound ends %g-%g s before the end" % FADE_SECONDS,
               FADE_SECONDS[0] <= demo_end - end <= FADE_SECONDS[1], "%.2f s" % (demo_end - end))


def measure_changes(rep, mono):
    changes = bar_line_changes(mono)
    in_top, off, ranked = scene_ranking(changes)
    scenes = [r // BAR_ROWS for r in S.SCENE_ROWS[1:]]
    rep.results["changes"] = {"bar_lines": changes, "scene_lines_in_top": in_top, "off_scene_in_top10": off}
    rep.say("== changes at the bar lines (bands' powers^0.3 window by window, bar after against bar before)")
    rep.say("the biggest: " + ", ".join("%d%s %.0f" % (b, "" if b in scenes else "*", changes[b])
                                        for b in ranked[:24]) + "  (* off a scene)")
    rep.say("scene bar lines by rank: " + ", ".join("%d #%d" % (b, ranked.index(b) + 1) for b in scenes))
    rep.target(">= %d of %d scene bar lines among the %d biggest" % (SCENES_IN_TOP, len(scenes), len(scenes)),
               in_top >= SCENES_IN_TOP, "%d" % in_top)
    rep.target("no change off a scene among the %d biggest" % OFF_SCENE_TOP, not off,
               " ".join("bar %d" % b for b in off) or "none")
    return changes


def measure_form(rep, chords, mono):
    progs = progressions(chords)
    cycle, start = longest_cycle(chords)
    pairs = near_identical(mono)
    distinct = sorted(set(c[0] for c in chords if c and not c[0].startswith("(")))
    rep.results["form"] = {"progressions": {" ".join(k): v for k, v in progs.items()}, "longest_cycle": cycle,
                           "near_identical": pairs, "chords": distinct}
    rep.say("== form")
    rep.say("%d chords (%s); progressions heard again: %s; longest 4-chord cycle %d bars from bar %d; "
            "%d near-identical 8-bar pairs%s" % (
                len(distinct), " ".join(distinct),
                "; ".join("%s (%d times)" % (" ".join(k), len(v)) for k, v in progs.items()) or "none",
                cycle, start, len(pairs), "".join(" %d=%d" % (i, j) for i, j, _ in pairs)))
    rep.target(">= 2 progressions, >= 6 chords", len(progs) >= 2 and len(distinct) >= 6,
               "%d, %d" % (len(progs), len(distinct)))
    rep.target("no 4-chord cycle longer than 32 bars", cycle <= 32, "%d bars" % cycle)
    rep.target("at most one near-identical 8-bar pair", len(pairs) <= 1, "%d" % len(pairs))


def measure(tool, song, bounds, quiet=False):
    """Renders and measures the song: the Report and what the plot needs."""
    rep = Report(quiet)
    with open(song) as f:
        score = S.Score(f.read())
    report = report_json(tool, song)
    with tempfile.TemporaryDirectory() as tmp:
        mix = render(tool, song, os.path.join(tmp, "mix.wav"))
        stems = [None] + [render(tool, song, os.path.join(tmp, "ch%d.wav" % ch), solo=ch)
                          for ch in range(1, CHANNELS + 1)]
    loudness = Ebur128()
    st = [loudness.series(mix)] + [loudness.series(stems[ch]) for ch in range(1, CHANNELS + 1)]
    mono = mix[:, 0].astype(float) / FULL_SCALE
    measure_headroom(rep, report)
    measure_bounds(rep, report, bounds)
    measure_spectrum(rep, report)
    measure_loudness(rep, score, st)
    chords = measure_notes(rep, score, stems)
    measure_ending(rep, score, mono)
    changes = measure_changes(rep, mono)
    measure_form(rep, chords, mono)
    measure_balance(rep, score, mono, stems)
    measure_climax_hits(rep, score, stems)
    measure_development(rep, score, mono)
    return rep, (mono, st[0], changes, score, rep.results["balance"]["bar_bands"])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("song", nargs="?", default=os.path.join(ROOT, "data", "orvanta.song"))
    ap.add_argument("--tool", default=os.path.join(ROOT, "build", "tools", "song", "orvanta-song"))
    ap.add_argument("--plot", help="write a PNG of loudness, changes, notes and spectrogram")
    ap.add_argument("--json", help="write the figures as JSON")
    ap.add_argument("--bounds", default=os.path.join(ROOT, "data", "soundtrack_bounds.txt"),
                    help="the soundtrack's bounds table")
    ap.add_argument("--quiet", action="store_true", help="print only the targets")
    args = ap.parse_args()
    if not os.access(args.tool, os.X_OK):
        print("measure: %s is not built (scripts/build build)" % args.tool, file=sys.stderr)
        return 2
    try:
        rep, seen = measure(args.tool, args.song, read_bounds(args.bounds), args.quiet)
    except Failure as e:
        print("measure: %s" % e, file=sys.stderr)
        return 2
    if args.plot:
        plot(args.plot, *seen)
    rep.results["targets"] = [{"name": n, "pass": ok, "figure": f} for n, ok, f in rep.targets]
    if args.json:
        script_io.write_file(args.json, json.dumps(rep.results, indent=1, default=float))
    print("== targets")
    for name, ok, figure in rep.targets:
        print("%s  %-52s %s" % ("PASS" if ok else "FAIL", name, figure))
    return 0 if all(ok for _, ok, _ in rep.targets) else 1


def plot(path, mono, mix_loudness, changes, score, bar_bands):
    try:
        import matplotlib
    except ImportError:
        raise OSError(0, "--plot needs matplotlib (Debian: apt-get install python3-matplotlib)", path) from None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    seconds = END_ROW * ROW / RATE
    fig, ax = plt.subplots(5, 1, figsize=(18, 15), sharex=True,
                           gridspec_kw={"height_ratios": [2, 1.2, 1.6, 1.4, 2.4]})
    st_rows, bar_lufs = mix_loudness
    ax[0].plot(np.arange(END_ROW + 1) * ROW / RATE, st_rows, color="C0", lw=1.5, label="short-term (3 s)")
    ax[0].step((np.arange(BARS) + 0.5) * BAR / RATE, bar_lufs, where="mid", color="C3", lw=1.2, label="per bar")
    ax[0].axvspan(CLIMAX_BARS[0] * BAR / RATE, CLIMAX_BARS[1] * BAR / RATE, color="C1", alpha=0.1, label="climax")
    ax[0].set_ylim(-40, -6)
    ax[0].set_ylabel("LUFS")
    ax[0].legend(loc="lower center", ncol=3, fontsize=8)
    lines = sorted(changes)
    scenes = [r // BAR_ROWS for r in S.SCENE_ROWS]
    ax[1].bar([b * BAR / RATE for b in lines], [changes[b] for b in lines], width=0.8,
              color=["C3" if b in scenes else "0.6" for b in lines])
    ax[1].set_ylabel("change at bar line (%)")
    for ch in range(1, CHANNELS + 1):
        rows = [r for r, n in enumerate(score.notes[ch][:END_ROW]) if n is not None]
        ax[2].plot(np.array(rows) * ROW / RATE, np.full(len(rows), ch), "|", ms=5, color="C%d" % (ch % 10))
    ax[2].set_ylim(0.5, CHANNELS + 0.5)
    ax[2].set_yticks(range(1, CHANNELS + 1))
    ax[2].set_ylabel("channel notes")
    ax[2].invert_yaxis()
    shares = 100 * np.asarray(bar_bands).T
    starts = np.arange(BARS) * BAR / RATE
    ax[3].stackplot(np.repeat(starts, 2)[1:].tolist() + [BARS * BAR / RATE],
                    [np.repeat(s, 2) for s in shares],
                    labels=[name for name, _, _, _ in BANDS], colors=["C0", "C1", "C2"], alpha=0.8)
    ax[3].set_ylim(0, 100)
    ax[3].set_ylabel("band share (%)")
    ax[3].legend(loc="upper left", ncol=3, fontsize=8)
    n, hop = 4096, 2048
    frames = (END_ROW * ROW - n) // hop
    spec = np.stack([np.abs(np.fft.rfft(mono[i * hop:i * hop + n] * np.hanning(n))) for i in range(frames)])
    freqs = np.fft.rfftfreq(n, 1 / RATE)
    keep = (freqs > 20) & (freqs < 12000)
    ax[4].pcolormesh(np.arange(frames) * hop / RATE, freqs[keep], 20 * np.log10(spec[:, keep].T + 1e-6),
                     shading="auto", cmap="magma", vmin=-30, vmax=45)
    ax[4].set_yscale("log")
    ax[4].set_ylabel("Hz")
    ax[4].set_xlabel("seconds (scene bar lines dashed, with their bar number)")
    for a in ax:
        for r in S.SCENE_ROWS:
            a.axvline(r * ROW / RATE, color="k" if a is not ax[4] else "w", lw=0.9, ls="--")
    for r in S.SCENE_ROWS:
        ax[0].text(r * ROW / RATE + 0.2, -7.5, "%d" % (r // BAR_ROWS), fontsize=8)
    ax[0].set_xlim(0, seconds)
    fig.tight_layout()
    try:
        fig.savefig(path, dpi=80)
    except OSError as e:
        raise OSError(e.errno, e.strerror, path) from None


if __name__ == "__main__":
    script_io.run(main, "measure")
