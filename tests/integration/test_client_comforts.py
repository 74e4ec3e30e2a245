"""What a browser engine gives a web application besides its page, through
the real client: the browser keys (reload, zoom kept for the next start,
print, close, find) that the page sees first and may keep, the page's
desktop notifications and spell checking in text fields."""

import contextlib
import re
import threading
import time
from pathlib import Path

import pytest
from Xlib import X
from Xlib import display as xdisplay

from harness.client_run import wait_for
from harness.focus import unfocus
from harness.ini import ini_value
from harness.notifications import NotificationService
from harness.real_client import app_routes, application_servers, page, real_client
from harness.session_bus import SessionBus

BOTH_DISPLAYS = True

# Reports each load, each change of the page's width in CSS pixels and every
# key the page sees. A key's report outlives the page (keepalive): a reload
# key replaces the page while its report is on its way, and the next page is
# asked for at once.
WATCHING_PAGE = """
  addEventListener('resize', () => report('width', innerWidth));
  addEventListener('keydown', (e) => {
    if (!['Control', 'Shift', 'Alt', 'Meta'].includes(e.key))
      fetch('/result/key', {method: 'POST', keepalive: true, body: JSON.stringify({key: e.key, ctrl: e.ctrlKey})});
  });
  document.body.innerHTML = '<p style="font-size:40px">apple banana Apple cherry apple</p>';
  await report('loaded', {width: innerWidth, ratio: devicePixelRatio});
"""


def probes(server):
    return [r for r in server.requests if r["path"] == "/pc/check.html"]


@contextlib.contextmanager
def client_on(display, folder, server, **options):
    """The client with its window focused once the page has loaded; the run
    must end by itself (exit code 0) before the block is left."""
    loaded = len(server.results.get("loaded", []))
    # The log where run.wait_log() reads it.
    log = Path(folder) / "tmp" / "client_log.txt"
    with real_client(display, folder, args=["-l", str(log)], **options) as run:
        server.wait_result("loaded", count=loaded + 1)
        window = display.wait_for_window("velomark client")
        display.focus(window)
        display.wait_for_focus(window)
        yield run, window
        assert run.wait_exit(30) == 0


def press_and_wait_width(display, server, key, accept, what):
    """Presses key; the first width the page reports after it that accept takes."""
    seen = len(server.results.get("width", []))
    display.key(key)
    fits = lambda: [w for w in server.results.get("width", [])[seen:] if accept(w)]
    return wait_for(fits, what=what)[0]


def test_reload_keys_run_the_reload_command_and_ctrl_q_closes(display, tmp_path):
    with application_servers({"127.0.0.1": app_routes(page(WATCHING_PAGE))}) as servers:
        server = servers["127.0.0.1"]
        with client_on(display, tmp_path, server):
            for count, key in ((2, "F5"), (3, "ctrl+r")):
                display.key(key)
                server.wait_result("loaded", count=count)
                # The servers are probed again, as the bridge's reload does.
                assert len(probes(server)) == count
            # The page saw both keys first, and left them.
            seen = [(k["key"], k["ctrl"]) for k in server.results["key"]]
            assert ("F5", False) in seen and ("r", True) in seen
            display.key("ctrl+q")


