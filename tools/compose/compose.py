#!/usr/bin/env python3
"""Writes data/orvanta.song, the demo's soundtrack, from its arrangement.

    python3 tools/compose/compose.py [--out data/orvanta.song] [--report]

The piece is in A minor at 125 bpm: one row is a sixteenth note, 16 rows make
a bar (1.92 s), and every scene of the visuals begins on a bar line. It is
written below as the scenes of the timeline (data/timeline.cpp), each with its
chords, bar by bar, and what every channel plays in it. A channel that a scene
does not name rests there; "~" means the pattern it began in an earlier scene
runs on. From that plan this tool builds the ten tracks, checks the song's
fixed shape (the sizes of its patterns, the lengths of its tracks, its byte
count), that every phrase gets the downbeat it was written for, that the
notes fit the chords, and what a listener would hear in the notes as
tools/compose/score.py reads them (a note held into a beat against the chord,
a sine struck while its last note still sounds, the bridge's bass line), and
writes the song text.

Why patterns are written "rotated": every track opens with a one-row pattern
(the echo switch, or an empty row), so each later pattern starts one row after
a bar line and its last cell falls on the next bar's downbeat. A phrase is
therefore written here as it sounds, from its own downbeat, and stored as
music[1:] + [next], where `next` is what the following phrase's downbeat plays.
Phrases with a rest on their downbeat follow anything; the others need the
phrase before them to end with their first note (the "crash" bar
exists for that: a bar of rest that lands one note on the next downbeat).

The headroom is planned here too: the kick alone peaks at -1.6 dBFS, so the
themes, the bass, the hats, the arpeggios and the bells strike off the beats,
the snare's backbeat only where the kick is on beats 1 and 3, and few crashes
land with a kick. Where the kick is on every beat, the hats and the snare take
rows of their own (the hats the last sixteenth of each beat, the snare's rolls
the second and third), and nothing bright strikes with them, so both are
heard over the rest. The kick is struck on E3, the key's fifth, and in the
climax's four to the bar on C3 between the downbeats, which lengthens it
(the climax's lead over the drops is mostly the kick's): its sine
dives from 165 Hz to a standstill, a thud in the bass register (at G4 it was
a zap as loud as the mix); the lower it starts the longer it lingers below
20 Hz and the more it stands off centre while it stops, so no lower. The sub
doubles the bass line's offbeats under the drops.
"""
import argparse
import itertools
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402
import script_io  # noqa: E402

ROWS_PER_BAR = 16
SONG_BARS = 74                 # the demo ends at song row 1184
TARGET_BYTES = 3272            # text bytes, without the terminating NUL

INSTRUMENTS = [                # the fixed instrument table, channel by channel
    "i1:sini,2,12,1,4000,0,-60",       # kick: sine diving from the note's pitch
    "i2:kohina,2,6,1,5600,0,0",        # hi-hat: short noise
    "i3:saha,2,4,1,10000,1299,0",      # metallic lead: ring-modulated saw
    "i4:kantti,2,3,1,2000,0,4",        # arpeggio blips: square, rising a little
    "i5:kohina,2,4,1,20000,0,-20",     # snare / crash: long noise, darkening
    "i6:sini,2,5,1,6000,0,-7",         # sub bass and toms: sine, slight fall
    "i7:kantti,2,4,1,2000,0,0",        # bass: square pluck
    "i8:saha,2,4,1,40000,0,0",         # long lead: saw, 0.9 s release
    "i9:sini,2,10,1,6000,100,0",       # bells: sine squared, sounds an octave up
    "i10:kantti,2,3,1,1000,1538,0",    # metallic percussion: ring-modulated square
]

# The channels by their part, and how many rows each track plays before it
# loops. The lengths are the song's fixed shape; which part gets which is the
# arrangement's choice. The long tracks carry the intro and the ending; the
# others loop before the demo ends and come back one row late, so their first
# bars are rests and they simply drop out.
KICK, HATS, METAL, ARP, SNARE, SUB, BASS, LEAD, BELLS, PERC = range(1, 11)
PARTS = {KICK: "kick", HATS: "hats", METAL: "metal", ARP: "arp", SNARE: "snare",
         SUB: "sub", BASS: "bass", LEAD: "lead", BELLS: "bells", PERC: "perc"}
