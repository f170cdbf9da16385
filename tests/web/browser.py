"""The browsers of the web build's tests and bench, with the built site served
from 127.0.0.1. Standard library only.

Headless Chromium is driven through the DevTools protocol over a pipe
(--remote-debugging-pipe: commands go in on the browser's descriptor 3,
answers and events come out on 4, each a JSON text ended by a NUL). Firefox
ESR runs headed on a private Xvfb display (headless Firefox has no WebGL) and
is driven through WebDriver BiDi over a WebSocket. Both get a sound device the
tests start themselves, a PulseAudio null sink, unless asked to have none, and
run as an ordinary user (TEST_USER, made on first use) when the tests run as
root, as a viewer's browser does: its audio threads get no real-time
priority.

    with Site(build_web) as site, open_browser('firefox') as browser:
        page = browser.open(site.url('index.html?start=30'))
        page.click_element('#play')
        page.wait_for("orvanta.state() == 'running'")
        png = page.screenshot_of('#canvas')
"""

import base64
import fcntl
import functools
import http.server
import json
import os
import pwd
import queue
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

ENGINES = ("chromium", "firefox")
TEST_USER = "orvanta-web"
USER_ACTIVATION = False

# WebGL 1 on SwiftShader, Chromium's own software renderer: no GPU needed.
# The rest keeps a headless browser from reaching out or from slowing down a
# page it thinks nobody watches.
CHROMIUM_FLAGS = [
    "--headless=new",
    "--no-sandbox",
    "--use-angle=swiftshader",
    "--enable-unsafe-swiftshader",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-default-apps",
    "--disable-extensions",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-timer-throttling",
    "--disable-renderer-backgrounding",
    "--disable-backgrounding-occluded-windows",
    "--force-device-scale-factor=1",
    "--window-size=800,600",
]


class BrowserError(Exception):
    pass


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    raise BrowserError("no chromium on PATH (scripts/setup --web installs it)")


class Site:
    """The built site served on 127.0.0.1 at a free port, in a thread."""

    def __init__(self, root):
        handler = functools.partial(QuietHandler, directory=root)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def url(self, path):
        host, port = self.server.server_address
        return f"http://{host}:{port}/{path}"

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    # WebAssembly compiles while it downloads only when served as such.
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm"}

    def log_message(self, *args):
        pass


