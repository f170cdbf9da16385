"""Headless Chromium for the web build's tests and bench, driven through the
DevTools protocol over a pipe (--remote-debugging-pipe: commands go in on the
browser's descriptor 3, answers and events come out on 4, each a JSON text
ended by a NUL), with the built site served from 127.0.0.1. Standard library
only.

    with Site(build_web) as site, Browser() as browser:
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
import queue
import shutil
import subprocess
import tempfile
import threading
import time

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


class Browser:
    def __init__(self, extra_flags=()):
        self.profile = tempfile.mkdtemp(prefix="orvanta-chromium-")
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
        self.process = subprocess.Popen(
            [find_chromium(), *CHROMIUM_FLAGS, *extra_flags, f"--user-data-dir={self.profile}",
             "--remote-debugging-pipe", "about:blank"],
            preexec_fn=plumb, close_fds=False, stdin=subprocess.DEVNULL,
            stdout=self.log, stderr=subprocess.STDOUT)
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
        deadline = time.monotonic() + timeout
        with self.answered:
            while key not in self.answers:
                left = deadline - time.monotonic()
                if self.closed:
                    raise BrowserError(f"chromium closed its pipe during {method}")
                if left <= 0:
                    raise BrowserError(f"no answer to {method} within {timeout} s")
                self.answered.wait(left)
            answer = self.answers.pop(key)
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
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.commands.close()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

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
