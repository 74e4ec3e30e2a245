"""The window as the web application's home, through the real client: pages
elsewhere that the user clicks go to the system, those of a script and
dropped files go nowhere, while the application keeps running; the
application is the first page of the history;
its sign-in cookie survives a restart in a private folder; the close request
lets the page run its leaving handlers; its own popups open in windows of the
client; the context menu's Reload reloads."""

import sqlite3
import stat
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

from harness.app_server import AppServer
from harness.client_run import wait_for
from harness.real_client import app_routes, application_servers, loopback_application_port, page, real_client

APP_ID = "example.velomark.Client"


def app_origin(host="127.0.0.1"):
    return f"https://{host}:{loopback_application_port()}"


# Reports 'alive' with a counter every 200 ms once asked to (?alive in the
# page's own state), so a test sees the application go on running.
KEEP_REPORTING = """
  let beats = 0;
  setInterval(() => { beats += 1; if (beats % 5 === 0) report('alive', {beats, href: location.href}); }, 200);
"""


def still_running(server, count_after):
    """Waits for an 'alive' report later than count_after reports; answers it."""
    seen = len(server.results.get("alive", []))
    return server.wait_result("alive", count=max(seen, count_after) + 1, timeout=30)


def opened_with(run, address, timeout=30):
    wait_for(lambda: [address] in run.opened(), timeout, f"{address} handed to xdg-open")


def test_a_click_elsewhere_goes_to_the_system_and_a_scripts_navigations_elsewhere_go_nowhere(display, tmp_path):
    with AppServer("127.0.0.4") as elsewhere:
        elsewhere.routes["/news.html"] = page("report('loaded elsewhere', location.href);")
        news = elsewhere.url("/news.html")
        # A link that fills the window, for the click; then script navigations,
        # which no user asked for.
        script = KEEP_REPORTING + f"""
          const link = document.createElement('a');
          link.href = {news!r} + '?clicked';
          link.textContent = 'news';
          link.style = 'display:block;position:fixed;left:0;top:0;width:100vw;height:100vh;font-size:80px';
          document.body.appendChild(link);
          await report('ready', {{history: history.length}});
          while ((await (await fetch('/go')).text()) !== 'yes') await new Promise(r => setTimeout(r, 50));
          location.href = {news!r} + '?script';
          await new Promise(r => setTimeout(r, 500));
          location.href = 'mailto:someone@example.org?subject=Hi';
          await new Promise(r => setTimeout(r, 500));
          await report('sent', true);
          location.href = 'https://127.0.0.4:18999/unreachable';
        """
        go = {"state": b"no"}
        routes = app_routes(page(script), **{"/go": lambda _: ("text/plain", go["state"])})
        log = tmp_path / "log.txt"
        with application_servers({"127.0.0.1": routes}) as servers:
            server = servers["127.0.0.1"]
            with real_client(display, tmp_path, args=["-l", str(log)]) as run:
                # The application is the first page of the session's history.
                assert server.wait_result("ready") == {"history": 1}
                window = display.wait_for_window("velomark client")
                display.click(window, 300, 300)
                opened_with(run, news + "?clicked")
                still_running(server, 0)
                go["state"] = b"yes"
                server.wait_result("sent")
                # The first of the script's refusals is logged; a page that
                # cannot be reached leaves no error page over the application.
                wait_for(lambda: f"WARN: Refused to open [{news}?script] without a user's gesture" in
                         log.read_text(errors="replace"), what="the script's page refused")
                alive = still_running(server, len(server.results["alive"]))
                assert alive["href"] == f"{app_origin()}/pc/velomark.html"
                assert run.opened() == [[news + "?clicked"]]
    assert "loaded elsewhere" not in elsewhere.results
    # The script's page elsewhere was asked for (its response decides), the
    # clicked link never: the click goes to the system at once.
    asked = [r["query"] for r in elsewhere.requests if r["path"] == "/news.html"]
    assert "clicked" not in asked and "script" in asked


