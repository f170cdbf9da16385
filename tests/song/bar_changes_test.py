#!/usr/bin/python3
"""How much the sound changes at a bar line (tools/compose/measure.py), on
made-up signals: a steady tone, the same tone 3 dB louder, and that louder
tone's energy packed into one short, smooth burst a bar. A burst is heard as a
brief sound, so the line from the steady tone to the bursts must count as a
bigger change than the 3 dB step, and bars that repeat must not count.
Compressing a whole bar's mean power instead (a burst then weighs as much as
a tone that lasts the bar) fails this.

    bar_changes_test.py
"""
import os
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "compose"))
import numpy as np  # noqa: E402
import measure as M  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from checks import check, finish  # noqa: E402


STEP, BURSTS = 24, 48                   # the bar lines where the sound changes
BURST = 8192                            # frames, a smooth rise and fall
t = np.arange(M.BAR) / M.RATE
tone = 0.1 * np.sin(2 * np.pi * 441 * t)
louder = np.sqrt(2) * tone
envelope = np.zeros(M.BAR)
envelope[M.BAR // 2:M.BAR // 2 + BURST] = np.hanning(BURST)
burst = envelope * louder
burst *= np.sqrt(np.sum(louder ** 2) / np.sum(burst ** 2))
mono = np.concatenate([tone] * STEP + [louder] * (BURSTS - STEP) + [burst] * (M.BARS - BURSTS))

changes = M.bar_line_changes(mono)
steady = max(v for b, v in changes.items() if b not in (STEP, BURSTS))
check("bars that repeat do not change: at most %.2f" % steady, steady < 0.5)
check("3 dB louder is a change: %.1f" % changes[STEP], changes[STEP] > 10 * steady + 1)
check("the steady tone to its energy in bursts is the bigger change: %.1f against %.1f"
      % (changes[BURSTS], changes[STEP]), changes[BURSTS] > 2 * changes[STEP])

finish()
