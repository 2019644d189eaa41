"""The sysop's console in a real browser: a remote caller on a socketpair
pages the real door while yarrow-console --web serves the page to Debian's
chromium in headless mode (driven by selenium). The page shows the page with
the caller and the reason; tapping the node attaches and shows the caller's
screen; the on-screen F10 opens the chat and typed text reaches the caller;
Esc ends it; detach leaves the door running. Requests without the sign-in
or from another site's page are refused, and hostile connections end
without touching the others."""

import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402
from test_attach import RemoteDoor  # noqa: E402
from test_remote import wait_exit  # noqa: E402

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:  # reported by the browser test itself
    webdriver = None

ARTEFACTS = os.environ.get("YARROW_ARTEFACTS", os.path.join(os.getcwd(), "artefacts"))
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


class WebConsole:
    """yarrow-console --web on a free port of the loopback, with a token file
    of its own; what it prints and logs is kept."""

    def __init__(self, *extra, port=0, folder=None):
        self.dir = folder or tempfile.mkdtemp(prefix="yarrow-web-")
        self.token_file = os.path.join(self.dir, "web-token")
        self.log = open(os.path.join(self.dir, "log"), "w+b")
        self.proc = subprocess.Popen([e2e.CONSOLE, "--web=127.0.0.1:%d" % port, e2e.ATTACH,
                                      "--web-token-file=" + self.token_file, *extra],
                                     stdout=subprocess.PIPE, stderr=self.log)
        self.banner = b""
        while b"Open " not in self.banner:
            line = self.proc.stdout.readline()
            if not line:
                raise AssertionError("yarrow-console --web did not start: " + self.logged())
            self.banner += line
        m = re.search(rb"Open (http://127\.0\.0\.1:(\d+)/)", self.banner)
        self.url, self.port = m.group(1).decode(), int(m.group(2))
        with open(self.token_file) as f:
            self.token = f.read().strip()

    def logged(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def request(self, method, path, body=None, headers=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        r.read()
        c.close()
        return r

    def upgrade(self, headers):
        """A WebSocket handshake by hand; the status line of the answer (b"" when
        the server hung up without one)."""
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        headers = dict({"Sec-WebSocket-Protocol": "yarrow"}, **headers)
        req = ("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n" % self.port)
        for k, v in headers.items():
            req += "%s: %s\r\n" % (k, v)
        s.sendall((req + "\r\n").encode())
        got = b""
        try:
            while b"\r\n" not in got:
                chunk = s.recv(4096)
                if not chunk:
                    break
                got += chunk
        except OSError:
            pass
        s.close()
        return got.split(b"\r\n")[0]

    def sign_in(self):
        """A new session: the Cookie header a browser sends, and the key its
        page keeps."""
        r = self.request("POST", "/session", body=self.token)
        assert r.status == 204, r.status
        return r.getheader("Set-Cookie").split(";")[0], r.getheader("Yarrow-Key")

    def signed_in(self, cookie, key, origin=None):
        """The headers of a signed-in page's WebSocket."""
        return {"Origin": origin or "http://127.0.0.1:%d" % self.port, "Cookie": cookie,
                "Sec-WebSocket-Protocol": "yarrow, key." + key}

    def stop(self, keep=False):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        code = wait_exit(self.proc, 10)
        self.proc.stdout.close()
        self.log.close()
        if not keep:
            shutil.rmtree(self.dir, True)
        return code


def browser(phone=None):
    """Headless chromium: a 900x900 window, or a phone's screen by mobile
    emulation (phone: its deviceMetrics)."""
    o = webdriver.ChromeOptions()
    o.binary_location = CHROMIUM
    profile = tempfile.mkdtemp(prefix="yarrow-chromium-")
    for a in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--user-data-dir=" + profile):
        o.add_argument(a)
    if phone:
        o.add_experimental_option("mobileEmulation", {
            "deviceMetrics": phone,
            "userAgent": "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 "
                         "(KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36"})
    else:
        o.add_argument("--window-size=900,900")
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    d = webdriver.Chrome(service=Service(DRIVER), options=o)
    d.profile_dir = profile
    return d


def screen_rows(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#screen div')].map(d => d.textContent)")


def clean(data):
    return re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"", data)


class Door(RemoteDoor, unittest.TestCase):
    """A remote caller at the door's prompt, and the web console."""

    def setUp(self):
        self.start_door()
        self.web = WebConsole()

    def tearDown(self):
        self.assertEqual(self.web.stop(), 0, "SIGTERM ends it cleanly")
        self.end_door()


class Waits:
    """Waits on the page while the caller's bytes are read in."""

    def until(self, what, limit_s=20.0):
        end = time.monotonic() + limit_s
        while time.monotonic() < end:
            self.caller.read(limit_s=0.05)
            try:
                if what():
                    return True
            except Exception:  # an element not drawn yet
                pass
        return what()

    def row(self, node, d=None):
        return (d or self.driver).find_element(By.CSS_SELECTOR,
                                               "#doors tr[data-node='%d']" % node)


@unittest.skipIf(webdriver is None or not os.path.exists(CHROMIUM),
                 "needs chromium, chromium-driver and python3-selenium")
class InTheBrowser(Waits, Door):
    def setUp(self):
        super().setUp()
        self.driver = browser()

    def tearDown(self):
        self.driver.quit()
        shutil.rmtree(self.driver.profile_dir, True)
        super().tearDown()

    def key(self, label):
        """The on-screen key named for its PC key ("F10", "Esc")."""
        for b in self.driver.find_elements(By.CSS_SELECTOR, "#keys button"):
            if b.find_element(By.TAG_NAME, "kbd").text == label:
                b.click()
                return
        self.fail("no on-screen key " + label)

    def test_attach_chat_detach_then_a_page(self):
        d = self.driver
        d.get(self.web.url + "#token=" + self.web.token)
        self.assertTrue(self.until(lambda: "Sarah Connor" in self.row(1).text),
                        d.find_element(By.TAG_NAME, "body").text)
        self.assertIn("waiting", self.row(1).text)
        self.assertNotIn("token", d.current_url, "the token leaves the address bar")

        # Tapping attaches: the caller's screen, row for row.
        self.row(1).click()
        self.assertTrue(self.until(lambda: d.find_element(By.ID, "door").is_displayed()))
        same = lambda: all(screen_rows(d)[r - 1].rstrip() == self.caller.screen.row(r).rstrip()
                           for r in range(1, 24))
        self.assertTrue(self.until(same), "\n".join(screen_rows(d)))
        self.assertIn("Sarah Connor", screen_rows(d)[23])  # the status bar
        os.makedirs(ARTEFACTS, exist_ok=True)
        d.save_screenshot(os.path.join(ARTEFACTS, "web-console-attached.png"))
        # A phone's width still shows all 80 columns.
        d.set_window_size(390, 800)
        fits = ("const s = document.getElementById('screen');"
                "return s.scrollWidth <= document.documentElement.clientWidth && "
                "s.children[0].getBoundingClientRect().width > 0.9 * "
                "document.documentElement.clientWidth")
        self.assertTrue(self.until(lambda: d.execute_script(fits)))
        d.set_window_size(900, 900)

        # F10 from the on-screen row opens the chat; typed text reaches the caller.
        mark = len(self.caller.got)
        self.key("F10")
        self.assertTrue(self.until(lambda: b"Chat Mode" in self.caller.got[mark:]),
                        self.caller.got[mark:])
        # The sysop's keys reach the chat once the sysop's page shows it.
        self.assertTrue(self.until(lambda: any("Chat Mode" in r for r in screen_rows(d))),
                        "\n".join(screen_rows(d)))
        d.find_element(By.ID, "type").send_keys("hi there")
        self.assertTrue(self.until(lambda: b"hi there" in clean(self.caller.got[mark:])),
                        self.caller.got[mark:])
        self.key("Esc")
        prompt = "Why do you wish to speak to The Sysop?"
        self.assertTrue(self.until(lambda: any(prompt in r for r in screen_rows(d))),
                        "\n".join(screen_rows(d)))

        # Detach: the list again, and the door runs on.
        d.find_element(By.ID, "detach").click()
        self.assertTrue(self.until(lambda: d.find_element(By.ID, "list").is_displayed()))
        self.assertIn("Detached; the door runs on.", d.find_element(By.ID, "status").text)
        self.assertIsNone(self.proc.poll(), "the door runs on")

        # The caller pages: the row lights with the caller and the reason, and
        # the page's end is told with its outcome.
        self.bbs.sendall(b"I need help\r")
        self.assertTrue(self.until(lambda: "paging" in self.row(1).get_attribute("class")))
        self.assertIn("I need help", self.row(1).text)
        events = lambda: d.find_element(By.ID, "events").text
        self.assertIn("Node 1: Sarah Connor pages: I need help", events())
        self.assertTrue(self.until(lambda: "Node 1: the page ended: unanswered" in events(), 60), events())
        self.assertNotIn(self.web.token, self.web.logged(), "the token is never logged")

    def row_state(self):
        return self.driver.execute_script(
            "const r = document.querySelector(\"#doors tr[data-node='1']\");"
            "return r ? r.children[2].textContent : 'gone'")

    def test_door_that_ends_while_attached(self):
        d = self.driver
        d.get(self.web.url + "#token=" + self.web.token)
        self.assertTrue(self.until(lambda: "Sarah Connor" in self.row(1).text))
        self.row(1).click()
        self.assertTrue(self.until(lambda: d.find_element(By.ID, "door").is_displayed()))
        self.bbs.shutdown(socket.SHUT_RDWR)  # the caller hangs up
        self.assertTrue(self.until(
            lambda: "The door has ended." in d.find_element(By.ID, "status").text, 30),
            d.find_element(By.ID, "status").text)
        self.assertTrue(self.until(lambda: not d.find_elements(By.CSS_SELECTOR, "#doors tr")))
        self.assertEqual(wait_exit(self.proc), 0)

    def test_a_restarted_console_is_found_again(self):
        d = self.driver
        d.get(self.web.url + "#token=" + self.web.token)
        self.assertTrue(self.until(lambda: "Sarah Connor" in self.row(1).text))
        status = lambda: d.find_element(By.ID, "status").text
        port, folder = self.web.port, self.web.dir
        self.assertEqual(self.web.stop(keep=True), 0)
        self.assertTrue(self.until(lambda: "lost" in status()), status())
        # The same token file, a new console: the sign-in it issued still holds.
        self.web = WebConsole(port=port, folder=folder)
        self.assertTrue(self.until(lambda: status() == "Connected.", 40), status())
        self.assertTrue(self.until(lambda: "Sarah Connor" in self.row(1).text))
        self.assertTrue(d.find_element(By.ID, "signin").get_attribute("hidden"))

    def attach(self):
        d = self.driver
        d.get(self.web.url + "#token=" + self.web.token)
        self.assertTrue(self.until(lambda: "Sarah Connor" in self.row(1).text))
        self.row(1).click()
        self.assertTrue(self.until(lambda: d.find_element(By.ID, "door").is_displayed()))
        self.assertTrue(self.until(lambda: any("Sysop?" in r for r in screen_rows(d))))

    def test_the_shell_key_only_with_web_shell(self):
        d = self.driver
        self.attach()
        self.assertFalse(d.find_element(By.ID, "altd").is_displayed())
        ActionChains(d).key_down(Keys.ALT).send_keys("d").key_up(Keys.ALT).perform()
        self.assertTrue(self.until(lambda: "--web-shell" in d.find_element(By.ID, "status").text))
        self.assertNotIn(b"dropped to DOS", self.caller.got)

        self.web.stop()
        self.web = WebConsole("--web-shell")
        self.attach()
        d.find_element(By.ID, "altd").click()
        self.assertTrue(self.caller.wait(b"Your sysop has dropped to DOS....."))
        self.assertTrue(self.until(lambda: d.find_element(By.ID, "shell").is_displayed()))
        d.find_element(By.ID, "type").send_keys("echo $((6*7))x\n")
        shell = lambda: d.find_element(By.ID, "shell").text
        self.assertTrue(self.until(lambda: "42x" in shell()), shell())
        d.find_element(By.ID, "type").send_keys("exit\n")
        self.assertTrue(self.until(lambda: d.find_element(By.ID, "screen").is_displayed()))

    def test_two_consoles_keep_their_own_sign_ins_and_sign_out_ends_one(self):
        d = self.driver
        other = WebConsole()
        self.addCleanup(other.stop)
        status = lambda: d.find_element(By.ID, "status").text
        d.get(self.web.url + "#token=" + self.web.token)
        self.assertTrue(self.until(lambda: "Sarah Connor" in self.row(1).text))
        d.get(other.url + "#token=" + other.token)
        self.assertTrue(self.until(lambda: status() == "Connected.", 20), status())
        # The first console's sign-in is still this browser's.
        d.get(self.web.url)
        self.assertTrue(self.until(lambda: "Sarah Connor" in self.row(1).text), status())
        self.assertTrue(d.find_element(By.ID, "signin").get_attribute("hidden"))
        d.find_element(By.ID, "logout").click()
        self.assertTrue(self.until(lambda: d.find_element(By.ID, "signin").is_displayed()))
        d.get(self.web.url)
        self.assertTrue(self.until(lambda: d.find_element(By.ID, "signin").is_displayed()),
                        "signed out stays signed out")
        d.get(other.url)
        self.assertTrue(self.until(lambda: status() == "Connected.", 20), status())

    def test_without_the_token_the_page_asks_for_it(self):
        d = self.driver
        d.get(self.web.url)
        self.assertTrue(self.until(lambda: d.find_element(By.ID, "signin").is_displayed()))
        self.assertFalse(d.find_elements(By.CSS_SELECTOR, "#doors tr"))
        box = d.find_element(By.ID, "token")
        box.send_keys("0" * 64)
        d.find_element(By.ID, "signin-go").click()
        self.assertTrue(self.until(lambda: "refused" in d.find_element(By.ID, "signin-why").text))
        box.clear()
        box.send_keys(self.web.token)
        d.find_element(By.ID, "signin-go").click()
        self.assertTrue(self.until(lambda: "Sarah Connor" in self.row(1).text))


class Refusals(Door):
    def test_websocket_needs_the_cookie_and_this_origin(self):
        cookie, key = self.web.sign_in()
        other_cookie, other_key = self.web.sign_in()
        origin = "http://127.0.0.1:%d" % self.web.port
        name = "yarrow_session_%d" % self.web.port
        signed_in = self.web.signed_in(cookie, key)
        cases = {
            "signed in, this page": (signed_in, True),
            "a second session at once": (self.web.signed_in(other_cookie, other_key), True),
            "no cookie": (dict(signed_in, Cookie=""), False),
            "a made-up cookie": (dict(signed_in, Cookie=name + "=" + "a" * 32), False),
            "the cookie without its page's key": (dict(signed_in, **{
                "Sec-WebSocket-Protocol": "yarrow"}), False),
            "another session's key": (self.web.signed_in(cookie, other_key), False),
            "the cookie under another port's name": (dict(signed_in, Cookie=cookie.replace(
                name, "yarrow_session_1")), False),
            "another site's page": (dict(signed_in, Origin="http://evil.example"), False),
            "another port's page": (dict(signed_in, Origin="http://127.0.0.1:1"), False),
            "no Origin": ({k: v for k, v in signed_in.items() if k != "Origin"}, False),
        }
        for name, (headers, ok) in cases.items():
            with self.subTest(name):
                status = self.web.upgrade(headers)
                if ok:
                    self.assertIn(b" 101 ", status)
                else:
                    self.assertNotIn(b" 101 ", status)
        log = self.web.logged()
        self.assertIn("refused 127.0.0.1: a WebSocket without a signed-in session", log)
        self.assertIn("refused 127.0.0.1: a WebSocket from another site's page", log)
        self.assertNotIn(self.web.token, log)

    def ws_open(self, cookie, key, rcvbuf=None):
        """A raw WebSocket of a signed-in page, its handshake read."""
        s = socket.socket()
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.settimeout(10)
        s.connect(("127.0.0.1", self.web.port))
        h = self.web.signed_in(cookie, key)
        s.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n%s\r\n" % (self.web.port, "".join(
                       "%s: %s\r\n" % kv for kv in h.items()))).encode())
        got = b""
        while b"\r\n\r\n" not in got:
            got += s.recv(1)
        self.assertIn(b" 101 ", got.split(b"\r\n")[0])
        return s

    def logged_soon(self, text, limit_s=10):
        end = time.monotonic() + limit_s
        while text not in self.web.logged() and time.monotonic() < end:
            time.sleep(0.05)
        return text in self.web.logged()

    def test_the_sysop_is_not_locked_out(self):
        cookie, key = self.web.sign_in()
        # A hostile page in the sysop's own browser opens WebSockets here:
        # refused, and not counted against the address.
        for _ in range(20):
            self.assertNotIn(b" 101 ", self.web.upgrade(self.web.signed_in(
                cookie, "0" * 32, origin="http://evil.example")))
        self.assertEqual(self.web.request("POST", "/session", body=self.web.token).status, 204)
        # Wrong tokens close the address; a signed-in page still gets in.
        codes = [self.web.request("POST", "/session", body="f" * 64).status for _ in range(6)]
        self.assertIn(429, codes)
        self.assertIn(b" 101 ", self.web.upgrade(self.web.signed_in(cookie, key)))

    def test_sign_out_and_a_new_token_end_sessions(self):
        cookie, key = self.web.sign_in()
        other_cookie, other_key = self.web.sign_in()
        out = self.web.request("POST", "/logout", headers={
            "Cookie": cookie, "Authorization": "Bearer " + key})
        self.assertEqual(out.status, 204)
        self.assertIn("Max-Age=0", out.getheader("Set-Cookie"))
        self.assertNotIn(b" 101 ", self.web.upgrade(self.web.signed_in(cookie, key)))
        self.assertIn(b" 101 ", self.web.upgrade(self.web.signed_in(other_cookie, other_key)),
                      "signing out one browser leaves the others signed in")

        open_ws = self.ws_open(other_cookie, other_key)
        old = self.web.token
        r = subprocess.run([e2e.CONSOLE, "--web-new-token",
                            "--web-token-file=" + self.web.token_file],
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("every web session signed in before has ended", r.stdout)
        self.assertNotIn(old, r.stdout + r.stderr)
        open_ws.settimeout(5)
        try:
            while open_ws.recv(4096):  # the console closes it within a second
                pass
        except ConnectionResetError:
            pass
        open_ws.close()
        self.assertNotIn(b" 101 ", self.web.upgrade(self.web.signed_in(other_cookie, other_key)))
        self.assertEqual(self.web.request("POST", "/session", body=old).status, 403)
        with open(self.web.token_file) as f:
            self.web.token = f.read().strip()
        self.assertNotEqual(self.web.token, old)
        self.web.sign_in()

    def test_only_this_consoles_names_are_served(self):
        port = self.web.port
        cases = {"127.0.0.1:%d" % port: 200, "localhost:%d" % port: 200,
                 "[::1]:%d" % port: 200, "evil.example:%d" % port: 403,
                 "attacker.example": 403}
        for host, status in cases.items():
            with self.subTest(host):
                self.assertEqual(self.web.request("GET", "/", headers={"Host": host}).status,
                                 status)

    def test_a_browser_that_never_reads_is_dropped(self):
        cookie, key = self.web.sign_in()
        s = self.ws_open(cookie, key, rcvbuf=4096)
        ping = b"\x81\x84\0\0\0\0ping"  # masked with a zero mask
        sent = 0
        try:
            for _ in range(30):  # 150,000 pings, 1.8 MB of answers unread
                s.sendall(ping * 5000)
                sent += 5000
                if "does not read what it is sent" in self.web.logged():
                    break
        except OSError:
            pass  # dropped while sending
        self.assertTrue(self.logged_soon("does not read what it is sent"), self.web.logged())
        s.close()
        self.assertIsNone(self.web.proc.poll())
        with open("/proc/%d/status" % self.web.proc.pid) as f:
            peak_kib = int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))
        self.assertLess(peak_kib, 32 * 1024)

    def test_the_page_is_small_and_its_own(self):
        total = 0
        for path in ("/", "/app.js", "/style.css"):
            c = http.client.HTTPConnection("127.0.0.1", self.web.port, timeout=10)
            c.request("GET", path)
            r = c.getresponse()
            body = r.read()
            c.close()
            self.assertEqual(r.status, 200, path)
            self.assertIn("default-src 'none'", r.getheader("Content-Security-Policy"))
            self.assertNotRegex(body, rb"(src|href)=\"(https?:)?//", "nothing from elsewhere")
            total += len(body)
        self.assertLess(total, 48 * 1024)
        self.assertEqual(self.web.request("GET", "/../web_server.cpp").status, 404)

    def test_wrong_tokens_are_slowed(self):
        codes = [self.web.request("POST", "/session", body="f" * 64).status for _ in range(6)]
        self.assertEqual(codes[:3], [403, 403, 403])
        self.assertIn(429, codes[4:], codes)
        # Even the right token waits while the address is closed.
        self.assertEqual(self.web.request("POST", "/session", body=self.web.token).status, 429)
        self.assertEqual(self.web.logged().count("a wrong token"), 4, self.web.logged())

    def test_hostile_connections_end_and_the_others_go_on(self):
        port = self.web.port
        cookie, key = self.web.sign_in()

        def raw(data):
            """What the server answered, and whether it ended the connection
            (rather than leaving it open until the client's time ran out)."""
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            got = b""
            try:
                s.sendall(data)
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        return got, True
                    got += chunk
            except socket.timeout:
                return got, False
            except OSError:  # reset: ended too
                return got, True
            finally:
                s.close()

        upgrade = ("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: http://127.0.0.1:%d\r\n"
                   "Cookie: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Protocol: yarrow, key.%s\r\n\r\n" % (port, port, cookie, key)).encode()
        # Client frames are masked; a zero mask keeps the bytes as they are.
        big = b"\x81\xff" + (1 << 40).to_bytes(8, "big") + b"\0\0\0\0" + b"x" * 4096
        fragments = b"".join(b"\x01\x80\0\0\0\0" if i == 0 else b"\x00\x80\0\0\0\0"
                             for i in range(2000))
        hostile = {
            "oversized header": b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 100000 + b"\r\n\r\n",
            "bad upgrade": b"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                           b"Connection: Upgrade, close\r\n\r\n",
            "garbage": b"\x16\x03\x01" + bytes(range(256)) * 20,
            "an endless sign-in": b"POST /session HTTP/1.1\r\nHost: x\r\nContent-Length: 9999999\r\n\r\n"
                                  + b"a" * 20000,
            "huge frame": upgrade + big,
            "endless fragments": upgrade + fragments,
            "garbage after the upgrade": upgrade + b"\xff" * 3000,
            "a command that is none": upgrade + b"\x81\x84\0\0\0\0rm -",
        }
        for name, data in hostile.items():
            with self.subTest(name):
                got, ended = raw(data)
                self.assertTrue(ended, "the server ends the connection")
                self.assertNotIn(b" 200 ", got.split(b"\r\n")[0])
        # Many idle connections at once, and slow clients that never finish.
        idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(300)]
        for s in idle[:50]:
            s.sendall(b"GET / HTTP/1.1\r\nHo")
        r = self.web.request("GET", "/")
        self.assertEqual(r.status, 200, "served beside them")
        for s in idle:
            s.close()
        self.assertIsNone(self.web.proc.poll(), "the server runs on")
        with open("/proc/%d/status" % self.web.proc.pid) as f:
            peak_kib = int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))
        self.assertLess(peak_kib, 32 * 1024, "memory stays bounded")
        self.assertIsNone(self.proc.poll(), "the door runs on")
        self.assertEqual(self.web.upgrade(self.web.signed_in(cookie, key)).split(b" ")[1], b"101")


