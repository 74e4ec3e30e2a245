"""The update step at the end of a real run, under X11 and Wayland: the
client ends through closeApp, checks the test build's package server
(https://127.0.0.1:18445, the build's CA), asks its Yes/No question, which
the display's keyboard answers, and on Yes downloads the package under its
indicator, checks it against the build's update authority and hands it to
the xdg-open stand-in."""

import contextlib
import json
import subprocess
import threading
import time

import pytest

from harness.client_run import wait_for
from harness.https_server import HttpsServer, Response
from harness.paths import program
from harness.processes import end_process
from harness.ini import ini_value
from harness.real_client import (app_routes, application_servers, build_ca, build_update_authority, page,
                                 package_server_port, real_client)
from harness.update_authority import make_package, sign
from harness.sway import BORDER_COLOUR
from harness.xvfb import wait_until

PACKAGE = "velomark_5.1.0-1_all.deb"
QUESTION = "^velomark$"
BOTH_DISPLAYS = True


def local_seconds_now():
    return int(time.time()) + time.localtime().tm_gmtoff


def closing_page():
    return page("await report('loaded', true); window.closeApp();")


@pytest.fixture
def offered(tmp_path):
    """The package server with an update.json that offers a signed package,
    whose transfer is held back until `released` is set."""
    package = make_package(tmp_path / "package")
    port = package_server_port()
    released = threading.Event()
    url = f"https://127.0.0.1:{port}/pool/{PACKAGE}"
    manifest = {"velomark": {"linux deb": {"64": [
        {"version": "5.1.0-1", "requires": "", "url": url}]}}}
    routes = {
        "/update.json": Response(200, json.dumps(manifest).encode(), {"Content-Type": "application/json"}),
        "/pool/" + PACKAGE: Response(200, package, pace=lambda offset: released.wait(60) if offset else None,
                                     piece_size=128),
        "/pool/" + PACKAGE + ".p7s": Response(200, sign(package, build_update_authority().signer)),
    }
    with HttpsServer("127.0.0.1", port, build_ca(), routes) as server:
        server.package = package
        server.released = released
        yield server
        released.set()



def answer_question(display, keys):
    box = display.wait_for_window(QUESTION, timeout=60)
    display.wait_for_focus(box)
    display.key(*keys)
    return box