DRAG_SOURCE = textwrap.dedent("""
    # A window offering one file as text/uri-list to whatever it is dragged to.
    import sys
    import gi
    gi.require_version("Gdk", "3.0")
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gdk, Gtk
    uri = sys.argv[1]
    window = Gtk.Window(title="drag source")
    window.move(0, 0)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    box.set_size_request(200, 200)
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                        Gdk.DragAction.COPY)
    box.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris([uri]))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()
""")


def drag(display, source, target, x, y):
    """Drags from the top left corner of source (at 0, 0 of the screen, where
    the client's window, at 100, 100, does not cover it) to x, y of target."""
    display.xdotool("mousemove", "--sync", "--window", source, 30, 30)
    display.xdotool("mousedown", "1")
    for step in range(1, 11):  # a drag starts only after the pointer moved a little
        display.xdotool("mousemove", "--sync", "--window", source, 30 + step * 4, 30)
        time.sleep(0.05)
    # The page answers each move over it before a drop is taken.
    for step in range(5, -1, -1):
        display.xdotool("mousemove", "--sync", "--window", target, x - step * 5, y - step * 5)
        time.sleep(0.2)
    display.xdotool("mouseup", "1")


def test_a_dropped_file_never_replaces_the_application_and_reaches_a_drop_zone(display, tmp_path):
    dropped = tmp_path / "dropped.txt"
    dropped.write_text("dropped content")
    # The right half of the page is a drop zone; the left half is not.
    script = KEEP_REPORTING + """
      const zone = document.createElement('div');
      zone.style = 'position:fixed;left:50vw;top:0;width:50vw;height:100vh;background:#cde';
      zone.addEventListener('dragover', (e) => e.preventDefault());
      zone.addEventListener('drop', (e) => {
        e.preventDefault();
        const t = e.dataTransfer;
        report('dropped', {types: Array.from(t.types), href: location.href});
      });
      document.body.appendChild(zone);
      report('ready', true);
    """
    log = tmp_path / "log.txt"
    with application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
        server = servers["127.0.0.1"]
        with real_client(display, tmp_path, args=["-l", str(log)]) as run:
            server.wait_result("ready")
            window = display.wait_for_window("velomark client")
            source_proc = subprocess.Popen([sys.executable, "-c", DRAG_SOURCE, dropped.as_uri()],
                                           env=run.environment())
            try:
                source = display.wait_for_window("^drag source$")
                drag(display, source, window, 900, 300)
                # The page takes the drop itself, and nothing leaves.
                got = server.wait_result("dropped")
                assert "text/uri-list" in got["types"] and got["href"] == f"{app_origin()}/pc/velomark.html"
                drag(display, source, window, 200, 300)
                wait_for(lambda: f"Refused to open [{dropped.as_uri()}]" in log.read_text(errors="replace"),
                         what="the dropped file refused")
                alive = still_running(server, len(server.results.get("alive", [])))
                assert alive["href"] == f"{app_origin()}/pc/velomark.html"
            finally:
                source_proc.terminate()
                source_proc.wait(10)
        assert run.opened() == []


def test_the_sign_in_cookie_and_local_storage_survive_a_restart_in_a_private_folder(display, tmp_path):
    script = """
      const before = {cookie: document.cookie, stored: localStorage.getItem('draft')};
      document.cookie = 'sid=s3cr3t; Max-Age=31536000; Secure; SameSite=Lax; Path=/';
      document.cookie = 'session-only=1; Secure; Path=/';
      localStorage.setItem('draft', 'Dear Anna');
      await report('run', before);
      window.closeApp();
    """
    with application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
        server = servers["127.0.0.1"]
        for run_number in (1, 2):
            with real_client(display, tmp_path) as run:
                server.wait_result("run", count=run_number)
                assert run.wait_exit(30) == 0
    assert server.results["run"][0] == {"cookie": "", "stored": None}
    # Only the cookie that was to outlive the session is there.
    assert server.results["run"][1] == {"cookie": "sid=s3cr3t", "stored": "Dear Anna"}
    data = run.home / ".local" / "share" / APP_ID
    assert stat.S_IMODE(data.stat().st_mode) == 0o700
    with sqlite3.connect(data / "cookies.sqlite") as db:
        assert ("sid", "s3cr3t") in db.execute("SELECT name, value FROM moz_cookies").fetchall()
    assert not any(p.name.startswith(("cookies", "localstorage")) for p in run.tmp.rglob("*"))