TRACK_ROWS = {KICK: 1121, HATS: 1105, METAL: 1105, ARP: 1185, SNARE: 1105,
              SUB: 1105, BASS: 1185, LEAD: 1441, BELLS: 1249, PERC: 1041}
# The bells are dry: their squared sine never goes below zero, and with the
# echo ringing it on they alone held the mix a quarter of a dB off centre.
ECHO = {METAL, ARP, SNARE, LEAD, HATS, PERC}     # tracks opening with "echo1"
PERCUSSIVE = {KICK, HATS, SNARE, PERC}            # notes there are colours, not pitches

CHORD_TONES = {"Am": "A C E", "F": "F A C", "C": "C E G", "G": "G B D",
               "Dm": "D F A", "E": "E G# B D",     # E with its seventh: the dominant
               "Dm7": "D F A C"}                    # the arpeggio lands its C on D
SCALE = set("A B C D E F G G#".split())           # A minor, with the raised seventh

PATTERNS = {}                  # name -> (stored cells, the downbeat it wants)


def phrase(name, music, nxt):
    """A phrase as it sounds from its downbeat ("|" between bars, "." a rest);
    stored rotated by one row, ending with `nxt`."""
    cells = music.replace("|", " ").split()
    assert len(cells) in (16, 32, 64), (name, len(cells))
    PATTERNS[name] = (cells[1:] + [nxt], cells[0])


R = " ".join(["."] * ROWS_PER_BAR)   # a bar of rests

# ---- one bar ----
phrase("rest", R, ".")
phrase("crash", R, "e3")             # E3 on the next downbeat: the kick where a scene begins, a dark crash
# After the climax the arpeggio turns to three notes falling through A minor
# on the second beat, a figure the first half never played; the long lead
# ends the piece on it.
phrase("arp_w", ". . . . . e5 . c5 . a4 . . . . . .", ".")
# A roll off the beats and the bells' rows. It lands nothing: a crash after
# it would fall on the kick's downbeat, where the mix has no room.
phrase("fill", ". . . . . e6 e6 . . e6 e6 . . e6 e6 .", ".")
# The kicks' downbeats come from the bar before (a kick, or a crash after a
# rest).
phrase("backbeat", ". . . . a5 . . . . . . . a5 . . .", ".")   # the snare on beats 2 and 4
phrase("kick_heavy", ". . . . c3 . . . c3 . . . c3 . . .", "e3")  # four to the bar: the climax's

# ---- two bars ----
phrase("rest2", R + " | " + R, ".")
phrase("kick", ". . . . . . . . e3 . . . . . . . | e3 . . . . . . . e3 . . . . . . .", "e3")
phrase("hats", ". . c6 . . g6 c6 . . . c6 . . g6 c6 . | . . c6 . . g6 c6 . . g6 c6 . . g6 c6 .", ".")
# The harmony moves in units of two chords: X = Am F, Y = C G, Z = Dm E.
# The bass plays the offbeats, the arpeggio the three sixteenths after each
# beat: the kick has the beats to itself.
# The sub doubles them under the drops: its sine is never struck while its
# last note still sounds, which would cut the wave mid-cycle, and D2 sounds a
# little over four rows, so the Dm bar falls from D3 to D2 and rests after it.
phrase("bass_x", ". . a2 . . . a2 . . . a2 . . . a3 . | . . f2 . . . f2 . . . f2 . . . f3 .", ".")
phrase("bass_y", ". . c3 . . . c3 . . . c3 . . . c4 . | . . g2 . . . g2 . . . g2 . . . g3 .", ".")
phrase("bass_z", ". . d3 . . . d3 . . . d2 . . . . . | . . e2 . . . e2 . . . e2 . . . e3 .", ".")
phrase("arp_x", ". a4 c5 e5 . c5 e5 a5 . e5 a5 c6 . a5 e5 c5 | . a4 c5 f5 . c5 f5 a5 . f5 a5 c6 . a5 f5 c5", ".")
phrase("arp_y", ". g4 c5 e5 . c5 e5 g5 . e5 g5 c6 . g5 c5 e5 | . g4 b4 d5 . b4 d5 g5 . d5 g5 b5 . g5 b4 d5", ".")
phrase("arp_z", ". a4 d5 f5 . d5 f5 a5 . f5 a5 d6 . a5 f5 d5 | . G4 b4 e5 . b4 e5 G5 . e5 G5 b5 . G5 e5 d5", "c4")