def test_zoom_keys_change_the_pages_width_and_the_zoom_is_kept_for_the_next_start(display, tmp_path):
    with application_servers({"127.0.0.1": app_routes(page(WATCHING_PAGE))}) as servers:
        server = servers["127.0.0.1"]
        with client_on(display, tmp_path / "first", server) as (run, _):
            full = server.wait_result("loaded")["width"]
            larger = press_and_wait_width(display, server, "ctrl+plus", lambda w: w < full,
                                          "a narrower page at 110 %")
            assert larger == pytest.approx(full / 1.1, abs=2)
            press_and_wait_width(display, server, "ctrl+0", lambda w: w == full, "the width at 100 %")
            press_and_wait_width(display, server, "ctrl+minus", lambda w: w > full, "a wider page at 90 %")
            display.key("ctrl+equal")
            press_and_wait_width(display, server, "ctrl+equal", lambda w: w < full, "a narrower page at 110 %")
            wait_for(lambda: ini_value(run.ini_text(), "main", "zoom") == "110", what="the stored zoom")
            display.key("ctrl+q")
        assert "zoom" not in ini_text_of_group(run.ini_text(), "WebApp")  # not the page's

        # The next start, with the same preferences: the page is zoomed from
        # its first load.
        second = real_client(display, tmp_path / "second")
        second.ini_file.parent.mkdir(parents=True, exist_ok=True)
        second.ini_file.write_text(run.ini_text())
        with client_on(display, tmp_path / "second", server):
            assert server.wait_result("loaded", count=2)["width"] == pytest.approx(full / 1.1, abs=2)
            press_and_wait_width(display, server, "ctrl+0", lambda w: w == full, "the width at 100 %")
            display.key("ctrl+q")


@pytest.mark.x11_only
def test_ctrl_and_the_mouse_wheel_zoom(display, tmp_path):
    with application_servers({"127.0.0.1": app_routes(page(WATCHING_PAGE))}) as servers:
        server = servers["127.0.0.1"]
        with client_on(display, tmp_path, server) as (run, window):
            full = server.wait_result("loaded")["width"]
            display.xdotool("mousemove", "--sync", "--window", window, 400, 400)
            # Button 4 is a notch up: zoom in; 5 down: zoom out.
            steps = (("4", lambda w: w < full), ("5", lambda w: w == full), ("5", lambda w: w > full))
            for button, accept in steps:
                seen = len(server.results.get("width", []))
                display.xdotool("keydown", "ctrl", "click", button, "keyup", "ctrl")
                fits = lambda: [w for w in server.results.get("width", [])[seen:] if accept(w)]
                wait_for(fits, what=f"the zoom after wheel button {button}")
            wait_for(lambda: ini_value(run.ini_text(), "main", "zoom") == "90", what="90 % stored")
            display.key("ctrl+q")


def ini_text_of_group(text, group):
    match = re.search(rf"^\[{group}\]\n(.*?)(?=^\[|\Z)", text, re.M | re.S)
    return match.group(1) if match else ""


def test_keys_the_page_handles_stay_the_pages(display, tmp_path):
    script = """
      addEventListener('keydown', (e) => {
        if ((e.ctrlKey && e.key === 'f') || e.key === 'F5') e.preventDefault();
      });
    """ + WATCHING_PAGE
    with application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
        server = servers["127.0.0.1"]
        with client_on(display, tmp_path, server) as (run, _):
            display.key("ctrl+f")
            display.key("F5")
            display.type_text("ab")
            # The keys typed after Ctrl+F reach the page: no find bar took them.
            keys = lambda: [k["key"] for k in server.results.get("key", [])]
            wait_for(lambda: keys()[-2:] == ["a", "b"], what="the typed keys on the page")
            assert server.results["key"][:2] == [{"key": "f", "ctrl": True}, {"key": "F5", "ctrl": False}]
            assert len(server.results["loaded"]) == 1 and len(probes(server)) == 1
            assert "Find bar" not in run.log_text()
            display.key("ctrl+q")