def test_yes_downloads_the_checked_package_under_the_indicator_and_hands_it_over(display, tmp_path, offered):
    with application_servers({"127.0.0.1": app_routes(closing_page())}), \
            other_program_window(display, tmp_path) as other:
        with real_client(display, tmp_path, args=["-l"]) as run:
            before = local_seconds_now()
            box = answer_question(display, ["Return"])  # Yes has the focus
            display.wait_until_gone(box)
            (left, top, width, height), indicator = wait_for_indicator(display)
            assert (width, height) == (100, 100)
            assert (left, top) == ((display.width - 100) // 2, (display.height - 100) // 2)
            # The indicator takes no focus. Without a window manager the X
            # server gives it back to nobody when the question goes; sway
            # gives it back to the window that had it.
            if display.kind == "x11":
                assert display.focused_window() != indicator
            else:
                assert display.focused_window() == other
            offered.released.set()
            assert run.wait_exit(60) == 0
            after = local_seconds_now()
            # The opener is started, not waited for; it belongs to the run,
            # which ends it when the block is left.
            wait_for(run.opened, what="the hand-over to the installer")
    target = run.tmp / PACKAGE
    assert run.opened() == [[str(target)]]
    assert target.read_bytes() == offered.package
    assert offered.paths() == ["/update.json", "/pool/" + PACKAGE, "/pool/" + PACKAGE + ".p7s"]
    assert before - 1 <= int(ini_value(run.ini_text(), "", "lastUpdateCheck")) <= after + 1
    # The log was closed before the check: none of its lines reach the file.
    log = (run.tmp / "velomark_log.txt").read_text(errors="replace")
    assert "Final URL to load app from: [" in log
    assert "update" not in log.lower() and "Download" not in log


@contextlib.contextmanager
def other_program_window(display, folder):
    """A window of another program, away from the middle of the screen, that
    holds the keyboard focus whenever no window of the client takes it.
    Yields its id."""
    probe = subprocess.Popen([str(program("tests", "dialog_probe")), "titled-error", "other program", "text"],
                             env=display.environment(folder / "other"), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        window = display.wait_for_window("^other program$")
        display.move_window(window, 0, 0)
        display.focus(window)
        display.wait_for_focus(window)
        yield window
    finally:
        end_process(probe)


def wait_for_indicator(display):
    """(left, top, width, height) of the indicator, and its window where the
    display lists it. Under X11 it is the one window of its size; a Wayland
    compositor shows it as a layer surface, which no window list has, so it
    is what the screenshot shows in the middle of the screen, and nothing of
    it is a frame drawn by sway."""
    if display.kind == "x11":
        window = wait_until(lambda: display.window_sized(100, 100), 30, "no indicator window")
        return display.window_geometry(window), window
    middle = (display.width // 2 - 150, display.height // 2 - 150, 300, 300)
    shot, box = wait_until(lambda: drawn_in(display.screenshot(), middle), 30, "no indicator on the screen")
    assert not has_colour(shot, middle, BORDER_COLOUR), "sway drew a frame"
    return box, None


def drawn_in(shot, area):
    box = drawn_box(shot, area)
    return (shot, box) if box else None


def has_colour(shot, area, colour):
    width, _, rgb = shot
    left, top, w, h = area
    wanted = bytes(colour)
    for y in range(top, top + h):
        row = rgb[(y * width + left) * 3:(y * width + left + w) * 3]
        found = row.find(wanted)
        while found >= 0:
            if found % 3 == 0:
                return True
            found = row.find(wanted, found + 1)
    return False


def drawn_box(shot, area):
    """The bounding box of what differs from the background (the colour of
    the area's corner) inside area, or None when nothing does."""
    width, _, rgb = shot
    left, top, w, h = area

    def pixel(x, y):
        start = ((top + y) * width + left + x) * 3
        return rgb[start:start + 3]

    background = pixel(0, 0)
    xs, ys = [], []
    for y in range(h):
        row = rgb[((top + y) * width + left) * 3:((top + y) * width + left + w) * 3]
        if row == background * w:
            continue
        ys.append(y)
        xs.extend(x for x in range(w) if row[x * 3:x * 3 + 3] != background)
    if not xs:
        return None
    return left + min(xs), top + min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def test_no_downloads_nothing_and_the_next_run_does_not_check_again(display, tmp_path, offered):
    with application_servers({"127.0.0.1": app_routes(closing_page())}):
        with real_client(display, tmp_path) as run:
            answer_question(display, ["alt+n"])
            assert run.wait_exit(60) == 0
        stored = ini_value(run.ini_text(), "", "lastUpdateCheck")
        assert abs(int(stored) - local_seconds_now()) <= 60
        assert offered.paths() == ["/update.json"]
        assert run.opened() == []
        assert not (run.tmp / PACKAGE).exists()

        # Within seven days the next run ends without asking or fetching.
        with real_client(display, tmp_path) as again:
            assert again.wait_exit(60) == 0
        assert offered.paths() == ["/update.json"]
        assert ini_value(again.ini_text(), "", "lastUpdateCheck") == stored
        assert not display.windows(QUESTION)


def test_a_preferences_file_gone_by_the_end_gives_its_box_and_ends_without_the_check(display, tmp_path, offered):
    # The page waits until the test has put a folder in the preferences
    # file's place, then ends the run: the shutdown's read of the check time
    # meets it.
    go = threading.Event()
    script = """
      await report('loaded', true);
      while ((await (await fetch('/go')).text()) !== 'yes') await new Promise(r => setTimeout(r, 50));
      window.closeApp();
    """
    routes = app_routes(page(script), **{"/go": lambda _: ("text/plain", b"yes" if go.is_set() else b"no")})
    with application_servers({"127.0.0.1": routes}) as servers:
        with real_client(display, tmp_path) as run:
            servers["127.0.0.1"].wait_result("loaded", timeout=60)
            run.ini_file.unlink()
            run.ini_file.mkdir()
            go.set()
            # The box; a question after it would hold the run.
            answer_question(display, ["Return"])
            assert run.wait_exit(30) == 0
    assert offered.paths() == []
    assert run.opened() == []


def test_a_failed_check_still_ends_with_0_and_stores_the_time(display, tmp_path):
    # Nothing listens on the package port.
    with application_servers({"127.0.0.1": app_routes(closing_page())}):
        with real_client(display, tmp_path) as run:
            assert run.wait_exit(60) == 0
    assert abs(int(ini_value(run.ini_text(), "", "lastUpdateCheck")) - local_seconds_now()) <= 60
    assert not display.windows(QUESTION)