# ---- four bars: the theme, a question over X Y and its answer over X Z,
# and a counter line on the offbeats that fits both. Both lines leave the
# beats to the kick: a lead note struck with it clamps the mix ----
phrase("theme_a", ". . a4 . . . c5 . . . e5 . . . d5 . | . . c5 . . . a4 . . . f4 . . . c5 . |"
                  ". . e5 . . . g5 . . . a5 . . . e5 . | . . d5 . . . b4 . . . g4 . . . . .", ".")
phrase("theme_b", ". . a4 . . . c5 . . . e5 . . . d5 . | . . c5 . . . a4 . . . f4 . . . c5 . |"
                  ". . d5 . . . f5 . . . a5 . . . d5 . | . . e5 . . . d5 . . . b4 . . . a4 .", ".")
phrase("counter", ". . . e6 . . . d6 . . . e6 . . . c6 | . . . a5 . . . c6 . . . d6 . . . c6 |"
                  ". . . g5 . . . c6 . . . g5 . . . d6 | . . . d6 . . . b5 . . . d6 . . . e6", ".")

THEMES = ("theme_a", "theme_b", "counter")

Q = "Am F C G"                 # the question's chords: X Y
A = "Am F Dm E"                # the answer's: X Z

# ---- the arrangement, scene by scene -----------------------------------------
# (first bar, what happens, chords, {part: patterns started in this scene})
SCENES = [
    (0, "intro: the arpeggio doubled on the lead, the bass, then the counter line on the bells", Q + " " + Q, {
        ARP: "arp_x arp_y arp_x arp_y",
        LEAD: "arp_x arp_y arp_x arp_y",
        BELLS: "rest2*2 counter",
        BASS: "bass_x bass_y bass_x bass_y",
        KICK: "rest2*3 rest crash",
    }),
    (8, "first drop: the kick on beats 1 and 3, the hats, the sub under the bass; the metallic "
        "percussion joins halfway", Q + " " + A, {
        KICK: "kick*4",
        HATS: "hats*4",
        PERC: "rest2*2 bass_x bass_z",
        BASS: "bass_x bass_y bass_x bass_z",
        SUB: "bass_x bass_y bass_x bass_z",
        ARP: "arp_x arp_y arp_x arp_z",
    }),
    (16, "the theme's question on the long lead, the backbeat", Q, {
        LEAD: "theme_a",
        KICK: "kick*2",
        HATS: "hats*2",
        BASS: "bass_x bass_y",
        ARP: "arp_x arp_y",
        SNARE: "backbeat*4",
    }),
    (20, "its answer; the kick, the snare, the hats and the arpeggio rest", "Am F", {
        LEAD: "theme_b",
        KICK: "rest crash",
        BASS: "bass_x",
        PERC: "bass_x",
    }),
    (22, "the kick on every beat, a crash", "Dm", {
        LEAD: "~",
        KICK: "kick_heavy",
        SNARE: "crash",
        BASS: "bass_z",
    }),
    (23, "the kick falls away under the lead and the bass, a crash", "E", {
        LEAD: "~", BASS: "~",
        KICK: "crash",
        SNARE: "crash",
    }),
    (24, "the whole theme; the hats, the backbeat, the metallic percussion on the bass line, the sub",
     Q + " " + A, {
        LEAD: "theme_a theme_b",
        KICK: "kick*4",
        HATS: "hats*4",
        BASS: "bass_x bass_y bass_x bass_z",
        SUB: "bass_x bass_y bass_x bass_z",
        ARP: "arp_x arp_y arp_x arp_z",
        PERC: "bass_x bass_y bass_x bass_z",
        SNARE: "backbeat*8",
    }),
    (32, "the rings alone: a break on Dm E, a roll into the climax", "Dm7 E", {
        ARP: "arp_z",
        BASS: "bass_z",
        HATS: "rest2",
        SNARE: "rest fill",
        KICK: "rest2",
        LEAD: "rest2",
    }),
    (34, "climax: the kick on every beat over the sub, rolls on the snare, the hats on the last "
         "sixteenths, then rolling in the bar the snare leaves, the theme on the long lead, which takes the arpeggio on into the break",
     Q + " Dm", {
        LEAD: "theme_a arp_z",
        KICK: "kick_heavy*5",
        HATS: "counter fill",
        BASS: "bass_x bass_y bass_z",
        SUB: "bass_x bass_y bass_z",
        ARP: "arp_x arp_y arp_z",
        PERC: "bass_x bass_y bass_z",
        SNARE: "fill*4 rest",
    }),
    (39, "the rings alone again, on E, under both leads' arpeggio", "E", {
        BASS: "~", ARP: "~", PERC: "~", LEAD: "~", SUB: "~",
        KICK: "crash",
    }),
    (40, "the theme returns on the metallic lead, over the kick, the bass and the sub", "Am F", {
        METAL: "theme_a",
        KICK: "kick",
        BASS: "bass_x",
        SUB: "bass_x",
    }),
    (42, "the arpeggio on both the square and the long lead, the metallic percussion", "C G", {
        METAL: "~",
        KICK: "kick",
        LEAD: "arp_y",
        BASS: "bass_y",
        ARP: "arp_y",
        PERC: "bass_y",
    }),
    (44, "the answer; the long lead turns to the counter line, the arpeggio to its new figure",
     "Am F", {
        METAL: "theme_b",
        LEAD: "counter",
        KICK: "kick",
        BASS: "bass_x",
        ARP: "arp_w*2",
    }),
    (46, "the kick rests: rolls and the metallic percussion", "Dm E", {
        METAL: "~", LEAD: "~",
        SNARE: "fill*2",
        BASS: "bass_z",
        PERC: "bass_z",
        ARP: "arp_w fill",
    }),
    (48, "bridge: no drums, the bells sing the counter line over the bass and the metallic "
         "percussion, the arpeggio on both leads right through; the next scene's kick lands alone",
     Q + " Am F", {
        BELLS: "counter",
        LEAD: "arp_x arp_y arp_x",
        METAL: "arp_x arp_y arp_x",
        BASS: "bass_x bass_y bass_x",
        PERC: "bass_x bass_y bass_x",
        SNARE: "rest2*3",
        KICK: "rest2*2 rest crash",
    }),
    (54, "spinning: the kick, the arpeggio's new figure and a roll, the counter line on the metallic lead",
     "Am F", {
        KICK: "kick",
        ARP: "arp_w fill",
        BASS: "bass_x",
        METAL: "counter",
    }),
    (56, "the kick back on beats 1 and 3, the bass and the hats", "C G", {
        METAL: "~",
        KICK: "kick",
        ARP: "arp_y",
        BASS: "bass_y",
        HATS: "hats",
        PERC: "bass_y",
    }),
    (58, "the counter line on the long lead over the backbeat (the theme waits for the outro)", "Am F", {
        LEAD: "counter",
        HATS: "hats",
        KICK: "kick",
        BASS: "bass_x",
        ARP: "arp_w*2",
        SNARE: "backbeat*2",
    }),
    (60, "the hats, the metallic percussion, the sub, no snare", "C G", {
        LEAD: "~",
        KICK: "kick",
        HATS: "hats",
        BASS: "bass_y",
        SUB: "bass_y",
        ARP: "arp_w*2",
        PERC: "bass_y",
    }),
    (62, "outro: the kick, the bass and the sub fall silent with the scene; the theme once more, the "
         "counter line over it (the metallic lead, then the arpeggio), the hats two a bar, the bass "
         "back under the last Dm E; then it thins "
         "out a part at a time (the arpeggio stops; the lead rolls on E over the bells' two A's, then "
         "rests while the bells roll, so the last bar follows a quiet one) so no one bar line drops "
         "it all; the long lead falls through A minor onto A, which rings out",
     Q + " " + A + " Dm7 E Am Am", {
        LEAD: "theme_a theme_b fill rest arp_w",
        ARP: "arp_x arp_y counter",
        METAL: "counter",
        HATS: "backbeat*6",
        BELLS: "rest2*4 backbeat fill",
        BASS: "rest2*3 bass_z bass_z",
    }),
]