def test_the_find_bar_finds_counts_steps_and_gives_the_keys_back(display, tmp_path):
    script = WATCHING_PAGE + """
      addEventListener('blur', () => report('blur', true));
      // Numbered: the reports may arrive in another order.
      let changes = 0;
      document.addEventListener('selectionchange', () => {
        const s = getSelection();
        if (s.rangeCount)
          report('selection', {n: ++changes, text: s.toString(), at: s.getRangeAt(0).startOffset});
      });
    """
    with application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
        server = servers["127.0.0.1"]
        with client_on(display, tmp_path, server) as (run, _):
            display.key("ctrl+f")
            # The page hears Ctrl+F before the bar opens: keys typed before
            # the bar has the keyboard are the page's.
            server.wait_result("blur")
            display.type_text("apple")
            run.wait_log("Find bar: 3 matches")
            def selected():
                last = max(server.results.get("selection", []), key=lambda s: s["n"], default={})
                return {k: v for k, v in last.items() if k != "n"}
            wait_for(lambda: selected() == {"text": "apple", "at": 0}, what="the first match selected")
            display.key("Return")
            wait_for(lambda: selected() == {"text": "Apple", "at": 13}, what="the second match")
            display.key("shift+Return")
            wait_for(lambda: selected() == {"text": "apple", "at": 0}, what="the first match again")
            display.key("Up")  # wraps around to the last
            wait_for(lambda: selected() == {"text": "apple", "at": 26}, what="the last match")
            display.type_text("x")
            run.wait_log("Find bar: No matches")
            # The bar had the keys typed into it; the page saw Ctrl+F alone.
            assert server.results["key"] == [{"key": "f", "ctrl": True}]
            display.key("Escape")
            display.type_text("z")
            assert server.wait_result("key", count=2) == {"key": "z", "ctrl": False}
            display.key("ctrl+q")


def test_ctrl_p_opens_the_print_dialog_for_the_page(display, tmp_path):
    # Printing to a file only: the printers' backend would look for the
    # system bus, which the test machine does not have, and GTK warns.
    settings = tmp_path / "home" / ".config" / "gtk-3.0" / "settings.ini"
    settings.parent.mkdir(parents=True)
    settings.write_text("[Settings]\ngtk-print-backends=file\n")
    with application_servers({"127.0.0.1": app_routes(page(WATCHING_PAGE))}) as servers:
        server = servers["127.0.0.1"]
        with client_on(display, tmp_path, server) as (run, window):
            display.key("ctrl+p")
            dialog = display.wait_for_window("^Print$")
            display.key("Escape")
            display.wait_until_gone(dialog)
            display.focus(window)
            display.wait_for_focus(window)
            display.key("ctrl+q")


def test_f5_on_the_offline_page_tries_again(display, tmp_path):
    log = tmp_path / "log.txt"
    with real_client(display, tmp_path, args=["-l", str(log)]) as run:
        window = display.wait_for_window("velomark client", timeout=60)
        wait_for(lambda: log.exists() and "Final URL to load app from: []" in log.read_text(errors="replace"),
                 timeout=60, what="the offline decision")
        with application_servers({"127.0.0.1": app_routes(page(WATCHING_PAGE))}) as servers:
            display.focus(window)
            display.wait_for_focus(window)
            display.key("F5")
            servers["127.0.0.1"].wait_result("loaded", timeout=60)
            display.key("ctrl+q")
            assert run.wait_exit(30) == 0


NOTIFYING_PAGE = """
  const asked = await Notification.requestPermission();
  await report('permission', {before: PERMISSION_AT_START, asked});
  // One report after the other: two at once may reach the server in either order.
  let reported = Promise.resolve();
  const inOrder = (key, value) => { reported = reported.then(() => report(key, value)); };
  const shown = new Notification('New mail', {body: 'From Anna: lunch?'});
  for (const kind of ['show', 'click', 'close', 'error'])
    shown.addEventListener(kind, () => inOrder('shown', kind));
  const withdrawn = new Notification('Sending', {body: 'One moment'});
  withdrawn.addEventListener('close', () => report('withdrawn', 'close'));
  const dismissed = new Notification('Reminder', {body: 'Call Anna'});
  for (const kind of ['click', 'close'])
    dismissed.addEventListener(kind, () => report('dismissed', kind));
  while ((await (await fetch('/go')).text()) !== 'yes') await new Promise(r => setTimeout(r, 50));
  withdrawn.close();
"""

# The permission as the page's first script sees it.
PERMISSION_HEAD = "<script>const PERMISSION_AT_START = Notification.permission;</script>"


