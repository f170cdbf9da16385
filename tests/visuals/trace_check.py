#!/usr/bin/env python3
"""Checks a trace of the real demo's OpenGL calls, frame after frame.

    apitrace dump --color=never demo.trace | trace_check.py data/

Reads the timeline (data/timeline.cpp) and the portrait (data/portrait.cpp),
then the dump. Calls that SDL's library makes itself (known by their
backtraces: trace with APITRACE_BACKTRACE='gl*') are left out, and so are
the swaps it makes outside SDL_GL_SwapBuffers. The calls before the first
frame must create the glow texture;
each frame (the calls up to a glXSwapBuffers) must be exactly the frame
set-up, the layers of one scene of the timeline in their fixed order, and the
glow pass, with the values the renderer's rules give. What the trace cannot
tell (the wall-clock ms, the song position inside a scene, the samples) is
inferred from the first call that shows it and then held to: the ms from a
rotation or the opening glow, the samples from the scope and the rings, which
must agree with each other. Scenes must follow each other in timeline order
and ms must grow by at least 9 from frame to frame.

Prints one line per frame with `-v`, and a summary. A mismatch is reported as
`frame N (call C): what is wrong` and the exit status is 1.
"""
import math
import re
import struct
import sys

LAYER = {"LAYER_SCOPE": 1, "LAYER_PORTRAIT": 2, "LAYER_HALF_PLANE": 4, "LAYER_RINGS": 8}


def f32(value):
    """The value as OpenGL receives it through a GLfloat."""
    return struct.unpack("f", struct.pack("f", value))[0]


def same(got, want):
    """The dump prints 7 significant digits: equal up to that, at float precision."""
    want = f32(want)
    return abs(got - want) <= 1e-6 * abs(want) + 1e-12


class Mismatch(Exception):
    pass


def read_timeline(path):
    rows = []
    for line in open(path):
        m = re.match(r"\s*\{(-?\d+),\s*([^,]+),\s*(-?\d+),\s*(-?\d+),\s*(-?\d+),\s*(-?\d+)\}", line)
        if m:
            layers = 0
            for word in m.group(2).split("|"):
                word = word.strip()
                layers |= LAYER[word] if word in LAYER else int(word)
            rows.append(dict(start=int(m.group(1)), layers=layers, spin=int(m.group(3)),
                             gain=int(m.group(4)), step=int(m.group(5)), tint=int(m.group(6))))
    if len(rows) != 21:
        sys.exit(f"{path}: expected 21 timeline rows, read {len(rows)}")
    return rows


def read_portrait(path):
    text = re.sub(r"//[^\n]*", "", open(path).read())
    body = text[text.index("{") + 1:text.rindex("}")]
    data = [0xFF if b.strip() == "PORTRAIT_END" else int(b, 0) for b in body.split(",") if b.strip()]
    polygons, i = [], 0
    while data[i] != 0xFF:
        n = data[i] & 0x7F
        points = [(struct.unpack("b", bytes([data[i + 1 + 2 * v]]))[0],
                   struct.unpack("b", bytes([data[i + 2 + 2 * v]]))[0]) for v in range(n)]
        polygons.append((bool(data[i] & 0x80), points))
        i += 1 + 2 * n
    return polygons


CALL = re.compile(r"^\d+ (\w+)\((.*)\)(?: = .*)?$")


def parse_args(text):
    args = []
    for part in re.split(r", (?=\w+ = )", text) if text else []:
        value = part.split(" = ", 1)[1]
        try:
            args.append(float(value))
        except ValueError:
            args.append(value)
    return args


def read_calls(lines):
    """Each call of the dump as (name, argument text, backtrace frames).

    A call traced with a backtrace (APITRACE_BACKTRACE) is followed by a line
    "Backtrace:" and one line per frame, its direct caller first."""
    calls = []
    in_backtrace = False
    for line in lines:
        line = line.rstrip()
        m = CALL.match(line)
        if m:
            in_backtrace = False
            if not line.endswith("// fake"):  # added by the tracer, not made by anyone
                calls.append((m.group(1), m.group(2), []))
        elif line == "Backtrace:":
            in_backtrace = True
        elif in_backtrace and line and calls:
            calls[-1][2].append(line)
        else:
            in_backtrace = False
    return calls


