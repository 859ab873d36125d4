#!/usr/bin/env python3
"""Reads the program as a screen reader does, through AT-SPI.

    read_practice_run.py HOST SAMPLE_PACKAGE

Run under a session bus and an X server (dbus-run-session, xvfb-run). It
starts HOST (the program's windows with a null audio output and a virtual
microphone), presses "装入试题" through the accessibility interface, types the
sample's path into the open dialog and opens it, waits for "练习模式" to become
pressable and presses it, then reads the test window's title label as the
first records are performed, stepping on with "播放下一项-->". Exits 0 when
everything a reader needs was there, 1 with the reasons otherwise.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

FAILURES = []

# The sample's first records in a practice run: the tree selects the cover
# page, so the run starts with the passage; after the preparation comes the
# first answer (the title stays, the status reads "正在录音"), then the role
# play's introduction.
PASSAGE = "第一部分 朗读短文：请先阅读短文"
PREPARE = "第一部分 朗读短文：准备"
INTRO = "第二部分 角色扮演：听情景介绍"


def fail(what):
    print("FAIL: " + what, flush=True)
    FAILURES.append(what)


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            value = condition()
        except Exception:  # the tree changes under us while windows come and go
            value = None
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what)
    return None


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def program(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def find(root, role=None, name=None, prefix=None, description=None, showing=False):
    for node in walk(root):
        try:
            if role is not None and node.getRole() != role:
                continue
            if name is not None and node.name != name:
                continue
            if prefix is not None and not (node.name or "").startswith(prefix):
                continue
            if description is not None and node.description != description:
                continue
            if showing and not node.getState().contains(pyatspi.STATE_SHOWING):
                continue
            return node
        except Exception:
            continue
    return None


def refresh(node):
    """Drops what the library cached of a node, so that reads ask the program."""
    try:
        node.clear_cache()
    except Exception:
        pass


def name_of(node):
    refresh(node)
    return node.name


def window_named(app, name):
    """A top-level window of the program by its title (whatever role the
    toolkit gives a plain window)."""
    refresh(app)
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and name_of(child) == name \
                and child.getState().contains(pyatspi.STATE_SHOWING):
            return child
    return None


def press(node, what):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "Press", "click"):
            action.doAction(i)
            return
    if action.nActions:
        action.doAction(0)
    else:
        fail(what + " offers no action")


def enabled(node):
    state = node.getState()
    return state.contains(pyatspi.STATE_ENABLED) and state.contains(pyatspi.STATE_SENSITIVE)


def unnamed_controls(window):
    """Controls a reader can reach that have neither name nor description."""
    roles = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_LABEL, pyatspi.ROLE_LINK,
             pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_LIST, pyatspi.ROLE_TEXT,
             pyatspi.ROLE_SLIDER, pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_IMAGE, pyatspi.ROLE_PANEL}
    out = []
    for node in walk(window):
        try:
            if node.getRole() in roles and node.getState().contains(pyatspi.STATE_SHOWING) \
                    and not node.name and not node.description:
                out.append(node.getRoleName())
        except Exception:
            continue
    return out


def main():
    host, sample = sys.argv[1], os.path.abspath(sys.argv[2])
    data = tempfile.mkdtemp(prefix="quenvar-atspi-")
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1", XDG_DATA_HOME=data)
    proc = subprocess.Popen([host], env=env, stdout=subprocess.PIPE, text=True)
    try:
        if proc.stdout.readline().strip() != "ready":
            fail("the program did not start")
            return
        app = wait_for(lambda: program(proc.pid), 30, "the program on the accessibility bus")
        if not app:
            return
        main_window = wait_for(lambda: window_named(app, "Quenvar"), 20, "the main window")
        if not main_window:
            return
        missing = unnamed_controls(main_window)
        if missing:
            fail("main window controls without a name: %s" % missing)

        install = find(main_window, role=pyatspi.ROLE_PUSH_BUTTON, name="装入试题")
        practice = find(main_window, role=pyatspi.ROLE_PUSH_BUTTON, name="练习模式")
        if not install or not practice:
            fail("the main window's buttons are not named by their captions")
            return
        if enabled(practice):
            fail("练习模式 can be pressed before a test is installed")
        press(install, "装入试题")

        # The open dialog: the file name goes into its name box, then Open.
        dialog = wait_for(lambda: find(app, role=pyatspi.ROLE_DIALOG, showing=True)
                          or find(app, role=pyatspi.ROLE_FILE_CHOOSER, showing=True), 20, "the open dialog")
        if not dialog:
            return
        box = None
        for node in walk(dialog):
            try:
                if node.getRole() == pyatspi.ROLE_TEXT and node.getState().contains(pyatspi.STATE_EDITABLE) \
                        and node.getState().contains(pyatspi.STATE_SHOWING) \
                        and node.parent.getRole() != pyatspi.ROLE_COMBO_BOX:
                    box = node
            except Exception:
                continue
        if not box:
            fail("the open dialog has no name box a reader can fill")
            return
        box.queryEditableText().setTextContents(sample)
        open_button = wait_for(lambda: find(dialog, role=pyatspi.ROLE_PUSH_BUTTON, prefix="打开", showing=True),
                               10, "the dialog's 打开 button")
        if not open_button:
            return
        wait_for(lambda: refresh(open_button) or enabled(open_button), 10, "打开 to become pressable")
        press(open_button, "打开")

        if not wait_for(lambda: refresh(practice) or enabled(practice), 60, "练习模式 to become pressable after installing"):
            return
        press(practice, "练习模式")

        window = wait_for(lambda: window_named(app, "Quenvar【练习模式】"), 20, "the practice window")
        if not window:
            return
        title = find(window, description="标题")
        status = find(window, description="状态")
        if not title or not status:
            fail("the title or status label cannot be found by what it is")
            return
        if title.getRole() != pyatspi.ROLE_LABEL:
            fail("the title is read as %s" % title.getRoleName())

        seen = []

        def title_is(text):
            name = name_of(title)
            if not seen or seen[-1] != name:
                seen.append(name)
                print("title: " + name, flush=True)
            return name == text

        wait_for(lambda: title_is(PASSAGE), 20, "the passage's title")
        wait_for(lambda: title_is(PREPARE), 10, "the preparation's title")
        missing = unnamed_controls(window)
        if missing:
            fail("test window controls without a name: %s" % missing)

        step = find(window, name="播放下一项-->")
        if not step:
            fail("播放下一项--> is not there for a reader")
            return
        if step.getRole() != pyatspi.ROLE_LINK:
            fail("播放下一项--> is read as %s" % step.getRoleName())
        # Step past the preparation to the first answer: the title stays,
        # the status says that the answer is being recorded.
        press(step, "播放下一项-->")
        wait_for(lambda: name_of(status) == "正在录音", 10, "the status 正在录音")
        if name_of(title) != PREPARE:
            fail("a recording changed the title to %r" % name_of(title))
        if not find(window, name="左声道音量", showing=True):
            fail("the level meters are not shown to a reader while recording")
        press(step, "播放下一项-->")
        wait_for(lambda: title_is(INTRO), 10, "the role play's title")
        wait_for(lambda: name_of(status) == "正在播音", 10, "the status 正在播音")
        print("titles read: %s" % " | ".join(seen), flush=True)
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
    sys.exit(1 if FAILURES else 0)