def test_user():
    """(uid, gid) of the ordinary user the browsers run as, made if need be;
    None when the tests do not run as root."""
    if os.geteuid() != 0:
        return None
    try:
        entry = pwd.getpwnam(TEST_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", TEST_USER], check=True, capture_output=True)
        entry = pwd.getpwnam(TEST_USER)
    return entry.pw_uid, entry.pw_gid


def private_dir(prefix, user):
    """A fresh folder that the browser's user owns."""
    path = tempfile.mkdtemp(prefix=prefix)
    if user:
        os.chown(path, *user)
    return path


def as_user(command, user):
    """The command, run as `user` ((uid, gid) or None for this one) with the
    environment it is given."""
    if not user:
        return command
    return ["setpriv", f"--reuid={user[0]}", f"--regid={user[1]}", "--clear-groups", "--inh-caps=-all", *command]


class SoundDevice:
    """A PulseAudio server of its own with one null sink, the default: a sound
    device that plays nowhere, at the pace of the clock. `env` is what a
    browser needs to find it."""

    def __init__(self, user):
        self.runtime = private_dir("orvanta-pulse-", user)
        socket_path = os.path.join(self.runtime, "native")
        env = {**os.environ, "XDG_RUNTIME_DIR": self.runtime, "HOME": self.runtime}
        self.log = open(os.path.join(self.runtime, "pulseaudio.log"), "wb")
        self.process = subprocess.Popen(
            as_user(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                     "--disable-shm=yes", "--log-target=stderr",
                     "-L", "module-null-sink sink_name=orvanta rate=44100",
                     "-L", f"module-native-protocol-unix auth-anonymous=1 socket={socket_path}"], user),
            env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        self.env = {"PULSE_SERVER": "unix:" + socket_path}
        deadline = time.monotonic() + 10
        while not os.path.exists(socket_path):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise BrowserError("pulseaudio did not start: " + open(self.log.name).read()[-500:])
            time.sleep(0.05)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


def open_browser(engine="chromium", sound=True, webgl=True):
    """Chromium or Firefox, with a sound device unless `sound` is false and
    with WebGL unless `webgl` is false."""
    if engine == "firefox":
        return Firefox(sound=sound, webgl=webgl)
    return Browser(extra_flags=[] if webgl else ["--disable-webgl", "--disable-3d-apis"], sound=sound)


def await_answer(browser, key, method, timeout, closed):
    """The answer to command `key`, once the browser's reader thread has put
    it in `browser.answers`; `closed` says what ended the talk if the browser
    went away meanwhile."""
    deadline = time.monotonic() + timeout
    with browser.answered:
        while key not in browser.answers:
            left = deadline - time.monotonic()
            if browser.closed:
                raise BrowserError(f"{closed} during {method}")
            if left <= 0:
                raise BrowserError(f"no answer to {method} within {timeout} s")
            browser.answered.wait(left)
        return browser.answers.pop(key)


def end_process(process):
    """Waits up to 10 s for a browser asked to close to end, then kills it."""
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Browser:
    engine = "chromium"

    def __init__(self, extra_flags=(), sound=True):
        self.user = test_user()
        self.sound = SoundDevice(self.user) if sound else None
        self.profile = private_dir("orvanta-chromium-", self.user)
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()

        def plumb():
            # By way of descriptors above both, since a pipe may itself have
            # got 3 or 4, which dup2 onto itself would leave closed on exec.
            reading = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            writing = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        self.log = open(os.path.join(self.profile, "chromium.log"), "wb")
        # Without PULSE_SERVER, Chromium has no device here: it plays to a
        # clock of its own.
        # Headless, it needs no display: one of root's, which its user may not
        # open, cost it WebGL.
        env = {key: value for key, value in os.environ.items()
               if key not in ("PULSE_SERVER", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY")}
        env.update({"HOME": self.profile, **(self.sound.env if self.sound else {})})
        self.process = subprocess.Popen(
            as_user([find_chromium(), *CHROMIUM_FLAGS, *extra_flags, f"--user-data-dir={self.profile}",
                     "--remote-debugging-pipe", "about:blank"], self.user),
            preexec_fn=plumb, close_fds=False, stdin=subprocess.DEVNULL,
            stdout=self.log, stderr=subprocess.STDOUT, env=env)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.commands = os.fdopen(to_browser_w, "wb")
        self.answers = {}
        self.answered = threading.Condition()
        self.events = queue.Queue()
        self.next_id = 0
        self.closed = False
        self.reader = threading.Thread(target=self._read, args=(from_browser_r,), daemon=True)
        self.reader.start()

    def _read(self, fd):
        pending = b""
        with os.fdopen(fd, "rb") as stream:
            while True:
                chunk = stream.read1(1 << 16)
                if not chunk:
                    break
                pending += chunk
                while b"\0" in pending:
                    text, pending = pending.split(b"\0", 1)
                    message = json.loads(text)
                    if "id" in message:
                        with self.answered:
                            self.answers[message["id"]] = message
                            self.answered.notify_all()
                    else:
                        self.events.put(message)
        with self.answered:
            self.closed = True
            self.answered.notify_all()

    def call(self, method, params=None, session=None, timeout=60):
        with self.answered:
            self.next_id += 1
            key = self.next_id
        message = {"id": key, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.commands.write(json.dumps(message).encode() + b"\0")
        self.commands.flush()
        answer = await_answer(self, key, method, timeout, "chromium closed its pipe")
        if "error" in answer:
            raise BrowserError(f"{method}: {answer['error'].get('message')}")
        return answer["result"]

    def open(self, url, script=None, size=None, touch=False):
        """A new tab showing `url`; `script` runs in it before the page's own,
        `size` (width, height) sets the viewport, `touch` makes it a touch screen."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, session, target)
        page.call("Page.enable")
        page.call("Runtime.enable")
        page.call("Log.enable")
        page.call("Network.enable")
        if script:
            page.call("Page.addScriptToEvaluateOnNewDocument", {"source": script})
        if size:
            page.call("Emulation.setDeviceMetricsOverride", {"width": size[0], "height": size[1],
                                                            "deviceScaleFactor": 1, "mobile": touch})
        if touch:
            page.call("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 1})
        page.call("Page.navigate", {"url": url})
        page.wait_for("document.readyState == 'complete'")
        return page

    def close(self):
        if self.process.poll() is None:
            try:
                self.call("Browser.close", timeout=10)
            except BrowserError:
                pass
            end_process(self.process)
        self.commands.close()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)
        if self.sound:
            self.sound.close()

    def new_tab(self):
        """A blank tab brought to the front; its handle for activate()."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.call("Target.activateTarget", {"targetId": target})
        return target

    def activate(self, page):
        self.call("Target.activateTarget", {"targetId": page.target})

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Page:
    def __init__(self, browser, session, target):
        self.browser = browser
        self.session = session
        self.target = target

    def complaints(self):
        """What the browser's console and network have reported against the
        page since the last call: warnings, errors, failed requests."""
        found = []
        while True:
            try:
                event = self.browser.events.get_nowait()
            except queue.Empty:
                return found
            if event.get("sessionId") != self.session:
                continue
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.consoleAPICalled" and params.get("type") in ("warning", "error", "assert"):
                found.append(" ".join(str(a.get("value", a.get("description", ""))) for a in params.get("args", [])))
            elif method == "Runtime.exceptionThrown":
                found.append(params["exceptionDetails"].get("exception", {}).get("description", "exception"))
            elif method == "Log.entryAdded" and params["entry"].get("level") in ("warning", "error"):
                found.append(params["entry"].get("text", ""))
            elif method == "Network.responseReceived" and params["response"].get("status", 200) >= 400:
                found.append(f"{params['response']['status']} {params['response']['url']}")
            elif method == "Network.loadingFailed" and not params.get("canceled"):
                found.append(f"failed to load: {params.get('errorText')}")

    def call(self, method, params=None, timeout=60):
        return self.browser.call(method, params, session=self.session, timeout=timeout)

    def evaluate(self, expression, timeout=60):
        """The value of a JavaScript expression in the page (promises awaited)."""
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, timeout=timeout)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise BrowserError(f"{expression}: {text}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout=60, poll=0.1):
        """Waits until the expression is true in the page; returns how long it took."""
        start = time.monotonic()
        while True:
            if self.evaluate(expression):
                return time.monotonic() - start
            if time.monotonic() - start > timeout:
                raise BrowserError(f"still not true after {timeout} s: {expression}")
            time.sleep(poll)

    def centre_of(self, selector):
        box = self.evaluate(f"(() => {{ const r = document.querySelector({json.dumps(selector)})"
                            ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()")
        return box[0] + box[2] / 2, box[1] + box[3] / 2, box

    def click_element(self, selector):
        """A real click (a user gesture to the page) in the middle of the element."""
        x, y, _ = self.centre_of(selector)
        self.click(x, y)

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left",
                                                   "clickCount": 1})

    def tap(self, x, y):
        """A tap of one finger on a touch screen."""
        self.call("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [{"x": x, "y": y}]})
        self.call("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})

    def press_key(self, key="a", code="KeyA", key_code=65):
        text = key if len(key) == 1 else ("\r" if key == "Enter" else "")
        self.call("Input.dispatchKeyEvent", {"type": "keyDown", "key": key, "code": code, "text": text,
                                             "windowsVirtualKeyCode": key_code})
        self.call("Input.dispatchKeyEvent", {"type": "keyUp", "key": key, "code": code,
                                             "windowsVirtualKeyCode": key_code})

    def screenshot(self):
        """PNG bytes of the whole viewport."""
        return base64.b64decode(self.call("Page.captureScreenshot", {"format": "png"})["data"])

    def close(self):
        self.call("Page.close")

    def screenshot_of(self, selector):
        """PNG bytes of what the page shows inside the element."""
        _, _, (x, y, width, height) = self.centre_of(selector)
        result = self.call("Page.captureScreenshot", {
            "format": "png", "clip": {"x": x, "y": y, "width": width, "height": height, "scale": 1}})
        return base64.b64decode(result["data"])


# ---- Firefox ----

# A profile that starts straight into the page: no first-run pages, no
# updates or reports, nothing fetched on its own.
FIREFOX_PREFS = {
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.aboutwelcome.enabled": False,
    "browser.tabs.warnOnClose": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
    "browser.safebrowsing.update.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "extensions.update.enabled": False,
    "layout.css.devPixelsPerPx": "1.0",
    "full-screen-api.transition-duration.enter": "0 0",
    "full-screen-api.transition-duration.leave": "0 0",
    "full-screen-api.warning.timeout": 0,
}


class Display:
    """A private Xvfb display, for a headed Firefox."""

    def __init__(self):
        read, write = os.pipe()
        # -ac: the browser's user may draw on it; it listens on no network.
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24",
                                         "-nolisten", "tcp", "-ac"], pass_fds=[write],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.close()
            raise BrowserError("Xvfb did not start")
        self.name = ":" + number

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


class WebSocket:
    """The client side of a WebSocket, text messages only."""

    def __init__(self, host, port, path):
        self.sock = socket.create_connection((host, port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        self.pending = b""
        while b"\r\n\r\n" not in self.pending:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise BrowserError("the browser closed the WebSocket while it opened")
            self.pending += chunk
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise BrowserError("the browser refused the WebSocket: " + head.decode(errors="replace"))
        self.sock.settimeout(None)
        self.sending = threading.Lock()

    def _exactly(self, count):
        while len(self.pending) < count:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise EOFError
            self.pending += chunk
        data, self.pending = self.pending[:count], self.pending[count:]
        return data

    def _frame(self, opcode, data):
        n = len(data)
        head = bytes([0x80 | opcode])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
        else:
            head += bytes([0x80 | 127]) + n.to_bytes(8, "big")
        mask = os.urandom(4)
        masked = (int.from_bytes(data, "big") ^ int.from_bytes((mask * (n // 4 + 1))[:n], "big")).to_bytes(n, "big")
        with self.sending:
            self.sock.sendall(head + mask + masked)

    def send(self, text):
        self._frame(1, text.encode())

    def receive(self):
        """The next text message; None once the browser has closed."""
        message = b""
        try:
            while True:
                first, second = self._exactly(2)
                n = second & 0x7F
                if n == 126:
                    n = int.from_bytes(self._exactly(2), "big")
                elif n == 127:
                    n = int.from_bytes(self._exactly(8), "big")
                payload = self._exactly(n)
                opcode = first & 0x0F
                if opcode == 8:
                    return None
                if opcode == 9:
                    self._frame(10, payload)
                    continue
                if opcode in (0, 1):
                    message += payload
                    if first & 0x80:
                        return message.decode()
        except (EOFError, OSError):
            return None

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Firefox:
    """Firefox ESR on its own display, driven through WebDriver BiDi."""
    engine = "firefox"

    def __init__(self, sound=True, webgl=True):
        self.user = test_user()
        self.sound = SoundDevice(self.user) if sound else None
        self.display = Display()
        self.profile = private_dir("orvanta-firefox-", self.user)
        prefs = {**FIREFOX_PREFS, "webgl.disabled": not webgl}
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for name, value in prefs.items():
                f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        if self.user:
            os.chown(os.path.join(self.profile, "user.js"), *self.user)
        env = {key: value for key, value in os.environ.items()
               if key not in ("PULSE_SERVER", "XAUTHORITY", "WAYLAND_DISPLAY")}
        env.update({"DISPLAY": self.display.name, "HOME": self.profile, "XDG_RUNTIME_DIR": self.profile,
                    "MOZ_CRASHREPORTER_DISABLE": "1", "MOZ_ENABLE_WAYLAND": "0",
                    **(self.sound.env if self.sound else {})})
        if not sound:
            # Nor the ALSA fallback: a machine without any sound device.
            env["PULSE_SERVER"] = "unix:/nonexistent"
        port = free_port()
        self.log = open(os.path.join(self.profile, "firefox.log"), "wb")
        self.process = subprocess.Popen(
            as_user(["firefox-esr", "--no-remote", "--new-instance", "--profile", self.profile,
                     f"--remote-debugging-port={port}", "--remote-allow-hosts=127.0.0.1", "about:blank"],
                    self.user),
            env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        self.answers = {}
        self.answered = threading.Condition()
        self.events = queue.Queue()
        self.next_id = 0
        self.closed = False
        deadline = time.monotonic() + 60
        while True:
            with open(self.log.name, "rb") as f:
                if re.search(rb"WebDriver BiDi listening on ws://", f.read()):
                    break
            if self.process.poll() is not None or time.monotonic() > deadline:
                text = open(self.log.name, errors="replace").read()[-1000:]
                self.close()
                raise BrowserError("firefox did not start: " + text)
            time.sleep(0.1)
        self.socket = WebSocket("127.0.0.1", port, "/session")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.call("session.new", {"capabilities": {"alwaysMatch": {"acceptInsecureCerts": True}}})
        self.call("session.subscribe", {"events": ["log.entryAdded", "network.responseCompleted",
                                                   "network.fetchError"]})

    def _read(self):
        while True:
            text = self.socket.receive()
            if text is None:
                break
            message = json.loads(text)
            if message.get("type") in ("success", "error") and "id" in message:
                with self.answered:
                    self.answers[message["id"]] = message
                    self.answered.notify_all()
            else:
                self.events.put(message)
        with self.answered:
            self.closed = True
            self.answered.notify_all()

    def call(self, method, params=None, timeout=60):
        with self.answered:
            self.next_id += 1
            key = self.next_id
        self.socket.send(json.dumps({"id": key, "method": method, "params": params or {}}))
        answer = await_answer(self, key, method, timeout, "firefox closed its WebSocket")
        if answer["type"] == "error":
            raise BrowserError(f"{method}: {answer.get('error')}: {answer.get('message')}")
        return answer["result"]

    def open(self, url, script=None, size=None, touch=False):
        """As Browser.open. Firefox has no touch screen to emulate: `touch`
        only says that taps will come, as touch pointers."""
        context = self.call("browsingContext.create", {"type": "tab"})["context"]
        page = FirefoxPage(self, context)
        if script:
            self.call("script.addPreloadScript", {"functionDeclaration": "() => {\n" + script + "\n}",
                                                  "contexts": [context]})
        self.call("browsingContext.setViewport", {"context": context,
                                                  "viewport": {"width": size[0], "height": size[1]}
                                                  if size else {"width": 800, "height": 600},
                                                  "devicePixelRatio": 1})
        self.call("browsingContext.navigate", {"context": context, "url": url, "wait": "complete"})
        page.wait_for("document.readyState == 'complete'")
        return page

    def new_tab(self):
        context = self.call("browsingContext.create", {"type": "tab"})["context"]
        self.call("browsingContext.activate", {"context": context})
        return context

    def activate(self, page):
        self.call("browsingContext.activate", {"context": page.context})

    def close(self):
        if getattr(self, "socket", None):
            try:
                self.call("browser.close", timeout=10)
            except BrowserError:
                pass
            self.socket.close()
        if self.process.poll() is None:
            end_process(self.process)
        self.log.close()
        self.display.close()
        shutil.rmtree(self.profile, ignore_errors=True)
        if self.sound:
            self.sound.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# WebDriver's codes for the keys that are not characters.
WEBDRIVER_KEYS = {"Enter": "\ue007", "Tab": "\ue004", "Escape": "\ue00c", " ": " "}


class FirefoxPage:
    """As Page, for a tab of Firefox."""

    def __init__(self, browser, context):
        self.browser = browser
        self.context = context

    def complaints(self):
        found = []
        while True:
            try:
                event = self.browser.events.get_nowait()
            except queue.Empty:
                return found
            method, params = event.get("method"), event.get("params", {})
            if params.get("source", params).get("context", params.get("context")) != self.context:
                continue
            if method == "log.entryAdded" and params.get("level") in ("warn", "error"):
                found.append(params.get("text", ""))
            elif method == "network.responseCompleted" and params["response"].get("status", 200) >= 400:
                found.append(f"{params['response']['status']} {params['response']['url']}")
            elif method == "network.fetchError":
                found.append(f"failed to load: {params.get('errorText')}")

    def evaluate(self, expression, timeout=60):
        """The value of a JavaScript expression in the page (promises
        awaited), by way of JSON."""
        result = self.browser.call("script.evaluate", {
            "expression": f"(async () => JSON.stringify(await ({expression})))()",
            "target": {"context": self.context}, "awaitPromise": True, "userActivation": USER_ACTIVATION},
            timeout=timeout)
        if result["type"] == "exception":
            details = result["exceptionDetails"]
            raise BrowserError(f"{expression}: {details.get('text')}")
        value = result["result"]
        return json.loads(value["value"]) if value.get("type") == "string" else None

    wait_for = Page.wait_for
    centre_of = Page.centre_of
    click_element = Page.click_element

    def _pointer(self, x, y, kind):
        self.browser.call("input.performActions", {"context": self.context, "actions": [{
            "type": "pointer", "id": kind, "parameters": {"pointerType": kind},
            "actions": [{"type": "pointerMove", "x": round(x), "y": round(y)},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})

    def click(self, x, y):
        self._pointer(x, y, "mouse")

    def tap(self, x, y):
        self._pointer(x, y, "touch")

    def press_key(self, key="a", code="KeyA", key_code=65):
        value = WEBDRIVER_KEYS.get(key, key)
        self.browser.call("input.performActions", {"context": self.context, "actions": [{
            "type": "key", "id": "keyboard",
            "actions": [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]}]})

    def screenshot(self):
        result = self.browser.call("browsingContext.captureScreenshot", {"context": self.context})
        return base64.b64decode(result["data"])

    def screenshot_of(self, selector):
        _, _, (x, y, width, height) = self.centre_of(selector)
        result = self.browser.call("browsingContext.captureScreenshot", {
            "context": self.context, "clip": {"type": "box", "x": x, "y": y, "width": width, "height": height}})
        return base64.b64decode(result["data"])

    def close(self):
        self.browser.call("browsingContext.close", {"context": self.context})