def notifying_routes(go=lambda: True):
    head = PERMISSION_HEAD
    return app_routes(page(NOTIFYING_PAGE, head=head),
                      **{"/go": lambda _: ("text/plain", b"yes" if go() else b"no")})


@pytest.mark.x11_only
def test_the_applications_notifications_reach_the_desktop_and_its_click_reaches_the_page(display, tmp_path):
    with SessionBus(tmp_path) as bus, NotificationService(bus.address, tmp_path) as service:
        go = threading.Event()
        routes = notifying_routes(go.is_set)
        with application_servers({"127.0.0.1": routes}) as servers:
            server = servers["127.0.0.1"]
            with real_client(display, tmp_path / "run", bus_address=bus.address) as run:
                # Granted from the start of the page, and so answered to a
                # request made without the user's gesture.
                assert server.wait_result("permission") == {"before": "granted", "asked": "granted"}
                shown = service.wait_notification(lambda n: n["summary"] == "New mail")
                assert shown["body"] == "From Anna: lunch?"
                assert server.wait_result("shown") == "show"
                # The page's close() takes its notification off the desktop.
                sending = service.wait_notification(lambda n: n["summary"] == "Sending")
                go.set()
                assert server.wait_result("withdrawn") == "close"
                wait_for(lambda: sending["id"] in service.close_requests(), what="the withdrawn notification")
                # The click reaches the page, and the notification's end after it.
                service.invoke(shown["id"])
                assert server.wait_result("shown", count=2) == "click"
                assert server.wait_result("shown", count=3) == "close"
                # Dismissed on the desktop: the page hears of its end, nothing else.
                reminder = service.wait_notification(lambda n: n["summary"] == "Reminder")
                assert reminder["actions"] == ["default", ""]
                assert reminder["hints"]["desktop-entry"] == "example.velomark.Client"
                service.close(reminder["id"])
                assert server.wait_result("dismissed") == "close"
                window = display.wait_for_window("velomark client")
                display.request_close(window)
                assert run.wait_exit(30) == 0
        assert "error" not in server.results.get("shown", [])
        assert server.results["dismissed"] == ["close"]


def test_on_wayland_a_click_brings_the_window_forward_with_the_services_token(wayland, tmp_path):
    # Under a rule that focuses a window for any valid token, the token that
    # the service hands over with the click brings the window forward; the
    # same token again is one the compositor has already taken and refuses,
    # and nothing else raises the window in its place.
    wayland.command("focus_on_window_activation focus")
    page_script = """
      for (const title of ['First', 'Second']) {
        const shown = new Notification(title);
        shown.addEventListener('click', () => report('clicked', title));
      }
    """
    routes = app_routes(page(page_script))
    with SessionBus(tmp_path) as bus, NotificationService(bus.address, tmp_path) as service:
        with application_servers({"127.0.0.1": routes}) as servers:
            server = servers["127.0.0.1"]
            with real_client(wayland, tmp_path / "run", bus_address=bus.address) as run:
                first = service.wait_notification(lambda n: n["summary"] == "First")
                second = service.wait_notification(lambda n: n["summary"] == "Second")
                window = wayland.wait_for_window("velomark client")
                token = wayland.activation_token()

                unfocus(wayland, window)
                service.invoke(first["id"], activation_token=token)
                assert server.wait_result("clicked") == "First"
                wayland.wait_for_focus(window)

                unfocus(wayland, window)
                service.invoke(second["id"], activation_token=token)
                assert server.wait_result("clicked", count=2) == "Second"
                time.sleep(1)  # the window's request reached sway before the click reached the page
                assert wayland.focused_window() != str(window)
                wayland.request_close(window)
                assert run.wait_exit(30) == 0


