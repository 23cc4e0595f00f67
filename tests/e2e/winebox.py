"""Runs Win32 programs under Wine, headless, and looks at what they did.

One prefix serves a whole test run: it is created once (`Prefix.create`, about 15 s)
and reused by every scenario. Each process that drives programs starts its own X
server (`Display`), and stops the prefix's Wine processes before it stops that server.
Programs run inside Wine's virtual desktop, so that dialogs get the keyboard focus.
Every wait polls against a time limit: a slow machine makes a slow pass, not a failure.
"""

import os
import re
import select
import shutil
import struct
import subprocess
import time


class Failure(Exception):
    """A check or a wait that failed; the message says what was expected."""


# Time limits, in seconds. Generous: CI machines may be small and busy.
WINDOW_LIMIT = 90      # a program's first window (Wine may still be starting)
BOX_LIMIT = 60         # the next message box
EXIT_LIMIT = 90        # a program's end after its last box
POLL = 0.1


def poll(predicate, limit, what):
    """Calls predicate until it returns a true value, which is returned; fails after limit s."""
    deadline = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %d s waiting for %s" % (limit, what))
        time.sleep(POLL)


class Display:
    """A private X server (Xvfb) of 1024 x 768 pixels."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.proc = None
        self.name = None

    def start(self):
        read_end, write_end = os.pipe()
        log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 60
        try:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                ready, _, _ = select.select([read_end], [], [], 1.0)
                if ready:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        break
                    number += chunk
        finally:
            os.close(read_end)
        if not number.strip().isdigit():
            self.stop()
            raise Failure("Xvfb did not start within 60 s; see %s" % self.log_path)
        self.name = ":" + number.decode().strip()
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Prefix:
    """A Wine prefix with its own HOME, under root."""

    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.home = os.path.join(self.root, "home")
        self.path = os.path.join(self.root, "prefix")
        self.display = None

    def env(self, debug="-all"):
        env = dict(os.environ)
        env.update(HOME=self.home, WINEPREFIX=self.path, WINEARCH="win32",
                   WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=",
                   WINEDEBUG=debug, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("WINESERVER", None)
        if self.display:
            env["DISPLAY"] = self.display.name
        return env

    def wine(self, *args, limit=120, check=True):
        r = subprocess.run(["wine", *args], env=self.env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=limit)
        if check and r.returncode != 0:
            raise Failure("wine %s failed (%d): %s" % (" ".join(args), r.returncode,
                                                         r.stderr.decode(errors="replace")[-2000:]))
        return r

    def create(self):
        """A new prefix: wineboot, Wine's virtual desktop on, real Desktop and Programs folders."""
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.home)
        subprocess.run(["wineboot", "-i"], env=self.env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=True)
        self.wait_idle()
        self.wine("reg", "add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop", "/d", "Default", "/f")
        self.wine("reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v", "Default",
                  "/d", "1024x768", "/f")
        self.wait_idle()
        # Wine links the user's folders to HOME; make them folders of the prefix's own.
        for name in os.listdir(self.user_dir()):
            p = os.path.join(self.user_dir(), name)
            if os.path.islink(p):
                os.unlink(p)
                os.mkdir(p)
        with open(os.path.join(self.root, "ready"), "w") as f:
            f.write("ok\n")

    def check_ready(self):
        if not os.path.exists(os.path.join(self.root, "ready")):
            raise Failure("no prepared Wine prefix under %s (run the e2e.prefix test first)" % self.root)

    def wait_idle(self):
        subprocess.run(["wineserver", "-w"], env=self.env(), timeout=300)

    def shutdown(self):
        subprocess.run(["wineserver", "-k"], env=self.env(), timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env(), timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # --- paths -------------------------------------------------------------

    def user(self):
        users = [u for u in os.listdir(os.path.join(self.path, "drive_c", "users")) if u != "Public"]
        if len(users) != 1:
            raise Failure("expected one user in the prefix, found %r" % users)
        return users[0]

    def user_dir(self):
        return os.path.join(self.path, "drive_c", "users", self.user())

    def host(self, win_path):
        r"""The host path of C:\... in the prefix, each name matched without regard to case."""
        m = re.match(r"^[Cc]:\\?(.*)$", win_path)
        if not m:
            raise Failure("not a C: path: %r" % win_path)
        cur = os.path.join(self.path, "drive_c")
        for part in [p for p in m.group(1).split("\\") if p]:
            exact = os.path.join(cur, part)
            if not os.path.exists(exact) and os.path.isdir(cur):
                for entry in os.listdir(cur):
                    if entry.lower() == part.lower():
                        exact = os.path.join(cur, entry)
                        break
            cur = exact
        return cur

    WINDOWS = r"C:\windows"
    SYSTEM = r"C:\windows\system32"

    def temp(self):
        return "C:\\users\\%s\\Temp" % self.user()

    def desktop(self):
        return "C:\\users\\%s\\Desktop" % self.user()

    def programs(self):
        return ("C:\\users\\%s\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"
                % self.user())

    # --- registry ----------------------------------------------------------

    def reg_query(self, key):
        """The values under key as {name: (type, data)}, or None when the key is absent.
        Asks the 32-bit view as well when the plain query finds nothing."""
        for extra in ([], ["/reg:32"]):
            r = self.wine("reg", "query", key, *extra, check=False)
            if r.returncode == 0:
                return parse_reg_query(r.stdout.decode("utf-8", errors="replace"))
        return None

    # --- programs ------------------------------------------------------------

    def start(self, exe, args=(), log_dir=None, label="run"):
        return Run(self, exe, list(args), log_dir or self.root, label)


def parse_reg_query(text):
    values = {}
    for line in text.splitlines():
        m = re.match(r"^    (.*?)    (REG_\w+)    ?(.*)$", line)
        if m:
            values[m.group(1)] = (m.group(2), m.group(3))
    return values


def decode_wine_string(literal):
    r"""The text of a Wine debug string such as L"a\\b\"c\n"."""
    body = literal[2:-1] if literal.startswith('L"') and literal.endswith('"') else literal
    out, i = [], 0
    escapes = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            n = body[i + 1]
            if n in escapes:
                out.append(escapes[n])
                i += 2
                continue
            if n == "x" or n == "u":
                j = i + 2
                while j < len(body) and j < i + 6 and body[j] in "0123456789abcdefABCDEF":
                    j += 1
                out.append(chr(int(body[i + 2:j], 16)))
                i = j
                continue
        out.append(c)
        i += 1
    return "".join(out)


BOX_LINE = re.compile(r"MSGBOX_OnInit (L\".*\")\s*$")
BOX_CAPTION = "Installation Wizard"


class Run:
    """One program under Wine, with +msgbox tracing, driven through xdotool."""

    def __init__(self, prefix, exe, args, log_dir, label):
        self.prefix = prefix
        self.label = label
        os.makedirs(log_dir, exist_ok=True)
        self.shots_dir = log_dir
        self.err_path = os.path.join(log_dir, "%s.stderr.txt" % label)
        self.shots = []
        self.boxes_seen = 0
        self.answered = set()
        self.started = time.monotonic()
        self.err = open(self.err_path, "wb")
        env = prefix.env(debug="+msgbox,fixme-all,err-all")
        self.proc = subprocess.Popen(["wine", exe, *args], env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.err, stderr=self.err, cwd=os.path.dirname(exe) or None)

    # --- X windows -----------------------------------------------------------

    def xdo(self, *args, check=True):
        r = subprocess.run(["xdotool", *args], env=self.prefix.env(), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=30)
        if check and r.returncode != 0:
            raise Failure("xdotool %s failed: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
        return r.stdout.decode(errors="replace")

    def windows(self, name):
        """Ids of the mapped X windows whose name is exactly name."""
        out = self.xdo("search", "--onlyvisible", "--name", "^%s$" % re.escape(name), check=False)
        return [w for w in out.split() if w.isdigit()]

    def wait_window(self, name, limit=WINDOW_LIMIT):
        ids = poll(lambda: self.windows(name) or self.exited_early(name), limit,
                   "a window named %r" % name)
        return ids[-1]

    def exited_early(self, what):
        if self.proc.poll() is not None:
            raise Failure("the program ended (exit code %d) while waiting for %s"
                          % (self.proc.returncode, what))
        return None

    def geometry(self, wid):
        """(x, y, width, height) of a window on the screen."""
        r = subprocess.run(["xwininfo", "-id", wid], env=self.prefix.env(), stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=30)
        info = r.stdout.decode(errors="replace")
        def field(label):
            m = re.search(r"%s:\s+(-?\d+)" % label, info)
            if not m:
                raise Failure("xwininfo gave no %s for window %s" % (label, wid))
            return int(m.group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def click(self, x, y):
        self.xdo("mousemove", str(x), str(y), "click", "1")

    def key(self, *keys):
        self.xdo("key", "--delay", "40", *keys)

    def type(self, text):
        self.xdo("type", "--delay", "30", text)

    def screenshot(self, what):
        name = "%s-%02d-%s.png" % (self.label, len(self.shots) + 1, re.sub(r"[^A-Za-z0-9]+", "-", what).strip("-"))
        path = os.path.join(self.shots_dir, name)
        r = subprocess.run(["import", "-window", "root", path], env=self.prefix.env(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        if r.returncode == 0:
            self.shots.append(path)
        return path

    # --- message boxes -------------------------------------------------------

    def box_texts(self):
        with open(self.err_path, "rb") as f:
            data = f.read().decode("utf-8", errors="replace")
        return [decode_wine_string(m.group(1)) for m in
                (BOX_LINE.search(line) for line in data.splitlines()) if m]

    def next_box(self, limit=BOX_LIMIT, caption=BOX_CAPTION):
        """Waits for the next message box, captioned caption, and returns its text."""
        index = self.boxes_seen
        self.box_caption = caption
        def shown():
            texts = self.box_texts()
            if len(texts) > index:
                return texts
            return self.exited_early("message box %d" % (index + 1))
        text = poll(shown, limit, "message box %d" % (index + 1))[index]
        self.boxes_seen = index + 1
        # The trace comes from the box's initialisation; wait for its window as well.
        # X window ids grow, so the newest window of that caption not yet answered is the box.
        def box_window():
            new = [w for w in self.windows(caption) if w not in self.answered]
            return new or self.exited_early("the window of box %r" % text)
        self.box_window = max(poll(box_window, limit, "the window of box %r" % text), key=int)
        time.sleep(0.2)  # let the box take the keyboard focus after it is mapped
        self.screenshot("box-" + text[:40])
        return text

    def expect_box(self, text, limit=BOX_LIMIT, caption=BOX_CAPTION):
        got = self.next_box(limit, caption)
        if got != text:
            raise Failure("expected the message box %r, got %r" % (text, got))
        return got

    def answer(self, key):
        """Presses key in the open message box and waits until the box is gone."""
        wid = self.box_window
        self.answered.add(wid)
        for attempt in range(4):
            self.key(key)
            try:
                poll(lambda: wid not in self.windows(self.box_caption), 8 + 8 * attempt,
                     "the box to close after %r" % key)
                return
            except Failure:
                if self.proc.poll() is not None:
                    return
        raise Failure("the message box did not close after pressing %r four times" % key)

    # --- the end -------------------------------------------------------------

    def wait_exit(self, limit=EXIT_LIMIT):
        try:
            self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            self.screenshot("still-running")
            raise Failure("the program did not end within %d s" % limit)
        self.err.close()
        self.elapsed = time.monotonic() - self.started
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


# --- Shell links -------------------------------------------------------------

def read_link_target(path):
    """The target of a Shell Link (.lnk) file: LinkInfo's local base path and common
    path suffix. Fails when the file is not a shell link or names no local path."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise Failure("%s is not a shell link (bad header)" % path)
    if data[4:20] != bytes.fromhex("0114020000000000c000000000000046"):
        raise Failure("%s is not a shell link (bad class id)" % path)
    flags = struct.unpack_from("<I", data, 0x14)[0]
    pos = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    if not flags & 0x2:  # HasLinkInfo
        raise Failure("%s has no LinkInfo, so no local target path" % path)
    info = pos
    size, header, info_flags, _vol, base, _net, suffix = struct.unpack_from("<7I", data, info)
    if info + size > len(data):
        raise Failure("%s: LinkInfo runs past the end of the file" % path)
    if not info_flags & 0x1:  # VolumeIDAndLocalBasePath
        raise Failure("%s: LinkInfo has no local base path" % path)

    def cstr(off):
        end = data.index(b"\0", off)
        return data[off:end].decode("latin-1")
    return cstr(info + base) + cstr(info + suffix)
