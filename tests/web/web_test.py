#!/usr/bin/env python3
"""The web build's tests, one case per run:

    web_test.py CASE --site build-web --tools build/tools --out DIR

  libc      rand() and fmaf() of the web build (src/web, run in node) give what
            the native C library gives
  song      the whole song through the web build's audio callback (node) is
            orvanta-song render of the embedded song, bit for bit
  moments   in headless Chromium, the page started at one moment of each kind
            of scene and held on the frame it draws there looks like
            orvanta-capture's picture of the same moment
  start     ?start= reads a position as the tools do (seconds, row:, bar:)
            and refuses what is none
  sound     what the page plays over its first three seconds is orvanta-song
            render's, bit for bit; a key ends the demo, the page offers
            another play, Tab moves the focus and Enter starts it, it sounds
            the same, a click on the canvas ends it, and a click beside it a
            third; no console warning or failed request meanwhile
  end       started 2.6 s before the song's end point, the demo ends there by
            itself and the sound stops there
  hidden    in a hidden tab the sound stops within 0.1 s of song after the end
            point, and the page shows that it has ended when seen again
  sync      the picture's lead over the sound heard: median within 20 ms, the
            90th percentile of its size within 35 ms
  stall     no gap in the sound with the page's thread blocked 250 ms of
            every second for 15 s
  busy      no gap with two busy processes beside the browser for 20 s
  layout    at phone and desktop sizes the start screen says what the demo is
            and warns of its flashes; the picture is 4:3, all inside the
            window and as large as fits; no cursor over it; a tap starts and
            ends it on a touch screen; the full-screen control does not end it,
            and a key after it does
  file      opened as a file, the page says how to serve it
  weight    everything the site serves gzips to at most 45 KB
  no-webgl  without WebGL the page says so instead of offering to start
  facts     the page and the worklet hold no copy of the sample rate, the
            buffer size or the end point: they take them from the modules
  nodevice  without a sound device the page says so in one line, plays the
            scenes on its own clock and ends by itself at the end point

The sound is heard through a tap (tap.js) that the tests put between the
page's audio and the loudspeaker: it records what is played and when, and the
samples tell which song frame it is, since they equal the render.

The browser cases serve the site on 127.0.0.1 and drive the browser that
--engine names, headless Chromium through its DevTools protocol or Firefox ESR
through WebDriver BiDi (browser.py), run as an ordinary user with a PulseAudio
null sink for its sound device. They click and press keys as a viewer would:
those are the gestures that let a page start its sound. CMakeLists.txt says
which cases run in Firefox too.
"""

import argparse
import base64
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser import ENGINES, BrowserError, Site, open_browser  # noqa: E402
from png_image import decode_png  # noqa: E402

SAMPLE_RATE = 44100
DEVICE_FRAMES = 1024
BLOCK_BYTES = 4 * 128  # one render quantum of the browser's audio, as the tap records it
DEMO_END_FRAME = 1024 + 1184 * 5292  # the mixer's count at which the demo ends
END_POINT = 1184 * 5292  # the song frame heard when it does: the sound stops there
CHECKED_FRAMES = 130 * DEVICE_FRAMES  # the first three seconds of a play, compared with the render
TAP = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "tap.js")).read()
NODE = "node"  # runs the web build's test programs

# One moment for each kind of scene, in seconds, well inside its scene.
MOMENTS = [
    (20.0, "scope"),                    # timeline row 1, the opening glow
    (34.0, "portrait and half-plane"),  # row 2
    (63.0, "rings"),                    # row 7
    (106.0, "half-plane and rings"),    # row 15
]

# How near a page's frame must come to the capture's picture of the same
# moment, drawn from the same sound at the same clock. Two rasterisers draw it
# (Mesa's llvmpipe natively, SwiftShader in the browser) and the wide lines
# here are triangles, so edges may fall a pixel apart; the glow then repeats
# such an edge at twenty zooms, faintly. Measured on the four moments: a mean
# difference of 0.5 to 1.5 of 255 per channel, and at most 0.9 % of the pixels
# off by more than a quarter of the range. The faults this layer could have
# give far more: lines left one pixel wide, a mean of 10 to 35 and up to 36 %
# of the pixels; the glow's texture in a format WebGL refuses (no glow), 9 to
# 35 and up to 43 %.
MAX_MEAN_DIFFERENCE = 3.0
MAX_FAR_SHARE = 0.02
FAR = 64


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise Failure(f"{' '.join(command)} failed ({result.returncode}):\n{result.stderr.strip()}")
    return result.stdout