def running(pids):
    """Those of pids that have not ended (zombies have)."""
    def state(pid):
        try:
            return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            return "Z"
    return [pid for pid in pids if state(pid) != "Z"]


def test_a_large_draft_stored_as_the_page_closes_is_there_for_a_start_right_after(display, tmp_path):
    # The engine writes local storage in batches; a draft stored the moment
    # before closeApp is still on its way when the window is gone. The run
    # ends only once the engine's processes have written it and ended.
    script = """
      const before = localStorage.getItem('draft');
      const last = before === null ? 0 : Number(before.split('x')[0]);
      await report('run', {last, length: before && before.length});
      localStorage.setItem('draft', String(last + 1) + 'x'.repeat(1000000));
      window.closeApp();
    """
    with application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
        server = servers["127.0.0.1"]
        for run_number in range(1, 5):
            with real_client(display, tmp_path) as run:
                server.wait_result("run", count=run_number)
                engine = run.processes_named("WebKit")
                assert engine
                assert run.wait_exit(30) == 0
                assert running(engine) == [], f"run {run_number}"
    assert [r["last"] for r in server.results["run"]] == [0, 1, 2, 3]
    assert [r["length"] for r in server.results["run"]][1:] == [1000001] * 3


def test_a_web_data_folder_behind_a_link_is_not_used(display, tmp_path):
    # Another folder put in its place through a symbolic link: the engine keeps
    # the run's data in memory, and nothing reaches the linked folder.
    script = "document.cookie = 'sid=1; Max-Age=999; Secure; Path=/'; await report('run', 1); window.closeApp();"
    log = tmp_path / "log.txt"
    with application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
        run = real_client(display, tmp_path, args=["-l", str(log)])
        share = run.home / ".local" / "share"
        share.mkdir(parents=True)
        elsewhere = tmp_path / "elsewhere"
        elsewhere.mkdir()
        (share / APP_ID).symlink_to(elsewhere)
        with run:
            servers["127.0.0.1"].wait_result("run")
            assert run.wait_exit(30) == 0
    assert list(elsewhere.iterdir()) == []
    assert f"ERROR: No private web data folder [{share / APP_ID}]" in log.read_text(errors="replace")


LEAVING_PAGE = """
  addEventListener('pagehide', () => navigator.sendBeacon('/result/pagehide', JSON.stringify({draft: 'saved'})));
  await report('ready', true);
"""


def test_the_close_request_lets_the_page_save_its_draft_and_ends_with_0_every_time(display, tmp_path):
    with application_servers({"127.0.0.1": app_routes(page(LEAVING_PAGE))}) as servers:
        server = servers["127.0.0.1"]
        for attempt in range(1, 13):
            log = tmp_path / f"log{attempt}.txt"
            with real_client(display, tmp_path / str(attempt), args=["-l", str(log)]) as run:
                server.wait_result("ready", count=attempt)
                window = display.wait_for_window("velomark client")
                # At once, as a user who closes the window the moment it is there.
                display.request_close(window)
                assert run.wait_exit(30) == 0, f"attempt {attempt}"
            assert server.wait_result("pagehide", count=attempt, timeout=5) == {"draft": "saved"}, \
                log.read_text(errors="replace")


