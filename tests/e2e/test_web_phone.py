"""The web console on a phone: Debian's chromium with mobile emulation (390x844,
pixel ratio 3, touch) against yarrow-console --web and the real door with a
remote caller. A QR code from yarrow-console --web-link (decoded with zbarimg)
signs a fresh browser in once and not twice; the chat reads at arm's length
with its box at the bottom; the keys are a thumb's size and F9 asks first; the
alarm's bar shows until a tap; another node's page shows over the screen; the
page installs with a service worker; and a phone whose connection drops in a
chat comes back to it while the caller is told."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402
from test_attach import Caller, RemoteDoor, wait_for  # noqa: E402
from test_remote import PROMPT  # noqa: E402
from test_web_console import ARTEFACTS, CHROMIUM, Waits, WebConsole, browser, clean  # noqa: E402

try:
    from selenium import webdriver
    from selenium.webdriver.common.by import By
except ImportError:
    webdriver = None

ZBARIMG = shutil.which("zbarimg")
PHONE = {"width": 390, "height": 844, "pixelRatio": 3.0, "touch": True}


def decode(path):
    """What zbarimg reads in the image, or None."""
    r = subprocess.run([ZBARIMG, "-q", "--raw", path], capture_output=True)
    return r.stdout.decode().strip() if r.returncode == 0 else None


def terminal_qr_to_pbm(text, path, scale=4):
    """The QR code drawn with half blocks, as an image: a drawn half is a
    light module, a blank one dark."""
    cells = set(" \u2580\u2584\u2588")
    rows = [line for line in text.splitlines() if line and set(line) <= cells]
    modules = []
    for line in rows:
        top = [c in "\u2580\u2588" for c in line]
        bottom = [c in "\u2584\u2588" for c in line]
        modules += [top, bottom]
    w = max(len(r) for r in modules)
    with open(path, "w") as f:
        f.write("P1\n%d %d\n" % (w * scale, len(modules) * scale))
        for r in modules:
            line = " ".join("0" if (x < len(r) and r[x]) else "1"
                            for x in range(w) for _ in range(scale))
            for _ in range(scale):
                f.write(line + "\n")


class Proxy:
    """A TCP relay in front of the console that the test can cut, as a
    phone's connection is cut in a lift: every connection through it ends
    at once, and new ones are refused until it is let through again; or
    freeze, as a phone that vanishes without a word: nothing passes and
    nothing ends."""

    def __init__(self, port):
        self.target = port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.open = True
        self.frozen = False
        self.pairs = []
        self.lock = threading.Lock()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                c, _ = self.listener.accept()
            except OSError:
                return
            if not self.open:
                c.close()
                continue
            s = socket.create_connection(("127.0.0.1", self.target))
            with self.lock:
                self.pairs.append((c, s))
            for a, b in ((c, s), (s, c)):
                threading.Thread(target=self.pump, args=(a, b), daemon=True).start()

    def pump(self, a, b):
        try:
            while True:
                data = a.recv(65536)
                if not data:
                    break
                if not self.frozen:
                    b.sendall(data)
        except OSError:
            pass
        for x in (a, b):
            try:
                x.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        a.close()

    def cut(self):
        self.open = False
        with self.lock:
            for pair in self.pairs:
                for x in pair:
                    try:
                        x.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
            self.pairs = []

    def close(self):
        self.cut()
        self.listener.close()


def second_node(root):
    """Node 3 beside node 1: its own directory, drop file and door3.cfg."""
    node1 = os.path.join(root, "bbs", "node1")
    node3 = os.path.join(root, "bbs", "node3")
    shutil.copytree(node1, node3)
    e2e.write_door_sys(root, name="Kyle Reese", node=3)
    shutil.move(os.path.join(node1, "door.sys"), os.path.join(node3, "door.sys"))
    e2e.write_door_sys(root, name="Sarah Connor")
    door = e2e.door_dir(root)
    with open(os.path.join(door, "door.cfg"), "rb") as f:
        config = f.read()
    with open(os.path.join(door, "door3.cfg"), "wb") as f:
        f.write(config.replace(b"NODE1", b"NODE3"))


@unittest.skipIf(webdriver is None or not os.path.exists(CHROMIUM),
                 "needs chromium, chromium-driver and python3-selenium")
class Phone(Waits, RemoteDoor, unittest.TestCase):
    def setUp(self):
        self.start_door()
        self.web = WebConsole()
        self.drivers = []
        self.driver = self.browser()

    def tearDown(self):
        for d in self.drivers:
            d.quit()
            shutil.rmtree(d.profile_dir, True)
        self.assertEqual(self.web.stop(), 0)
        self.end_door()

    def browser(self):
        d = browser(phone=PHONE)
        self.drivers.append(d)
        return d

    def js(self, script, *args, d=None):
        return (d or self.driver).execute_script(script, *args)

    def shown(self, id_, d=None):
        return (d or self.driver).find_element(By.ID, id_).is_displayed()

    def tap_key(self, pc_key):
        for b in self.driver.find_elements(By.CSS_SELECTOR, "#keys button"):
            if b.find_element(By.TAG_NAME, "kbd").text == pc_key:
                b.click()
                return
        self.fail("no key " + pc_key)

    def shot(self, name):
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.driver.save_screenshot(os.path.join(ARTEFACTS, name))

    def sign_in(self):
        self.driver.get(self.web.url + "#token=" + self.web.token)
        self.assertTrue(self.until(lambda: "Sarah Connor" in self.row(1).text))

    def link(self, *extra):
        r = subprocess.run([e2e.CONSOLE, "--web=127.0.0.1:%d" % self.web.port,
                            "--web-token-file=" + self.web.token_file, "--web-link", *extra],
                           capture_output=True, timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.decode()

    def attach_and_chat(self):
        self.row(1).click()
        self.assertTrue(self.until(lambda: self.shown("door")))
        self.assertTrue(self.until(lambda: any("Sysop?" in r for r in self.js(
            "return [...document.querySelectorAll('#screen div')].map(d => d.textContent)"))))
        mark = len(self.caller.got)
        self.tap_key("F10")
        self.assertTrue(self.until(lambda: b"Chat Mode" in self.caller.got[mark:]))
        self.assertTrue(self.until(lambda: self.shown("chat")), "a phone held upright shows the chat")

    @unittest.skipIf(ZBARIMG is None, "needs zbar-tools")
    def test_a_qr_code_signs_a_fresh_browser_in_once(self):
        folder = tempfile.mkdtemp(prefix="yarrow-qr-", dir=os.environ.get("TMPDIR"))
        self.addCleanup(shutil.rmtree, folder, True)
        # The image, and the code drawn in the terminal, hold the same kind of link.
        png = os.path.join(folder, "link.png")
        self.assertIn(png, self.link("--png=" + png))
        self.assertEqual(os.stat(png).st_mode & 0o777, 0o600)
        url = decode(png)
        self.assertRegex(url or "", r"^http://127\.0\.0\.1:%d/#link=\d+-[0-9a-f]{16}-[0-9a-f]{32}$"
                         % self.web.port)
        printed = self.link()
        drawing = [line for line in printed.splitlines() if line and set(line) <= set(" \u2580\u2584\u2588")]
        self.assertTrue(drawing and all(len(line) <= 80 for line in drawing), printed)
        pbm = os.path.join(folder, "terminal.pbm")
        terminal_qr_to_pbm(printed, pbm)
        drawn = decode(pbm)
        self.assertIsNotNone(drawn, printed)
        self.assertIn(drawn, printed, "the code drawn is the link printed under it")
        self.assertNotIn(self.web.token, printed + url, "the token never leaves its file")

        # Scanned: the phone opens the link and is signed in.
        began = time.monotonic()
        self.driver.get(url)
        self.assertTrue(self.until(lambda: "Sarah Connor" in self.row(1).text))
        print("\nfrom the scanned link to the signed-in list: %.2f s" % (time.monotonic() - began))
        self.assertNotIn("link", self.driver.current_url)
        self.shot("phone-list.png")

        # Once, not twice: a second browser with the same link is refused.
        other = self.browser()
        other.get(url)
        why = lambda: other.find_element(By.ID, "signin-why").text
        self.assertTrue(self.until(lambda: "link was refused" in why()), why())
        self.assertIn("a sign-in link used already", self.web.logged())
        # A new link opened in that same tab (only the fragment differs, so
        # the page is not loaded again) signs it in.
        self.link("--png=" + png)
        fresh = decode(png)
        other.get(fresh)
        self.assertTrue(self.until(lambda: "Sarah Connor" in self.row(1, d=other).text), why())
        self.assertNotIn(self.web.token, self.web.logged())

    def test_a_chat_at_arms_length_and_keys_for_a_thumb(self):
        d = self.driver
        self.sign_in()
        # The alarm's bar until the page has had a tap.
        self.assertTrue(self.shown("soundbar"))
        self.assertEqual(d.find_element(By.ID, "soundbar").text, "Tap to enable the alarm sound")
        self.attach_and_chat()
        self.assertTrue(self.until(lambda: not self.shown("soundbar")), "the tap allowed sound")

        # The caller's line and the sysop's, apart and large.
        self.bbs.sendall(b"hello there sysop\r")
        lines = lambda: self.js("return [...document.querySelectorAll('#lines li')].map("
                                "l => [l.className, l.lastChild.textContent])")
        self.assertTrue(self.until(lambda: ["caller", "hello there sysop"] in lines()), lines())
        mark = len(self.caller.got)
        box = d.find_element(By.ID, "say-text")
        box.send_keys("hi caller")
        d.find_element(By.ID, "say-go").click()
        self.assertTrue(self.until(lambda: ["sysop", "hi caller"] in lines()), lines())
        self.assertEqual(lines(), [["caller", "hello there sysop"], ["sysop", "hi caller"]],
                         "the chat's lines only, not the screen before it or the status bar")
        # What the caller got is what a terminal console's keys send: the
        # letters, then Enter's new row in the sysop's half.
        self.assertTrue(self.until(lambda: b"hi caller" in clean(self.caller.got[mark:])))
        sent = self.caller.got[mark:]
        self.assertRegex(sent, rb"^(\x1b\[[0-9;]*[A-Za-z])*hi caller\x1b\[2;1H", sent)
        sizes = self.js("return [...document.querySelectorAll('#lines li span:last-child, #say-text')]"
                        ".map(e => parseFloat(getComputedStyle(e).fontSize))")
        self.assertGreaterEqual(min(sizes), 16, sizes)
        self.assertTrue(self.js("return document.documentElement.scrollWidth <= window.innerWidth"),
                        "no sideways scroll")
        say = d.find_element(By.ID, "say").rect
        self.assertLessEqual(say["y"] + say["height"], PHONE["height"] + 1, "the box is in view")
        self.assertGreater(say["y"], PHONE["height"] / 2, "at the bottom")
        self.assertEqual(self.js("return document.getElementById('announce').getAttribute('aria-live')"),
                         "polite")
        self.assertTrue(self.until(lambda: "hello there sysop" in self.js(
            "return document.getElementById('announce').textContent")), "the caller's line is announced")
        self.shot("phone-chat.png")

        # The keys: a thumb's size, apart, named for what they do with the PC key.
        keys = self.js("return [...document.querySelectorAll('#keys button')].filter(b => b.offsetParent)"
                       ".map(b => { const r = b.getBoundingClientRect();"
                       " return [b.textContent, r.left, r.top, r.width, r.height]; })")
        names = [k[0] for k in keys]
        for want in ("Answer/Chat F10", "Give 5 min F7", "Take 5 min F6", "End door F9",
                     "Status Home", "Esc Esc"):
            self.assertIn(want, names)
        for name, x, y, w, h in keys:
            self.assertGreaterEqual(min(w, h), 44, name)
        for i, a in enumerate(keys):
            for b in keys[i + 1:]:
                apart = (b[1] >= a[1] + a[3] + 6 or a[1] >= b[1] + b[3] + 6 or
                         b[2] >= a[2] + a[4] + 6 or a[2] >= b[2] + b[4] + 6)
                self.assertTrue(apart, (a, b))
        # Text against its background meets WCAG AA (4.5:1).
        worst = self.js("""
            const lum = (c) => { const v = c.match(/[\\d.]+/g).slice(0, 3).map(x => {
              x /= 255; return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4); });
              return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]; };
            const bg = (e) => { while (e) { const c = getComputedStyle(e).backgroundColor;
              if (!/rgba\\(0, 0, 0, 0\\)|transparent/.test(c)) return c; e = e.parentElement; }
              return 'rgb(255,255,255)'; };
            let worst = 99, what = '';
            for (const e of document.querySelectorAll('button, #lines li span, #status, kbd, th, td')) {
              if (!e.offsetParent) continue;
              const a = lum(getComputedStyle(e).color), b = lum(bg(e));
              const r = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
              if (r < worst) { worst = r; what = e.id || e.className || e.textContent; }
            }
            return [worst, what];""")
        self.assertGreaterEqual(worst[0], 4.5, worst)

        # F9 asks first, with the caller's name, and Cancel keeps the door.
        self.tap_key("F9")
        self.assertTrue(self.until(lambda: self.shown("confirm")))
        self.assertEqual(d.find_element(By.ID, "confirm-text").text,
                         "End the door for Sarah Connor?")
        d.find_element(By.ID, "confirm-no").click()
        time.sleep(0.5)  # a key that went anyway would have ended the door by now
        self.assertIsNone(self.proc.poll(), "the door runs on")

        # The 80x25 screen one tap away; turned sideways it fills the width
        # with the keys in view.
        d.find_element(By.ID, "view").click()
        self.assertTrue(self.until(lambda: self.shown("screen") and not self.shown("chat")))
        d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 844, "height": 390, "deviceScaleFactor": 3, "mobile": True,
            "screenOrientation": {"type": "landscapePrimary", "angle": 90}})
        wide = lambda: self.js(
            "const s = document.querySelector('#screen div').getBoundingClientRect();"
            "const k = document.getElementById('keys').getBoundingClientRect();"
            "return [s.width / window.innerWidth, k.bottom <= window.innerHeight + window.scrollY,"
            " parseFloat(getComputedStyle(document.getElementById('screen')).fontSize)]")
        self.assertTrue(self.until(lambda: wide()[0] > 0.9 and wide()[1]), wide())
        print("\nlandscape: screen %.0f%% of the width, %.1f px glyphs" % (wide()[0] * 100, wide()[2]))
        self.shot("phone-landscape.png")
        self.assertTrue(self.shown("screen"), "sideways the screen is shown")
        self.assertFalse(self.shown("chat"))

        # Confirmed, F9 ends the door.
        self.tap_key("F9")
        d.find_element(By.ID, "confirm-yes").click()
        self.assertTrue(self.until(lambda: self.proc.poll() is not None, 30))

    def test_another_nodes_page_while_attached_and_the_installed_page(self):
        d = self.driver
        second_node(self.root)
        bbs3, door_end = socket.socketpair()
        door3 = subprocess.Popen([e2e.BINARY, "--drive", "C=" + self.root, "door3.cfg"],
                                 cwd=e2e.door_dir(self.root), stdin=door_end, stdout=door_end,
                                 stderr=subprocess.DEVNULL)
        door_end.close()
        self.addCleanup(lambda: door3.poll() is None and door3.kill())
        self.addCleanup(bbs3.close)
        caller3 = Caller(bbs3)
        self.assertTrue(caller3.wait(PROMPT))
        self.sign_in()
        self.assertTrue(self.until(lambda: "Kyle Reese" in self.row(3).text))
        # The list is a table with headers; its rows and buttons have names.
        self.assertEqual(self.js("return [...document.querySelectorAll('#list th[scope=col]')]"
                                 ".map(t => t.textContent)"), ["Node", "Caller", "State", "Time"])
        unnamed = self.js("return [...document.querySelectorAll('button')].filter("
                          "b => !(b.getAttribute('aria-label') || b.textContent.trim())).length")
        self.assertEqual(unnamed, 0)

        self.row(1).click()
        self.assertTrue(self.until(lambda: self.shown("door")))
        bbs3.sendall(b"my modem is on fire\r")
        self.assertTrue(self.until(lambda: self.shown("banner")))
        self.assertEqual(d.find_element(By.ID, "banner-text").text,
                         "Node 3: Kyle Reese pages: my modem is on fire")
        # Answer: switched to node 3, whose caller is in the chat at once.
        mark = len(caller3.got)
        d.find_element(By.ID, "banner-answer").click()
        self.assertTrue(wait_for(lambda: caller3.read(limit_s=0.1) is not None
                                 and b"Chat Mode" in caller3.got[mark:]), caller3.got[mark:])
        self.assertTrue(self.until(lambda: "Node 3" in d.find_element(By.ID, "door-title").text))
        self.assertFalse(self.shown("banner"))

        # Installable: a manifest with icons, and a service worker that keeps
        # only the page's own files.
        d.get(self.web.url)
        reg = d.execute_async_script(
            "const done = arguments[0]; navigator.serviceWorker.ready.then(r => "
            "done([r.scope, r.active && r.active.scriptURL]), e => done(String(e)))")
        self.assertEqual(reg, [self.web.url, self.web.url + "sw.js"])
        manifest = d.execute_async_script(
            "const done = arguments[0]; fetch(document.querySelector('link[rel=manifest]').href)"
            ".then(r => r.json()).then(done, e => done(String(e)))")
        self.assertEqual(manifest["display"], "standalone")
        self.assertEqual(sorted(i["sizes"] for i in manifest["icons"]), ["192x192", "512x512"])
        self.assertTrue(self.until(lambda: "Sarah Connor" in self.row(1).text))
        cached = d.execute_async_script(
            "const done = arguments[0]; caches.keys().then(ks => Promise.all(ks.map(k => "
            "caches.open(k).then(c => c.keys())))).then(all => done([].concat(...all).map("
            "r => new URL(r.url).pathname).sort()))")
        self.assertEqual(cached, sorted(["/", "/app.js", "/style.css", "/manifest.webmanifest",
                                         "/icon-192.png", "/icon-512.png"]))
        errors = [e for e in d.get_log("browser") if "Content Security Policy" in e["message"]]
        self.assertEqual(errors, [], "within the page's Content-Security-Policy")

    def chat_through(self):
        """Signed in and in the chat through a relay the test can cut."""
        proxy = Proxy(self.web.port)
        self.addCleanup(proxy.close)
        self.driver.get("http://127.0.0.1:%d/#token=%s" % (proxy.port, self.web.token))
        self.assertTrue(self.until(lambda: "Sarah Connor" in self.row(1).text))
        self.attach_and_chat()
        return proxy

    def test_a_phone_that_drops_out_of_a_chat_comes_back_to_it(self):
        d = self.driver
        proxy = self.chat_through()
        self.bbs.sendall(b"are you there\r")
        self.assertTrue(self.until(lambda: "are you there" in d.find_element(By.ID, "lines").text))

        # The connection is cut, as in a lift: after a few seconds the caller
        # is told, and the chat goes on.
        mark = len(self.caller.got)
        cut = time.monotonic()
        proxy.cut()
        lost = b"The sysop's connection dropped; please wait a moment."
        self.assertTrue(self.until(lambda: lost in self.caller.got[mark:], 20), self.caller.got[mark:])
        told = time.monotonic() - cut
        self.assertGreaterEqual(told, 4.0)
        status = d.find_element(By.ID, "status").text
        self.assertIn("lost", status)
        # The way back opens: the page reconnects and attaches again by itself.
        proxy.open = True
        self.assertTrue(self.until(lambda: b"The sysop is back." in self.caller.got[mark:], 60),
                        d.find_element(By.ID, "status").text)
        print("\nthe caller was told after %.1f s; back after %.1f s"
              % (told, time.monotonic() - cut))
        self.assertTrue(self.until(lambda: self.shown("chat")))
        self.assertIn("are you there", d.find_element(By.ID, "lines").text, "the chat's lines kept")
        box = d.find_element(By.ID, "say-text")
        box.send_keys("still here")
        d.find_element(By.ID, "say-go").click()
        self.assertTrue(self.until(lambda: b"still here" in clean(self.caller.got[mark:])))

        # A phone that goes without a word (nothing passes, nothing closes):
        # the console's pings go unanswered, it lets the phone go, and the
        # caller is told all the same.
        mark = len(self.caller.got)
        frozen = time.monotonic()
        proxy.frozen = True
        self.assertTrue(self.until(lambda: lost in self.caller.got[mark:], 60), self.caller.got[mark:])
        print("a silent phone: the caller was told after %.1f s" % (time.monotonic() - frozen))
        proxy.frozen = False
        self.assertTrue(self.until(lambda: b"The sysop is back." in self.caller.got[mark:], 60),
                        d.find_element(By.ID, "status").text)
        self.assertIsNone(self.proc.poll())

    def test_a_chat_nobody_comes_back_to_ends(self):
        self.end_door()
        self.start_door("--chat-unattended=1")
        proxy = self.chat_through()
        mark = len(self.caller.got)
        cut = time.monotonic()
        proxy.cut()
        ended = b"The sysop has not come back; the chat has ended."
        self.assertTrue(self.until(lambda: ended in self.caller.got[mark:], 90), self.caller.got[mark:])
        self.assertGreaterEqual(time.monotonic() - cut, 60)
        # As a chat ends: the caller's screen is given back, and the door runs on.
        after = len(self.caller.got)
        asked = b"Why do you wish to speak to The Sysop?"
        self.assertTrue(self.until(lambda: asked in self.caller.got[after:]), self.caller.got[after:])
        self.assertIsNone(self.proc.poll())
        # The phone, back, finds the door out of the chat.
        proxy.open = True
        self.assertTrue(self.until(lambda: self.shown("screen") and not self.shown("chat"), 60))


if __name__ == "__main__":
    unittest.main()