def other_address():
    """An address of this machine that is not loopback (IPv4), or None."""
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "scope", "global"],
                         capture_output=True, text=True).stdout
    m = re.search(r"inet (\d+\.\d+\.\d+\.\d+)/", out)
    return m.group(1) if m else None


def listening(pid):
    """The addresses the process listens on, as ss shows them."""
    out = subprocess.run(["ss", "-Hltnp"], capture_output=True, text=True).stdout
    return sorted(line.split()[3] for line in out.splitlines() if "pid=%d," % pid in line)


def answers(address, port):
    """Whether GET / on the address and port is answered (200)."""
    try:
        c = http.client.HTTPConnection(address, port, timeout=5)
        c.request("GET", "/")
        ok = c.getresponse().status == 200
        c.close()
        return ok
    except OSError:
        return False


@unittest.skipIf(other_address() is None, "needs an address other than loopback")
class Listening(unittest.TestCase):
    """The console listens where it is told and nowhere else: reached from
    this machine's own other address (not loopback), and read with ss."""

    def start(self, where, *extra):
        folder = tempfile.mkdtemp(prefix="yarrow-web-")
        self.addCleanup(shutil.rmtree, folder, True)
        proc = subprocess.Popen([e2e.CONSOLE, "--web=" + where, "--attach=" + folder,
                                 "--web-token-file=" + os.path.join(folder, "web-token"), *extra],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: (proc.poll() is None and proc.terminate(), wait_exit(proc, 10),
                                 proc.stdout.close(), proc.stderr.close()))
        line = proc.stdout.readline().decode()
        while line.startswith("Warning"):
            line = proc.stdout.readline().decode()
        m = re.search(r"port (\d+) ", line)
        if not m:
            self.fail(line + proc.stderr.read().decode())
        return proc, int(m.group(1)), line

    def test_each_address_binds_that_address_only(self):
        other = other_address()
        cases = [  # --web address, options, bound as ss shows it, reached via 127.0.0.1 / other
            ("127.0.0.1", (), ["127.0.0.1"], True, False),
            ("localhost", (), ["127.0.0.1", "[::1]"], True, False),
            ("[::1]", (), ["[::1]"], False, False),
            (other, ("--web-insecure",), [other], False, True),
            ("0.0.0.0", ("--web-insecure",), ["0.0.0.0"], True, True),
        ]
        for address, extra, bound, via_loopback, via_other in cases:
            with self.subTest(address):
                proc, port, banner = self.start(address + ":0", *extra)
                self.assertEqual(listening(proc.pid), sorted("%s:%d" % (b, port) for b in bound))
                self.assertEqual(answers("127.0.0.1", port), via_loopback)
                self.assertEqual(answers(other, port), via_other)
                for b in bound:
                    self.assertIn(b, banner, "the banner names what was bound")

    def test_a_port_in_use_is_one_line(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            folder = tempfile.mkdtemp(prefix="yarrow-web-")
            self.addCleanup(shutil.rmtree, folder, True)
            r = subprocess.run([e2e.CONSOLE, "--web=127.0.0.1:%d" % port, "--attach=" + folder,
                                "--web-token-file=" + os.path.join(folder, "web-token")],
                               capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "yarrow-console: cannot listen on 127.0.0.1 port %d: "
                                   "address in use\n" % port)


if __name__ == "__main__":
    unittest.main()