def test_a_page_that_asks_before_leaving_keeps_the_window_when_the_user_stays(display, tmp_path):
    script = LEAVING_PAGE + """
      addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = ''; });
      document.body.innerHTML = '<textarea style="width:90vw;height:80vh"></textarea>';
    """
    with application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
        server = servers["127.0.0.1"]
        log = tmp_path / "log.txt"
        with real_client(display, tmp_path, args=["-l", str(log)]) as run:
            server.wait_result("ready")
            window = display.wait_for_window("velomark client")
            # The engine asks only on a page the user has worked with.
            display.click(window, 300, 300)
            display.type_text("draft")
            display.request_close(window)
            # The engine's own question, answered "Stay" with Escape.
            asked = lambda n: log.read_text(errors="replace").count("The page asks whether to leave it") == n
            wait_for(lambda: asked(1), what="the question whether to leave")
            # Asked again on the next request: the window stayed, with the
            # page. (The question takes keys a moment after it is asked; a
            # key that came too soon went to the page, and the question is
            # still there: it is answered again.)
            display.xdotool("windowfocus", "--sync", window)
            for attempt in range(10):
                display.key("Escape")
                display.request_close(window)
                try:
                    wait_for(lambda: asked(2), timeout=3, what="the question asked again")
                    break
                except AssertionError:
                    if attempt == 9:
                        raise
            assert "pagehide" not in server.results
            # "Leave", answered again while a key that came too soon went to the page.
            for attempt in range(10):
                display.key("Return")
                try:
                    assert run.wait_exit(3) == 0
                    break
                except subprocess.TimeoutExpired:
                    if attempt == 9:
                        raise
        assert server.wait_result("pagehide", timeout=5) == {"draft": "saved"}


def test_the_applications_own_popups_open_in_windows_of_the_client(display, tmp_path):
    with AppServer("127.0.0.4") as elsewhere:
        # Popups open on the user's click, as a browser lets them.
        script = f"""
          document.cookie = 'sid=shared; Secure; Path=/';
          document.body.innerHTML = '<button style="width:100vw;height:100vh">print</button>';
          await report('ready', true);
          await new Promise(r => document.querySelector('button').addEventListener('click', r, {{once: true}}));
          const preview = window.open('');
          preview.document.write('<title>Print preview</title><p>Dear Anna</p>');
          preview.document.close();
          await report('written', preview.document.title);
          while ((await (await fetch('/go')).text()) !== 'close') await new Promise(r => setTimeout(r, 50));
          preview.close();
          await new Promise(r => document.querySelector('button').addEventListener('click', r, {{once: true}}));
          window.open('/pc/compose.html', 'compose', 'width=700,height=500');
          window.open({elsewhere.url('/x.html')!r});
        """
        compose = page("await report('compose', {cookie: document.cookie, bridge: typeof window.getSetting,"
                       " opener: !!window.opener}); document.title = 'Compose';")
        state = {"go": b"no"}
        routes = app_routes(page(script), **{"/pc/compose.html": compose,
                                             "/go": lambda _: ("text/plain", state["go"])})
        with application_servers({"127.0.0.1": routes}) as servers:
            server = servers["127.0.0.1"]
            with real_client(display, tmp_path) as run:
                server.wait_result("ready")
                main = display.wait_for_window("velomark client")
                display.click(main, 300, 300)
                assert server.wait_result("written") == "Print preview"
                preview = display.wait_for_window("^Print preview$")
                state["go"] = b"close"
                display.wait_until_gone(preview)
                display.click(main, 300, 300)
                assert server.wait_result("compose") == {"cookie": "sid=shared", "bridge": "undefined",
                                                         "opener": True}
                compose_window = display.wait_for_window("^Compose$")
                opened_with(run, elsewhere.url("/x.html"))
                # Closing the main window closes the popup too.
                display.request_close(main)
                assert run.wait_exit(30) == 0
                display.wait_until_gone(compose_window)
        assert elsewhere.requests == []


def test_the_context_menus_reload_runs_the_reload_command(display, tmp_path):
    script = "await report('loaded', location.href);"
    with application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
        server = servers["127.0.0.1"]
        with real_client(display, tmp_path) as run:
            server.wait_result("loaded")
            window = display.wait_for_window("velomark client")
            shown = lambda: display.xdotool("search", "--onlyvisible", "--class", ".", check=False).split()
            before = len(shown())
            display.xdotool("mousemove", "--sync", "--window", window, 400, 400)
            display.xdotool("click", "3")
            wait_for(lambda: len(shown()) > before, what="the context menu")
            # On the page itself the menu offers Reload alone.
            display.xdotool("key", "Down", "Return")
            server.wait_result("loaded", count=2)
            probes = [r for r in server.requests if r["path"] == "/pc/check.html"]
            assert len(probes) == 2  # the servers are probed again, as the bridge's reload does
            display.request_close(window)
            assert run.wait_exit(30) == 0
