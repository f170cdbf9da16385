#!/usr/bin/python3
"""What tools/compose/measure.py hears of the tonal balance, repeated bars,
masked hits and new arpeggio figures, on made-up signals and scores whose
answers are known:

- a tone in the low band in half the bars and one in the 0.5-2 kHz band in
  the others: each band holds half the power, and every bar all of its own;
- bars of different tones but three of the same one, one of them started
  half a cycle later (an echo's offset, the same sound): just those three are
  near-copies, which a sample-by-sample comparison would miss;
- snare hits under a loud bright tone for half a bar: exactly those are
  masked;
- an arpeggio figure moved to another chord is no new figure, a new rhythm
  is.

    listener_figures_test.py
"""
import os
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "compose"))
import numpy as np  # noqa: E402
import measure as M  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from checks import check, finish  # noqa: E402

t = np.arange(M.BAR) / M.RATE
SECONDS = M.BAR / M.RATE


def tone(cycles, phase=0.0, level=0.1):
    """A sine of a whole number of cycles a bar."""
    return level * np.sin(2 * np.pi * cycles / SECONDS * t + phase)


# The balance: 62.5 Hz and 1 kHz in turn.
low, mid = tone(120), tone(1920)
mono = np.concatenate([low if b % 2 == 0 else mid for b in range(M.BARS)])
per_bar, shares = M.band_shares(mono)
check("half the power in 20-120 Hz, none in 120-500 Hz, half in 0.5-2 kHz: %s" % np.round(shares, 3),
      np.allclose(shares, [0.5, 0.0, 0.5], atol=1e-3))
check("every bar all in its tone's band",
      all(np.allclose(per_bar[b], [1, 0, 0] if b % 2 == 0 else [0, 0, 1], atol=1e-3) for b in range(M.BARS)))

# Near-copies: every bar its own tone, but bars 5, 9 and 30 one tone, bar 30
# half a cycle later.
bars = [tone(400 + 7 * b) for b in range(M.BARS)]
bars[9] = bars[5]
bars[30] = tone(400 + 7 * 5, phase=np.pi)
copies = M.near_copies(np.concatenate(bars))
check("bars 5, 9 and 30 sound alike, no other: %s" % copies, sorted(copies) == [5, 9, 30]
      and copies[5] in (9, 30) and copies[30] in (5, 9))


# Masked hits: a snare of noise every second row in bar 33, a bright tone
# five times as loud on another channel over the bar's first half.
class Score:
    def __init__(self, notes):
        self.notes = notes


rows = M.END_ROW + 1
frames = rows * M.ROW
noise = np.random.default_rng(1).uniform(-1, 1, frames)
snare = np.zeros(frames)
notes = {ch: [None] * rows for ch in range(1, M.CHANNELS + 1)}
for r in range(33 * M.BAR_ROWS, 34 * M.BAR_ROWS, 2):
    notes[5][r] = 81
    snare[r * M.ROW:r * M.ROW + 2000] = 0.1 * noise[r * M.ROW:r * M.ROW + 2000]
bright = np.zeros(frames)
half = 33 * M.BAR + M.BAR // 2
bright[33 * M.BAR:half] = 0.5 * np.sin(2 * np.pi * 3000 * np.arange(half - 33 * M.BAR) / M.RATE)
silent = np.zeros((frames, 2), dtype=np.int16)
stems = [None] + [silent] * M.CHANNELS


def as_stem(x):
    return np.repeat((x * 32767).astype(np.int16)[:, None], 2, axis=1)


stems[5], stems[3] = as_stem(snare), as_stem(bright)
margins = M.hit_margins(Score(notes), 5, (33, 34), stems, 1500, M.RATE / 2)
masked = [r for r, d in margins if d < 0]
check("the four hits under the tone are masked, the four after it not: %s" % masked,
      len(margins) == 8 and masked == [r for r, _ in margins if r * M.ROW < half])

# Figures: one arpeggio figure over bars 0-39, moved a fourth up in bar 40,
# its rhythm changed in bar 41.
arp = [None] * rows
figure = [(1, 57), (2, 60), (3, 64), (5, 60)]
for b in range(42):
    shift = 5 if b == 40 else 0
    for r, m in figure:
        arp[b * M.BAR_ROWS + (r + 1 if b == 41 and r == 5 else r)] = m + shift
figures = M.bar_figures(Score({M.S.ARP: arp}), M.S.ARP)
fresh = M.new_figures(figures, 40, 48)
check("the moved figure is no new one, the new rhythm is: %s" % fresh,
      len(fresh) == 1 and fresh[0] == figures[41] and figures[40] == figures[0])

finish()