def made_by_sdl(backtrace):
    """Whether SDL's library made the call itself. sdl12-compat draws through a
    framebuffer of its own: it sets it up in SDL_SetVideoMode, copies it to the
    window in SDL_GL_SwapBuffers and clears the window on its own."""
    return bool(backtrace) and re.match(r"(?:.*/)?libSDL[^/]*\.so[^/]*?(?::|\+)", backtrace[0]) is not None


def read_frames(lines):
    """The program's own calls, split at each buffer swap it asked for."""
    frames, current = [], []
    for name, args, backtrace in read_calls(lines):
        if name == "glXSwapBuffers":
            # SDL may swap on its own while it sets the video mode.
            if not made_by_sdl(backtrace) or any("SDL_GL_SwapBuffers" in frame for frame in backtrace):
                frames.append(current)
                current = []
        elif not name.startswith("glX") and not made_by_sdl(backtrace):
            current.append((name, parse_args(args)))
    return frames, current


class Frame:
    def __init__(self, calls):
        self.calls, self.at = calls, 0

    def peek(self, ahead=0):
        i = self.at + ahead
        return self.calls[i] if i < len(self.calls) else (None, [])

    def take(self, name):
        got = self.peek()
        if got[0] != name:
            raise Mismatch(f"call {self.at}: expected {name}, got {got[0]}{tuple(got[1])}")
        self.at += 1
        return got[1]

    def expect(self, name, *want):
        got = self.take(name)
        if len(got) != len(want):
            raise Mismatch(f"call {self.at - 1}: {name} with {len(got)} arguments")
        for g, w in zip(got, want):
            ok = g == w if isinstance(w, str) else isinstance(g, float) and same(g, w)
            if not ok:
                raise Mismatch(f"call {self.at - 1}: {name}{tuple(got)}, expected {tuple(want)}")


def check_texture(calls):
    f = Frame(calls)
    f.expect("glBindTexture", "GL_TEXTURE_2D", 1)
    f.expect("glPixelStorei", "GL_UNPACK_ALIGNMENT", 1)
    f.expect("glTexParameteri", "GL_TEXTURE_2D", "GL_TEXTURE_WRAP_S", "GL_REPEAT")
    f.expect("glTexParameteri", "GL_TEXTURE_2D", "GL_TEXTURE_WRAP_T", "GL_REPEAT")
    f.expect("glTexParameterf", "GL_TEXTURE_2D", "GL_TEXTURE_MAG_FILTER", "GL_LINEAR")
    f.expect("glTexParameteri", "GL_TEXTURE_2D", "GL_TEXTURE_MIN_FILTER", "GL_NEAREST")
    f.expect("glTexImage2D", "GL_TEXTURE_2D", 0, "GL_RGBA", 1024, 512, 0, "GL_RGB", "GL_UNSIGNED_BYTE", "NULL")


