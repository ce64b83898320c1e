#!/usr/bin/python3
# The soak's two halves in Python, run by bench/soak.sh (not on their own):
#   soak.py corpus OUTDIR SMALL_LIST LARGE_LIST --pictures N --folders F [--large-every E]
#       N pictures named IMG_0000.JPG ... in F folders Roll000 ..., every E-th one a large photo:
#       hard links to the distinct pictures listed (one path a line), so that a corpus of ten
#       thousand paths costs a few hundred files' bytes and seconds.
#   soak.py drive --pid PID --list FILE --root DRIVEPATH --form short|long --out DIR
#       The session: the search, the page keys, the viewer rounds and the later searches, typed
#       with xdotool into the real windows. Whether DaxRen acted on each key is read from
#       outside, over the accessibility bus, and checked against the list daxren-scan made:
#       the wall's page label ("71 to 140 of 9999", written once all 70 slots are filled, so a
#       page load is timed from the key to that label), the viewer's title (its file) and
#       whether the viewer shows. A read waits while DaxRen is busy in a handler; a key with
#       nothing acted on after DaxRen has answered promptly for a second is dead. Its memory
#       comes from /proc. Prints the four "soak:" lines and the goals; keys.csv, pages.csv and
#       rss.csv in DIR hold each key group, each page load and the memory over time.
import argparse
import os
import random
import shutil
import subprocess
import sys
import threading
import time

PAGE = 70
DEAD_AFTER = 1.0  # seconds of DaxRen idle with nothing acted on: the key is dead
BUSY_READ = 0.1  # a read that waits this long for DaxRen's answer means DaxRen was busy
GIVE_UP = 120.0  # a key not acted on after this long, busy or not, is dead all the same


# ---------------------------------------------------------------- the corpus