# After the demo's end the long tracks still need rows to reach their length:
# what they play there is never heard in the demo.
CODA = {}

OPENERS = {"echo": "echo1", "dry": "0"}
# The one-row patterns: the two openers, and four spares that no track names.
# A spare holds a note word when the byte count needs it.
SINGLES = {"echo_on": "echo1", "empty_row": "0", "spare1": "0", "spare2": "0", "spare3": "0", "spare4": "0"}
SPARE_WORDS = ["0", "a4", "echo1"]
READING_ORDER = ["echo_on", "empty_row",
                 "rest", "arp_w", "crash", "fill", "backbeat", "kick_heavy",
                 "rest2", "kick", "hats", "bass_x", "bass_y", "bass_z", "arp_x", "arp_y", "arp_z",
                 "theme_a", "theme_b", "counter",
                 "spare1", "spare2", "spare3", "spare4"]


# ---- building the tracks -----------------------------------------------------

def expand(text):
    """ "kick*3 crash" -> ["kick", "kick", "kick", "crash"] """
    names = []
    for word in text.split():
        name, _, times = word.partition("*")
        names += [name] * int(times or 1)
    return names


def rests(bars):
    """Silence of so many bars, in as few patterns as fit."""
    return ["rest2"] * (bars // 2) + ["rest"] * (bars % 2)


def bars_of(name):
    return len(PATTERNS[name][0]) // ROWS_PER_BAR


def chords_by_bar(problems):
    chords = []
    for i, (bar, name, text, parts) in enumerate(SCENES):
        end = SCENES[i + 1][0] if i + 1 < len(SCENES) else SONG_BARS
        scene_chords = text.split()
        if len(scene_chords) != end - bar:
            problems.append("scene at bar %d: %d chords for %d bars" % (bar, len(scene_chords), end - bar))
        chords += scene_chords
    return chords


def build_tracks(problems):
    """Each channel's patterns in order, from the scenes (rests filled in)."""
    tracks = {}
    for ch in PARTS:
        names, at = [], 0                     # `at`: the bar the channel has reached
        for i, (bar, title, chords, parts) in enumerate(SCENES):
            text = parts.get(ch, "")
            words = text.split()
            if words[:1] == ["~"]:
                if at <= bar:
                    problems.append("%s at bar %d: '~' but nothing runs on" % (PARTS[ch], bar))
                words = words[1:]
            elif at > bar:
                problems.append("%s at bar %d: the pattern begun before still runs to bar %d (write '~')"
                                % (PARTS[ch], bar, at))
            if words and at < bar:
                names += rests(bar - at)
                at = bar
            for name in expand(" ".join(words)):
                names.append(name)
                at += bars_of(name)
            end = SCENES[i + 1][0] if i + 1 < len(SCENES) else SONG_BARS
            if at < end and i + 1 < len(SCENES) and not SCENES[i + 1][3].get(ch, "").startswith("~"):
                names += rests(end - at)
                at = end
        want_bars = (TRACK_ROWS[ch] - 1) // ROWS_PER_BAR
        if at < min(SONG_BARS, want_bars):
            names += rests(min(SONG_BARS, want_bars) - at)
        names += expand(CODA.get(ch, ""))
        at = sum(bars_of(n) for n in names)
        if at < want_bars:
            names += rests(want_bars - at)
        elif at > want_bars:
            problems.append("%s: %d bars of patterns, its track holds %d" % (PARTS[ch], at, want_bars))
        tracks[ch] = names
    return tracks


def timeline(names, opener):
    """Absolute row -> cell word of one track, over its rows before the loop."""
    cells = [opener]
    for name in names:
        cells += PATTERNS[name][0]
    return cells


def pitch_class(word):
    return word[0].upper() + ("#" if word[0].isupper() else "")


def is_note(word):
    return word not in ("0", ".", "echo1")


def check_tracks(tracks, chords, problems):
    heard = SONG_BARS * ROWS_PER_BAR
    for ch, names in tracks.items():
        opener = OPENERS["echo" if ch in ECHO else "dry"]
        cells = timeline(names, opener)
        rows = TRACK_ROWS[ch]
        if len(cells) != rows:
            problems.append("%s: %d rows before the loop, want %d" % (PARTS[ch], len(cells), rows))
        if not 23 <= 1 + len(names) <= 54:
            problems.append("%s: %d entries (23 to 54 fit)" % (PARTS[ch], 1 + len(names)))
        # a track that loops before the end comes back one row late: it must
        # come back to rests
        if rows < heard:
            for r in range(heard - rows + 1):
                if is_note(cells[r]):
                    problems.append("%s: row %d plays again at row %d, after the loop" % (PARTS[ch], r, r + rows))
                    break
        # each phrase gets the downbeat it was written for
        row = 1
        for name in names:
            want = PATTERNS[name][1]
            got = cells[row - 1] if row > 1 else "."
            got = "." if got in ("0", "echo1") else got
            if want != "." and want != got:
                problems.append("%s bar %d: %s wants downbeat %s, gets %s" % (PARTS[ch], (row - 1) // ROWS_PER_BAR,
                                                                          name, want, got))
            row += len(PATTERNS[name][0])
        # notes fit their bar's chord: chord tones on the beats, any note of
        # the scale between them
        if ch in PERCUSSIVE:
            continue
        for r, w in enumerate(cells[:heard]):
            if not is_note(w):
                continue
            chord = chords[r // ROWS_PER_BAR]
            pc = pitch_class(w)
            tones = CHORD_TONES[chord].split()
            if pc in tones:
                continue
            if pc not in SCALE or (pc == "G" and chord == "E") or (pc == "G#" and chord != "E"):
                problems.append("%s row %d (bar %d, %s): %s is out of the chord's scale" % (PARTS[ch], r, r // ROWS_PER_BAR, chord, w))
            elif r % 8 == 0 and ch not in (LEAD, METAL) or r % 16 == 0 and ch in (LEAD, METAL):
                problems.append("%s row %d (bar %d, %s): %s on a strong beat" % (PARTS[ch], r, r // ROWS_PER_BAR, chord, w))


def theme_lines(tracks, chords):
    """Every statement of a theme: (theme, channel, first bar, [(row, note word)])."""
    statements = []
    for ch, names in tracks.items():
        bar = 0
        for name in names:
            if name in THEMES and bar < SONG_BARS:
                cells = [PATTERNS[name][1]] + PATTERNS[name][0][:-1]
                statements.append((name, ch, bar, [(bar * ROWS_PER_BAR + i, w) for i, w in enumerate(cells) if is_note(w)]))
            bar += bars_of(name)
    return statements


def midi(word):
    return 12 * (int(word[1]) + 1) + "cCdDefFgGaAb".index(word[0])


def melody_report(statements, tracks):
    """Each theme as written: its stepwise share, its chord tones, its passing
    and neighbour tones (a tone outside the chord, approached and left by a
    step, on in the same direction or back); then every statement of it, with
    the channel that sings it and the others that play meanwhile, which is
    what varies from one statement to the next."""
    out = []
    playing = {ch: [is_note(w) for w in timeline(names, ".")] for ch, names in tracks.items()}
    for name in THEMES:
        cells = [PATTERNS[name][1]] + PATTERNS[name][0]
        line = [(i, w) for i, w in enumerate(cells[:-1]) if is_note(w)]
        chords = (A if name == "theme_b" else Q).split()
        steps = passing = neighbour = tones = 0
        for k in range(1, len(line)):
            steps += 0 < abs(midi(line[k][1]) - midi(line[k - 1][1])) <= 2
        for k, (row, w) in enumerate(line):
            if pitch_class(w) in CHORD_TONES[chords[row // ROWS_PER_BAR]].split():
                tones += 1
                continue
            if 0 < k < len(line) - 1:
                a = midi(w) - midi(line[k - 1][1])
                b = midi(line[k + 1][1]) - midi(w)
                if 0 < abs(a) <= 2 and 0 < abs(b) <= 2:
                    passing += (a > 0) == (b > 0)
                    neighbour += (a > 0) != (b > 0)
        out.append("%s (over %s): %d notes, %.0f %% of the intervals steps, %.0f %% chord tones, "
                   "%d passing and %d neighbour tones" % (name, " ".join(chords), len(line),
                                                         100.0 * steps / max(1, len(line) - 1),
                                                         100.0 * tones / max(1, len(line)), passing, neighbour))
        for theme, ch, bar, notes in sorted(statements, key=lambda s: s[2]):
            if theme != name:
                continue
            rows = range(bar * ROWS_PER_BAR, (bar + 4) * ROWS_PER_BAR)
            others = [PARTS[c] for c in PARTS if c != ch and any(playing[c][r] for r in rows if r < len(playing[c]))]
            out.append("    bar %2d on the %s, with %s" % (bar, PARTS[ch], ", ".join(others) or "nothing else"))
    return out


def arrangement_report(tracks, chords):
    """The plan as an arranger reads it: per scene, the chords, what enters and
    what leaves on its first row."""
    lines = []
    playing = {}
    for ch, names in tracks.items():
        cells = timeline(names, ".")
        playing[ch] = [is_note(w) for w in cells]
    for i, (bar, title, text, parts) in enumerate(SCENES):
        row = bar * ROWS_PER_BAR
        end = SCENES[i + 1][0] if i + 1 < len(SCENES) else SONG_BARS
        during = [ch for ch in PARTS if any(playing[ch][row:end * ROWS_PER_BAR])]
        before = [ch for ch in PARTS if row and any(playing[ch][max(0, row - 16):row])]
        enter = [PARTS[c] for c in during if c not in before]
        leave = [PARTS[c] for c in before if not any(playing[c][row + 1:min(end, bar + 2) * ROWS_PER_BAR])]
        on_row = [PARTS[c] for c in PARTS if playing[c][row]]
        lines.append("bar %2d row %4d  %-58s\n    chords %s\n    plays  %s\n    enters %s; leaves %s; on the row: %s"
                     % (bar, row, title, " ".join(chords[bar:end]), ", ".join(PARTS[c] for c in during),
                        ", ".join(enter) or "-", ", ".join(leave) or "-", ", ".join(on_row) or "-"))
    return lines


# ---- the text ----------------------------------------------------------------

def song_text(tracks, numbering, spares):
    number = {name: i for i, name in enumerate(numbering, 1)}
    lines = ["bpm:125"] + INSTRUMENTS
    for name in numbering:
        if name in SINGLES:
            cells = [spares.get(name, SINGLES[name])]
        else:
            cells = PATTERNS[name][0]
        lines.append("p%d:%s" % (number[name], ",".join("0" if c == "." else c for c in cells)))
    for ch in sorted(tracks):
        opener = "echo_on" if ch in ECHO else "empty_row"
        lines.append("t%d:%s,loop" % (ch, ",".join("p%d" % number[e] for e in [opener] + tracks[ch])))
    return "\n".join(lines) + "\n"


def fit_bytes(tracks):
    """The song's length is fixed; what is free is which nine patterns get a
    one-digit number (every track entry naming p10..p24 costs a byte more) and
    the words of the four spare rows. Finds a choice that gives TARGET_BYTES,
    keeping the reading order as far as it can."""
    uses = {name: 0 for name in READING_ORDER}
    for ch, names in tracks.items():
        uses["echo_on" if ch in ECHO else "empty_row"] += 1
        for n in names:
            uses[n] += 1
    base = len(song_text(tracks, READING_ORDER, {}))
    all_two = base + sum(uses[n] for n in READING_ORDER[:9])     # nobody has one digit
    # subset sums: reach[k][saved] = indices of a k-subset saving that many bytes
    reach = [dict() for _ in range(10)]
    reach[0][0] = ()
    for i, name in enumerate(READING_ORDER):
        for k in range(8, -1, -1):
            for total, chosen in list(reach[k].items()):
                reach[k + 1].setdefault(total + uses[name], chosen + (i,))
    spare_names = [n for n in READING_ORDER if n.startswith("spare")]
    extras = sorted(set(sum(len(w) - 1 for w in combo)
                        for combo in itertools.product(SPARE_WORDS, repeat=len(spare_names))))
    best = None
    for extra in extras:
        want = all_two + extra - TARGET_BYTES
        if want in reach[9]:
            best = (extra, reach[9][want])
            break
    if best is None:
        near = sorted(reach[9], key=lambda t: abs(all_two - t - TARGET_BYTES))[0]
        return None, None, all_two - near - TARGET_BYTES
    extra, chosen = best
    # spare words that add `extra` bytes
    spares = {}
    for combo in itertools.product(SPARE_WORDS, repeat=len(spare_names)):
        if sum(len(w) - 1 for w in combo) == extra:
            spares = dict(zip(spare_names, combo))
            break
    first = [n for i, n in enumerate(READING_ORDER) if i in chosen]
    return first + [n for i, n in enumerate(READING_ORDER) if i not in chosen], spares, 0


def check_sound(text, problems):
    """What a listener hears in the notes of the written song, read as
    measure.py reads it: notes held into a beat against the chord, a sine
    struck while its last note still sounds (a click: measure.py tells how
    loud; here every one counts), the bridge's bass, sub and arpeggio."""
    heard = score.Score(text)
    chords = score.bar_chords(heard)
    clashes = score.held_clashes(heard, chords)
    if len(clashes) > score.HELD_CLASHES:
        problems.append("%d beats with a held note against the chord (at most %d): %s" % (
            len(clashes), score.HELD_CLASHES, ", ".join("row %d %s" % (r, PARTS[ch]) for r, ch, _, _ in clashes)))
    for r, ch, _, _ in score.sine_cuts(heard):
        problems.append("%s row %d: struck while its last note still sounds, a click" % (PARTS[ch], r))
    problems += ["the bridge: " + p for p in score.bridge_voicing(heard, chords)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "orvanta.song"))
    ap.add_argument("--report", action="store_true", help="print the arrangement and the themes")
    args = ap.parse_args()
    problems = []
    chords = chords_by_bar(problems)
    tracks = build_tracks(problems)
    check_tracks(tracks, chords, problems)
    sizes = {}
    for name in READING_ORDER:
        n = 1 if name in SINGLES else len(PATTERNS[name][0])
        sizes[n] = sizes.get(n, 0) + 1
    if sizes != {1: 6, 16: 6, 32: 9, 64: 3}:
        problems.append("pattern sizes %s, want six of 1, six of 16, nine of 32, three of 64" % sizes)
    named = set(n for names in tracks.values() for n in names) | {"echo_on", "empty_row"}
    if len(named) != 20 or set(READING_ORDER) - named != {"spare1", "spare2", "spare3", "spare4"}:
        problems.append("the tracks name %d patterns (want the 20 that are not spares): unused %s"
                        % (len(named), sorted(set(READING_ORDER) - named)))
    numbering, spares, short = fit_bytes(tracks)
    if numbering is None:
        problems.append("no numbering gives %d bytes: the song is %+d bytes off" % (TARGET_BYTES, short))
        numbering, spares = READING_ORDER, {}
    text = song_text(tracks, numbering, spares)
    check_sound(text, problems)
    if args.report:
        print("\n".join(arrangement_report(tracks, chords)))
        print()
        print("\n".join(melody_report(theme_lines(tracks, chords), tracks)))
        print("entries: " + ", ".join("%s %d" % (PARTS[c], 1 + len(tracks[c])) for c in sorted(tracks)))
        print("numbering: " + " ".join("p%d=%s" % (i, n) for i, n in enumerate(numbering, 1)))
    for p in problems:
        print("compose: " + p, file=sys.stderr)
    print("bytes %d (want %d), lines %d" % (len(text), TARGET_BYTES, text.count("\n")), file=sys.stderr)
    script_io.write_file(args.out, text)
    return 1 if problems or len(text) != TARGET_BYTES else 0


if __name__ == "__main__":
    script_io.run(main, "compose")