def wav_samples(path):
    """The data chunk of a WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 12
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        if kind == b"data":
            return data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    raise Failure(f"{path}: no data chunk")


def rendered(args, frames):
    """orvanta-song render of the embedded song: `frames` stereo frames, as bytes."""
    song = os.path.join(args.out, "embedded.song")
    with open(song, "w") as f:
        f.write(run([os.path.join(args.tools, "song", "orvanta-song"), "embedded"]))
    wav = os.path.join(args.out, "render.wav")
    run([os.path.join(args.tools, "song", "orvanta-song"), "render", song, wav, "--frames", str(frames)])
    return wav_samples(wav)


def same_samples(what, got, expected, first_frame=0):
    """Fails, naming the first frame that differs, unless the bytes agree."""
    if got == expected:
        return
    for k in range(0, min(len(got), len(expected)), 4):
        if got[k:k + 4] != expected[k:k + 4]:
            frame = first_frame + k // 4
            raise Failure(f"{what}: frame {frame} ({frame / SAMPLE_RATE:.4f} s) differs: "
                          f"{got[k:k + 4].hex()} where orvanta-song render has {expected[k:k + 4].hex()}")
    raise Failure(f"{what}: {len(got) // 4} frames where {len(expected) // 4} were expected")


def device_calls(ms):
    """Whole device buffers mixed before the picture at `ms`: the fewest that
    reach ms x 44.1 + 1024 frames (orvanta-capture's clock)."""
    needed = ms * SAMPLE_RATE + DEVICE_FRAMES * 1000
    return -(-needed // (DEVICE_FRAMES * 1000))


def heard_at(ms):
    """The song frame heard at the picture at `ms`: one device buffer behind
    what the mixer has produced."""
    return device_calls(ms) * DEVICE_FRAMES - DEVICE_FRAMES


def play_first_frame(seconds):
    """The song frame a play begun at `seconds` is heard from: the mixer runs
    silently up to the last whole device buffer before the picture there."""
    return (device_calls(seconds * 1000) - 1) * DEVICE_FRAMES


# ---- cases ----

def case_libc(args):
    native = run([os.path.join(args.tests, "libc_check")])
    web = run([NODE, os.path.join(args.site, "cmake", "tests", "web", "libc_check.js")])
    if native != web:
        lines = [f"  native: {a}\n  web:    {b}" for a, b in zip(native.splitlines(), web.splitlines()) if a != b]
        raise Failure("the web build's C library differs from the native one:\n" + "\n".join(lines))
    print("ok: rand() and fmaf() as natively:", native.splitlines()[-1])


def case_song(args):
    raw = os.path.join(args.out, "web-song.raw")
    run([NODE, os.path.join(args.site, "cmake", "tests", "web", "song_render.js"), raw])
    with open(raw, "rb") as f:
        got = f.read()
    check(len(got) % 4 == 0 and len(got) // 4 >= DEMO_END_FRAME,
          f"the web build played {len(got) // 4} frames, not the demo's {DEMO_END_FRAME}")
    same_samples("the whole song in WebAssembly", got, rendered(args, len(got) // 4))
    print(f"ok: {len(got) // 4} frames, the whole song, as orvanta-song render plays them")


def open_started(browser, site, query="", **options):
    page = browser.open(site.url("index.html" + query), **options)
    page.wait_for("orvanta.state() != 'loading'", timeout=60)
    state = page.evaluate("orvanta.state()")
    check(state == "ready", f"the page is '{state}' after loading, not ready to start")
    check(page.evaluate("document.getElementById('play').textContent") == "start", "the page does not offer 'start'")
    page.click_element("#play")
    return page


# The tap's last recording and the frames it saw drawn, written to the case's
# folder when the case fails, so that a gap can be read again afterwards.
KEPT = {}


def tapped(page):
    """What the tap (tap.js) recorded: a list of (context frame, bytes) chunks,
    placed as played (see played())."""
    recording = page.evaluate("tap.recording()")
    KEPT.update(recording=recording, frames=page.evaluate("tap.frames"))
    values = base64.b64decode(recording["values"])
    chunks, at = [], 0
    for start, length in zip(recording["starts"], recording["lengths"]):
        chunks.append((start, values[at:at + 4 * length]))
        at += 4 * length
    return played(chunks)


def played(chunks):
    """The chunks on the timeline the sound was played on. Now and then
    Chromium hands a quantum the context frame of the one before it and skips
    the next frame count, its clock glitching while the sound goes on
    unbroken (seen in the tap's chunks: one that starts a quantum before the
    last one ended, one quantum long, and the next where the skip lands). Read
    as the clock says, the song would seem to jump there and back: one gap
    that is none. A chunk that starts before the last one ended therefore goes
    on from its end; a start beyond the end stays what it is, frames the
    context skipped."""
    placed, end, repeats = [], None, 0
    for start, values in chunks:
        if end is not None and start < end:
            start, repeats = end, repeats + 1
        placed.append((start, values))
        end = start + len(values) // 4
    if repeats:
        print(f"note: the context's clock named frames already played {repeats} times; the sound read on from there")
    return placed


def song_offset(chunks, song, after=0):
    """The song frame minus the context frame of what the tap heard, found from
    the first 128 frames of sound that it recorded from context frame `after`
    on (the samples tell which song frame they are, since they equal the
    render); None if it heard no sound. A steady tone repeats itself to the
    sample, so of the places in the song those frames are, the one where most
    of the next 32 blocks the tap heard are too."""
    for start, values in chunks:
        for block in range(0, len(values), BLOCK_BYTES):
            piece = values[block:block + BLOCK_BYTES]
            frame = start + block // 4
            if frame < after or not any(piece):
                continue
            found, at = [], song.find(piece)
            while at >= 0:
                if at % 4 == 0:
                    found.append(at // 4 - frame)
                at = song.find(piece, at + 1)
            check(found, f"the sound at context frame {frame} is nowhere in the song")
            return max(found, key=lambda offset: agreement(chunks, song, offset, frame))
    return None


def agreement(chunks, song, offset, frame, blocks=32):
    """How many of the `blocks` blocks the tap heard from context frame
    `frame` on are the song's with that offset."""
    same = 0
    for start, values in chunks:
        for block in range(max(0, 4 * (frame - start)), min(len(values), 4 * (frame - start) + blocks * BLOCK_BYTES),
                           BLOCK_BYTES):
            at = 4 * (start + offset) + block
            same += values[block:block + BLOCK_BYTES] == song[at:at + BLOCK_BYTES]
    return same


def gaps(chunks, song, offset, first_song_frame, last_song_frame, starts=None):
    """Runs of 128-frame blocks, between the two song frames, that the tap did
    not hear as the render has them: silence, a repeat, a jump. The song frame
    where each run starts is added to `starts` if given."""
    runs, bad = 0, False
    for start, values in chunks:
        for block in range(0, len(values), BLOCK_BYTES):
            frame = start + block // 4 + offset
            if frame < first_song_frame or frame + BLOCK_BYTES // 4 > last_song_frame:
                continue
            same = values[block:block + BLOCK_BYTES] == song[4 * frame:4 * frame + BLOCK_BYTES]
            if not same and not bad:
                runs += 1
                if starts is not None:
                    starts.append(frame)
            bad = not same
    return runs


def heard_instead(chunks, song, offset, song_frame):
    """What the tap heard where the render has song frame `song_frame`, in
    words: for telling a starved device (silence, or the context's clock
    skipping frames it played too late) from a page that played the wrong part
    of the song. A repeating tone is in the song at many places: the one
    nearest the frame is named."""
    previous_end = None
    for start, values in chunks:
        at = 4 * (song_frame - offset - start)
        if 0 <= at < len(values):
            piece = values[at:at + BLOCK_BYTES]
            skip = start - previous_end if previous_end is not None and at < BLOCK_BYTES else 0
            clock = f" (the context's clock skipped {skip} frames there)" if skip else ""
            if not any(piece):
                return "silence" + clock
            nearest, found = None, song.find(piece)
            while found >= 0:
                if found % 4 == 0 and (nearest is None or abs(found // 4 - song_frame) < abs(nearest - song_frame)):
                    nearest = found // 4
                found = song.find(piece, found + 1)
            if nearest is None:
                return "no sound of the render" + clock
            return f"the render's sound {nearest - song_frame:+d} frames away" + clock
        previous_end = start + len(values) // 4
    return "nothing"


def whole_song(args):
    """orvanta-song render of the embedded song to a little past its end point."""
    if not hasattr(args, "song"):
        args.song = rendered(args, DEMO_END_FRAME + SAMPLE_RATE)
    return args.song


def image_difference(a, b):
    """Mean absolute difference per channel, and the share of pixels off by
    more than FAR in some channel."""
    (wa, ha, rows_a), (wb, hb, rows_b) = a, b
    check((wa, ha) == (wb, hb), f"pictures of {wa}x{ha} and {wb}x{hb}")
    total = far = 0
    for row_a, row_b in zip(rows_a, rows_b):
        for pa, pb in zip(row_a, row_b):
            d0, d1, d2 = abs(pa[0] - pb[0]), abs(pa[1] - pb[1]), abs(pa[2] - pb[2])
            total += d0 + d1 + d2
            if d0 > FAR or d1 > FAR or d2 > FAR:
                far += 1
    return total / (wa * ha * 3), far / (wa * ha)


def lit_share(picture):
    width, height, rows = picture
    return sum(1 for row in rows for p in row if max(p) > 24) / (width * height)


def case_moments(args):
    shots = []
    with Site(args.site) as site, open_browser(args.engine) as browser:
        for seconds, kind in MOMENTS:
            ms = round(seconds * 1000)
            # A window of the picture's size shows it pixel for pixel.
            page = open_started(browser, site, f"?start={seconds:.3f}&hold", size=(640, 480))
            page.wait_for("!['starting', 'running'].includes(orvanta.state())", timeout=60)
            state = page.evaluate("orvanta.state()")
            check(state == "held", f"{kind} at {seconds} s: the page is '{state}', not holding its frame")
            drawn = page.evaluate("[orvanta.drawnMs(), orvanta.drawnFrame()]")
            expected = [ms, heard_at(ms)]
            check(drawn == expected, f"{kind}: the page drew its frame at {drawn[0]} ms with song frame {drawn[1]} "
                  f"heard, where orvanta-capture draws it at {expected[0]} ms with {expected[1]}")
            path = os.path.join(args.out, f"web-{seconds:07.3f}.png")
            with open(path, "wb") as f:
                f.write(page.screenshot_of("#canvas"))
            shots.append((seconds, kind, path))
    capture_dir = os.path.join(args.out, "capture")
    run([os.path.join(args.tools, "capture", "orvanta-capture"), capture_dir,
         "--at", ",".join(f"{seconds:.3f}" for seconds, _ in MOMENTS), "--quiet"])
    failures = []
    for seconds, kind, path in shots:
        native_path = os.path.join(capture_dir, f"at-{seconds:07.3f}.png")
        with open(path, "rb") as f:
            web = decode_png(f.read())
        with open(native_path, "rb") as f:
            native = decode_png(f.read())
        mean, far = image_difference(web, native)
        lit = lit_share(web)
        verdict = "ok" if mean <= MAX_MEAN_DIFFERENCE and far <= MAX_FAR_SHARE and lit > 0.05 else "FAIL"
        print(f"{verdict}: {kind} at {seconds:.3f} s: mean difference {mean:.2f} of 255, "
              f"{far * 100:.2f} % of pixels off by more than {FAR}, {lit * 100:.0f} % lit\n"
              f"    web {path}\n    native {native_path}")
        if verdict != "ok":
            failures.append(kind)
    check(not failures, "the web build draws differently: " + ", ".join(failures))


def heard_from_start(page, song, play_start):
    """The tap's chunks of the play that began at context frame `play_start`
    or later, and their song offset; fails unless its first CHECKED_FRAMES
    frames are the render's, bit for bit."""
    chunks = [c for c in tapped(page) if c[0] + len(c[1]) // 4 > play_start]
    offset = song_offset(chunks, song, play_start)
    check(offset is not None, "the tap heard no sound")
    first, starts = max(chunks[0][0], play_start) + offset, []
    check(first <= 0, f"the tap began to listen at song frame {first}, not at the song's start")
    check(gaps(chunks, song, offset, 0, CHECKED_FRAMES, starts) == 0,
          f"the sound played differs from orvanta-song render within its first {CHECKED_FRAMES} frames: "
          f"{len(starts)} runs, the first at song frame {starts[0] if starts else 0}, where the tap heard "
          f"{heard_instead(chunks, song, offset, starts[0]) if starts else ''}")
    return chunks, offset


def case_sound(args):
    song = whole_song(args)
    with Site(args.site) as site, open_browser(args.engine) as browser:
        page = open_started(browser, site, script=TAP)
        play_start = 0
        for play in ("first play", "second play"):
            page.wait_for(f"orvanta.mixedFrames() >= {CHECKED_FRAMES + 2 * SAMPLE_RATE}", timeout=90)
            heard_from_start(page, song, play_start)
            print(f"ok: {play}: the first {CHECKED_FRAMES} frames played are orvanta-song render's, bit for bit")
            check(page.evaluate("orvanta.state()") == "running", f"{play}: the demo stopped by itself")
            check(page.evaluate("orvanta.framesDrawn()") >= 2, f"{play}: the page has not drawn its frames")
            if play == "first play":
                page.press_key("q", "KeyQ", 81)
                how = "a key"
            else:
                x, y, _ = page.centre_of("#canvas")
                page.click(x, y)
                how = "a click"
            page.wait_for("orvanta.state() != 'running'", timeout=30)
            check(page.evaluate("orvanta.state()") == "ended", f"{play}: {how} did not end the demo")
            message = page.evaluate("document.getElementById('message').textContent")
            button = page.evaluate("[document.getElementById('play').hidden, "
                                   "document.getElementById('play').textContent, "
                                   "document.activeElement.id]")
            check(message == "The demo has ended." and button == [False, "play again", "play"],
                  f"{play}: after the end the page shows {message!r} and the button (hidden, text, focused) "
                  f"{button}")
            print(f"ok: {play}: {how} ended the demo; the page says so and offers to play again")
            mixed = page.evaluate("orvanta.mixedFrames()")
            time.sleep(0.5)
            check(page.evaluate("orvanta.mixedFrames()") == mixed, f"{play}: the sound goes on after the end")
            print(f"ok: {play}: the sound stopped with the demo")
            play_start = page.evaluate("tap.context.currentTime") * SAMPLE_RATE
            if play == "first play":
                # The keyboard is the page's again: Tab moves the focus on,
                # and Enter on "play again" starts the second play.
                page.press_key("Tab", "Tab", 9)
                check(page.evaluate("document.activeElement.id") == "fullscreen",
                      "after the end, Tab does not move the focus from 'play again'")
                # A second Tab would leave the page for the browser's own
                # controls in a headed Firefox: the focus is put back instead.
                page.evaluate("document.getElementById('play').focus()")
                page.press_key("Enter", "Enter", 13)
                page.wait_for("orvanta.state() == 'running'", timeout=30)
                print("ok: after the end Tab moves the focus, and Enter on 'play again' starts another play")
            else:
                page.click_element("#play")
                page.wait_for("orvanta.state() == 'running'", timeout=30)
        # A third play, ended by a click beside the canvas: the page is the
        # demo's window.
        page.wait_for("orvanta.framesDrawn() >= 1", timeout=30)
        page.click(2, 300)
        page.wait_for("orvanta.state() != 'running'", timeout=30)
        check(page.evaluate("orvanta.state()") == "ended", "a click beside the canvas did not end the demo")
        print("ok: third play: a click beside the canvas ended the demo")
        complaints = page.complaints()
        check(not complaints, "the console or the network complained: " + "; ".join(complaints))
        print("ok: three plays without a warning, an error or a failed request")


def check_stops_at_end(page, song, how, start):
    """The sound of the play begun at `start` seconds is the render's up to
    the end point; from a tenth of a second of song after it on, nothing
    sounds."""
    # What the tap holds of an unfinished chunk: all the context has played.
    page.evaluate("tap.flush()", timeout=10)
    chunks = tapped(page)
    offset = song_offset(chunks, song)
    check(offset is not None, f"{how}: the tap heard no sound")
    # The song's first frame follows the worklet's lead-in of silence.
    first, starts = play_first_frame(start), []
    check(chunks[0][0] + offset <= first, f"{how}: the tap began to listen at song frame {chunks[0][0] + offset}, "
          f"after the play's first, {first}")
    check(gaps(chunks, song, offset, first, END_POINT, starts) == 0,
          f"{how}: the sound before the end point is not orvanta-song render's: {len(starts)} runs, the first at song "
          f"frame {starts[0] if starts else 0}, where the tap heard "
          f"{heard_instead(chunks, song, offset, starts[0]) if starts else ''} (the play began at song frame {first})")
    late = [start + i // 4 + offset for start, values in chunks for i in range(0, len(values), 4)
            if values[i:i + 4] != b"\0\0\0\0" and start + i // 4 + offset >= END_POINT + SAMPLE_RATE // 10]
    check(not late, f"{how}: sound {(late[0] - END_POINT) / SAMPLE_RATE if late else 0:.3f} s of song after the "
          "end point")
    last = max(start + len(values) // 4 for start, values in chunks) + offset
    check(last >= END_POINT, f"{how}: the context stopped playing {(END_POINT - last) / SAMPLE_RATE:.3f} s of song "
          "before the end point")


def case_end(args):
    start = 139.5  # 2.6 s before the end point
    song = whole_song(args)
    with Site(args.site) as site, open_browser(args.engine) as browser:
        page = open_started(browser, site, f"?start={start}", script=TAP)
        page.wait_for("orvanta.state() == 'running'", timeout=30)
        check(page.evaluate("orvanta.mixedFrames()") < DEMO_END_FRAME, "the demo started past its end point")
        waited = page.wait_for("orvanta.state() != 'running'", timeout=60)
        state = page.evaluate("orvanta.state()")
        check(state == "ended", f"the page is '{state}' at the song's end point, not ended")
        heard = page.evaluate("orvanta.drawnFrame()")
        check(END_POINT <= heard < END_POINT + 3 * SAMPLE_RATE,
              f"the demo's last frame was drawn at song frame {heard}; the end point is {END_POINT}")
        time.sleep(0.5)
        check_stops_at_end(page, song, "visible", start)
    print(f"ok: started at {start} s, the demo ended by itself {waited:.1f} s later, its last frame drawn at "
          f"song frame {heard} (the end point is {END_POINT}); the sound up to there is orvanta-song render's "
          "and stops at the end point")


def case_hidden(args):
    song = whole_song(args)
    with Site(args.site) as site, open_browser(args.engine) as browser:
        start = 139
        page = open_started(browser, site, f"?start={start}", script=TAP)
        page.wait_for("orvanta.framesDrawn() >= 1", timeout=30)
        browser.new_tab()
        page.wait_for("document.visibilityState == 'hidden'", timeout=10)
        # A frame or two already asked for may still come as the tab hides.
        time.sleep(1)
        drawn = page.evaluate("orvanta.framesDrawn()")
        time.sleep(4)
        now = page.evaluate("orvanta.framesDrawn()")
        # Firefox still runs a hidden tab's frame callback now and then (one
        # in 4 s seen); the end then comes from the worklet all the same.
        check(now - drawn <= 1, f"the hidden tab went on drawing ({now - drawn} frames in 4 s): not a test of it")
        check_stops_at_end(page, song, "hidden", start)
        browser.activate(page)
        page.wait_for("document.visibilityState == 'visible'", timeout=10)
        state = page.evaluate("[orvanta.state(), document.getElementById('message').textContent]")
        check(state == ["ended", "The demo has ended."], f"shown again after the end, the page is {state}")
    print("ok: in a hidden tab the sound stops within 0.1 s of song after the end point, and the page shows "
          "that the demo has ended when seen again")


def chunk_offsets(chunks, song, offset):
    """(first context frame, song frame less context frame) of each chunk:
    `offset` until the context skips frames it fell behind on, after which
    the song is later on its clock by as many."""
    found = []
    for start, values in chunks:
        if values != song[4 * (start + offset):4 * (start + offset) + len(values)]:
            later = song_offset([(start, values)], song)
            offset = offset if later is None else later
        found.append((start, offset))
    return found


def leads(page, song, first_frame, slips=None):
    """The picture's lead over the sound, in ms, for every frame the tap saw
    drawn once the play's first song frame was heard. The times the
    context's output clock slipped are added to `slips` if given."""
    chunks = tapped(page)
    offset = song_offset(chunks, song)
    check(offset is not None, "the tap heard no sound")
    offsets = chunk_offsets(chunks, song, offset)
    if slips is not None:
        slips.append(sum(a[1] != b[1] for a, b in zip(offsets, offsets[1:])))
    values = []
    for _, drawn, heard in page.evaluate("tap.frames"):
        offset = next((o for start, o in reversed(offsets) if start <= heard), offsets[0][1])
        if heard + offset >= first_frame:
            values.append((drawn - (heard + offset)) * 1000 / SAMPLE_RATE)
    return values


def lead_figures(values):
    ordered = sorted(values)
    sizes = sorted(abs(v) for v in values)
    return ordered[len(ordered) // 2], sizes[min(len(sizes) - 1, int(len(sizes) * 0.9))], sizes[-1]


def case_sync(args):
    song = whole_song(args)
    values, slips = [], []
    with Site(args.site) as site, open_browser(args.engine) as browser:
        # The scope, the portrait, the rings, the half-plane: as the bench.
        for start in (20, 34, 62, 106):
            page = open_started(browser, site, f"?start={start}", script=TAP)
            page.wait_for("orvanta.framesDrawn() >= 1", timeout=30)
            time.sleep(5)
            values += leads(page, song, play_first_frame(start), slips)
            page.close()
    check(len(values) >= 10, f"only {len(values)} frames drawn in 20 s")
    median, p90, largest = lead_figures(values)
    print(f"picture ahead of the sound over {len(values)} frames: median {median:+.1f} ms, "
          f"p90 of its size {p90:.1f} ms, largest {largest:.1f} ms; the context's clock slipped {sum(slips)} times "
          f"in 20 s ({', '.join(map(str, slips))} in the four scenes)")
    check(-20 <= median <= 20 and p90 <= 35, "the picture does not show what is heard")
    print("ok: the picture shows what is being heard")


def count_gaps_while(args, disturb, seconds):
    song = whole_song(args)
    with Site(args.site) as site, open_browser(args.engine) as browser:
        start = 20
        page = open_started(browser, site, f"?start={start}", script=TAP)
        page.wait_for("orvanta.framesDrawn() >= 1", timeout=30)
        began = page.evaluate("tap.context.currentTime") * SAMPLE_RATE
        stop = disturb(page)
        try:
            time.sleep(seconds)
        finally:
            stop()
        ended = page.evaluate("tap.context.currentTime") * SAMPLE_RATE
        chunks = tapped(page)
        state, errors = page.evaluate("[orvanta.state(), tap.errors]")
    check(state == "running" and not errors, f"the demo is '{state}' after {seconds} s, its worklet failures: {errors}")
    # The song's place on the context's clock once the first frame is drawn:
    # a browser may skip frames as its device starts, before anything is
    # drawn, and an offset taken from before such a skip would read the
    # whole run as gaps (the song's steady tones matching here and there).
    offset = song_offset(chunks, song, began)
    check(offset is not None, "the tap heard no sound")
    # The first picture may come during the worklet's lead-in of silence.
    starts, first = [], max(began + offset, play_first_frame(start))
    found = gaps(chunks, song, offset, first, ended + offset - 8192, starts)
    for frame in starts[:8]:
        print(f"a gap at song frame {frame} ({frame / SAMPLE_RATE:.3f} s): {heard_instead(chunks, song, offset, frame)}")
    return found, (ended - began) / SAMPLE_RATE


def case_stall(args):
    def disturb(page):
        page.evaluate("tap.stall(250, 1000, 15)")
        return lambda: None
    found, heard = count_gaps_while(args, disturb, 15.5)
    print(f"with the page's thread blocked 250 ms of every second: {found} gaps in {heard:.1f} s of sound")
    check(found == 0, "the sound has gaps when the page's thread stalls")
    print("ok: no gap")


def case_busy(args):
    def disturb(page):
        busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(2)]

        def stop():
            for process in busy:
                process.kill()
                process.wait()
        return stop
    found, heard = count_gaps_while(args, disturb, 20)
    print(f"with two busy processes beside the browser: {found} gaps in {heard:.1f} s of sound")
    check(found == 0, "the sound has gaps on a busy machine")
    print("ok: no gap")


# ?start= as the tools read a position, with the moment's milliseconds;
# None: refused. The module takes texts of at most 63 bytes: one that long is
# read, a longer one refused whole rather than cut to some other moment.
STARTS = [("row:544", 65280), ("bar:34", 65280), ("65.28", 65280), ("1.", 1000), ("0.0095", 10),
          ("142.079", 142079), ("0" * 59 + "75.5", 75500),
          ("x1", None), ("row:", None), ("-5", None), ("1000", None), ("142.08", None), ("142.1", None),
          ("row:1184", None), ("bar:99999", None), ("bar:9999999999", None), ("\u0667\u0665", None),
          ("0" * 60 + "75.5", None), ("0" * 70 + "5", None), ("row:" + "0" * 70 + "544", None),
          ("\u00e9" * 63, None), ("\u20ac" * 63, None), ("75\0junk", None), ("75\0", None),
          ("x" * 10000, None), ("", None)]
# The bytes after the module's text buffer that the page's checks compare.
NEIGHBOURS = 4096


def start_url(site, text):
    return site.url("index.html?hold&start=" + urllib.parse.quote(text, safe=":"))


def case_start(args):
    with Site(args.site) as site, open_browser(args.engine) as browser:
        for text, ms in STARTS:
            what = f"?start={text[:20]!r}" + (f" ({len(text)} characters)" if len(text) > 20 else "")
            page = browser.open(start_url(site, text))
            page.wait_for("orvanta.state() != 'loading'", timeout=60)
            if ms is None:
                state, message, fits = page.evaluate(
                    "(() => { const m = document.getElementById('message'), r = m.getBoundingClientRect();"
                    " return [orvanta.state(), m.textContent, r.left >= 0 && r.top >= 0 && r.right <= innerWidth"
                    " && r.bottom <= innerHeight && m.scrollWidth <= m.clientWidth]; })()")
                shown = text.replace("\0", "\ufffd")[:80]
                check(state == "failed" and shown in message and "not a moment of the song" in message,
                      f"{what}: the page is {state!r} and says {message[:200]!r}")
                check(fits, f"{what}: the message runs off the screen")
            else:
                page.click_element("#play")
                page.wait_for("orvanta.state() == 'held'", timeout=60)
                drawn = page.evaluate("[orvanta.drawnMs(), orvanta.drawnFrame()]")
                check(drawn == [ms, heard_at(ms)],
                      f"{what}: drawn at {drawn[0]} ms, song frame {drawn[1]}; expected {ms} ms")
            page.close()
        # Every text handed to the module, read at once in one page: the
        # module's data around its text buffer is as it was, whatever the
        # text's length in characters or bytes.
        page = browser.open(site.url("index.html"))
        page.wait_for("orvanta.state() == 'ready'", timeout=60)
        neighbours = (f"(() => {{ const at = renderer.web_text(0); return Array.from(new Uint8Array("
                      f"renderer.memory.buffer, at + 64, {NEIGHBOURS})).join(','); }})()")
        before = page.evaluate(neighbours)
        got = page.evaluate(f"{json.dumps([t for t, _ in STARTS])}.map((t) => orvanta.startMoment(t))")
        after = page.evaluate(neighbours)
        check(got == [-1 if ms is None else ms for _, ms in STARTS], f"the module read the texts as {got}")
        check(before == after, "handing the module texts changed its data beyond their buffer")
    print("ok: ?start= reads " + ", ".join(repr(t) for t, ms in STARTS if ms is not None) + " as the tools do; "
          f"refuses {sum(ms is None for _, ms in STARTS)} others whole (too long, a NUL inside, past the end, not "
          "a moment) with a message that fits the screen; the module's data beyond its text buffer unchanged")


def case_nodevice(args):
    start = 139  # 3.08 s before the end point
    with Site(args.site) as site, open_browser(args.engine, sound=False) as browser:
        page = open_started(browser, site, f"?start={start}", size=(800, 600))
        began = time.monotonic()
        waited = page.wait_for("orvanta.state() != 'starting'", timeout=10)
        check(waited < 5, f"the page said 'Starting…' for {waited:.1f} s without a sound device")
        page.wait_for("orvanta.framesDrawn() >= 2", timeout=10)
        state, silently, line = page.evaluate(
            "(() => { const n = document.getElementById('no-sound'), r = n.getBoundingClientRect(); return ["
            "orvanta.state(), orvanta.playingSilently(), !n.hidden && r.height < 40 && r.right <= innerWidth ?"
            " n.textContent : null]; })()")
        check(state == "running" and silently and line == "no sound device: playing silently",
              f"without a sound device the page is {state!r}, playing silently: {silently}, saying {line!r}")
        path = os.path.join(args.out, "no-device.png")
        with open(path, "wb") as f:
            f.write(page.screenshot())
        page.wait_for("orvanta.state() != 'running'", timeout=30)
        lasted = time.monotonic() - began
        state, heard, frames = page.evaluate("[orvanta.state(), orvanta.drawnFrame(), orvanta.framesDrawn()]")
    check(state == "ended", f"without a sound device the play ended as {state!r}")
    check(END_POINT <= heard < END_POINT + SAMPLE_RATE,
          f"without a sound device the last frame was drawn at song frame {heard}; the end point is {END_POINT}")
    # The song's own length from the start moment, not a moment earlier.
    check(lasted >= 3.0, f"the play lasted {lasted:.1f} s, less than the 3.08 s of song left from {start} s")
    print(f"ok: without a sound device the page says so in one line and plays the scenes silently ({frames} frames), "
          f"ending by itself at the end point {lasted:.1f} s after the start; a picture in {path}")


def case_no_webgl(args):
    with Site(args.site) as site, open_browser(args.engine, webgl=False) as browser:
        page = browser.open(site.url("index.html"))
        page.wait_for("orvanta.state() != 'loading'", timeout=30)
        state = page.evaluate("orvanta.state()")
        message = page.evaluate("document.getElementById('message').textContent")
        hidden = page.evaluate("document.getElementById('play').hidden")
    check(state == "no-webgl" and "WebGL" in message and hidden,
          f"without WebGL the page is '{state}' and says {message!r}")
    print(f"ok: without WebGL the page says: {message}")


# Window sizes, with whether they are a phone's touch screen.
SCREENS = [((390, 844), True), ((844, 390), True), ((1920, 1080), False), ((500, 400), False)]
START_SCREEN_WORDS = ["audiovisual demo", "sound", "142 seconds", "any key", "Photosensitivity"]


def case_layout(args):
    with Site(args.site) as site, open_browser(args.engine) as browser:
        for (width, height), touch in SCREENS:
            what = f"{width}x{height}" + (" touch" if touch else "")
            page = browser.open(site.url("index.html"), size=(width, height), touch=touch)
            page.wait_for("orvanta.state() == 'ready'", timeout=60)
            text = page.evaluate("document.getElementById('overlay').innerText")
            missing = [w for w in START_SCREEN_WORDS if w.lower() not in text.lower()]
            check(not missing, f"{what}: the start screen does not say {missing}: {text!r}")
            x, y, w, h = page.evaluate("(() => { const r = canvas.getBoundingClientRect(); "
                                       "return [r.x, r.y, r.width, r.height]; })()")
            check(x >= -0.5 and y >= -0.5 and x + w <= width + 0.5 and y + h <= height + 0.5,
                  f"{what}: the picture {w:.0f}x{h:.0f} at ({x:.0f}, {y:.0f}) is not all in the window")
            check(abs(w * 3 - h * 4) <= 4, f"{what}: the picture is {w:.1f}x{h:.1f}, not 4:3")
            check(abs(w - width) <= 1 or abs(h - height) <= 1, f"{what}: the picture {w:.0f}x{h:.0f} could be larger")
            if touch:
                bx, by, _ = page.centre_of("#play")
                page.tap(bx, by)
            else:
                page.click_element("#play")
            page.wait_for("orvanta.framesDrawn() >= 2", timeout=60)
            with open(os.path.join(args.out, f"page-{width}x{height}.png"), "wb") as f:
                f.write(page.screenshot())
            cursor = page.evaluate("getComputedStyle(canvas).cursor")
            check(cursor == "none", f"{what}: the cursor over the running picture is '{cursor}'")
            if not touch:
                page.click_element("#fullscreen")
                time.sleep(0.3)
                check(page.evaluate("orvanta.state()") == "running", f"{what}: the full-screen control ended the demo")
                # The control gives the focus back: a key ends the play.
                page.press_key("q", "KeyQ", 81)
            else:
                page.tap(x + w / 2, y + h / 2)
            page.wait_for("orvanta.state() != 'running'", timeout=30)
            check(page.evaluate("orvanta.state()") == "ended",
                  f"{what}: a {'tap' if touch else 'key after the full-screen control'} did not end the demo")
            page.close()
            print(f"ok: {what}: the start screen says what it is; the picture {w:.0f}x{h:.0f} at ({x:.0f}, {y:.0f}), "
                  f"4:3, fills the window's {'width' if abs(w - width) <= 1 else 'height'}; no cursor over it; "
                  + ("a tap starts and ends it" if touch else "the full-screen control leaves it running and a key "
                                                              "ends it after"))


def case_file(args):
    with open_browser(args.engine) as browser:
        page = browser.open("file://" + os.path.abspath(os.path.join(args.site, "index.html")))
        page.wait_for("orvanta.state() != 'loading'", timeout=30)
        message = page.evaluate("document.getElementById('message').textContent")
    check("python3 -m http.server" in message and "Loading" not in message,
          f"opened as a file, the page says {message!r}")
    print(f"ok: opened as a file, the page says: {message}")


MAX_SERVED_GZIPPED = 45 * 1024


def served_files(site):
    return sorted(name for name in os.listdir(site) if os.path.isfile(os.path.join(site, name)))


def case_weight(args):
    import gzip
    total = 0
    for name in served_files(args.site):
        with open(os.path.join(args.site, name), "rb") as f:
            packed = len(gzip.compress(f.read(), 9))
        print(f"  {name}: {packed} B gzipped")
        total += packed
    check(total <= MAX_SERVED_GZIPPED, f"the site gzips to {total} B, more than {MAX_SERVED_GZIPPED}")
    print(f"ok: everything served gzips to {total} B (at most {MAX_SERVED_GZIPPED})")


# The demo's facts that the page and the worklet take from the modules'
# exports: a copy of one in their text would go on saying it after the
# modules changed. The sample rate, a device buffer, the song's rows, the end
# point's row and song frame, its length in seconds.
FACTS = [SAMPLE_RATE, DEVICE_FRAMES, 5292, 1184, END_POINT, 142]


def case_facts(args):
    import re
    for name in ("index.html", "synth_worklet.js"):
        with open(os.path.join(args.site, name), encoding="utf-8") as f:
            lines = f.read().splitlines()
        copies = [f"{name}:{n}: {line.strip()}" for n, line in enumerate(lines, 1)
                  for fact in FACTS if re.search(rf"(?<![\w.]){fact}(?![\w.])", line)]
        check(not copies, "the page keeps its own copies of the modules' facts:\n" + "\n".join(copies))
    print("ok: the page and the worklet hold none of " + ", ".join(map(str, FACTS)) + ": they ask the modules")


CASES = {"libc": case_libc, "song": case_song, "moments": case_moments, "sound": case_sound, "end": case_end,
         "hidden": case_hidden, "sync": case_sync, "stall": case_stall, "busy": case_busy, "layout": case_layout,
         "file": case_file, "weight": case_weight, "start": case_start, "no-webgl": case_no_webgl,
         "nodevice": case_nodevice, "facts": case_facts}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--site", required=True, help="the web build (build-web)")
    parser.add_argument("--tools", required=True, help="the native build's tools folder (build/tools)")
    parser.add_argument("--tests", required=True, help="the native build's folder of these tests")
    parser.add_argument("--engine", choices=ENGINES, default="chromium", help="the browser the page runs in")
    parser.add_argument("--out", help="where pictures and sounds are kept (a fresh folder if not given)")
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.site, "orvanta.wasm")):
        print(f"web_test: no web build in {args.site}: run scripts/web first", file=sys.stderr)
        return 1
    args.out = args.out or tempfile.mkdtemp(prefix="orvanta-web-")
    os.makedirs(args.out, exist_ok=True)
    try:
        CASES[args.case](args)
    except (Failure, BrowserError) as e:
        print(f"FAIL: {args.case} in {args.engine}: {e}")
        if KEPT:
            kept = os.path.join(args.out, "tap.json")
            with open(kept, "w") as f:
                json.dump(KEPT, f)
            print(f"the tap's last recording (chunks, and the frames drawn with the context's clock): {kept}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