def make_corpus(a):
    small = [line.strip() for line in open(a.small_list) if line.strip()]
    large = [line.strip() for line in open(a.large_list) if line.strip()]
    if not small or not large:
        sys.exit("soak.py corpus: no pictures to link")
    per = -(-a.pictures // a.folders)
    for n in range(a.pictures):
        folder = os.path.join(a.outdir, "Roll%03d" % (n // per))
        os.makedirs(folder, exist_ok=True)
        big = n % a.large_every == a.large_every // 2
        src = large[(n // a.large_every) % len(large)] if big else small[n % len(small)]
        dst = os.path.join(folder, "IMG_%04d.JPG" % n)
        try:
            os.link(src, dst)
        except OSError:  # another file system, or one without hard links
            shutil.copyfile(src, dst)


# ---------------------------------------------------------------- DaxRen read from outside

class Gone(Exception):
    pass


class App:
    """DaxRen as the accessibility bus shows it: its windows and the controls the soak reads."""

    def __init__(self, pid):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        self.Atspi, self.GLib = Atspi, GLib
        # A read waits at most this long for DaxRen's answer (it answers between its handlers);
        # one that times out counts as busy and is made again.
        Atspi.set_timeout(3000, 20000)
        self.pid = pid
        self.app = None
        end = time.time() + 30
        while self.app is None:
            self.check_alive()
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                a = desktop.get_child_at_index(i)
                try:
                    if a is not None and a.get_process_id() == pid:
                        self.app = a
                except GLib.Error:
                    pass
            if self.app is None:
                if time.time() > end:
                    raise Gone("DaxRen never appeared on the accessibility bus")
                time.sleep(0.3)
        # Every read asks DaxRen itself, never a cached answer.
        self.app.set_cache_mask(Atspi.Cache.NONE)
        self.label = None
        self.viewer = None

    def check_alive(self):
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            state = "X"
        if state in ("Z", "X"):
            raise Gone("DaxRen has ended")

    def windows(self):
        return [w for w in (self.app.get_child_at_index(i) for i in range(self.app.get_child_count())) if w]

    def showing(self, node):
        return node.get_state_set().contains(self.Atspi.StateType.SHOWING)

    def checked(self, node):
        return node.get_state_set().contains(self.Atspi.StateType.CHECKED)

    def child(self, node, role, name=None, depth=3):
        """The first control below node (depth first) with the role and, if given, the name."""
        for i in range(node.get_child_count()):
            c = node.get_child_at_index(i)
            if c is None:
                continue
            if c.get_role_name() == role and (name is None or c.get_name() == name):
                return c
            if depth > 1 and c.get_role_name() in ("filler", "panel"):
                found = self.child(c, role, name, depth - 1)
                if found is not None:
                    return found
        return None

    def wait_window(self, what, match, timeout=30):
        """The first shown window for which match(window) holds."""
        end = time.time() + timeout
        while time.time() < end:
            self.check_alive()
            try:
                for w in self.windows():
                    if self.showing(w) and match(w):
                        return w
            except self.GLib.Error:
                pass
            time.sleep(0.1)
        raise Gone("%s never showed" % what)

    def main_window(self):
        main = self.wait_window("the main window", lambda w: w.get_name() == "DaxRen - by Tolvane")
        self.label = self.child(main, "label")
        return main

    def find_viewer(self):
        # Loaded hidden at start-up: the window with the clipboard button.
        if self.viewer is None:
            for w in self.windows():
                if self.child(w, "push button", "ClpBd") is not None:
                    self.viewer = w
        if self.viewer is None:
            raise Gone("no viewer window on the accessibility bus")
        return self.viewer

    def read(self, what):
        """what(), or None when DaxRen did not answer in time (busy)."""
        try:
            return what()
        except self.GLib.Error:
            return None

    def page_label(self):
        return self.read(self.label.get_name)

    def viewer_state(self):
        v = self.find_viewer()
        return self.read(lambda: (self.showing(v), v.get_name()))

    def click(self, node):
        """A click at a control's middle, once its window has stopped moving (placed, framed)."""
        last = None
        for _ in range(30):
            e = node.get_extents(self.Atspi.CoordType.SCREEN)
            box = (e.x, e.y, e.width, e.height)
            if box == last:
                break
            last = box
            time.sleep(0.2)
        x, y = box[0] + box[2] // 2, box[1] + box[3] // 2
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)


class Rss(threading.Thread):
    """DaxRen's resident memory from /proc, every quarter of a second, for rss.csv."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.samples = []
        self.stop = threading.Event()

    def field(self, name):
        try:
            with open("/proc/%d/status" % self.pid) as f:
                for line in f:
                    if line.startswith(name + ":"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None

    def now(self):
        return self.field("VmRSS")

    def run(self):
        t0 = time.time()
        while not self.stop.wait(0.25):
            kb = self.now()
            if kb is None:
                return
            self.samples.append((time.time() - t0, kb))


def keys_without_repeat():
    """Turns the display's key repeat off, for the session (the connection stays open, so the
    server keeps the setting): xdotool presses and releases each key, but a release held up on
    a busy machine for longer than the repeat delay would make one key several."""
    import ctypes
    import ctypes.util
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XAutoRepeatOff.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    display = x11.XOpenDisplay(None)
    if not display:
        raise Gone("cannot open the display %s" % os.environ.get("DISPLAY"))
    x11.XAutoRepeatOff(display)
    x11.XSync(display, 0)
    return x11, display


def slope(points):
    """The least-squares slope of y over x."""
    n = len(points)
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    sxx = sum((p[0] - mx) ** 2 for p in points)
    return sum((p[0] - mx) * (p[1] - my) for p in points) / sxx if sxx else 0.0


# ---------------------------------------------------------------- the session

class Session:
    def __init__(self, a):
        self.form = a.form
        self.out = a.out
        self.rng = random.Random(20241214)
        self.entries = [line.rstrip("\n") for line in open(a.list, encoding="utf-8", errors="surrogateescape")]
        if self.entries and " pictures, " in self.entries[-1]:
            self.entries.pop()  # daxren-scan's count line
        self.root = a.root.rstrip("\\")
        self.count = len(self.entries)
        self.pages = -(-self.count // PAGE)
        self.t0 = time.time()
        self.x11 = keys_without_repeat()
        self.dx = App(a.pid)
        self.rss = Rss(a.pid)
        self.rss.start()
        self.page = 0
        self.key_slot = -1  # the slot the wall's arrows have framed, as DaxRen keeps it
        self.sent = 0
        self.acted = 0
        self.dead = 0
        self.wrong = 0
        self.longest_idle = 0.0
        self.page_loads = 0
        self.steps = 0
        self.searches = 0
        self.single_times = []
        self.page_rss = []  # (page loads so far, RSS kB) after each page shown
        self.log = open(os.path.join(self.out, "pages.csv"), "w")
        self.log.write("load,key,keys_at_once,seconds,page,rss_kb\n")
        self.keys_log = open(os.path.join(self.out, "keys.csv"), "w")
        self.keys_log.write("at_s,where,keys,wanted,outcome,seconds,typing_s\n")

    # What DaxRen shows once it has acted.
    def label_of(self, page):
        first = (page - 1) * PAGE + 1
        return "%d to %d of %d" % (first, min(page * PAGE, self.count), self.count)

    def shown_on(self, page):
        return min(PAGE, self.count - (page - 1) * PAGE)

    def is_title(self, title, page, slot):
        # The same path below the corpus: the drive letter is DaxRen's own business.
        want = self.entries[(page - 1) * PAGE + slot][len(self.root):]
        return title.startswith("DaxRen - ") and title.upper().endswith(want.upper())

    def progress(self, text):
        print("[%5.1f min] %s" % ((time.time() - self.t0) / 60, text), file=sys.stderr, flush=True)

    def shot(self, name):
        subprocess.run(["import", "-window", "root", os.path.join(self.out, name + ".png")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def type_keys(self, keys, gap_ms=12):
        """Types the keys, gap_ms apart (xdotool's own gap by default); returns the time just
        before the first, and how long xdotool took."""
        t = time.time()
        subprocess.run(["xdotool", "key", "--delay", str(gap_ms)] + keys, check=True)
        self.sent += len(keys)
        return t, time.time() - t

    def act(self, where, keys, read, done, want, gap_ms=12, lead=()):
        """Types the keys and waits until DaxRen shows done(value). lead: keys typed before,
        one at a time, whose effect only the last ones show (the arrows before Enter). Counts
        them all as acted on, dead or acted on otherwise, and logs the group in keys.csv.
        Returns (acted, seconds from the last keys to done, the last value read)."""
        before = read()
        for k in lead:
            self.type_keys([k])
            time.sleep(0.05)
        t, typing = self.type_keys(keys, gap_ms)
        ok, secs, value = self.await_state(read, done, t, before)
        group = list(lead) + list(keys)
        if ok:
            self.acted += len(group)
        else:
            self.missed(where, group, value, before)
        self.keys_log.write("%.2f,%s,%s,%s,%s,%.3f,%.3f\n" % (
            time.time() - self.t0, where, " ".join(group), want, "acted" if ok else
            "dead" if value == before else "otherwise: " + str(value).replace(",", ";"), secs, typing))
        return ok, secs, value

    def await_state(self, read, done, t_key, before):
        """Until done(value) holds: (True, seconds since the key, value). Once DaxRen has been
        idle for DEAD_AFTER seconds since the key (or since it was last busy) without it:
        (False, seconds, the last value read)."""
        busy_until = t_key
        value = before
        while True:
            self.dx.check_alive()
            a = time.time()
            v = read()
            b = time.time()
            if v is None or b - a > BUSY_READ:
                busy_until = b
            if v is not None:
                value = v
                if done(v):
                    self.longest_idle = max(self.longest_idle, a - busy_until)
                    return True, b - t_key, v
            if b - busy_until >= DEAD_AFTER or b - t_key > GIVE_UP:
                return False, b - t_key, value
            time.sleep(0.01)

    def missed(self, what, keys, value, before):
        # Dead: nothing changed. Otherwise DaxRen acted, but not as the keys ask (one lost on
        # the way, or one too many).
        dead = value == before
        if dead:
            self.dead += len(keys)
        else:
            self.wrong += len(keys)
        name = "%s-%d" % ("dead" if dead else "wrong", self.dead + self.wrong)
        self.progress("%s: %s (%s) on page %d: DaxRen shows %r, before the keys %r" %
                      (name, " ".join(keys), what, self.page, value, before))
        self.shot(name)

    # The wall's page keys.
    def page_keys(self, keys, target, gap_ms=12):
        want = self.label_of(target)
        ok, secs, _ = self.act("wall", keys, self.dx.page_label, lambda v: v == want, want, gap_ms)
        self.page_loads += len(keys)
        if ok:
            self.page = target
            if len(keys) == 1:
                self.single_times.append(secs)
        else:
            self.resync_page()
        kb = self.rss.now() or 0
        self.page_rss.append((self.page_loads, kb))
        self.log.write("%d,%s,%d,%.3f,%d,%d\n" % (self.page_loads, keys[0], len(keys), secs, self.page, kb))

    def resync_page(self):
        # After a key went wrong, go on from the page DaxRen shows.
        try:
            self.page = (int((self.dx.page_label() or "").split(" to ")[0]) - 1) // PAGE + 1
        except ValueError:
            pass

    def one_page_step(self):
        p, last = self.page, self.pages
        choices = []
        if p < last:
            choices.append(("Next", 50))
        if p > 1:
            choices.append(("Prior", 30))
        if p != 1:
            choices.append(("Home", 6))
        if p != last:
            choices.append(("End", 6))
        key = self.rng.choices([c[0] for c in choices], [c[1] for c in choices])[0]
        if key == "Home":
            self.page_keys([key], 1)
        elif key == "End":
            self.page_keys([key], last)
        else:
            direction = 1 if key == "Next" else -1
            room = last - p if direction > 0 else p - 1
            n = 1
            # Now and then several at once, typed during the page load the first one starts: each
            # is to be kept and acted on in order, so the page shown at the end counts them all.
            if room >= 2 and self.rng.random() < 0.12:
                n = self.rng.randint(2, min(4, room))
            self.page_keys([key] * n, p + direction * n, gap_ms=self.rng.choice([20, 40, 80]))
        time.sleep(self.dwell())

    def dwell(self):
        # A look at the page before the next key: sometimes long enough for the neighbour pages
        # to be prepared, sometimes not.
        return self.rng.uniform(0.05, 0.6) if self.form == "long" else self.rng.uniform(0.02, 0.3)

    # The viewer: opened from the wall with the keys, stepped, closed with Escape.
    def frame_move(self, key):
        """The slot an arrow frames, as the wall moves its frame; None when it stays put."""
        shown = self.shown_on(self.page)
        if self.key_slot < 0 or self.key_slot >= shown:
            return 0  # the first arrow frames the first slot shown
        to = self.key_slot + {"Right": 1, "Left": -1, "Down": 10, "Up": -10}[key]
        return to if 0 <= to < shown else None

    def viewer_round(self, steps):
        shown = self.shown_on(self.page)
        page = self.page
        arrows = []
        if self.key_slot < 0 or self.key_slot >= shown:
            arrows.append("Right")
            self.key_slot = 0
        for _ in range(self.rng.randint(0, 3)):
            k = self.rng.choice([k for k in ("Right", "Left", "Down", "Up") if self.frame_move(k) is not None])
            self.key_slot = self.frame_move(k)
            arrows.append(k)
        slot = self.key_slot
        # The arrows frame a slot and Enter opens it: the viewer on that slot's file shows that
        # every one of them was acted on.
        ok, _, value = self.act("viewer", ["Return"], self.dx.viewer_state,
                                lambda v: v[0] and self.is_title(v[1], page, slot), "slot %d" % slot, lead=arrows)
        if not ok:
            if not (value and value[0]):
                return
            slot = self.viewer_slot(value, page, shown, slot)
        direction = 1
        done = 0
        while done < steps:
            if not 0 <= slot + direction < shown:
                direction = -direction
            room = (shown - 1 - slot) if direction > 0 else slot
            n = 1
            if room >= 2 and steps - done >= 2 and self.rng.random() < 0.1:
                n = self.rng.randint(2, min(3, room, steps - done))
            key = self.rng.choice(["Right", "Next"] if direction > 0 else ["Left", "Prior"])
            target = slot + direction * n
            ok, _, value = self.act("viewer", [key] * n, self.dx.viewer_state,
                                    lambda v: v[0] and self.is_title(v[1], page, target), "slot %d" % target, 40)
            done += n
            self.steps += n
            if ok:
                slot = target
            else:
                if not (value and value[0]):
                    return
                slot = self.viewer_slot(value, page, shown, slot)
            time.sleep(self.rng.uniform(0.02, 0.25))
        self.act("viewer", ["Escape"], self.dx.viewer_state, lambda v: not v[0], "hidden")
        time.sleep(0.2)

    def viewer_slot(self, value, page, shown, slot):
        # After a step went wrong, go on from the slot the viewer shows.
        for s in range(shown):
            if self.is_title(value[1], page, s):
                return s
        return slot

    # A search: the dialog opened with its button, Go, the new list's first page.
    def search(self, first=False):
        if not first:
            if self.page == 1:
                self.one_page_step()  # so that the new list's first page is seen to arrive
            main = self.dx.main_window()
            self.dx.click(self.dx.child(main, "push button", "-o-o-"))
        scan = self.dx.wait_window("the search dialog", lambda w: w.get_name() == "DaxRen - Image Search")
        jpg = self.dx.child(scan, "check box", "jpg")
        if not self.dx.checked(jpg):
            self.dx.click(jpg)
        go = self.dx.child(scan, "push button")
        want = self.label_of(1)
        for _ in range(3):
            self.dx.click(go)
            # Started: the button reads Stop while the walk runs, and the dialog hides at its end.
            end = time.time() + 3
            started = False
            while time.time() < end and not started:
                self.dx.check_alive()
                started = self.dx.read(lambda: go.get_name() == "Stop" or not self.dx.showing(scan))
                time.sleep(0.05)
            if started:
                break
        end = time.time() + 300
        while time.time() < end:
            self.dx.check_alive()
            if self.dx.read(lambda: not self.dx.showing(scan)) and self.dx.page_label() == want:
                self.searches += 1
                self.page = 1
                return
            time.sleep(0.05)
        raise Gone("the search never showed its first page, '%s'" % want)

    def run(self):
        # The splash's Go!, then the search dialog on the folder DaxRen was started with.
        splash = self.dx.wait_window("the splash", lambda w: self.dx.child(w, "push button", "Go!") is not None)
        self.dx.click(self.dx.child(splash, "push button", "Go!"))
        self.dx.main_window()
        self.search(first=True)
        self.start_kb = self.rss.now()
        self.progress("the first page of %d pictures shows; RSS %.1f MB" % (self.count, self.start_kb / 1024))
        if self.form == "long":
            loads, rounds, steps, searches = 1050, 10, 60, 4
        else:
            loads, rounds, steps, searches = 150, 2, 20, 2
        # The viewer rounds and the later searches spread over the page loads, the first round
        # early: whatever a round leaves behind then counts in the growth after the first 100.
        round_at = [loads * (2 * k + 1) // (2 * rounds) for k in range(rounds)]
        search_at = [loads * k // searches for k in range(1, searches)]
        next_report = 100
        while self.page_loads < loads:
            if round_at and self.page_loads >= round_at[0]:
                round_at.pop(0)
                self.viewer_round(steps)
            if search_at and self.page_loads >= search_at[0]:
                search_at.pop(0)
                self.search()
            self.one_page_step()
            if self.page_loads >= next_report:
                next_report += 100
                self.progress("%d page loads, %d viewer steps, %d searches; RSS %.1f MB; keys %d sent, %d acted on" % (
                    self.page_loads, self.steps, self.searches, (self.rss.now() or 0) / 1024, self.sent, self.acted))
        for _ in round_at:
            self.viewer_round(steps)
        # The end: what DaxRen holds once its background work has settled.
        time.sleep(3)
        self.dx.check_alive()
        self.end_kb = self.rss.now()
        self.peak_kb = self.rss.field("VmHWM")
        self.minutes = (time.time() - self.t0) / 60
        self.rss.stop.set()

    def report(self):
        def mb(kb):
            return kb / 1024.0

        def met(ok):
            return "met" if ok else "NOT met"
        after = [(n, kb) for n, kb in self.page_rss if n > 100]
        growth = slope(after) * 100 / 1024 if len(after) >= 2 else float("nan")
        # The second half's slope apart: memory that levels off shows there as about none.
        half = after[len(after) // 2:]
        late = slope(half) * 100 / 1024 if len(half) >= 2 else float("nan")
        slowest = max(self.single_times) if self.single_times else float("nan")
        with open(os.path.join(self.out, "rss.csv"), "w") as f:
            f.write("seconds,rss_kb\n")
            for t, kb in self.rss.samples:
                f.write("%.2f,%d\n" % (t, kb))
        self.log.close()
        self.keys_log.close()
        print("soak: %d page loads, %d viewer steps, %d searches in %.1f min" % (
            self.page_loads, self.steps, self.searches, self.minutes))
        print("soak: RSS start %.1f MB, peak %.1f MB, end %.1f MB, growth %.2f MB per 100 pages after the first 100" % (
            mb(self.start_kb), mb(self.peak_kb), mb(self.end_kb), growth))
        print("soak: keys sent %d, acted %d" % (self.sent, self.acted))
        print("soak: slowest page %.2f s" % slowest)
        print("goal: growth <= 1 MB per 100 pages: %s (the least-squares slope of the RSS read after each page "
              "load, loads 101 to %d; %.2f MB per 100 over the later half alone; start after the first search, "
              "peak the kernel's high-water mark)" % (met(growth <= 1.0), self.page_loads, late))
        print("goal: every key acted on, K' = K: %s (%d dead, %d acted on otherwise than asked)" % (
            met(self.acted == self.sent), self.dead, self.wrong))
        print("goal: no key dead for more than 1 s: %s (the longest DaxRen was idle with a key not yet acted "
              "on: %.2f s)" % (met(self.dead == 0), self.longest_idle))
        print("goal: slowest page <= 2 s: %s (key to the new page's label, over %d page keys typed one at a "
              "time; keys typed together are counted, not timed)" % (met(slowest <= 2.0), len(self.single_times)))
        return 0 if self.acted == self.sent and self.dead == 0 and self.wrong == 0 else 1


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("corpus")
    c.add_argument("outdir")
    c.add_argument("small_list")
    c.add_argument("large_list")
    c.add_argument("--pictures", type=int, required=True)
    c.add_argument("--folders", type=int, required=True)
    c.add_argument("--large-every", type=int, default=20)
    d = sub.add_parser("drive")
    d.add_argument("--pid", type=int, required=True)
    d.add_argument("--list", required=True)
    d.add_argument("--root", required=True)
    d.add_argument("--form", choices=["short", "long"], required=True)
    d.add_argument("--out", required=True)
    a = ap.parse_args()
    if a.cmd == "corpus":
        make_corpus(a)
        return 0
    s = Session(a)
    try:
        s.run()
    except Gone as e:
        print("soak: FAILED: %s" % e)
        s.shot("failed")
        return 1
    return s.report()


if __name__ == "__main__":
    sys.exit(main())
