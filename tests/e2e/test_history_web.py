"""The web console's History view in Debian's chromium (selenium): with
yarrow-console --web --page-history=FILE the tab counts the missed contacts
this browser has not seen, the view lists every contact of the last 30 days
with how it ended, its two plots' bars hold the rows' counts per day and per
hour, and a new page appears while the view is open."""

import datetime
import os
import shutil
import sqlite3
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yarrow_e2e as e2e  # noqa: E402
from test_history import Door, rows  # noqa: E402
from test_web_console import ARTEFACTS, CHROMIUM, WebConsole, browser, webdriver  # noqa: E402

if webdriver:
    from selenium.webdriver.common.by import By

# Contacts a sysop might have had: (days ago, hour, caller, outcome, why).
CONTACTS = [
    (0, None, "Kyle Reese", "unanswered", None),  # an hour ago
    (1, 22, "Miles Dyson", "not-paged", "wrong-password"),
    (1, 22, "Peter Silberman", "chat", None),
    (3, 14, "Marcus Wright", "answered", None),
    (3, 2, "Kate Brewster", "not-paged", "cooldown"),
    (12, 14, "Grace Harper", "aborted", None),
    (40, 14, "Old Caller", "unanswered", None),  # older than the view's 30 days
]


def local_iso(t):
    return datetime.datetime.fromtimestamp(t).astimezone().isoformat(timespec="seconds")


@unittest.skipIf(webdriver is None or not os.path.exists(CHROMIUM),
                 "needs chromium, chromium-driver and python3-selenium")
class HistoryView(unittest.TestCase):
    def setUp(self):
        self.root = e2e.sample_bbs()
        self.db = os.path.join(self.root, "bbs", "history.db")
        # The file as the door makes it, then the contacts above.
        Door(self, self.root, "--attach=none", "--page-history=" + self.db,
             name="Sarah Connor").aborted_page()
        self.assertTrue(e2e_wait(lambda: len(rows(self.db)) == 1 and rows(self.db)[0][2]))
        now = datetime.datetime.now()
        self.times = []
        with sqlite3.connect(self.db) as db:
            for i, (ago, hour, caller, outcome, why) in enumerate(CONTACTS):
                t = (now - datetime.timedelta(hours=1) if hour is None else
                     (now - datetime.timedelta(days=ago)).replace(hour=hour, minute=30)).timestamp()
                self.times.append(t)
                db.execute("INSERT INTO contacts (contact, time, local_time, node, caller, reason,"
                           " bbs, kind, outcome, why) VALUES (?, ?, ?, 2, ?, ?, 'GAP', ?, ?, ?)",
                           ("t-%d" % i, int(t), local_iso(t), caller, "<b>reason</b> %d" % i,
                            None if why else "available", outcome, why))
        self.web = WebConsole("--page-history=" + self.db)
        self.addCleanup(self.web.stop)
        self.driver = browser()
        self.addCleanup(lambda: (self.driver.quit(),
                                 shutil.rmtree(self.driver.profile_dir, True)))

    def until(self, what, limit_s=20.0):
        end = time.monotonic() + limit_s
        while time.monotonic() < end:
            try:
                if what():
                    return True
            except Exception:  # not drawn yet
                pass
            time.sleep(0.1)
        return what()

    def tab(self):
        return self.driver.find_element(By.ID, "tab-history").text

    def shown_rows(self):
        return self.driver.execute_script(
            "return [...document.querySelectorAll('#history-rows li')].map(li =>"
            " [li.className, ...[...li.children].map(s => s.textContent)])")

    def bars(self, plot):
        return self.driver.execute_script(
            "return [...document.querySelectorAll('#%s g.bar')].map(g =>"
            " [g.dataset.key, +g.dataset.answered, +g.dataset.missed,"
            "  g.querySelectorAll('rect').length])" % plot)

    def test_the_history_view(self):
        d = self.driver
        d.get(self.web.url + "#token=" + self.web.token)
        in_view = [c for c in CONTACTS if c[0] < 30]
        missed = 1 + sum(1 for c in in_view if c[3] not in ("chat", "answered"))
        self.assertTrue(self.until(lambda: self.tab() == "History (%d missed)" % missed),
                        self.tab())
        d.find_element(By.ID, "tab-history").click()
        self.assertTrue(self.until(lambda: len(self.shown_rows()) == 1 + len(in_view)))
        shown = self.shown_rows()
        # Newest first: the inserted ones by their times (the later row of
        # two at one time first), the door's own an hour and more after them.
        order = sorted(((self.times[i], i) for i, c in enumerate(CONTACTS) if c[0] < 30),
                       reverse=True)
        self.assertEqual([r[3] for r in shown], ["Sarah Connor"] + [CONTACTS[i][2] for _, i in order])
        by_name = {r[3]: r for r in shown}
        self.assertEqual(by_name["Sarah Connor"][4], "missed: the caller ended the page")
        self.assertEqual(by_name["Kyle Reese"][5], "<b>reason</b> 0", "the reason in full, as text")
        self.assertEqual(by_name["Miles Dyson"][0], "missed")
        self.assertEqual(by_name["Miles Dyson"][4], "not paged: a wrong emergency password")
        self.assertEqual(by_name["Peter Silberman"][0], "")
        self.assertEqual(by_name["Kate Brewster"][4], "not paged: paged too recently")

        # The plots: per day over 30 days, per hour over 24, each bar as the rows say.
        days = self.bars("plot-days")
        self.assertEqual(len(days), 30)
        expect = {}
        now = datetime.datetime.now()
        for i, (ago, hour, _, outcome, _) in enumerate(in_view + [(0, 0, "", "aborted", None)]):
            t = self.times[i] if i < len(in_view) else now.timestamp()
            key = datetime.datetime.fromtimestamp(t).strftime("%Y-%m-%d")
            a, m = expect.get(key, (0, 0))
            expect[key] = (a + 1, m) if outcome in ("chat", "answered") else (a, m + 1)
        got = {k: (a, m) for k, a, m, _ in days if a or m}
        self.assertEqual(got, expect)
        self.assertTrue(all(n == (a > 0) + (m > 0) for _, a, m, n in days), days)
        hours = {int(k): (a, m) for k, a, m, _ in self.bars("plot-hours") if a or m}
        self.assertEqual(hours[22], (1, 1))
        self.assertEqual(hours[14], (1, 1))
        self.assertEqual(self.tab(), "History", "looked at: nothing new is missed")
        os.makedirs(ARTEFACTS, exist_ok=True)
        d.save_screenshot(os.path.join(ARTEFACTS, "history-view.png"))

        # A new page appears while the view is open; on the other tab it is counted.
        d.find_element(By.ID, "tab-doors").click()
        door = Door(self, self.root, e2e.ATTACH, "--page-history=" + self.db, name="John Connor")
        self.assertEqual(door.aborted_page()[1], 0)
        self.assertTrue(self.until(lambda: self.tab() == "History (1 missed)"), self.tab())
        d.find_element(By.ID, "tab-history").click()
        self.assertTrue(self.until(lambda: self.shown_rows()[0][3] == "John Connor"))
        self.assertEqual(self.tab(), "History")


def e2e_wait(what, limit_s=20.0):
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        if what():
            return True
        time.sleep(0.05)
    return what()


if __name__ == "__main__":
    unittest.main()