@pytest.mark.x11_only
def test_without_a_notification_service_the_pages_notification_fails_quietly(display, tmp_path):
    with application_servers({"127.0.0.1": notifying_routes()}) as servers:
        server = servers["127.0.0.1"]
        # The run's own session bus, on which nothing owns the service.
        with real_client(display, tmp_path) as run:
            # Not granted: the engine keeps the page's permission "default".
            assert server.wait_result("permission") == {"before": "default", "asked": "denied"}
            assert server.wait_result("shown") == "error"
            window = display.wait_for_window("velomark client")
            display.request_close(window)
            assert run.wait_exit(30) == 0
    # Nothing on standard error either (checked as the run ends).


# --- spelling ---------------------------------------------------------------

SPELLING_PAGE = """
  document.body.innerHTML =
      '<textarea id="checked" style="position:fixed;left:20px;top:20px;width:600px;height:200px;font-size:32px"></textarea>' +
      '<textarea id="unchecked" spellcheck="false" style="position:fixed;left:20px;top:300px;width:600px;height:200px;font-size:32px"></textarea>';
  await report('loaded', true);
"""

MISSPELT = "Thsi sentense has speling misteaks "


def x11_screenshot(display, left, top, width, height):
    """(width, height, rgb bytes) of that part of the X screen."""
    screen = xdisplay.Display(display.display)
    try:
        image = screen.screen().root.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF)
    finally:
        screen.close()
    # 24-bit depth: blue, green, red and a padding byte a pixel.
    bgrx = image.data
    rgb = bytearray()
    for i in range(0, len(bgrx), 4):
        rgb += bytes((bgrx[i + 2], bgrx[i + 1], bgrx[i]))
    return width, height, bytes(rgb)


def red_pixels(shot):
    _, _, rgb = shot
    return sum(1 for i in range(0, len(rgb), 3) if rgb[i] > 180 and rgb[i + 1] < 90 and rgb[i + 2] < 90)


@pytest.mark.x11_only
def test_misspelt_words_are_marked_where_the_page_leaves_spell_checking_on(display, tmp_path):
    with application_servers({"127.0.0.1": app_routes(page(SPELLING_PAGE))}) as servers:
        server = servers["127.0.0.1"]
        with client_on(display, tmp_path, server) as (run, window):
            left, top, _, _ = display.window_geometry(window)
            areas = {"checked": (20, 20), "unchecked": (20, 300)}
            for x, y in areas.values():
                display.click(window, x + 300, y + 100)
                display.type_text(MISSPELT)
            # The checked field shows its marks once the words are done.
            crop = lambda name: x11_screenshot(display, left + areas[name][0], top + areas[name][1], 600, 200)
            wait_for(lambda: red_pixels(crop("checked")) > 50, what="spelling marks in the checked field")
            assert red_pixels(crop("unchecked")) == 0
            display.key("ctrl+q")


@pytest.mark.x11_only
def test_the_context_menu_offers_spelling_suggestions(display, tmp_path):
    script = """
      document.body.innerHTML =
          '<textarea style="position:fixed;left:20px;top:20px;width:600px;height:200px;font-size:32px"></textarea>';
      const field = document.querySelector('textarea');
      field.addEventListener('input', () => report('text', field.value));
      await report('loaded', true);
    """
    with application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
        server = servers["127.0.0.1"]
        with client_on(display, tmp_path, server) as (run, window):
            display.click(window, 300, 100)
            display.type_text("speling ")
            wait_for(lambda: "speling " in server.results.get("text", []), what="the typed word")
            # The menu on the word: its first entry is the engine's best
            # suggestion.
            shown = lambda: display.xdotool("search", "--onlyvisible", "--class", ".", check=False).split()
            before = len(shown())
            display.xdotool("mousemove", "--sync", "--window", window, 60, 45)
            display.xdotool("click", "3")
            wait_for(lambda: len(shown()) > before, what="the context menu")
            display.key("Down", "Return")
            # The dictionary's best guess ("spieling" before "spelling" in
            # hunspell-en-us) replaces the word.
            corrected = lambda: [t for t in server.results["text"] if t in ("spieling ", "spelling ")]
            wait_for(corrected, what="the suggestion in the field")
            display.key("ctrl+q")
