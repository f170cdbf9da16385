#!/usr/bin/python3
"""Measures a song as the demo plays it: the figures a mastering engineer and
an arranger would look at, over the demo's length (song rows 0-1184).

    tools/compose/measure.py [SONG] [--tool build/tools/song/orvanta-song]
                             [--plot OUT.png] [--json OUT.json] [--quiet]

Renders the song and one stem per channel with orvanta-song (the demo's own
mixer), then reports: loudness (ITU-R BS.1770 / EBU R128: integrated, range,
true peak, per bar), the clamp share and where it falls, the sections the
build is judged on, the ending, near-identical 8-bar stretches, what changes
at every scene row, the strongest musical changes, the chord heard in every
bar, and the channels' own peaks and loudness. Needs numpy (Debian
python3-numpy); the plot needs matplotlib (python3-matplotlib).

Every target is printed with PASS or FAIL; the exit status is 1 when one
fails, 2 on a usage or rendering error.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import script_io  # noqa: E402

try:
    import numpy as np
except ImportError:
    sys.exit("measure: needs numpy (Debian: apt-get install python3-numpy)")

RATE = 44100
ROW = 5292                      # frames per row at tempo 125
BAR_ROWS = 16
DEMO_FRAMES = 6120 * 1024       # what the device has taken when the demo ends
END_ROW = 1184                  # the demo ends as its position reaches this row
CLAMP = 32766
CHANNELS = 10
# First song row of every scene of the visuals' timeline.
SCENE_ROWS = [0, 128, 256, 320, 352, 368, 384, 512, 544, 624, 640, 672, 704, 736,
              768, 864, 896, 928, 960, 992]
FIRST_DROP = (128, 256)
CLIMAX = (544, 624)
BREAKS = [(512, 544), (624, 640), (768, 864)]
PERCUSSION = {1, 2, 5, 10}      # channels whose notes are no pitches
NOTE_LETTERS = "cCdDefFgGaAb"
PITCH_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


# ---------------------------------------------------------------- the score

def parse_song(text):
    """Patterns and tracks of a song text as the sequencer plays them (no
    "vol" or "sld" in the songs this reads)."""
    patterns, tracks = {}, {}
    for line in text.split("\n"):
        line = line.replace(" ", "").replace("\r", "")
        if not line or line[0] == "#" or ":" not in line:
            continue
        key, rest = line.split(":", 1)
        fields = [f for f in rest.split(",") if f]
        if key[0] == "p":
            patterns[int(key[1:])] = fields
        elif key[0] == "t":
            tracks[int(key[1:])] = fields
    return patterns, tracks


def track_cells(patterns, entries):
    """The cells a track plays, one per row, before it loops."""
    cells = []
    for e in entries:
        if e == "loop":
            break
        cells += patterns[int(e[1:])]
    return cells


def note_midi(word):
    """MIDI number of a note word ("a4" 69, "C5" 73), None for other cells."""
    if len(word) != 2 or word[0].lower() not in "abcdefg" or not word[1].isdigit():
        return None
    return 12 * (int(word[1]) + 1) + NOTE_LETTERS.index(word[0])


def score(text, rows=END_ROW + 1):
    """notes[channel][row] = MIDI number or None, over the demo's rows."""
    patterns, tracks = parse_song(text)
    notes = {}
    for ch in range(1, CHANNELS + 1):
        cells = track_cells(patterns, tracks[ch])
        notes[ch] = [note_midi(cells[r % len(cells)]) for r in range(rows)]
    return notes


# ---------------------------------------------------------------- rendering

def render(tool, text, path, frames=DEMO_FRAMES):
    with tempfile.NamedTemporaryFile("w", suffix=".song", delete=False) as f:
        f.write(text)
    try:
        r = subprocess.run([tool, "render", f.name, path, "--frames", str(frames)],
                           capture_output=True, text=True)
    finally:
        os.unlink(f.name)
    if r.returncode != 0:
        sys.exit("measure: orvanta-song render failed: " + r.stderr.strip())
    with wave.open(path) as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return data.reshape(-1, 2)


