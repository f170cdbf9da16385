"""The song read as a score: which note every channel sounds on every row,
the chord of every bar, and the figures a listener hears in the notes alone
(held notes against the chord, sines cut mid-note, the bridge's voicing, the
last chord). compose.py checks its plan with these before it writes the song,
and measure.py reports them beside what it hears in the render. Plain Python,
no numpy: compose.py runs without it.

Times are song rows; a bar is 16 rows, a beat 4. A "sounding note" on a row is
the latest note of its channel (no "stop" in these songs) whose instrument's
sound, samples / (note Hz / 262) frames, still lasts at the row's first frame.

The demo's facts below are its own C++'s (synth.h, visuals.h, position.h,
song_tool.h), as the scene rows are the timeline's: score_test.py holds each
against its source.
"""

RATE = 44100
BASE_PITCH = 262                # a note's rate is its Hz / 262
ROW = 5292                      # frames per row at tempo 125
BAR_ROWS = 16
BEAT_ROWS = 4
END_ROW = 1184                  # the demo ends as its position reaches this row
BARS = END_ROW // BAR_ROWS
CHANNELS = 10
# First song row of every scene of the visuals' timeline (data/timeline.cpp).
SCENE_ROWS = [0, 128, 256, 320, 352, 368, 384, 512, 544, 624, 640, 672, 704, 736,
              768, 864, 896, 928, 960, 992]
PERCUSSION = {1, 2, 5, 10}      # channels whose notes are no pitches
BRIDGE_BARS = (48, 54)          # no drums: the bass, the sub and the bells
HELD_CLASHES = 8                # beats at most where a held note clashes
BASS, SUB, ARP = 7, 6, 4
NOTE_LETTERS = "cCdDefFgGaAb"
PITCH_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
WAVES = ("sini", "saha", "kantti", "kohina")


def parse_song(text):
    """Instruments, patterns and tracks of a song text as the sequencer
    plays them (no "vol" or "sld" in the songs read here):
    ({n: (wave, samples)}, {n: [cells]}, {n: [entries]})."""
    instruments, patterns, tracks = {}, {}, {}
    for line in text.split("\n"):
        line = line.replace(" ", "").replace("\r", "")
        if not line or line[0] == "#" or ":" not in line:
            continue
        key, rest = line.split(":", 1)
        fields = [f for f in rest.split(",") if f]
        if not key[1:].isdigit():
            continue
        n = int(key[1:])
        if key[0] == "i" and len(fields) >= 5:
            instruments[n] = (fields[0], 1 + sum(max(0, int(f)) for f in fields[1:5]))
        elif key[0] == "p":
            patterns[n] = fields
        elif key[0] == "t":
            tracks[n] = fields
    return instruments, patterns, tracks


def note_midi(word):
    """MIDI number of a note word ("a4" 69, "C5" 73), None for other cells."""
    if len(word) != 2 or word[0].lower() not in "abcdefg" or not word[1].isdigit():
        return None
    return 12 * (int(word[1]) + 1) + NOTE_LETTERS.index(word[0])


def midi_hz(m):
    """The note's frequency as the song's note table holds it: whole Hz."""
    return int(440.0 * 2 ** ((m - 69) / 12.0) + 0.5)


class Score:
    """notes[ch][row]: the MIDI number struck on the row or None;
    sounding[ch][row]: the MIDI number sounding at the row's first frame
    (struck there or before) or None; over the demo's rows."""

    def __init__(self, text, rows=END_ROW + 1):
        instruments, patterns, tracks = parse_song(text)
        self.waves, self.samples, self.notes, self.sounding = {}, {}, {}, {}
        for ch in range(1, CHANNELS + 1):
            cells = []
            for e in tracks.get(ch, []):
                if e == "loop":
                    break
                cells += patterns[int(e[1:])]
            wave, samples = instruments.get(ch, ("sini", 0))
            self.waves[ch], self.samples[ch] = wave, samples
            notes = [note_midi(cells[r % len(cells)]) if cells else None for r in range(rows)]
            sounding, last, since = [], None, 0
            for r in range(rows):
                if notes[r] is not None:
                    last, since = notes[r], 0
                sounding.append(last if last is not None and self.lasts(ch, last, since) else None)
                since += 1
            self.notes[ch], self.sounding[ch] = notes, sounding

    def lasts(self, ch, m, rows):
        """Whether channel ch's note m still sounds `rows` rows after its row."""
        return rows * ROW < self.samples[ch] / (midi_hz(m) / float(BASE_PITCH))

    def still_sounds(self, ch, r):
        """Whether the channel's last note before row r would still sound at
        the row's first frame, were it not struck again there."""
        k = r - 1
        while k >= 0 and self.notes[ch][k] is None:
            k -= 1
        return k >= 0 and self.lasts(ch, self.notes[ch][k], r - k)

    def pitched(self):
        return [ch for ch in range(1, CHANNELS + 1) if ch not in PERCUSSION]


