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
  sound     the samples the page handed the browser over its first three
            seconds are orvanta-song render's, bit for bit; a key ends the
            demo, the page offers another play, which sounds the same, and a
            click on the canvas ends that, and a click beside it a third
  end       started 2.6 s before the song's end point, the demo ends there by
            itself
  no-webgl  without WebGL the page says so instead of offering to start

The browser cases serve the site on 127.0.0.1 and drive Chromium through its
DevTools protocol (browser.py). They click and press keys as a viewer would:
those are the gestures that let a page start its sound.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser import Browser, BrowserError, Site  # noqa: E402
from png_image import decode_png  # noqa: E402

SAMPLE_RATE = 44100
DEVICE_FRAMES = 1024
DEMO_END_FRAME = 1024 + 1184 * 5292  # the mixer's count at which the demo ends
RECORDED_FRAMES = 130 * DEVICE_FRAMES  # what the page keeps of each play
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
# difference of 0.1 to 0.8 of 255 per channel, and at most 0.1 % of the pixels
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


def open_started(browser, site, query=""):
    page = browser.open(site.url("index.html" + query))
    page.wait_for("orvanta.state() != 'loading'", timeout=60)
    state = page.evaluate("orvanta.state()")
    check(state == "ready", f"the page is '{state}' after loading, not ready to start")
    check(page.evaluate("document.getElementById('play').textContent") == "click to start",
          "the page does not offer 'click to start'")
    page.click_element("#play")
    return page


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
    with Site(args.site) as site, Browser() as browser:
        for seconds, kind in MOMENTS:
            ms = round(seconds * 1000)
            page = open_started(browser, site, f"?start={seconds:.3f}&hold")
            page.wait_for("orvanta.state() != 'running'", timeout=60)
            state = page.evaluate("orvanta.state()")
            check(state == "held", f"{kind} at {seconds} s: the page is '{state}', not holding its frame")
            drawn = page.evaluate("[orvanta.drawnMs(), orvanta.drawnSampleCounter()]")
            expected = [ms, device_calls(ms) * DEVICE_FRAMES]
            check(drawn == expected, f"{kind}: the page drew its frame at {drawn[0]} ms after {drawn[1]} mixed "
                  f"frames, where orvanta-capture draws it at {expected[0]} ms after {expected[1]}")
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


def recording(page):
    import base64
    return base64.b64decode(page.evaluate("orvanta.recording()"))


def case_sound(args):
    expected = rendered(args, RECORDED_FRAMES)
    with Site(args.site) as site, Browser() as browser:
        page = open_started(browser, site)
        for play in ("first play", "second play"):
            page.wait_for(f"orvanta.recordedFrames() >= {RECORDED_FRAMES}", timeout=60)
            same_samples(f"{play}, the samples handed to the browser", recording(page), expected)
            print(f"ok: {play}: the first {RECORDED_FRAMES} frames handed to the browser are orvanta-song render's")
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
                                   "document.getElementById('play').textContent]")
            check(message == "The demo has ended." and button == [False, "play again"],
                  f"{play}: after the end the page shows {message!r} and the button {button}")
            print(f"ok: {play}: {how} ended the demo; the page says so and offers to play again")
            mixed = page.evaluate("orvanta.sampleCounter()")
            time.sleep(0.5)
            check(page.evaluate("orvanta.sampleCounter()") == mixed, f"{play}: the sound goes on after the end")
            print(f"ok: {play}: the sound stopped with the demo")
            page.click_element("#play")
            check(page.evaluate("orvanta.state()") == "running", "'play again' did not start the demo")
        # A third play, ended by a click beside the canvas: the page is the
        # demo's window.
        page.wait_for("orvanta.framesDrawn() >= 1", timeout=30)
        page.click(5, 5)
        page.wait_for("orvanta.state() != 'running'", timeout=30)
        check(page.evaluate("orvanta.state()") == "ended", "a click beside the canvas did not end the demo")
        print("ok: third play: a click beside the canvas ended the demo")


def case_end(args):
    start = 139.5  # 2.6 s before the end point
    first = device_calls(int(start * 1000)) * DEVICE_FRAMES
    with Site(args.site) as site, Browser() as browser:
        page = open_started(browser, site, f"?start={start}")
        check(page.evaluate("orvanta.state()") == "running", "the demo did not start")
        check(page.evaluate("orvanta.sampleCounter()") < DEMO_END_FRAME, "the demo started past its end point")
        waited = page.wait_for("orvanta.state() != 'running'", timeout=60)
        state = page.evaluate("orvanta.state()")
        check(state == "ended", f"the page is '{state}' at the song's end point, not ended")
        mixed = page.evaluate("orvanta.sampleCounter()")
        time.sleep(0.5)
        check(page.evaluate("orvanta.sampleCounter()") == mixed, "the sound goes on after the end")
        counter = page.evaluate("orvanta.drawnSampleCounter()")
        check(DEMO_END_FRAME <= counter < DEMO_END_FRAME + 3 * SAMPLE_RATE,
              f"the demo's last frame followed {counter} mixed frames; the end point is {DEMO_END_FRAME}")
        got = recording(page)
    expected = rendered(args, first + len(got) // 4)[4 * first:]
    same_samples("the samples up to the end", got, expected, first)
    print(f"ok: started at {start} s, the demo ended by itself {waited:.1f} s later, its last frame after "
          f"{counter} mixed frames (the end point is {DEMO_END_FRAME}); the {len(got) // 4} frames played "
          f"are orvanta-song render's")


def case_no_webgl(args):
    with Site(args.site) as site, Browser(extra_flags=["--disable-webgl", "--disable-3d-apis"]) as browser:
        page = browser.open(site.url("index.html"))
        page.wait_for("orvanta.state() != 'loading'", timeout=30)
        state = page.evaluate("orvanta.state()")
        message = page.evaluate("document.getElementById('message').textContent")
        hidden = page.evaluate("document.getElementById('play').hidden")
    check(state == "no-webgl" and "WebGL" in message and hidden,
          f"without WebGL the page is '{state}' and says {message!r}")
    print(f"ok: without WebGL the page says: {message}")


CASES = {"libc": case_libc, "song": case_song, "moments": case_moments, "sound": case_sound,
         "end": case_end, "no-webgl": case_no_webgl}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--site", required=True, help="the web build (build-web)")
    parser.add_argument("--tools", required=True, help="the native build's tools folder (build/tools)")
    parser.add_argument("--tests", required=True, help="the native build's folder of these tests")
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
        print(f"FAIL: {args.case}: {e}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
