#!/usr/bin/env python3
"""End-to-end scenarios: installers packed by `ravelpod pack`, run as stub.exe under Wine.

    e2e.py prepare --work DIR
        creates the run's Wine prefix under DIR (once per test run)
    e2e.py run --work DIR --ravelpod EXE --stub STUB [--demo DIR] SCENARIO...
        runs scenarios in that prefix; prints each one's time, and on failure
        the reason, the screenshots and Wine's log
    e2e.py demo --work DIR --installer EXE --demo DIR [--headless]
        runs the demo installer in a new prefix of its own (for a person when DISPLAY
        is set, else headless with screenshots) and prints what was installed where

Each scenario installs an application of its own name, so scenarios do not depend on
each other's order; they share the prefix and so must not run at the same time.
"""

import argparse
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from winebox import Display, Failure, Prefix, poll, read_link_target  # noqa: E402

# Texts of the stub's string table that the scenarios meet.
T_ASK_ABORT = "Are you sure you want to abort the installation?"
T_SUCCESS = "Installation was successful."
T_COPY_FAILED = "Fail to copy some files!"
T_DAMAGED = "The installation package is damaged or incomplete."
T_CANNOT_COPY = "Cannot copy file %s. "
T_REPLACE_OLD = "Fail to replace the old file."

T_UNKNOWN_OPTION = "Unknown option: %s\n\n"
T_USAGE_START = "Options:\n/S\t"

# The exit codes of the installer and the uninstaller.
EXIT_INSTALLED, EXIT_CANCELLED, EXIT_FAILED = 0, 1, 2

DEST_DIALOG = "Destination Directory"
COPY_DIALOG = "Copying..."
UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
REMEMBER_KEY = r"HKCU\Software\Tarnwick\%s\Options"


# --- INI, as the Windows functions read it ------------------------------------

def read_ini(path):
    """{section: {key: value}} with section and key names in lower case."""
    sections, cur = {}, None
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    for line in text.splitlines():
        s = line.strip()
        if s.startswith("[") and "]" in s:
            cur = sections.setdefault(s[1:s.index("]")].strip().lower(), {})
        elif cur is not None and "=" in s:
            k, v = s.split("=", 1)
            cur.setdefault(k.strip().lower(), v.strip())
    return sections


def ini_text(sections):
    lines = []
    for name, keys in sections:
        lines.append("[%s]" % name)
        lines += ["%s=%s" % kv for kv in keys]
    return "\r\n".join(lines) + "\r\n"


# --- packages -------------------------------------------------------------------