# ---------------------------------------------------------------- chords

def chord_templates():
    """(name, root, pitch classes) of the twelve major and minor triads."""
    out = []
    for root in range(12):
        for kind, third in (("", 4), ("m", 3)):
            out.append((PITCH_NAMES[root] + kind, root, {root, (root + third) % 12, (root + 7) % 12}))
    return out


def bar_chords(score, bars=BARS):
    """The chord of every bar, from the pitches the tonal channels strike in
    it (each note weighted by the rows until the channel's next note, at most
    a beat; the bass doubly; the beats half again): (name, root, tones), or
    None for a bar without notes. One pitch alone is a chord of that note."""
    out = []
    for b in range(bars):
        chroma = [0.0] * 12
        for ch in score.pitched():
            cells = score.notes[ch]
            for r in range(b * BAR_ROWS, (b + 1) * BAR_ROWS):
                m = cells[r]
                if m is None:
                    continue
                length = 1
                while length < 4 and r + length < len(cells) and cells[r + length] is None:
                    length += 1
                chroma[m % 12] += length * (2.0 if m < 52 else 1.0) * (1.5 if r % 4 == 0 else 1.0)
        if not any(chroma):
            out.append(None)
            continue
        if sum(1 for c in chroma if c) == 1:
            p = chroma.index(max(chroma))
            out.append(("(%s)" % PITCH_NAMES[p], p, {p}))
            continue
        norm = sum(c * c for c in chroma) ** 0.5
        best = max(chord_templates(), key=lambda t: sum(chroma[p] for p in t[2]) / norm)
        out.append(best)
    return out


# ---------------------------------------------------------------- targets

def held_clashes(score, chords):
    """Notes held from an earlier row into a beat that clash with the bar's
    chord: a semitone from one of its tones, or a tritone over its root:
    [(row, channel, MIDI number, chord name)]."""
    out = []
    for ch in score.pitched():
        for r in range(0, min(END_ROW, len(score.notes[ch])), BEAT_ROWS):
            m = score.sounding[ch][r]
            chord = chords[r // BAR_ROWS]
            if m is None or score.notes[ch][r] is not None or chord is None:
                continue
            name, root, tones = chord
            p = m % 12
            if p in tones:
                continue
            if (p + 1) % 12 in tones or (p - 1) % 12 in tones or p == (root + 6) % 12:
                out.append((r, ch, m, name))
    return out


def sine_cuts(score):
    """Rows where a sine channel strikes while its last note still sounds:
    the wave is cut mid-cycle, a click: [(row, channel, old, new)]."""
    out = []
    for ch in range(1, CHANNELS + 1):
        if score.waves[ch] != "sini":
            continue
        for r in range(1, min(END_ROW, len(score.notes[ch]))):
            m = score.notes[ch][r]
            if m is not None and score.still_sounds(ch, r):
                out.append((r, ch, score.sounding[ch][r - 1], m))
    return out


def bridge_voicing(score, chords):
    """What is wrong with the bridge's bass line, as a list of texts: the
    square bass plays the bar's root on every note, the sub strikes only on
    downbeats, an octave below the bass, and the arpeggio comes back on a
    scene's first bar."""
    problems = []
    first, end = BRIDGE_BARS
    for b in range(first, end):
        rows = range(b * BAR_ROWS, (b + 1) * BAR_ROWS)
        chord = chords[b]
        bass = [score.notes[BASS][r] for r in rows if score.notes[BASS][r] is not None]
        if not bass:
            problems.append("bar %d: the square bass is silent" % b)
        elif chord and any(m % 12 != chord[1] for m in bass):
            problems.append("bar %d: the square bass leaves the root %s" % (b, PITCH_NAMES[chord[1]]))
        off = [r for r in rows if r % BAR_ROWS and score.notes[SUB][r] is not None]
        if off:
            problems.append("bar %d: the sub strikes off the downbeat (rows %s)" % (b, " ".join(map(str, off))))
        down = score.notes[SUB][b * BAR_ROWS]
        if down is not None and bass and down != min(bass) - 12:
            problems.append("bar %d: the sub is not an octave below the bass" % b)
    back = next((b for b in range(first, BARS)
                 if any(score.notes[ARP][r] is not None for r in range(b * BAR_ROWS, (b + 1) * BAR_ROWS))), None)
    if back is not None and back > first and back * BAR_ROWS not in SCENE_ROWS:
        problems.append("the arpeggio comes back at bar %d, no scene's first bar" % back)
    return problems


def last_sounding_notes(score, seconds):
    """Pitch classes of the tonal notes sounding during the given stretch of
    the song (start, end) in seconds."""
    first, last = int(seconds[0] * RATE / ROW), int(seconds[1] * RATE / ROW)
    pcs = set()
    for ch in score.pitched():
        for r in range(max(0, first), min(END_ROW, last + 1)):
            if score.sounding[ch][r] is not None:
                pcs.add(score.sounding[ch][r] % 12)
    return pcs
