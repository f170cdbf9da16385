#!/usr/bin/env python3
"""tools/compose/measure.py on a small song with a fault a listener hears: a
sine struck again while its low note still sounds, once a bar. measure.py
must find those clicks, fail, and report the loudness figures that
`orvanta-song report --json` gives for the same song, unchanged; a bounds
table it cannot read and a tool that is not there are usage errors.

    measure_test.py ORVANTA_SONG
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402

TOOL = sys.argv[1]
MEASURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "compose", "measure.py")


# Ten channels; the sub (6) strikes a1 and, a row later, a2 while a1 still
# sounds; the bass (7) plays A minor. The rest is silent.
lines = ["bpm:125"] + ["i%d:%s" % (n, "sini,2,5,1,6000,0,-7" if n == 6 else "kantti,2,4,1,2000,0,0")
                       for n in range(1, 11)]
lines += ["p1:0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
          "p2:a1,a2,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
          "p3:0,0,a2,0,0,0,e3,0,0,0,c3,0,0,0,e3,0"]
lines += ["t%d:p%d,loop" % (n, {6: 2, 7: 3}.get(n, 1)) for n in range(1, 11)]

with tempfile.TemporaryDirectory() as tmp:
    song = os.path.join(tmp, "clicks.song")
    with open(song, "w") as f:
        f.write("\n".join(lines) + "\n")
    figures = os.path.join(tmp, "figures.json")
    run = subprocess.run([MEASURE, song, "--tool", TOOL, "--json", figures, "--quiet"], capture_output=True, text=True)
    check("the song fails its targets: exit 1, %s" % run.returncode, run.returncode == 1)
    check("the clicks fail: '%s'" % next((l for l in run.stdout.split("\n") if "sine cut" in l), ""),
          any(l.startswith("FAIL  no sine cut above -40 dBFS") and " rows 1 17 33 " in l for l in run.stdout.split("\n")))
    with open(figures) as f:
        measured = json.load(f)
    clicks = {row: step for row, channel, step in measured["notes"]["clicks"] if channel == 6}
    check("a click a bar on the sub, each a step above -40 dBFS: %d" % len(clicks),
          len(clicks) == 74 and all(row % 16 == 1 and step > -40 for row, step in clicks.items()))
    check("no held note against A minor", measured["notes"]["held_clashes"] == [])

    report = json.loads(subprocess.run([TOOL, "report", song, "--json"], capture_output=True, text=True).stdout)
    shared = [("integrated loudness", measured["headroom"]["integrated_lufs"], report["integrated_lufs"]),
              ("clamped samples", measured["headroom"]["clamped_samples"], report["clamped_samples"]),
              ("power below 20 Hz", measured["spectrum"]["below_20hz_share"], report["below_20hz_share"]),
              ("the ending's drop", measured["bounds"]["ending"]["drop_lu"], report["ending"]["drop_lu"])]
    for name, mine, theirs in shared:
        check("%s as report says: %s" % (name, mine), mine == theirs)

    table = os.path.join(tmp, "bounds.txt")
    with open(table, "w") as f:
        f.write("# bounds\nintegrated_lufs_min -16\nintegrated_lufs_max loud\n")
    run = subprocess.run([MEASURE, song, "--tool", TOOL, "--bounds", table], capture_output=True, text=True)
    check("a bounds table with a word for a number: exit 2, '%s'" % run.stderr.strip(),
          run.returncode == 2 and run.stderr.startswith("measure: %s:3: " % table))
    run = subprocess.run([MEASURE, song, "--tool", os.path.join(tmp, "orvanta-song")], capture_output=True, text=True)
    check("no tool: exit 2, '%s'" % run.stderr.strip(), run.returncode == 2 and "is not built" in run.stderr)

finish()