def stem_text(text, channel):
    """The song with every track but `channel` replaced by one silent row."""
    patterns, _ = parse_song(text)
    silent = max(patterns) + 1
    lines = []
    for line in text.split("\n"):
        if line.startswith("t") and ":" in line and int(line[1:line.index(":")]) != channel:
            line = line[:line.index(":") + 1] + "p%d,loop" % silent
        lines.append(line)
    out = "\n".join(lines)
    return out.rstrip("\n") + "\np%d:0\n" % silent


# ---------------------------------------------------------------- loudness

def biquad(b, a, x):
    """Direct form I, in float64, over a whole signal (scipy-free)."""
    try:
        from scipy.signal import lfilter
        return lfilter(b, a, x)
    except ImportError:
        y = np.zeros_like(x)
        x1 = x2 = y1 = y2 = 0.0
        for i, v in enumerate(x):
            out = b[0] * v + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2
            x2, x1, y2, y1 = x1, v, y1, out
            y[i] = out
        return y


def k_weighted(x):
    """The BS.1770 K-weighting: a high shelf and a high-pass, at RATE."""
    f0, gain, q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
    k = np.tan(np.pi * f0 / RATE)
    vh = 10 ** (gain / 20)
    vb = vh ** 0.4996667741545416
    a0 = 1 + k / q + k * k
    b = [(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0]
    a = [1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0]
    y = biquad(b, a, x)
    f0, q = 38.13547087602444, 0.5003270373238773
    k = np.tan(np.pi * f0 / RATE)
    a0 = 1 + k / q + k * k
    return biquad([1, -2, 1], [1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0], y)


def lufs(power):
    """Loudness of a mean K-weighted power per channel, both channels summed
    (the mix is mono, so left and right are equal)."""
    power = np.asarray(power, dtype=float)
    with np.errstate(divide="ignore"):
        return -0.691 + 10 * np.log10(2 * power)


class Loudness:
    """K-weighted power of the mix, kept as a running sum for any window."""

    def __init__(self, mono):
        k = k_weighted(mono)
        self.cum = np.concatenate([[0.0], np.cumsum(k * k)])

    def power(self, start, end):
        start, end = max(0, int(start)), min(len(self.cum) - 1, int(end))
        return (self.cum[end] - self.cum[start]) / max(1, end - start)

    def window(self, start, end):
        return float(lufs(self.power(start, end)))

    def series(self, length, hop):
        """Loudness of windows of `length` frames ending every `hop` frames."""
        ends = np.arange(length, len(self.cum), hop)
        return ends, lufs((self.cum[ends] - self.cum[ends - length]) / length)

    def integrated(self):
        ends, blocks = self.series(int(0.4 * RATE), int(0.1 * RATE))
        p = 10 ** ((blocks + 0.691) / 10) / 2
        p = p[blocks > -70]
        gate = lufs(p.mean()) - 10
        return float(lufs(p[lufs(p) > gate].mean()))

    def loudness_range(self):
        ends, st = self.series(3 * RATE, int(0.1 * RATE))
        st = st[st > -70]
        p = 10 ** ((st + 0.691) / 10) / 2
        st = st[st > lufs(p.mean()) - 20]
        return float(np.percentile(st, 95) - np.percentile(st, 10))


def true_peak(mono):
    """dBTP of the mix, oversampled four times."""
    try:
        from scipy.signal import resample_poly
        up = resample_poly(mono, 4, 1)
    except ImportError:
        up = mono
    return 20 * np.log10(np.max(np.abs(up)) + 1e-12)


def dbfs_rms(x):
    return 20 * np.log10(np.sqrt(np.mean(np.square(x))) + 1e-12)


# ---------------------------------------------------------------- structure

def near_identical(mono, bars, threshold=-10.0):
    """Pairs of 8-bar stretches, on bar lines, whose difference is at least
    10 dB below their signal: [(first bar, second bar, dB)]."""
    frames = BAR_ROWS * ROW
    whole = np.stack([mono[b * frames:(b + 1) * frames] for b in range(bars)])
    gram = whole @ whole.T                     # bar against bar
    energy = np.diag(gram)
    found = []
    for i in range(bars - 7):
        for j in range(i + 1, bars - 7):
            k = np.arange(8)
            d = np.sum(energy[i + k] + energy[j + k] - 2 * gram[i + k, j + k])
            s = 0.5 * np.sum(energy[i + k] + energy[j + k])
            db = 10 * np.log10(max(d, 1e-12) / s)
            if db <= threshold:
                found.append((i, j, float(db)))
    return found


def group_repeats(pairs):
    """Runs of pairs with the same distance and consecutive start bars: one
    repeated block each."""
    runs = []
    for i, j, db in sorted(pairs, key=lambda p: (p[1] - p[0], p[0])):
        if runs and runs[-1][1] - runs[-1][0] == j - i and i == runs[-1][2] + 1:
            runs[-1][2] = i
            runs[-1][3] = min(runs[-1][3], db)
        else:
            runs.append([i, j, i, db])
    return [(first, second, last - first + 8, db) for first, second, last, db in runs]


def band_features(mono, hop=ROW // 4):
    """Log energy in 16 bands (40 Hz - 16 kHz) every quarter row."""
    n = 2048
    window = np.hanning(n)
    frames = (len(mono) - n) // hop
    freqs = np.fft.rfftfreq(n, 1 / RATE)
    edges = np.geomspace(40, 16000, 17)
    idx = np.searchsorted(freqs, edges)
    feats = np.zeros((frames, 16))
    for f0 in range(0, frames, 4096):
        f1 = min(frames, f0 + 4096)
        starts = np.arange(f0, f1) * hop
        block = np.stack([mono[s:s + n] for s in starts]) * window
        spec = np.abs(np.fft.rfft(block, axis=1)) ** 2
        for b in range(16):
            feats[f0:f1, b] = spec[:, idx[b]:idx[b + 1]].sum(axis=1)
    # time of each frame: its centre
    times = (np.arange(frames) * hop + n // 2) / RATE
    return times, 10 * np.log10(feats + 1e-3)


def novelty(times, feats, half=2.0 * 4 * ROW / RATE, compress=0.3):
    """How much the sound changes at each moment: the distance between the
    band loudnesses of the two beats after and the two beats before.

    With `compress` the band powers are raised to that power, as loudness
    models do (loudness grows as intensity to the 0.3), so a loud part
    entering or leaving counts and a quiet one fading out little; the figure
    is in percent of the song's mean band loudness. Without it the distance
    is taken between band levels in dB, where a faint band falling silent
    counts as much as a loud one."""
    step = times[1] - times[0]
    w = int(round(half / step))
    if compress:
        feats = (10 ** (feats / 10)) ** compress
        feats = 100 * feats / feats.mean()
    cum = np.concatenate([np.zeros((1, feats.shape[1])), np.cumsum(feats, axis=0)])
    nov = np.zeros(len(times))
    i = np.arange(w, len(times) - w)
    before = (cum[i] - cum[i - w]) / w
    after = (cum[i + w] - cum[i]) / w
    nov[i] = np.sqrt(np.mean((after - before) ** 2, axis=1))
    return nov


def onset_strength(feats):
    """How strongly the sound starts at each moment: the rise of the band
    powers from one quarter row to the next, summed over the bands."""
    power = 10 ** (feats / 10)
    return np.concatenate([[0.0], np.maximum(0.0, np.diff(power, axis=0)).sum(axis=1)])


def strongest_changes(times, nov, onsets, count=8, spacing=1.92):
    """The `count` strongest local maxima of the novelty, at least `spacing`
    seconds apart (the last half second, where the demo ends, left out):
    [(time, strength)]. The windows blur where a change begins by about a
    row, so each is placed at the strongest onset within two rows of it."""
    order = np.argsort(nov)[::-1]
    step = times[1] - times[0]
    reach = int(round(2 * ROW / RATE / step))
    picked = []
    for i in order:
        t = times[i]
        if t < 1.0 or t > END_ROW * ROW / RATE - 0.5:
            continue
        if all(abs(t - p) >= spacing for p, _ in picked):
            lo = max(0, i - reach)
            j = lo + int(np.argmax(onsets[lo:i + reach + 1]))
            picked.append((float(times[j]), float(nov[i])))
        if len(picked) == count:
            break
    return picked


def on_scene_row(t):
    """A change belongs to a scene row when it is heard from 100 ms before
    the row to one beat after it: a break is heard at the first beat that
    is missing."""
    d = t - np.array(SCENE_ROWS) * ROW / RATE
    return bool(np.any((d >= -0.1) & (d <= 4 * ROW / RATE)))


def chord_templates():
    names, templates = [], []
    for root in range(12):
        for kind, third in (("", 4), ("m", 3)):
            t = np.zeros(12)
            t[[root, (root + third) % 12, (root + 7) % 12]] = 1
            names.append(PITCH_NAMES[root] + kind)
            templates.append(t / np.linalg.norm(t))
    return names, np.array(templates)


def bar_chords(notes, bars):
    """The chord of every bar, from the pitches the tonal channels play in it
    (each note weighted by the rows until the channel's next note, at most a
    beat, and the bass doubly)."""
    names, templates = chord_templates()
    out = []
    for b in range(bars):
        chroma = np.zeros(12)
        for ch, cells in notes.items():
            if ch in PERCUSSION:
                continue
            for r in range(b * BAR_ROWS, (b + 1) * BAR_ROWS):
                m = cells[r]
                if m is None:
                    continue
                length = 1
                while length < 4 and r + length < len(cells) and cells[r + length] is None:
                    length += 1
                weight = length * (2.0 if m < 52 else 1.0) * (1.5 if r % 4 == 0 else 1.0)
                chroma[m % 12] += weight
        if not chroma.any():
            out.append(None)
            continue
        if np.count_nonzero(chroma) == 1:          # one pitch: a note, not a chord
            out.append("(%s)" % PITCH_NAMES[int(np.argmax(chroma))])
            continue
        scores = templates @ (chroma / np.linalg.norm(chroma))
        out.append(names[int(np.argmax(scores))])
    return out


def final_sonority(notes):
    """What the piece ends on: the pitch classes of the tonal notes struck on
    its last row with notes. "Am" for the A minor triad or part of it with
    its root, "A" for A alone, else the names."""
    last = max(r for ch, cells in notes.items() if ch not in PERCUSSION
               for r, n in enumerate(cells[:END_ROW]) if n is not None)
    pcs = set(cells[last] % 12 for ch, cells in notes.items()
              if ch not in PERCUSSION and cells[last] is not None)
    names = "-".join(PITCH_NAMES[p] for p in sorted(pcs))
    if pcs == {9}:
        return "A"
    if 9 in pcs and pcs <= {9, 0, 4}:
        return "Am"
    return names


def progressions(chords):
    """The 4-chord progressions that come back: sequences of four different
    chords on consecutive bars heard at least twice, counted once however
    they are rotated (Am F C G and C G Am F are one progression). The scenes
    begin on even bars, so the sequences are taken from even bars: one that
    straddles two progressions is none."""
    seen = {}
    for b in range(0, len(chords) - 3, 2):
        four = tuple(chords[b:b + 4])
        if None in four or len(set(four)) < 4 or any(c.startswith("(") for c in four):
            continue
        key = min(four[i:] + four[:i] for i in range(4))
        seen.setdefault(key, []).append(b)
    return {k: v for k, v in seen.items() if len(v) >= 2}


def longest_cycle(chords):
    """The longest run of bars over which one 4-chord cycle repeats."""
    best, start = 0, 0
    run_start = 0
    for b in range(4, len(chords)):
        if chords[b] is None or chords[b] != chords[b - 4]:
            run_start = b - 3
            continue
        length = b - run_start + 1
        if length > best:
            best, start = length, run_start
    return best, start


# ---------------------------------------------------------------- melody

def melody_figures(themes):
    """Stepwise share, passing and neighbour tones of the theme lines:
    themes = {name: [(row, midi, chord tones as pitch classes)]}."""
    out = {}
    for name, line in themes.items():
        steps = leaps = repeats = passing = neighbour = 0
        intervals = []
        for k in range(1, len(line)):
            d = line[k][1] - line[k - 1][1]
            intervals.append(d)
            if d == 0:
                repeats += 1
            elif abs(d) <= 2:
                steps += 1
            else:
                leaps += 1
        for k in range(1, len(line) - 1):
            row, m, tones = line[k]
            if m % 12 in tones:
                continue
            a, b = m - line[k - 1][1], line[k + 1][1] - m
            if 0 < abs(a) <= 2 and 0 < abs(b) <= 2:
                if (a > 0) == (b > 0):
                    passing += 1
                else:
                    neighbour += 1
        moves = steps + leaps + repeats
        out[name] = {"notes": len(line), "stepwise": steps / max(1, moves), "leaps": leaps,
                     "repeats": repeats, "passing": passing, "neighbour": neighbour}
    return out


# ---------------------------------------------------------------- report

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("song", nargs="?", default=os.path.join(ROOT, "data", "orvanta.song"))
    ap.add_argument("--tool", default=os.path.join(ROOT, "build", "tools", "song", "orvanta-song"))
    ap.add_argument("--plot", help="write a PNG of loudness, changes and spectrogram")
    ap.add_argument("--json", help="write the figures as JSON")
    ap.add_argument("--quiet", action="store_true", help="print only the targets")
    args = ap.parse_args()
    if not os.access(args.tool, os.X_OK):
        sys.exit("measure: %s is not built (scripts/build build)" % args.tool)
    with open(args.song) as f:
        text = f.read()
    say = (lambda *a: None) if args.quiet else print

    with tempfile.TemporaryDirectory() as tmp:
        mix16 = render(args.tool, text, os.path.join(tmp, "mix.wav"))
        stems = [None] + [render(args.tool, stem_text(text, ch), os.path.join(tmp, "ch%d.wav" % ch))[:, 0] / 32768.0
                          for ch in range(1, CHANNELS + 1)]
    mono = mix16[:, 0].astype(float) / 32768.0
    demo_end = END_ROW * ROW
    bars = END_ROW // BAR_ROWS
    bar_frames = BAR_ROWS * ROW
    notes = score(text)
    results = {}
    targets = []

    def target(name, ok, figure):
        targets.append((name, bool(ok), figure))

    # ---- headroom
    clamped = int(np.sum(np.abs(mix16) == CLAMP))
    share = 100.0 * clamped / mix16.size
    where = np.nonzero(np.abs(mix16[:, 0]) == CLAMP)[0]
    clamp_rows = where // ROW
    on_beats = np.mean(clamp_rows % 4 == 0) * 100 if len(where) else 0
    loud = Loudness(mono)
    integrated = loud.integrated()
    lra = loud.loudness_range()
    tp = true_peak(mono)
    results["headroom"] = {"clamped_samples": clamped, "clamp_percent": share, "integrated_lufs": integrated,
                           "lra_lu": lra, "true_peak_dbtp": tp}
    say("== headroom")
    say("clamped: %d samples, %.4f %%%s" % (clamped, share,
        (", %.0f %% of them on beats; rows %s" % (on_beats, sorted(set((clamp_rows).tolist()))[:40])) if clamped else ""))
    say("integrated %.1f LUFS, LRA %.1f LU, true peak %+.1f dBTP" % (integrated, lra, tp))
    target("clamp share <= 0.01 %", share <= 0.01, "%.4f %%" % share)
    target("integrated -16..-12 LUFS", -16 <= integrated <= -12, "%.1f LUFS" % integrated)

    # ---- loudness per bar and sections
    bar_lufs = [loud.window(b * bar_frames, (b + 1) * bar_frames) for b in range(bars)]
    _, st = loud.series(3 * RATE, ROW)        # short-term, ending on every row
    st_rows = np.concatenate([np.full(3 * RATE // ROW + 1, np.nan), st])[:END_ROW + 1]

    def section(rows):
        return loud.window(rows[0] * ROW, rows[1] * ROW)

    def section_st(rows):
        # short-term values whose 3 s window lies inside the section
        first = rows[0] + 3 * RATE // ROW + 1
        vals = st_rows[first:rows[1] + 1]
        return float(np.nanmedian(vals)) if len(vals) else section(rows)

    drop, climax = section(FIRST_DROP), section(CLIMAX)
    drop_st, climax_st = section_st(FIRST_DROP), section_st(CLIMAX)
    breaks = [(r, section(r)) for r in BREAKS]
    results["build"] = {"first_drop_lufs": drop, "climax_lufs": climax, "first_drop_short_term": drop_st,
                        "climax_short_term": climax_st, "breaks": {"%d-%d" % r: l for r, l in breaks}}
    say("== build")
    say("first drop rows 128-256: %.1f LUFS (short-term median %.1f); climax rows 544-624: %.1f (%.1f)"
        % (drop, drop_st, climax, climax_st))
    say("breaks: " + ", ".join("rows %d-%d %.1f LUFS" % (r[0], r[1], l) for r, l in breaks))
    target("climax >= 1.5 LU above the first drop", climax - drop >= 1.5 and climax_st - drop_st >= 1.5,
           "%+.1f LU (short-term %+.1f)" % (climax - drop, climax_st - drop_st))
    target("breaks clearly below the first drop", all(l <= drop - 3 for _, l in breaks),
           ", ".join("%+.1f" % (l - drop) for _, l in breaks))

    # ---- ending
    tail = dbfs_rms(mono[demo_end - RATE // 2:demo_end])
    last2 = loud.window((END_ROW - 32) * ROW, demo_end)
    four_before = loud.window((END_ROW - 96) * ROW, (END_ROW - 32) * ROW)
    chords = bar_chords(notes, bars)
    last_chord = final_sonority(notes)
    results["ending"] = {"last_half_second_dbfs": tail, "last_two_bars_lufs": last2, "four_before_lufs": four_before,
                         "last_chord": last_chord}
    say("== ending")
    say("last 0.5 s %.1f dBFS RMS; last two bars %.1f LUFS, the four before %.1f; last chord %s"
        % (tail, last2, four_before, last_chord))
    target("ending: last 0.5 s below -30 dBFS", tail < -30, "%.1f dBFS" % tail)
    target("ending: last two bars >= 6 LU below the four before", four_before - last2 >= 6,
           "%.1f LU" % (four_before - last2))
    target("ending on the tonic", last_chord in ("Am", "A"), last_chord)

    # ---- harmony
    distinct = sorted(set(c for c in chords if c and not c.startswith("(")))
    cycle, cycle_start = longest_cycle(chords)
    results["harmony"] = {"bar_chords": chords, "distinct": distinct, "longest_cycle_bars": cycle}
    say("== harmony")
    for s in range(0, bars, 16):
        say("bars %2d-%2d: %s" % (s, min(bars, s + 16) - 1, " ".join("%-3s" % (c or "-") for c in chords[s:s + 16])))
    say("%d chords: %s; longest single 4-chord cycle %d bars (from bar %d)" % (len(distinct), " ".join(distinct),
                                                                             cycle, cycle_start))
    progs = progressions(chords)
    results["harmony"]["progressions"] = {" ".join(k): v for k, v in progs.items()}
    say("progressions heard more than once: " +
        "; ".join("%s (%d times)" % (" ".join(k), len(v)) for k, v in sorted(progs.items(), key=lambda kv: -len(kv[1]))))
    target(">= 2 progressions", len(progs) >= 2, "%d" % len(progs))
    target(">= 6 different chords", len(distinct) >= 6, "%d" % len(distinct))
    target("no 4-chord cycle longer than 32 bars", cycle <= 32, "%d bars" % cycle)

    # ---- repetition
    pairs = near_identical(mono, bars)
    blocks = group_repeats(pairs)
    results["repetition"] = {"pairs": [(i, j, d) for i, j, d in pairs], "blocks": blocks}
    say("== repetition")
    say("%d near-identical pairs of 8-bar stretches" % len(pairs) +
        "".join("\n  bars %d-%d again at %d-%d (%d bars, %.1f dB)" % (a, a + n - 1, b, b + n - 1, n, d)
                for a, b, n, d in blocks))
    target("at most one near-identical 8-bar pair", len(pairs) <= 1, "%d pairs" % len(pairs))

    # ---- scene sync
    times, feats = band_features(mono)
    nov = novelty(times, feats)
    scene_times = np.array(SCENE_ROWS) * ROW / RATE
    say("== scenes (a change counts when the channel is at most 20 LU below the mix around the row)")
    say("  row  bar  LUFS before/after  step  changes on the row")
    synced = 0
    scene_info = []
    stem_loud = [None] + [Loudness(stems[ch]) for ch in range(1, CHANNELS + 1)]
    for r in SCENE_ROWS[1:]:
        before = loud.window((r - 16) * ROW, r * ROW)
        after = loud.window(r * ROW, (r + 16) * ROW)
        changes = []
        for ch in range(1, CHANNELS + 1):
            cells = notes[ch]
            here = cells[r] is not None
            prior = [n for n in cells[r - 16:r] if n is not None]
            later = [n for n in cells[r + 1:r + 16] if n is not None]
            # how loud the channel is against the mix: over the first beat
            # when it strikes on the row, else over the bar where it plays
            if here:
                side = (r * ROW, (r + 4) * ROW)
            else:
                side = (r * ROW, (r + 16) * ROW) if later else ((r - 16) * ROW, r * ROW)
            level = stem_loud[ch].window(*side)
            mix = max(loud.window(*side), before, after) if not here else loud.window(*side)
            if level < mix - 20:
                continue
            if here and not prior:
                changes.append("+%d" % ch)                  # enters on the row
            elif prior and not later:
                changes.append("-%d" % ch)                  # its last note is at or before the row
            elif here and cells[r] != cells[r - 16] and (ch in PERCUSSION or cells[r - 16] is None):
                changes.append("!%d" % ch)                  # a crash, a boom, a landing
        audible = bool(changes)
        synced += audible
        scene_info.append({"row": r, "lufs_before": before, "lufs_after": after, "changes": changes,
                           "audible": audible})
        say("%5d %4d  %6.1f %6.1f  %+5.1f  %s%s" % (
            r, r // 16, before, after, after - before, " ".join(changes) or "none",
            "" if audible else "   NO CLEAR CHANGE"))
    onsets = onset_strength(feats)
    strongest = strongest_changes(times, nov, onsets)
    ranked = strongest_changes(times, nov, onsets, count=40)
    first_off = next(((t, v) for t, v in ranked if not on_scene_row(t)), None)
    off = [(t, s) for t, s in strongest if not on_scene_row(t)]
    spectral = strongest_changes(times, novelty(times, feats, compress=None), onsets)
    say("+ enters, - leaves, ! accent. Strongest changes: " +
        ", ".join("row %.1f (%.0f %%)%s" % (t * RATE / ROW, v, "" if (t, v) not in off else " OFF A SCENE ROW")
                  for t, v in strongest))
    if first_off:
        say("the strongest change off the scene rows: row %.1f (%.0f %%)" % (first_off[0] * RATE / ROW, first_off[1]))
    say("the same on band levels in dB (where a fade to silence counts fully): " +
        ", ".join("row %.1f (%.1f dB)%s" % (t * RATE / ROW, v, "" if on_scene_row(t) else " off")
                  for t, v in spectral))
    results["scenes"] = {"rows": scene_info, "strongest": [(t * RATE / ROW, s) for t, s in strongest]}
    target("every scene row: a change heard on its first row", synced == len(SCENE_ROWS) - 1,
           "%d of %d" % (synced, len(SCENE_ROWS) - 1))
    target("the 8 strongest changes on scene rows", not off,
           "%d off: %s" % (len(off), ", ".join("row %.1f" % (t * RATE / ROW) for t, _ in off)))

    # ---- channels
    say("== channels (alone)")
    say("  ch   peak dBFS  loudness LUFS  clamp-time share")
    chan = {}
    for ch in range(1, CHANNELS + 1):
        s = stems[ch]
        peak = 20 * np.log10(np.max(np.abs(s)) + 1e-12)
        l = Loudness(s).window(0, demo_end)
        near = float(np.mean(np.abs(s[where]))) if len(where) else 0.0
        chan[ch] = {"peak_dbfs": peak, "lufs": l, "mean_level_at_clamps": near}
        say("  %2d   %7.1f   %9.1f   %6.2f" % (ch, peak, l, near))
    results["channels"] = chan
    low = np.fft.rfft(mono[:demo_end])
    freqs = np.fft.rfftfreq(demo_end, 1 / RATE)
    power = np.abs(low) ** 2
    sub20 = float(power[freqs < 20].sum() / power.sum() * 100)
    dc = float(np.mean(mono[:demo_end]))
    say("DC offset %.5f; %.1f %% of the power below 20 Hz" % (dc, sub20))
    results["spectrum"] = {"dc": dc, "sub20_percent": sub20}

    results["bar_lufs"] = bar_lufs
    results["targets"] = [{"name": n, "pass": ok, "figure": f} for n, ok, f in targets]

    if args.plot:
        plot(args.plot, mono, loud, nov, times, strongest, bar_lufs, notes)
    if args.json:
        script_io.write_file(args.json, json.dumps(results, indent=1, default=float))
    print("== targets")
    for name, ok, figure in targets:
        print("%s  %-52s %s" % ("PASS" if ok else "FAIL", name, figure))
    return 0 if all(ok for _, ok, _ in targets) else 1


def plot(path, mono, loud, nov, times, strongest, bar_lufs, notes):
    try:
        import matplotlib
    except ImportError:
        sys.exit("measure: --plot needs matplotlib (Debian: apt-get install python3-matplotlib)")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    seconds = END_ROW * ROW / RATE
    fig, ax = plt.subplots(4, 1, figsize=(18, 13), sharex=True,
                           gridspec_kw={"height_ratios": [2, 1.2, 1.6, 2.4]})
    ends, st = loud.series(3 * RATE, RATE // 10)
    ends_m, mom = loud.series(int(0.4 * RATE), RATE // 20)
    ax[0].plot(ends_m / RATE, mom, color="0.75", lw=0.6, label="momentary (400 ms)")
    ax[0].plot(ends / RATE, st, color="C0", lw=1.5, label="short-term (3 s)")
    bar_t = (np.arange(len(bar_lufs)) + 0.5) * BAR_ROWS * ROW / RATE
    ax[0].step(bar_t, bar_lufs, where="mid", color="C3", lw=1.2, label="per bar")
    ax[0].set_ylim(-40, -6)
    ax[0].set_ylabel("LUFS")
    ax[0].legend(loc="lower center", ncol=3, fontsize=8)
    ax[1].plot(times, nov, color="C2", lw=0.8)
    for t, s in strongest:
        ax[1].plot([t], [s], "v", color="C3")
    ax[1].set_ylabel("change (%)")
    for ch in range(1, CHANNELS + 1):
        rows = [r for r, n in enumerate(notes[ch][:END_ROW]) if n is not None]
        ax[2].plot(np.array(rows) * ROW / RATE, np.full(len(rows), ch), "|", ms=5, color="C%d" % (ch % 10))
    ax[2].set_ylim(0.5, CHANNELS + 0.5)
    ax[2].set_yticks(range(1, CHANNELS + 1))
    ax[2].set_ylabel("channel notes")
    ax[2].invert_yaxis()
    n = 4096
    hop = 2048
    frames = (END_ROW * ROW - n) // hop
    spec = np.stack([np.abs(np.fft.rfft(mono[i * hop:i * hop + n] * np.hanning(n))) for i in range(frames)])
    freqs = np.fft.rfftfreq(n, 1 / RATE)
    keep = (freqs > 20) & (freqs < 12000)
    ax[3].pcolormesh(np.arange(frames) * hop / RATE, freqs[keep], 20 * np.log10(spec[:, keep].T + 1e-6),
                     shading="auto", cmap="magma", vmin=-30, vmax=45)
    ax[3].set_yscale("log")
    ax[3].set_ylabel("Hz")
    ax[3].set_xlabel("seconds (scene rows dashed, bar lines dotted)")
    for a in ax:
        for b in range(0, END_ROW // BAR_ROWS + 1):
            a.axvline(b * BAR_ROWS * ROW / RATE, color="0.85" if a is not ax[3] else "0.3", lw=0.4, ls=":")
        for r in SCENE_ROWS:
            a.axvline(r * ROW / RATE, color="k" if a is not ax[3] else "w", lw=0.9, ls="--")
    for r in SCENE_ROWS:
        ax[0].text(r * ROW / RATE + 0.2, -7.5, "%d" % (r // BAR_ROWS), fontsize=8)
    ax[0].set_xlim(0, seconds)
    fig.tight_layout()
    try:
        fig.savefig(path, dpi=80)
    except OSError as e:
        raise OSError(e.errno, e.strerror, path) from None


if __name__ == "__main__":
    script_io.run(main, "measure")