class Package:
    """A setup script and the folder of its files, as `ravelpod pack` takes them."""

    def __init__(self, script, source):
        self.script_path = script
        self.source = source
        ini = read_ini(script)
        gen = ini.get("gen", {})
        self.app = gen.get("appname", "")
        self.defdir = gen.get("defdir", "")
        self.disp = gen.get("disp", "")
        self.uninstall = gen.get("uninstall", "")
        self.version = gen.get("version", "")
        self.publisher = gen.get("publisher", "")
        self.icon = gen.get("icon", "")

        def entries(sec):
            s = ini.get(sec, {})
            return [s.get(str(i), "") for i in range(int(s.get("num", "0") or 0))]
        self.sys = entries("sys")
        self.files = entries("file")
        self.regfile = entries("regfile")
        self.forcerm = gen.get("forcerm", "")
        sc = ini.get("shortcut", {})
        self.shortcuts = [(i, sc[str(i)]) for i in range(len(self.files)) if sc.get(str(i))]

    @staticmethod
    def make(work, name, gen, sys_files=(), files=(), shortcuts=(), uninstaller=None, regfile=()):
        """Writes a package: gen is a list of (key, value) for "Gen"; sys_files and files
        are (name, bytes); shortcuts (file index, name); uninstaller (name, bytes);
        regfile the registry keys for the uninstaller."""
        d = os.path.join(work, "packages", name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        gen = list(gen)
        if uninstaller:
            gen.append(("Uninstall", uninstaller[0]))
        sections = [("Gen", gen)]
        if sys_files:
            sections.append(("Sys", [("Num", len(sys_files))] + [(i, n) for i, (n, _) in enumerate(sys_files)]))
        sections.append(("File", [("Num", len(files))] + [(i, n) for i, (n, _) in enumerate(files)]))
        if shortcuts:
            sections.append(("ShortCut", list(shortcuts)))
        if regfile:
            sections.append(("RegFile", [("Num", len(regfile))] + list(enumerate(regfile))))
        script = os.path.join(d, "setup.ini")
        with open(script, "wb") as f:
            f.write(ini_text(sections).encode("latin-1"))
        for n, data in list(sys_files) + list(files) + ([uninstaller] if uninstaller else []):
            with open(os.path.join(d, n), "wb") as f:
                f.write(data)
        return Package(script, d)

    def source_bytes(self, name):
        with open(os.path.join(self.source, name), "rb") as f:
            return f.read()


def sample_bytes(seed, size):
    """Deterministic bytes that compress a little: text-like runs and noise."""
    out, x = bytearray(), seed * 2654435761 & 0xFFFFFFFF
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        if x % 3:
            out += b"line %d of sample %d\r\n" % (len(out), seed)
        else:
            out += bytes((x >> s) & 0xFF for s in (0, 8, 16, 3, 11, 19))
    return bytes(out[:size])


def strip_last_member(path):
    """Rewrites an installer as if its last member had never been packed: the member, its size
    and its CRC in the integrity record go."""
    with open(path, "rb") as f:
        data = f.read()
    start, count = struct.unpack_from("<II", data, len(data) - 8)
    sizes = struct.unpack_from("<%dI" % count, data, len(data) - 8 - 4 * count)
    record_at = start - (4 * count + 12)
    check(data[start - 8:start] == b"RPCRC32\x01", "no integrity record before the payload")
    crcs = struct.unpack_from("<%dI" % count, data, record_at)
    record = struct.pack("<%dI" % (count - 1), *crcs[:-1]) + struct.pack("<I", 4 * (count - 1) + 12) + b"RPCRC32\x01"
    body = data[:record_at] + record + data[start:start + sum(sizes[:-1])]
    start = record_at + len(record)
    with open(path, "wb") as f:
        f.write(body + struct.pack("<%dI" % (count - 1), *sizes[:-1]) + struct.pack("<II", start, count - 1))


# --- the run's context --------------------------------------------------------------

class Context:
    def __init__(self, args):
        self.work = os.path.abspath(args.work)
        self.prefix = Prefix(os.path.join(self.work, "wine"))
        self.ravelpod = getattr(args, "ravelpod", None)
        self.stub = getattr(args, "stub", None)
        self.demo = getattr(args, "demo", None)
        self.shots = None
        self.runs = []

    def pack(self, pkg, name, extra=()):
        out = os.path.join(self.work, "installers", name + ".exe")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        if not os.path.exists(self.ravelpod):
            raise Failure("ravelpod not found at %s (build the packager)" % self.ravelpod)
        if not os.path.exists(self.stub):
            raise Failure("stub.exe not found at %s (build the win32 preset)" % self.stub)
        r = subprocess.run([self.ravelpod, "pack", pkg.script_path, "-o", out, "--stub", self.stub,
                            "--from", pkg.source] + list(extra), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            raise Failure("ravelpod pack %s failed:\n%s" % (pkg.script_path, r.stdout.decode(errors="replace")))
        return out

    def start(self, exe, label, args=()):
        """Runs exe, copied into the prefix's downloads folder; a bare name (cmd) as it is."""
        path = self.prefix_copy(exe) if os.path.isabs(exe) else exe
        run = self.prefix.start(path, args, log_dir=self.shots, label=label)
        self.runs.append(run)
        return run

    def prefix_copy(self, exe):
        """Installers run from a downloads folder inside the prefix, as a user's would."""
        d = self.prefix.host(self.prefix.desktop().rsplit("\\", 1)[0] + "\\Downloads")
        os.makedirs(d, exist_ok=True)
        dest = os.path.join(d, os.path.basename(exe))
        shutil.copyfile(exe, dest)
        return dest

    # --- what the prefix holds -----------------------------------------------------

    def temp_entries(self):
        return set(os.listdir(self.prefix.host(self.prefix.temp())))

    def exists(self, win_path):
        return os.path.exists(self.prefix.host(win_path))

    def read(self, win_path):
        with open(self.prefix.host(win_path), "rb") as f:
            return f.read()


def check(cond, message):
    if not cond:
        raise Failure(message)


def check_equal(got, want, what):
    if got != want:
        raise Failure("%s: expected %r, got %r" % (what, want, got))


# --- driving the installer ------------------------------------------------------------

class Installer:
    """One run of an installer, from its destination dialog to its exit code."""

    def __init__(self, ctx, exe, label, args=()):
        self.ctx = ctx
        self.temp_before = ctx.temp_entries()
        self.run = ctx.start(exe, label, args)
        self.run_temp = None

    def at_destination(self):
        """Waits for the destination dialog; checks that the run made a temporary folder of its own."""
        self.dialog = self.run.wait_window(DEST_DIALOG)
        self.run.screenshot("destination")
        new = self.ctx.temp_entries() - self.temp_before
        dirs = [n for n in new if os.path.isdir(os.path.join(self.ctx.prefix.host(self.ctx.prefix.temp()), n))]
        check(len(dirs) == 1, "expected one new temporary folder of the run, found %r" % sorted(new))
        self.run_temp = dirs[0]
        x, y, w, h = self.run.geometry(self.dialog)
        # The folder field lies across the dialog at about 69 % of its height.
        self.field = (x + w // 2, y + int(h * 0.69))
        self.run.click(*self.field)

    def type_destination(self, folder):
        self.run.click(*self.field)
        self.run.key("End", "shift+Home", "BackSpace")
        self.run.type(folder)
        self.run.screenshot("typed")

    def press(self, key, until, what):
        """Presses a key in the destination dialog (Return: Start!, Escape: Cancel) until
        until() holds; a key that went astray on a busy machine is pressed again."""
        for attempt in range(4):
            self.run.click(*self.field)
            self.run.key(key)
            try:
                return poll(lambda: until() or self.run.exited_early(what), 10 + 10 * attempt, what)
            except Failure:
                if attempt == 3 or not self.run.windows(DEST_DIALOG):
                    raise

    def cancel(self):
        """Cancel (Escape), up to the confirmation box."""
        seen = self.run.boxes_seen
        self.press("Escape", lambda: len(self.run.box_texts()) > seen, "the cancel confirmation")

    def start_copy(self):
        """Start! and wait until the destination dialog has gone and the copy dialog is seen."""
        self.press("Return", lambda: not self.run.windows(DEST_DIALOG), "the destination dialog to close")
        self.run.wait_window(COPY_DIALOG)
        self.run.screenshot("copying")

    def finish(self, boxes_then_keys=((T_SUCCESS, "Return"),), code=0):
        for text, key in boxes_then_keys:
            self.run.expect_box(text)
            self.run.answer(key)
        rc = self.run.wait_exit()
        check_equal(rc, code, "exit code")
        extra = self.run.box_texts()[self.run.boxes_seen:]
        check(not extra, "unexpected message boxes: %r" % extra)
        left = self.ctx.temp_entries() - self.temp_before
        check(not left, "the run left these in the temporary folder: %r" % sorted(left))
        print("    %s: installer ran %.1f s" % (self.run.label, self.run.elapsed))


def verify_install(ctx, pkg, target, failed=(), copy_finished=True, attempted=True, kept=(),
                   linked=None):
    """Checks what an installation of pkg into target (ending in a backslash) left in the prefix.
    failed: indices of "File" entries that were not installed (Ignore, or Abort at that entry);
    copy_finished False: the copying was abandoned at the first failed entry; attempted False:
    that entry was never tried (no member left for it), so the log does not name it; kept:
    names of old copies that were in the way and stay as they were (OLD_COPY); linked: whether
    the shortcut step ran (by default when the copying finished)."""
    failed = set(failed)
    if linked is None:
        linked = copy_finished
    last = min(failed) if (failed and not copy_finished) else len(pkg.files) - 1
    p = ctx.prefix
    # Application files, byte for byte, and nothing else in the folder but the log.
    expected_names = {pkg.files[i].lower() for i in range(last + 1) if i not in failed}
    for name in kept:
        expected_names.add(name.lower())
        check(ctx.read(target + name) == OLD_COPY, "the old copy %s%s has changed" % (target, name))
    log_name = pkg.app + ".ini"
    if pkg.uninstall:
        expected_names.add(log_name.lower())
    for i in range(last + 1):
        if i in failed:
            continue
        name = pkg.files[i]
        check(ctx.exists(target + name), "application file %s%s is missing" % (target, name))
        check(ctx.read(target + name) == pkg.source_bytes(name),
              "application file %s%s differs from its source" % (target, name))
    present = {n.lower() for n in os.listdir(p.host(target))}
    check_equal(present, expected_names, "the files in %s" % target)
    # Shared files in the system folder, the uninstaller in the Windows folder.
    for name in pkg.sys:
        path = p.SYSTEM + "\\" + name
        check(ctx.exists(path), "shared file %s is missing" % path)
        check(ctx.read(path) == pkg.source_bytes(name), "shared file %s differs from its source" % path)
    if pkg.uninstall:
        path = p.WINDOWS + "\\" + pkg.uninstall
        check(ctx.exists(path), "the uninstaller %s is missing" % path)
        check(ctx.read(path) == pkg.source_bytes(pkg.uninstall), "the uninstaller %s differs from its source" % path)
    # The remembered folder and the uninstall entry.
    remembered = p.reg_query(REMEMBER_KEY % pkg.app)
    check(remembered is not None, "no key %s" % (REMEMBER_KEY % pkg.app))
    check_equal(remembered.get("appdir"), ("REG_SZ", target), "remembered folder appdir")
    entry = p.reg_query(UNINSTALL_KEY + "\\" + pkg.app)
    if not pkg.uninstall:
        check(entry is None, "an uninstall entry exists although the script names no uninstaller")
        verify_links(ctx, pkg, target, present=linked)
        return
    check(entry is not None, "no uninstall entry %s\\%s" % (UNINSTALL_KEY, pkg.app))
    check_equal(entry.get("DisplayName"), ("REG_SZ", pkg.disp), "DisplayName")
    want = '"%s\\%s" "%s%s"' % (p.WINDOWS, pkg.uninstall, target, log_name)
    got = entry.get("UninstallString", ("", ""))
    check(got[0] == "REG_SZ" and got[1].lower() == want.lower(),
          "UninstallString: expected %r, got %r" % (want, got))
    quiet = entry.get("QuietUninstallString", ("", ""))
    check(quiet[0] == "REG_SZ" and quiet[1].lower() == (want + " /S").lower(),
          "QuietUninstallString: expected %r, got %r" % (want + " /S", quiet))
    check_equal(entry.get("InstallLocation"), ("REG_SZ", target), "InstallLocation")
    for name in ("NoModify", "NoRepair"):
        check_equal(entry.get(name), ("REG_DWORD", "0x1"), name)
    if copy_finished:
        size = sum(len(pkg.source_bytes(pkg.files[i])) for i in range(len(pkg.files)) if i not in failed)
        check_equal(entry.get("EstimatedSize"), ("REG_DWORD", "0x%x" % ((size + 1023) // 1024)),
                    "EstimatedSize (KiB of %d bytes)" % size)
    else:
        check("EstimatedSize" not in entry, "EstimatedSize although the copying was abandoned")
    for value, given in (("DisplayVersion", pkg.version), ("Publisher", pkg.publisher),
                         ("DisplayIcon", pkg.icon and target + pkg.icon)):
        if given:
            check_equal(entry.get(value), ("REG_SZ", given), value)
    # The uninstall log.
    log = read_ini(p.host(target + log_name))
    want_log = {"regfile": {"appname": pkg.app, "num": str(len(pkg.regfile))}}
    want_log["regfile"].update({str(k): v for k, v in enumerate(pkg.regfile)})
    if pkg.forcerm:
        want_log["gen"] = {"forcerm": pkg.forcerm}
    want_log["file"] = {str(i): pkg.files[i] for i in range(last + (1 if attempted else 0))}
    if copy_finished:
        want_log["file"]["num"] = str(len(pkg.files))
        if pkg.shortcuts and linked:
            want_log["shortcut"] = {str(j): n for j, (_, n) in enumerate(pkg.shortcuts)}
            want_log["shortcut"]["num"] = str(len(pkg.shortcuts))
    check_equal(log, want_log, "the uninstall log %s%s" % (target, log_name))
    # Byte for byte as Wine's INI calls leave it, sections and keys in the order written, however
    # the installer wrote them.
    order = [("RegFile", [("AppName", pkg.app)] + [(str(k), v) for k, v in enumerate(pkg.regfile)] +
              [("Num", str(len(pkg.regfile)))])]
    if pkg.forcerm:
        order.append(("Gen", [("ForceRm", pkg.forcerm)]))
    files = [(str(i), pkg.files[i]) for i in range(last + (1 if attempted else 0))]
    if copy_finished:
        files.append(("Num", str(len(pkg.files))))
    if files:
        order.append(("File", files))
    if copy_finished and pkg.shortcuts and linked:
        order.append(("ShortCut", [(str(j), n) for j, (_, n) in enumerate(pkg.shortcuts)] +
                      [("Num", str(len(pkg.shortcuts)))]))
    check_equal(ctx.read(target + log_name).decode("latin-1"), ini_text(order),
                "the bytes of the uninstall log %s%s" % (target, log_name))
    verify_links(ctx, pkg, target, present=linked)


def verify_links(ctx, pkg, target, present=True):
    for folder in (ctx.prefix.desktop(), ctx.prefix.programs()):
        for i, name in pkg.shortcuts:
            path = folder + "\\" + name + ".lnk"
            if not present:
                check(not ctx.exists(path), "shortcut %s exists although the copying was abandoned" % path)
                continue
            check(ctx.exists(path), "shortcut %s is missing" % path)
            got = read_link_target(ctx.prefix.host(path))
            want = target + pkg.files[i]
            check(got.lower() == want.lower(), "shortcut %s points at %r, not %r" % (path, got, want))


def verify_nothing_installed(ctx, pkg):
    p = ctx.prefix
    check(not pkg.defdir or not ctx.exists(pkg.defdir), "%s exists although nothing was installed" % pkg.defdir)
    check(p.reg_query(REMEMBER_KEY % pkg.app) is None, "a folder was remembered although nothing was installed")
    check(p.reg_query(UNINSTALL_KEY + "\\" + pkg.app) is None, "an uninstall entry exists although nothing was installed")
    for name in pkg.sys:
        check(not ctx.exists(p.SYSTEM + "\\" + name), "shared file %s was installed" % name)
    if pkg.uninstall:
        check(not ctx.exists(p.WINDOWS + "\\" + pkg.uninstall), "the uninstaller was installed")
    for folder in (p.desktop(), p.programs()):
        for _, name in pkg.shortcuts:
            check(not ctx.exists(folder + "\\" + name + ".lnk"), "shortcut %s was created" % name)


# --- fixtures ---------------------------------------------------------------------------

def generated(ctx, name, app, defdir, blanks=False, files=3, uninstaller=None, gen=(), regfile=()):
    """An application of three files (two with shortcuts), one shared file and an uninstaller
    (made-up bytes unless uninstaller gives the program's (name, bytes); none when False)."""
    sep = " " if blanks else ""
    fnames = ["First%sFile.txt" % sep, "Second%sData.bin" % sep, "Third%sPiece.dat" % sep][:files]
    fdata = [sample_bytes(k + 1, size) for k, size in enumerate((700, 9000, 70000)[:files])]
    return Package.make(
        ctx.work, name,
        gen=[("AppName", app), ("DefDir", defdir), ("Disp", app + " (end-to-end)")] + list(gen),
        sys_files=[("%s%sShared.dll" % (name, sep), sample_bytes(99, 5000))],
        files=list(zip(fnames, fdata)),
        shortcuts=[(0, app + sep + "First"), (files - 1, app + sep + "Last")],
        uninstaller=None if uninstaller is False else
        uninstaller or ("%s%sUninstall.exe" % (name, sep), sample_bytes(7, 4000)),
        regfile=regfile)


def with_slash(folder):
    return folder if folder.endswith("\\") else folder + "\\"


# --- scenarios ------------------------------------------------------------------------------

def scenario_full(ctx):
    """The demo application: uninstaller, shared DLL, program, text file, shortcuts; then the
    installed program runs and finds its shared DLL."""
    if not ctx.demo or not os.path.exists(os.path.join(ctx.demo, "setup.ini")):
        raise Failure("the demo package is not built (expected %s/setup.ini)" % ctx.demo)
    pkg = Package(os.path.join(ctx.demo, "setup.ini"), ctx.demo)
    install_at_default(ctx, pkg, "full")
    target = with_slash(pkg.defdir)
    # The installed program starts from its shortcut's target, loads the shared DLL from
    # the system folder and shows the DLL's greeting.
    program = next(n for n in pkg.files if n.lower().endswith(".exe"))
    run = ctx.prefix.start(ctx.prefix.host(target + program), log_dir=ctx.shots, label="full-app")
    ctx.runs.append(run)
    run.wait_window(pkg.app)
    run.screenshot("demo-window")
    run.key("F1")
    text = run.next_box(caption="About Ravelpod Demo")
    check("Hello from the shared library" in text, "the demo's About box reads %r" % text)
    run.answer("Return")
    run.key("Escape")
    check_equal(run.wait_exit(), 0, "the demo program's exit code")


def scenario_remembered(ctx):
    """A second install of the same application offers and uses the folder of the first."""
    pkg = generated(ctx, "remembered", "Remembered App", r"C:\Remembered Default")
    exe = ctx.pack(pkg, "remembered")
    chosen = r"C:\Remembered Choice"
    for round_ in (1, 2):
        inst = Installer(ctx, exe, "remembered-%d" % round_)
        inst.at_destination()
        if round_ == 1:
            inst.type_destination(chosen)
        inst.start_copy()
        inst.finish()
        verify_install(ctx, pkg, chosen + "\\")
    check(not ctx.exists(pkg.defdir), "the script's default %s was used although a folder was remembered" % pkg.defdir)


def scenario_typed_blanks(ctx):
    """A destination typed by the user, with blanks in it, created level by level."""
    pkg = generated(ctx, "typed", "Typed App", r"C:\Typed Default")
    exe = ctx.pack(pkg, "typed")
    chosen = r"C:\Program Files\Typed Blank App\Sub Folder"
    inst = Installer(ctx, exe, "typed")
    inst.at_destination()
    inst.type_destination(chosen)
    inst.start_copy()
    inst.finish()
    verify_install(ctx, pkg, chosen + "\\")
    check(not ctx.exists(pkg.defdir), "the script's default folder was created as well")


def scenario_cancel_no(ctx):
    """Cancel answered No leaves the dialog open; Start! then installs."""
    pkg = generated(ctx, "cancelno", "Cancel No App", r"C:\Cancel No App")
    exe = ctx.pack(pkg, "cancel-no")
    inst = Installer(ctx, exe, "cancel-no")
    inst.at_destination()
    inst.cancel()
    inst.run.expect_box(T_ASK_ABORT)
    inst.run.answer("n")
    inst.run.wait_window(DEST_DIALOG, limit=30)
    inst.start_copy()
    inst.finish()
    verify_install(ctx, pkg, with_slash(pkg.defdir))


def scenario_cancel_yes(ctx):
    """Cancel answered Yes ends the run with nothing installed and no temporary folder left."""
    pkg = generated(ctx, "cancelyes", "Cancel Yes App", r"C:\Cancel Yes App")
    exe = ctx.pack(pkg, "cancel-yes")
    inst = Installer(ctx, exe, "cancel-yes")
    inst.at_destination()
    inst.cancel()
    inst.finish(((T_ASK_ABORT, "y"),), code=EXIT_CANCELLED)
    verify_nothing_installed(ctx, pkg)


OLD_COPY = b"an old copy that the user made read-only"


def package_with_old_copy(ctx, name, app):
    """A package whose last file meets a read-only old copy of itself in the default folder."""
    pkg = generated(ctx, name, app, "C:\\" + app)
    exe = ctx.pack(pkg, name)
    old = ctx.prefix.host(with_slash(pkg.defdir) + pkg.files[-1])
    os.makedirs(os.path.dirname(old), exist_ok=True)
    with open(old, "wb") as f:
        f.write(OLD_COPY)
    # Wine shows a file without write permission as read-only.
    os.chmod(old, 0o444)
    return pkg, exe


def scenario_kept_ignore(ctx):
    """An old copy that cannot be replaced: its file fails and the old copy stays; Ignore goes on
    to the end, and no copy under another name is left."""
    pkg, exe = package_with_old_copy(ctx, "kept-ignore", "Kept Ignore App")
    inst = Installer(ctx, exe, "kept-ignore")
    inst.at_destination()
    inst.start_copy()
    failure = T_CANNOT_COPY % pkg.files[-1] + T_REPLACE_OLD
    inst.finish(((failure, "i"), (T_SUCCESS, "Return")))
    verify_install(ctx, pkg, with_slash(pkg.defdir), failed={len(pkg.files) - 1}, kept=[pkg.files[-1]])


def scenario_kept_retry_abort(ctx):
    """An old copy that cannot be replaced: Retry tries the file again, Abort ends the copying."""
    pkg, exe = package_with_old_copy(ctx, "kept-abort", "Kept Abort App")
    inst = Installer(ctx, exe, "kept-abort")
    inst.at_destination()
    inst.start_copy()
    failure = T_CANNOT_COPY % pkg.files[-1] + T_REPLACE_OLD
    inst.finish(((failure, "r"), (failure, "a"), (T_COPY_FAILED, "Return")), code=EXIT_FAILED)
    verify_install(ctx, pkg, with_slash(pkg.defdir), failed={len(pkg.files) - 1}, copy_finished=False,
                   kept=[pkg.files[-1]])


def scenario_missing_member(ctx):
    """A member missing from the payload: the package is damaged, and the copying ends there."""
    pkg = generated(ctx, "missing", "Missing Member App", "C:\\Missing Member App")
    exe = ctx.pack(pkg, "missing")
    strip_last_member(exe)
    inst = Installer(ctx, exe, "missing-member")
    inst.at_destination()
    inst.start_copy()
    inst.finish(((T_DAMAGED, "Return"), (T_COPY_FAILED, "Return")), code=EXIT_FAILED)
    verify_install(ctx, pkg, with_slash(pkg.defdir), failed={len(pkg.files) - 1}, copy_finished=False,
                   attempted=False)


def payload_start(data):
    return struct.unpack("<I", data[-8:-4])[0]


def member_count(data):
    return struct.unpack("<I", data[-4:])[0]


def patched(data, offset, replacement):
    return data[:offset] + replacement + data[offset + len(replacement):]


def scenario_closed_during_copy(ctx):
    """Another program asks the installer to close while it copies (taskkill without /F posts
    WM_CLOSE to its windows): the copying runs to its end, then the installer closes without
    making shortcuts or saying more, and leaves no temporary folder; the run was cancelled."""
    pkg = generated(ctx, "closed", "Closed App", "C:\\Closed App")
    exe = ctx.pack(pkg, "closed")
    inst = Installer(ctx, exe, "closed-during-copy")
    inst.at_destination()
    inst.start_copy()
    r = ctx.prefix.wine("taskkill", "/im", os.path.basename(exe), check=False)
    print("    taskkill: %s" % r.stdout.decode(errors="replace").strip())
    inst.finish((), code=EXIT_CANCELLED)
    verify_install(ctx, pkg, with_slash(pkg.defdir), linked=False)


def flip_in_member(k):
    """A damage: one bit of member k's compressed data changed, halfway through it, as a
    download can arrive."""
    def damage(data):
        start, count = struct.unpack_from("<II", data, len(data) - 8)
        sizes = struct.unpack_from("<%dI" % count, data, len(data) - 8 - 4 * count)
        at = start + sum(sizes[:k]) + 14 + (sizes[k] - 14) // 2
        return data[:at] + bytes([data[at] ^ 0x10]) + data[at + 1:]
    return damage


DAMAGES = [
    # (name, how the packed installer is damaged)
    ("cut-download", lambda data: data[:len(data) * 2 // 3]),
    ("sizes-past-end", lambda data: data[:-12] + struct.pack("<I", 0x7FFF0000) + data[-8:]),
    ("count-huge", lambda data: data[:-4] + struct.pack("<I", 0x40000000)),
    # The extraction succeeds, but member 0 is no script that can be expanded.
    ("script-starts-early", lambda data: data[:-8] + struct.pack("<I", payload_start(data) - 10)
                                         + data[-4:]),
    ("script-declares-4gib", lambda data: patched(data, payload_start(data) + 10,
                                                  struct.pack("<I", 0xFFFFFFFF))),
    ("no-members", lambda data: data[:-4 * member_count(data) - 8]
                                + struct.pack("<II", payload_start(data), 0)),
    # Members 0 the script, 1 the uninstaller, 2 the shared file, 3 to 5 the application's.
    ("script-changed", flip_in_member(0)),
    ("shared-file-changed", flip_in_member(2)),
    ("application-file-changed", flip_in_member(4)),
]


def scenario_damaged(ctx):
    """A damaged package says so, installs nothing and leaves no temporary folder."""
    pkg = generated(ctx, "damaged", "Damaged App", r"C:\Damaged App")
    good = ctx.pack(pkg, "damaged")
    with open(good, "rb") as f:
        data = f.read()
    for index, (name, damage) in enumerate(DAMAGES):
        exe = os.path.join(ctx.work, "installers", "damaged-%s.exe" % name)
        with open(exe, "wb") as f:
            f.write(damage(data))
        try:
            inst = Installer(ctx, exe, "damaged-%s" % name)
            inst.finish(((T_DAMAGED, "Return"),), code=EXIT_FAILED)
            check(not inst.run.windows(DEST_DIALOG), "the destination dialog was shown")
            verify_nothing_installed(ctx, pkg)
        except Failure as e:
            raise Failure("damage case %d (%s): %s" % (index, name, e))


def osslsigncode(*args):
    r = subprocess.run(["osslsigncode"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return r.returncode, r.stdout.decode(errors="replace")


def check_signed(path, cert, what):
    code, out = osslsigncode("verify", "-CAfile", cert, path)
    check(code == 0, "%s does not verify:\n%s" % (what, out))
    check("Number of verified signatures: 1\n" in out, "%s has not exactly one signature:\n%s" % (what, out))


def certificate_table(ctx, exe):
    """(offset, size) of the certificate table, as ravelpod list --json reads it."""
    r = subprocess.run([ctx.ravelpod, "list", "--json", exe], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    listed = json.loads(r.stdout.decode(errors="replace"))
    check(r.returncode == 0 and listed["ok"], "ravelpod list %s: %r" % (exe, listed["problems"]))
    table = listed["certificate"]
    check(table is not None, "ravelpod list finds no certificate table in %s" % exe)
    return table["offset"], table["size"]


def built_uninstaller(ctx):
    """The bytes of the uninstaller that the win32 build made."""
    uninstaller = os.path.join(ctx.demo or "", "RavelUninstall.exe")
    if not os.path.exists(uninstaller):
        raise Failure("the uninstaller is not built (expected %s)" % uninstaller)
    with open(uninstaller, "rb") as f:
        return f.read()


def scenario_signed(ctx):
    """pack --sign with a self-signed certificate made now: the installer and the uninstaller in
    it verify, list and unpack read it, it installs, and the installed uninstaller still
    verifies. Signed once more, the signature is replaced (not added to) and it installs again."""
    program = built_uninstaller(ctx)
    pkg = generated(ctx, "signed", "Signed App", r"C:\Program Files\Signed App",
                    uninstaller=("RavelUninstall.exe", program))
    keys = os.path.join(ctx.work, "signing key's folder")
    shutil.rmtree(keys, ignore_errors=True)
    os.makedirs(keys)
    key, cert = os.path.join(keys, "key.pem"), os.path.join(keys, "cert.pem")
    r = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=Ravelpod end-to-end", "-keyout", key, "-out", cert],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(r.returncode == 0, "openssl could not make a certificate:\n%s" % r.stdout.decode(errors="replace"))
    quoted = lambda p: "'" + p.replace("'", "'\\''") + "'"
    sign = ("osslsigncode sign -certs %s -key %s -n 'Signed App' -h sha256 -in {in} -out {out}"
            % (quoted(cert), quoted(key)))
    exe = ctx.pack(pkg, "signed", ["--sign", sign])
    check_signed(exe, cert, "the signed installer")
    listed = subprocess.run([ctx.ravelpod, "list", exe], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = listed.stdout.decode(errors="replace")
    check(listed.returncode == 0 and "signed: certificate table" in out, "ravelpod list:\n%s" % out)
    unpacked = os.path.join(ctx.work, "unpacked-signed")
    shutil.rmtree(unpacked, ignore_errors=True)
    r = subprocess.run([ctx.ravelpod, "unpack", exe, unpacked], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(r.returncode == 0, "ravelpod unpack:\n%s" % r.stdout.decode(errors="replace"))
    for name in pkg.files + pkg.sys:
        with open(os.path.join(unpacked, name), "rb") as f:
            check(f.read() == pkg.source_bytes(name), "unpacked %s differs from its source" % name)
    signed_uninstaller = os.path.join(unpacked, pkg.uninstall)
    check_signed(signed_uninstaller, cert, "the uninstaller in the installer")
    # What gets installed is the signed copy, so the package's own compares against that.
    shutil.copyfile(signed_uninstaller, os.path.join(pkg.source, pkg.uninstall))

    def install(path, label):
        inst = Installer(ctx, path, label)
        inst.at_destination()
        inst.start_copy()
        inst.finish()
        verify_install(ctx, pkg, with_slash(pkg.defdir))

    install(exe, "signed")
    check_signed(ctx.prefix.host(ctx.prefix.WINDOWS + "\\" + pkg.uninstall), cert, "the installed uninstaller")
    again = os.path.join(ctx.work, "installers", "signed-again.exe")
    if os.path.exists(again):
        os.remove(again)  # osslsigncode writes no file that exists
    code, out = osslsigncode("sign", "-certs", cert, "-key", key, "-n", "Signed App again", "-h", "sha256",
                             "-in", exe, "-out", again)
    check(code == 0, "osslsigncode could not sign the installer again:\n%s" % out)
    check_signed(again, cert, "the installer signed again")
    check_equal(certificate_table(ctx, again)[0], certificate_table(ctx, exe)[0],
                "where the table of the installer signed again starts")
    install(again, "signed-again")


def install_at_default(ctx, pkg, tag, label=None):
    """Packs pkg as `tag`, runs it (screenshots under `label`, default the tag), accepts the
    offered folder, lets the copy run and checks what was installed."""
    inst = Installer(ctx, ctx.pack(pkg, tag), label or tag)
    inst.at_destination()
    inst.start_copy()
    inst.finish()
    verify_install(ctx, pkg, with_slash(pkg.defdir))


def scenario_blank_names(ctx):
    """Blanks in the names of the uninstaller, the shared file, the files and the shortcuts."""
    pkg = generated(ctx, "blank names", "Blank Names App", r"C:\Blank Names App", blanks=True)
    install_at_default(ctx, pkg, "blank-names")


def scenario_no_uninstaller(ctx):
    """Without an uninstaller: no log, no uninstall entry, and the shared file is member 1."""
    pkg = generated(ctx, "plain", "Plain App", r"C:\Plain App", uninstaller=False)
    install_at_default(ctx, pkg, "plain")


def scenario_uninstall(ctx):
    """The uninstaller, started with the registered command line, removes what the log names.
    A file that the user made read-only stays and is named, the log and the entry stay with it,
    and a second run, once the file can go, finishes the job."""
    program = built_uninstaller(ctx)
    pkg = generated(ctx, "uninstall", "Uninstall App", r"C:\Program Files\Uninstall App", blanks=True,
                    uninstaller=("Uninstall App Remover.exe", program), gen=[("ForceRm", "*.tmp")],
                    regfile=[r"Software\Uninstall App Settings"])
    install_at_default(ctx, pkg, "uninstall", "uninstall-setup")
    target = with_slash(pkg.defdir)
    log = target + pkg.app + ".ini"
    # What the application would leave: a settings key and a file that ForceRm matches.
    ctx.prefix.wine("reg", "add", r"HKCU\Software\Uninstall App Settings\Window", "/v", "x", "/d", "1", "/f")
    with open(ctx.prefix.host(target) + "/scratch.tmp", "wb") as f:
        f.write(b"left by the application")
    # Wine shows a file without write permission as read-only.
    kept = target + pkg.files[1]
    os.chmod(ctx.prefix.host(kept), 0o444)
    command = ctx.prefix.reg_query(UNINSTALL_KEY + "\\" + pkg.app)["UninstallString"][1]
    parts = command.split('"')
    check(len(parts) == 5 and parts[2] == " ", "UninstallString is not two quoted paths: %r" % command)

    def uninstall(label):
        run = ctx.prefix.start(ctx.prefix.host(parts[1]), [parts[3]], log_dir=ctx.shots, label=label)
        ctx.runs.append(run)
        run.expect_box("Do you want to remove %s and all of its files?" % pkg.app, caption="Uninstallation")
        run.answer("y")
        text = run.next_box(caption="Uninstallation")
        run.answer("Return")
        return text, run.wait_exit()

    text, code = uninstall("uninstall-read-only")
    want = "%s could not be removed completely. These stay:\n\n%s\n" % (pkg.app, kept)
    check(text.startswith(want), "the first run's last box: expected it to start with %r, got %r" % (want, text))
    check_equal(code, 2, "the first run's exit code")
    check(ctx.exists(kept), "the read-only file %s has gone" % kept)
    check(ctx.exists(log), "the uninstall log %s has gone although a file stayed" % log)
    check(ctx.prefix.reg_query(UNINSTALL_KEY + "\\" + pkg.app) is not None,
          "the uninstall entry has gone although a file stayed")
    for name in pkg.files:
        if target + name != kept:
            check(not ctx.exists(target + name), "the application file %s%s is still there" % (target, name))

    os.chmod(ctx.prefix.host(kept), 0o644)
    text, code = uninstall("uninstall-again")
    check_equal(text, "%s has been removed from your computer." % pkg.app, "the second run's last box")
    check_equal(code, 0, "the second run's exit code")
    check_removed(ctx, pkg, target, r"HKCU\Software\Uninstall App Settings")


def check_removed(ctx, pkg, target, reg_key):
    """Nothing of pkg's installation into target is left but its shared files, which stay."""
    check(not ctx.exists(target), "the application folder %s is still there: %r"
          % (target, os.listdir(ctx.prefix.host(target)) if ctx.exists(target) else None))
    for folder in (ctx.prefix.desktop(), ctx.prefix.programs()):
        for _, name in pkg.shortcuts:
            check(not ctx.exists(folder + "\\" + name + ".lnk"), "shortcut %s\\%s.lnk is still there" % (folder, name))
    check(ctx.prefix.reg_query(UNINSTALL_KEY + "\\" + pkg.app) is None, "the uninstall entry is still there")
    check(ctx.prefix.reg_query(reg_key) is None, "the RegFile key is still there")
    for name in pkg.sys:
        check(ctx.exists(ctx.prefix.SYSTEM + "\\" + name), "the shared file %s was removed" % name)


def log_path(ctx, label):
    r"""A log file for /LOG= in C:\ravelpod-logs, which the scenario makes; none is there yet."""
    folder = "C:\\ravelpod-logs"
    os.makedirs(ctx.prefix.host(folder), exist_ok=True)
    path = folder + "\\" + label + ".log"
    if ctx.exists(path):
        os.remove(ctx.prefix.host(path))
    return path


def read_log(ctx, path):
    check(ctx.exists(path), "no log %s was written" % path)
    text = ctx.read(path).decode("latin-1")
    check(text.endswith("\r\n"), "the log %s does not end with a line end: %r" % (path, text[-80:]))
    return text[:-2].split("\r\n")


def silent_run(ctx, exe, label, options):
    """Runs an installer (or the uninstaller) with options and no one to answer: no box may
    open, and nothing of the run may stay in the temporary folder. Returns its exit code."""
    temp_before = ctx.temp_entries()
    run = ctx.start(exe, label, options)
    code = run.wait_exit()
    check(not run.box_texts(), "the silent run showed message boxes: %r" % run.box_texts())
    left = ctx.temp_entries() - temp_before
    check(not left, "the run left these in the temporary folder: %r" % sorted(left))
    print("    %s: ran %.1f s, exit code %d" % (label, run.elapsed, code))
    return code


def scenario_silent(ctx):
    """/S, /LOG= and /D= with a folder with blanks, quoted whole as Wine's launcher quotes it:
    no box, every file, the entry with its version, publisher and icon, the remembered folder,
    the log and the shortcuts; exit 0."""
    pkg = generated(ctx, "silent", "Silent App", r"C:\Silent Default", blanks=True,
                    gen=[("Version", "3.2 (silent)"), ("Publisher", "Silent Makers"),
                         ("Icon", "First File.txt")])
    exe = ctx.pack(pkg, "silent")
    target = "C:\\Program Files\\Silent Blank App\\Sub Folder\\"
    log = log_path(ctx, "silent")
    code = silent_run(ctx, exe, "silent", ["/S", "/LOG=" + log, "/D=" + target[:-1]])
    check_equal(code, EXIT_INSTALLED, "exit code")
    verify_install(ctx, pkg, target)
    check(not ctx.exists(pkg.defdir), "the script's default folder was created as well")
    want = (["Extracting files for installation...", "Destination: " + target,
             "Updating system registry..."] + ["Installed " + n for n in pkg.sys + pkg.files] +
            ["Creating shortcuts...", T_SUCCESS])
    check_equal(read_log(ctx, log), want, "the lines of %s" % log)


def scenario_silent_damaged(ctx):
    """A damaged package under /S: exit 2, nothing installed, no temporary folder left, and the
    log says why."""
    pkg = generated(ctx, "silentdamaged", "Silent Damaged App", r"C:\Silent Damaged App")
    good = ctx.pack(pkg, "silent-damaged")
    with open(good, "rb") as f:
        data = f.read()
    exe = os.path.join(ctx.work, "installers", "silent-damaged-cut.exe")
    with open(exe, "wb") as f:
        f.write(DAMAGES[0][1](data))
    log = log_path(ctx, "silent-damaged")
    code = silent_run(ctx, exe, "silent-damaged", ["/S", "/LOG=" + log])
    check_equal(code, EXIT_FAILED, "exit code")
    verify_nothing_installed(ctx, pkg)
    check_equal(read_log(ctx, log)[-1], T_DAMAGED, "the log's last line")


def scenario_silent_unwritable(ctx):
    """Under /S an application file that cannot be written (a read-only file of its name is in
    the way) ends the run: exit 2, the log names the file, and no later file is installed."""
    pkg = generated(ctx, "unwritable", "Unwritable App", r"C:\Unwritable App")
    exe = ctx.pack(pkg, "unwritable")
    target = with_slash(pkg.defdir)
    in_the_way = ctx.prefix.host(target + pkg.files[1])
    os.makedirs(os.path.dirname(in_the_way), exist_ok=True)
    if os.path.exists(in_the_way):
        os.chmod(in_the_way, 0o644)
    with open(in_the_way, "wb") as f:
        f.write(b"kept")
    os.chmod(in_the_way, 0o444)  # Wine shows a file without write permission as read-only
    log = log_path(ctx, "unwritable")
    code = silent_run(ctx, exe, "unwritable", ["/S", "/LOG=" + log])
    check_equal(code, EXIT_FAILED, "exit code")
    lines = read_log(ctx, log)
    named = [l for l in lines if l.startswith(T_CANNOT_COPY % pkg.files[1])]
    check(named, "the log does not name %s: %r" % (pkg.files[1], lines))
    check_equal(lines[-1], T_COPY_FAILED, "the log's last line")
    check(ctx.exists(target + pkg.files[0]), "the first application file is missing")
    check(not ctx.exists(target + pkg.files[2]), "a file after the failed one was installed")
    check(ctx.read(target + pkg.files[1]) == b"kept", "the read-only file was changed")


def scenario_silent_uninstall(ctx):
    """A silent install, then the registered QuietUninstallString run as it stands (from a batch
    file, so that nothing re-quotes it): no box, nothing left of what was installed but the
    shared file and the uninstaller, the entry gone; exit 0."""
    program = built_uninstaller(ctx)
    pkg = generated(ctx, "silentremove", "Silent Remove App", r"C:\Program Files\Silent Remove App",
                    blanks=True, uninstaller=("Silent Remover.exe", program),
                    gen=[("ForceRm", "*.tmp")], regfile=[r"Software\Silent Remove App"])
    code = silent_run(ctx, ctx.pack(pkg, "silent-remove"), "silent-remove-setup", ["/S"])
    check_equal(code, EXIT_INSTALLED, "the installer's exit code")
    target = with_slash(pkg.defdir)
    verify_install(ctx, pkg, target)
    ctx.prefix.wine("reg", "add", r"HKCU\Software\Silent Remove App\Window", "/v", "x", "/d", "1", "/f")
    with open(ctx.prefix.host(target) + "/scratch.tmp", "wb") as f:
        f.write(b"left by the application")
    quiet = ctx.prefix.reg_query(UNINSTALL_KEY + "\\" + pkg.app)["QuietUninstallString"][1]
    check(quiet.endswith('" /S'), "QuietUninstallString does not end with /S: %r" % quiet)
    batch = log_path(ctx, "silent-remove").replace(".log", ".bat")
    with open(ctx.prefix.host(batch), "wb") as f:
        f.write(("@%s\r\n@exit /b %%ERRORLEVEL%%\r\n" % quiet).encode("latin-1"))
    code = silent_run(ctx, "cmd", "silent-remove", ["/c", batch])
    check_equal(code, EXIT_INSTALLED, "the uninstaller's exit code")
    check_removed(ctx, pkg, target, r"HKCU\Software\Silent Remove App")
    check(ctx.exists(ctx.prefix.WINDOWS + "\\" + pkg.uninstall), "the uninstaller was removed")


def scenario_help(ctx):
    """/? shows the options in a box and installs nothing."""
    pkg = generated(ctx, "help", "Help App", r"C:\Help App")
    inst = Installer(ctx, ctx.pack(pkg, "help"), "help", ["/?"])
    text = inst.run.next_box()
    check(text.startswith(T_USAGE_START), "the /? box reads %r" % text)
    inst.run.answer("Return")
    check_equal(inst.run.wait_exit(), EXIT_INSTALLED, "exit code")
    check(not inst.run.windows(DEST_DIALOG), "the destination dialog was shown")
    verify_nothing_installed(ctx, pkg)
    check(not ctx.temp_entries() - inst.temp_before, "the run left a temporary folder")


def scenario_bad_option(ctx):
    """An option that is not understood is named in a box; nothing is installed; exit 2."""
    pkg = generated(ctx, "badoption", "Bad Option App", r"C:\Bad Option App")
    inst = Installer(ctx, ctx.pack(pkg, "bad-option"), "bad-option", ["/Quiet"])
    text = inst.run.next_box()
    want = T_UNKNOWN_OPTION % "/Quiet" + T_USAGE_START
    check(text.startswith(want), "the box reads %r, not %r..." % (text, want))
    inst.run.answer("Return")
    check_equal(inst.run.wait_exit(), EXIT_FAILED, "exit code")
    verify_nothing_installed(ctx, pkg)
    check(not ctx.temp_entries() - inst.temp_before, "the run left a temporary folder")


SCENARIOS = {
    "full": scenario_full,
    "remembered": scenario_remembered,
    "typed_blanks": scenario_typed_blanks,
    "cancel_no": scenario_cancel_no,
    "cancel_yes": scenario_cancel_yes,
    "kept_ignore": scenario_kept_ignore,
    "kept_retry_abort": scenario_kept_retry_abort,
    "missing_member": scenario_missing_member,
    "closed_during_copy": scenario_closed_during_copy,
    "damaged": scenario_damaged,
    "signed": scenario_signed,
    "blank_names": scenario_blank_names,
    "no_uninstaller": scenario_no_uninstaller,
    "uninstall": scenario_uninstall,
    "silent": scenario_silent,
    "silent_damaged": scenario_silent_damaged,
    "silent_unwritable": scenario_silent_unwritable,
    "silent_uninstall": scenario_silent_uninstall,
    "help": scenario_help,
    "bad_option": scenario_bad_option,
}


# --- command line --------------------------------------------------------------------------

def with_display(ctx, body):
    display = Display(os.path.join(ctx.work, "xvfb.log")).start()
    ctx.prefix.display = display
    try:
        return body()
    finally:
        try:
            ctx.prefix.shutdown()
        finally:
            display.stop()
            ctx.prefix.display = None


def cmd_prepare(args):
    ctx = Context(args)
    os.makedirs(ctx.work, exist_ok=True)
    t0 = time.monotonic()
    with_display(ctx, ctx.prefix.create)
    print("Wine prefix %s ready in %.1f s" % (ctx.prefix.path, time.monotonic() - t0))
    return 0


def cmd_run(args):
    ctx = Context(args)
    ctx.prefix.check_ready()
    failures = 0
    for name in args.scenarios:
        if name not in SCENARIOS:
            print("unknown scenario %r; known: %s" % (name, ", ".join(SCENARIOS)))
            return 2
        ctx.shots = os.path.join(ctx.work, "screenshots", name)
        shutil.rmtree(ctx.shots, ignore_errors=True)
        os.makedirs(ctx.shots)
        ctx.runs = []
        t0 = time.monotonic()
        try:
            with_display(ctx, lambda: SCENARIOS[name](ctx))
            print("scenario %s: PASS in %.1f s" % (name, time.monotonic() - t0))
        except Exception as e:  # noqa: BLE001 - every failure is reported the same way
            failures += 1
            print("scenario %s: FAIL after %.1f s" % (name, time.monotonic() - t0))
            print("  reason: %s" % e)
            if not isinstance(e, Failure):
                traceback.print_exc()
            for run in ctx.runs:
                run.kill()
                print("  %s: message boxes %r" % (run.label, run.box_texts()))
                print("  %s: Wine log %s" % (run.label, run.err_path))
                for shot in run.shots:
                    print("  screenshot %s" % shot)
            print("  screenshots in %s" % ctx.shots)
    return 1 if failures else 0


def cmd_demo(args):
    """Packs nothing: runs the demo installer in a prefix of its own, then tells what it did."""
    ctx = Context(args)
    os.makedirs(ctx.work, exist_ok=True)
    ctx.shots = os.path.join(ctx.work, "screenshots")
    shutil.rmtree(ctx.shots, ignore_errors=True)
    os.makedirs(ctx.shots)
    pkg = Package(os.path.join(args.demo, "setup.ini"), args.demo)
    interactive = bool(os.environ.get("DISPLAY")) and not args.headless
    t0 = time.monotonic()
    print("demo: a new Wine prefix in %s ..." % ctx.prefix.path)
    with_display(ctx, ctx.prefix.create)
    print("demo: prefix ready in %.0f s" % (time.monotonic() - t0))
    if interactive:
        print("demo: running %s on %s; click through the installer" % (args.installer, os.environ["DISPLAY"]))
        r = subprocess.run(["wine", args.installer], env=ctx.prefix.env())
        rc = r.returncode
        subprocess.run(["wineserver", "-w"], env=ctx.prefix.env())
    else:
        print("demo: no DISPLAY, so the installer runs headless with the answers a person would give:")
        print("      Start! for the offered folder, OK for the success message")

        def body():
            inst = Installer(ctx, args.installer, "setup")
            inst.at_destination()
            inst.start_copy()
            for text, key in ((T_SUCCESS, "Return"),):
                inst.run.expect_box(text)
                inst.run.answer(key)
            code = inst.run.wait_exit()
            program = next((n for n in pkg.files if n.lower().endswith(".exe")), None)
            target = ctx.prefix.reg_query(REMEMBER_KEY % pkg.app)
            if program and target:
                app = ctx.prefix.start(ctx.prefix.host(target["appdir"][1] + program), log_dir=ctx.shots,
                                       label="app")
                app.wait_window(pkg.app)
                app.screenshot("window")
                app.key("F1")
                app.next_box(caption="About " + pkg.app)
                app.answer("Return")
                app.key("Escape")
                app.wait_exit()
                ctx.runs.append(app)
            return code
        rc = with_display(ctx, body)
    print_demo_summary(ctx, pkg, rc)
    return 0 if rc == 0 else 1


def print_demo_summary(ctx, pkg, rc):
    p = ctx.prefix
    print("\n== What the installer did (exit code %d) ==" % rc)
    remembered = p.reg_query(REMEMBER_KEY % pkg.app)
    target = remembered["appdir"][1] if remembered else None

    def show_file(win_path):
        host = p.host(win_path)
        state = "%d bytes" % os.path.getsize(host) if os.path.exists(host) else "MISSING"
        print("  %s  %s\n      on the host: %s" % (win_path, state, host))
    if target:
        print("Application folder %s:" % target)
        for name in pkg.files + [pkg.app + ".ini"]:
            show_file(target + name)
    else:
        print("No folder was remembered: the installation did not get past the destination dialog.")
    print("Shared files in the system folder:")
    for name in pkg.sys:
        show_file(p.SYSTEM + "\\" + name)
    if pkg.uninstall:
        print("Uninstaller in the Windows folder:")
        show_file(p.WINDOWS + "\\" + pkg.uninstall)
    print("Registry:")
    for key in (REMEMBER_KEY % pkg.app, UNINSTALL_KEY + "\\" + pkg.app):
        values = p.reg_query(key)
        print("  %s%s" % (key, "" if values is not None else "  (absent)"))
        for name, (kind, data) in sorted((values or {}).items()):
            print("      %s %s = %s" % (name, kind, data))
    print("Shortcuts:")
    for folder in (p.desktop(), p.programs()):
        for _, name in pkg.shortcuts:
            path = folder + "\\" + name + ".lnk"
            target_of = read_link_target(p.host(path)) if ctx.exists(path) else "MISSING"
            print("  %s\n      -> %s" % (path, target_of))
    if target and ctx.exists(target + pkg.app + ".ini"):
        print("Uninstall log %s%s.ini:" % (target, pkg.app))
        with open(p.host(target + pkg.app + ".ini"), "rb") as f:
            for line in f.read().decode("latin-1").splitlines():
                print("      " + line)
    print("Wine prefix: %s  (run more with: WINEPREFIX=%s HOME=%s wine ...)" % (p.path, p.path, p.home))
    shots = [s for run in ctx.runs for s in run.shots]
    if shots:
        print("Screenshots:")
        for s in shots:
            print("  " + s)


def main():
    # A time limit that ends this process (SIGTERM) still stops Wine and the X server.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("prepare")
    p.add_argument("--work", required=True)
    r = sub.add_parser("run")
    r.add_argument("--work", required=True)
    r.add_argument("--ravelpod", required=True)
    r.add_argument("--stub", required=True)
    r.add_argument("--demo")
    r.add_argument("scenarios", nargs="+")
    d = sub.add_parser("demo")
    d.add_argument("--work", required=True)
    d.add_argument("--installer", required=True)
    d.add_argument("--demo", required=True)
    d.add_argument("--headless", action="store_true", help="even when DISPLAY is set")
    args = ap.parse_args()
    return {"prepare": cmd_prepare, "run": cmd_run, "demo": cmd_demo}[args.cmd](args)


if __name__ == "__main__":
    sys.exit(main())