class Scene:
    """One frame read as scene row `row`; fills in ms and samples as it goes."""

    def __init__(self, calls, row, rows, portrait, last_ms):
        self.f = Frame(calls)
        self.row, self.r, self.portrait = row, rows[row], portrait
        self.ms, self.last_ms = None, last_ms
        self.samples = {}  # buffer index -> sample value
        self.approach_z = None

    def set_ms(self, ms, how):
        if self.ms is None:
            if self.last_ms is not None and ms < self.last_ms + 9:
                raise Mismatch(f"ms {ms} from {how} is less than 9 after the last frame's {self.last_ms}")
            self.ms = ms
        elif ms != self.ms:
            raise Mismatch(f"ms {ms} from {how}, but {self.ms} before")

    def angle(self, got, per_ms, how):
        spin = self.r["spin"]
        if spin == 0:
            if got != 0:
                raise Mismatch(f"{how} turned by {got} with spin 0")
            return
        ms = round(got / (spin * per_ms)) if self.ms is None else self.ms
        if not same(got, ms * float(spin) * per_ms):
            raise Mismatch(f"{how} angle {got} is no whole ms at spin {spin}")
        self.set_ms(ms, how)

    def sample(self, index, value, how):
        if not (-32768 <= value <= 32767):
            raise Mismatch(f"{how}: sample {value} is no 16-bit value")
        if self.samples.setdefault(index, value) != value:
            raise Mismatch(f"{how}: value {index} reads {value} here, {self.samples[index]} elsewhere in the frame")

    def check(self):
        f, layers = self.f, self.r["layers"]
        f.expect("glClear", "GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT")
        f.expect("glMatrixMode", "GL_PROJECTION")
        f.expect("glLoadIdentity")
        f.expect("glFrustum", -0.01, 0.01, -0.0075, 0.0075, 0.01, 1135.0)
        f.expect("glMatrixMode", "GL_MODELVIEW")
        f.expect("glLoadIdentity")
        f.expect("glLineWidth", 5.0)
        f.expect("glDisable", "GL_TEXTURE_2D")
        f.expect("glDisable", "GL_BLEND")
        if layers & 1:
            self.scope()
        if layers & 4:
            self.sweep("half-plane")
            f.expect("glBegin", "GL_POLYGON")
            f.expect("glColor3f", 1.0, 0.9, 0.1)
            for x, y in ((0, -50), (50, -50), (50, 50), (0, 50)):
                f.expect("glVertex3f", x, y, 0)
            f.expect("glEnd")
        if layers & 8:
            self.rings()
        if layers & 2:
            self.portrait_copies()
        self.glow()
        if f.at != len(f.calls):
            raise Mismatch(f"call {f.at}: {f.calls[f.at][0]} after the glow pass")

    def scope(self):
        f = self.f
        a = f.take("glRotatef")
        if a[1:] != [0, 0, 1]:
            raise Mismatch(f"scope turned about {a[1:]}")
        self.angle(a[0], 0.01, "scope")
        f.expect("glTranslatef", 0, -0.9, -0.8)
        if f.peek()[0] != "glColor3f":
            return  # no audio buffer yet
        if self.ms is None:
            raise Mismatch("scope lines, but no ms to size them by")
        span = 2048 if self.ms > 14999 else self.ms * 1024 // 15000
        for i in range(10):
            f.expect("glColor3f", 1.0, 0.6, i * 0.05)
            f.expect("glBegin", "GL_LINE_STRIP")
            for j in range(0, span, 16):
                got = f.take("glVertex3f")
                if not same(got[0], j * 0.0025 - span * 0.00125) or got[2] != 0:
                    raise Mismatch(f"scope line {i} vertex {j // 16} at {got}")
                s = round(got[1] / 0.000005)
                if not same(got[1], s * 0.000005):
                    raise Mismatch(f"scope vertex height {got[1]} is no sample")
                self.sample(1024 + j - span // 2, s, f"scope line {i}")
            f.expect("glEnd")
            f.expect("glTranslatef", 0, 0.2, 0)

    def sweep(self, how):
        f = self.f
        f.expect("glLoadIdentity")
        f.expect("glTranslatef", 0, 0, -1)
        a = f.take("glRotatef")
        if not (a[1] == 0 and same(a[2], 0.3) and a[3] == 1):
            raise Mismatch(f"{how} turned about {a[1:]}")
        self.angle(a[0], 0.1, how)

    def rings(self):
        f = self.f
        self.sweep("rings")
        if f.peek()[0] != "glBegin":
            return
        split = bool(self.r["layers"] & 4)
        for k in range(12):
            f.expect("glBegin", "GL_LINE_LOOP")
            for j in range(0, 2048, 16):
                if split and j <= 1023:
                    f.expect("glColor3f", 0, 0, 0)
                else:
                    f.expect("glColor3f", 1.0, 0.9, 0.1)
                x, y, z = f.take("glVertex3f")
                a = (j // 2 + k) * 2 * math.pi / 1024
                s = round((x * math.sin(a) + y * math.cos(a) - k / 3 - 0.2) / 0.00001)
                r = f32(s * 0.00001 + k * (1 / 3) + 0.2)
                if not (same(x, math.sin(a) * r) and same(y, math.cos(a) * r) and z == 0):
                    raise Mismatch(f"ring {k} vertex {j // 16} at {(x, y, z)} is on no radius")
                self.sample(j, s, f"ring {k}")
            f.expect("glEnd")

    def portrait_copies(self):
        f, tint = self.f, self.r["tint"]
        red, green = f32((tint >> 3) / 7), f32((tint & 7) / 7)
        approaching = self.row == 6  # block8 48..63: the only scene that spans them
        for k in range(5):
            f.expect("glLoadIdentity")
            if not approaching and k != 2:
                continue
            x, y, z = f.take("glTranslatef")
            if not same(x, k * 1.6 - 3.2) or y != 0:
                raise Mismatch(f"portrait copy {k} at {(x, y, z)}")
            if approaching:
                if not any(same(z, step * 0.85 - 3.3) for step in range(4)):
                    raise Mismatch(f"approaching copy {k} at z {z}")
                if self.approach_z is None:
                    self.approach_z = z
                elif z != self.approach_z:
                    raise Mismatch(f"copy {k} at z {z}, copy 0 at {self.approach_z}")
            elif not same(z, 0.7 * math.sin(self.ms / 150) - 1.2):
                raise Mismatch(f"bobbing copy at z {z}, not at ms {self.ms}")
            for tinted, points in self.portrait:
                if tinted:
                    f.expect("glColor3f", red, green, 0)
                else:
                    f.expect("glColor3f", 1.0, 1.0, 0.5)
                f.expect("glBegin", "GL_POLYGON")
                for px, py in points:
                    f.expect("glVertex3f", px / 128, py / 128, 0)
                f.expect("glEnd")

    def glow(self):
        f = self.f
        f.expect("glEnable", "GL_TEXTURE_2D")
        f.expect("glEnable", "GL_BLEND")
        f.expect("glBindTexture", "GL_TEXTURE_2D", 1)
        f.expect("glCopyTexSubImage2D", "GL_TEXTURE_2D", 0, 0, 0, 0, 0, 640, 480)
        f.expect("glLoadIdentity")
        f.expect("glBlendFunc", "GL_ONE", "GL_ONE")
        if self.row <= 1:  # the opening: block8 31 at most
            if self.ms is None:
                raise Mismatch("opening glow, but no ms")
            gain, step = f32(self.ms * (1 / 18000)), 0.012
        else:
            gain, step = f32(self.r["gain"] * 0.01), f32(self.r["step"] * 0.01)
        grey = f32(gain * 0.2)
        f.expect("glColor3f", grey, grey, grey)
        corners = (((0, 0), (-1, -0.75)), ((0.625, 0), (1, -0.75)), ((0.625, 0.9375), (1, 0.75)), ((0, 0.9375), (-1, 0.75)))
        for _ in range(20):
            f.expect("glBegin", "GL_QUADS")
            for (s, t), (x, y) in corners:
                f.expect("glTexCoord2f", s, t)
                f.expect("glVertex3f", x, y, -0.99)
            f.expect("glEnd")
            f.expect("glTranslatef", 0, 0, step)


def main():
    verbose = "-v" in sys.argv[1:]
    args = [a for a in sys.argv[1:] if a != "-v"]
    if len(args) != 1:
        sys.exit(__doc__)
    rows = read_timeline(args[0] + "/timeline.cpp")
    portrait = read_portrait(args[0] + "/portrait.cpp")
    frames, tail = read_frames(sys.stdin)
    if not frames:
        sys.exit("no frame in the trace")
    try:
        check_texture(frames[0][:7])
    except Mismatch as e:
        sys.exit(f"the glow texture: {e}")
    frames[0] = frames[0][7:]

    row, last_ms, seen = 0, None, []
    for n, calls in enumerate(frames):
        errors = []
        for candidate in range(row, 20):
            scene = Scene(calls, candidate, rows, portrait, last_ms)
            try:
                scene.check()
            except Mismatch as e:
                errors.append((scene.f.at, f"as scene row {candidate}: {e}"))
                continue
            row, last_ms = candidate, scene.ms if scene.ms is not None else last_ms
            if not seen or seen[-1] != row:
                seen.append(row)
            if verbose:
                print(f"frame {n}: scene row {row}, ms {scene.ms}, {len(calls)} calls")
            break
        else:
            print(f"frame {n}: fits no scene from row {row} on:", file=sys.stderr)
            for _, error in errors:
                print(f"  {error}", file=sys.stderr)
            return 1
    if tail:
        print(f"{len(tail)} calls after the last frame", file=sys.stderr)
        return 1
    print(f"{len(frames)} frames, each exactly as the rules give; scene rows in order: "
          f"{' '.join(map(str, seen))}; last ms {last_ms}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
