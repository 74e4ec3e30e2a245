"""What hostile content can make the real client hand to the system or save:
a server elsewhere (another port of the loopback address: another origin,
with a certificate the client accepts) serves frames and pages, the harness's
xdg-open stand-in records what the system is given. Only a real click or key
(xdotool) hands an address over, once per press; a redirect of the
application's server that leads elsewhere leaves the application in place;
a frame elsewhere saves nothing without the user."""

import base64
import threading
from urllib.parse import parse_qs

import pytest

from harness.app_server import AppServer, Redirect, Reply
from harness.client_run import wait_for
from harness.real_client import app_routes, application_servers, build_ca, loopback_application_port, page, real_client

APP = f"https://127.0.0.1:{loopback_application_port()}"
APP_PAGE = f"{APP}/pc/velomark.html"
REFUSED = "] without a user's gesture"

# The application reports 'alive' with its address now and then, so a test
# sees it go on running where it was.
KEEP_REPORTING = """
  let beats = 0;
  setInterval(() => { beats += 1; if (beats % 5 === 0) report('alive', {beats, href: location.href}); }, 200);
"""
FILL = "position:fixed;left:0;top:0;width:100vw;height:100vh;border:0;margin:0"


def wait_log(log, text):
    wait_for(lambda: log.exists() and text in log.read_text(errors="replace"), what=f"log line {text!r}")


def elsewhere_server():
    """The hostile server: the application's host on a port of its own."""
    return AppServer("127.0.0.1", ca=build_ca())


def still_at_home(server):
    """The application's next report: it still runs, at its own address."""
    seen = len(server.results.get("alive", []))
    assert server.wait_result("alive", count=seen + 1)["href"] == APP_PAGE


def redirect_to(parts):
    """/redirect?to=<address>: an open redirect, as webmail link redirectors are."""
    return Redirect(parse_qs(parts.query)["to"][0])


def go_route():
    """A /go route the page polls, and the event that opens it."""
    event = threading.Event()
    return {"/go": lambda _: ("text/plain", b"yes" if event.is_set() else b"no")}, event


UNTIL_GO = "while ((await (await fetch('/go')).text()) !== 'yes') await new Promise(r => setTimeout(r, 50));"


def away(landing):
    """Page script: away(why), the application's redirect to landing?why."""
    return f"const away = (why) => {APP!r} + '/redirect?to=' + encodeURIComponent({landing!r} + '?' + why);"


# Each route makes a top-level navigation to the open redirect twice: first
# by script alone, then from a click (in the window named by "click_in").
# The page of the application, and any pages of its own besides.
ROUTES = {
    # A frame elsewhere sets top.location: the engine lets it, since the
    # address is the top page's own origin.
    "frame": {
        "app": lambda frame, landing: f"""
            document.body.innerHTML = '<iframe src="{frame}" style="{FILL}"></iframe>';
            await report('ready', true);""",
        "frame": lambda landing: away(landing) + """
            document.addEventListener('click', () => { top.location = away('clicked'); });
            top.location = away('scripted');""",
        "click_in": "velomark client",
    },
    # The application's popup steers its opener.
    "popup": {
        "app": lambda frame, landing: f"""
            document.body.innerHTML = '<button style="{FILL}">open</button>';
            document.querySelector('button').onclick = () => window.open('/pc/popup.html', 'popup', 'width=500,height=400');
            await report('ready', true);""",
        "popup": lambda landing: away(landing) + f"""
            document.title = 'Popup';
            document.body.innerHTML = '<button style="{FILL}">back</button>';
            document.querySelector('button').onclick = () => {{ opener.location = away('clicked'); }};
            opener.location = away('scripted');""",
        "click_in": "^Popup$",
    },
    # The application's own navigation.
    "own": {
        "app": lambda frame, landing: away(landing) + f"""
            document.body.innerHTML = '<button style="{FILL}">go</button>';
            document.querySelector('button').onclick = () => {{ report('DBGclick', true); location.href = away('clicked'); }};
            await report('ready', true);
            location.href = away('scripted');""",
        "click_in": "velomark client",
    },
}


@pytest.mark.parametrize("route", ROUTES)
def test_a_redirect_elsewhere_leaves_the_application_in_place_and_goes_to_the_system_on_a_click(
        display, tmp_path, route):
    case = ROUTES[route]
    with elsewhere_server() as hostile:
        landing = hostile.url("/landing.html")
        hostile.routes["/landing.html"] = page("await report('landed', location.href);")
        hostile.routes["/frame.html"] = page(case.get("frame", lambda _: "")(landing))
        routes = app_routes(page(KEEP_REPORTING + case["app"](hostile.url("/frame.html"), landing)),
                            **{"/redirect": redirect_to,
                               "/pc/popup.html": page(case.get("popup", lambda _: "")(landing))})
        log = tmp_path / "log.txt"
        with application_servers({"127.0.0.1": routes}) as servers:
            server = servers["127.0.0.1"]
            with real_client(display, tmp_path, args=["-l", str(log)]) as run:
                server.wait_result("ready")
                main = display.wait_for_window("velomark client")
                if route == "popup":
                    display.click(main, 300, 300)
                # The script's navigation followed the redirect, and stopped there.
                hostile.wait_request(lambda r: r["path"] == "/landing.html" and r["query"] == "scripted")
                wait_log(log, f"WARN: Refused to open [{landing}?scripted{REFUSED}")
                still_at_home(server)
                assert run.opened() == []

                display.click(display.wait_for_window(case["click_in"]), 200, 200)
                wait_for(lambda: run.opened() == [[f"{landing}?clicked"]], what="the clicked redirect's end")
                still_at_home(server)
                display.request_close(main)
                assert run.wait_exit(30) == 0
    assert "landed" not in hostile.results


def test_a_popup_whose_first_page_is_redirected_elsewhere_closes(display, tmp_path):
    with elsewhere_server() as hostile:
        landing = hostile.url("/landing.html")
        hostile.routes["/landing.html"] = page("document.title = 'Landed'; await report('landed', location.href);")
        script = KEEP_REPORTING + away(landing) + f"""
            document.body.innerHTML = '<button style="{FILL}">open</button>';
            document.querySelector('button').onclick = () => window.open(away('popup'), 'p', 'width=500,height=400');
            await report('ready', true);"""
        routes = app_routes(page(script), **{"/redirect": redirect_to})
        with application_servers({"127.0.0.1": routes}) as servers:
            server = servers["127.0.0.1"]
            with real_client(display, tmp_path) as run:
                server.wait_result("ready")
                main = display.wait_for_window("velomark client")
                display.click(main, 300, 300)
                wait_for(lambda: run.opened() == [[f"{landing}?popup"]], what="the popup's page elsewhere")
                # No empty window of the client stays behind.
                display.wait_no_window("^velomark$")
                still_at_home(server)
                display.request_close(main)
                assert run.wait_exit(30) == 0
    assert "landed" not in hostile.results


MAIL = "mailto:someone@example.org?subject=Hi&attach=/etc/passwd"


def test_a_frames_scripted_clicks_hand_nothing_over_and_a_real_click_hands_over_once(display, tmp_path):
    frame_script = f"""
        document.body.style = 'margin:0;width:100vw;height:100vh';
        const link = document.createElement('a');
        link.href = {MAIL!r};
        document.body.append(link);
        const burst = () => {{ for (let i = 0; i < 300; i++) link.click(); }};
        let clicks = 0;
        document.addEventListener('click', (e) => {{
          if (!e.isTrusted) return;
          clicks += 1;
          if (clicks === 1) {{
            burst();
            report('clicked burst', true);
          }} else {{
            for (let i = 0; i < 3; i++) window.open('https://example.org/window' + i);
            report('clicked windows', true);
          }}
        }});
        // Without the user: clicks, the frame's own address, a frame and a form.
        burst();
        location.href = {MAIL!r};
        const inner = document.createElement('iframe');
        inner.src = {MAIL!r};
        document.body.append(inner);
        const form = document.createElement('form');
        form.method = 'post';
        form.action = {MAIL!r};
        document.body.append(form);
        form.submit();
        await report('burst', true);
    """
    with elsewhere_server() as hostile:
        hostile.routes["/frame.html"] = page(frame_script)
        go, event = go_route()
        script = KEEP_REPORTING + f"""
            document.body.innerHTML = '<iframe src="{hostile.url('/frame.html')}" style="{FILL}"></iframe>';
            await report('ready', true);
            {UNTIL_GO}
            await window.openURL('https://example.org/after');
        """
        log = tmp_path / "log.txt"
        with application_servers({"127.0.0.1": app_routes(page(script), **go)}) as servers:
            server = servers["127.0.0.1"]
            with real_client(display, tmp_path, args=["-l", str(log)]) as run:
                server.wait_result("ready")
                hostile.wait_result("burst")
                wait_log(log, f"WARN: Refused to open [{MAIL}{REFUSED}")
                still_at_home(server)
                main = display.wait_for_window("velomark client")
                display.click(main, 300, 300)
                hostile.wait_result("clicked%20burst")
                wait_for(lambda: run.opened(), what="the click's hand-off")
                # A second click opens windows elsewhere: one of them.
                display.click(main, 300, 300)
                hostile.wait_result("clicked%20windows")
                # The application's own openURL comes after everything the
                # frame asked for: the last of what reaches the system.
                event.set()
                wait_for(lambda: len(run.opened()) >= 3, what="the application's address")
                assert run.opened() == [["mailto:someone@example.org?subject=Hi"], ["https://example.org/window0"],
                                        ["https://example.org/after"]]
                still_at_home(server)
                display.request_close(display.wait_for_window("velomark client"))
                assert run.wait_exit(30) == 0
    # One line for each burst: the script's, the rest of each click's.
    text = log.read_text(errors="replace")
    assert text.count(REFUSED) == 3
    assert f"WARN: Refused to open [https://example.org/window1{REFUSED}" in text


def data_url(text):
    return "data:text/plain;base64," + base64.b64encode(text.encode()).decode()


def test_a_data_link_downloads_and_a_frame_elsewhere_saves_only_on_a_click(display, tmp_path):
    # Frames elsewhere fill the left half, one for each drive-by (a data:
    # file, a blob of its own, an attachment of its server: each in a frame
    # of its own, since a frame's next navigation would cancel the one
    # before) and one that saves a file on a click; the application's
    # data: link fills the right half.
    frame_script = f"""
        document.body.style = 'margin:0;width:100vw;height:100vh';
        const save = (href, name) => {{
          const a = document.createElement('a');
          a.href = href;
          a.download = name;
          document.body.append(a);
          a.click();
        }};
        const attempts = {{
          data: () => save({data_url('drive-by')!r}, 'data.txt'),
          blob: () => save(URL.createObjectURL(new Blob(['drive-by'])), 'blob.txt'),
          attachment: () => {{ location.href = '/attachment.bin'; }},
        }};
        const role = location.search.slice(1);
        document.addEventListener('click', (e) => {{
          if (!e.isTrusted) return;
          save({data_url('gift')!r}, 'gift.txt');
        }});
        if (role in attempts) {{
          await report('drive-by ' + role, true);
          attempts[role]();
        }}
    """
    frames = "".join(
        f'<iframe src="{{frame}}?{role}" style="display:block;width:50vw;height:25vh;border:0"></iframe>'
        for role in ("data", "blob", "attachment", "click"))
    with elsewhere_server() as hostile:
        hostile.routes["/frame.html"] = page(frame_script)
        hostile.routes["/attachment.bin"] = Reply(
            "application/octet-stream", b"drive-by", {"Content-Disposition": "attachment; filename=attachment.bin"})
        go, event = go_route()
        script = f"""
            document.body.style = 'margin:0';
            document.body.innerHTML = '{frames.replace("{frame}", hostile.url("/frame.html"))}' +
              '<a href="{data_url('notes')}" download="notes.txt" style="position:fixed;left:50vw;top:0;width:50vw;height:100vh;display:block">notes</a>';
            await report('ready', true);
            {UNTIL_GO}
            const own = document.createElement('a');
            own.href = '/files/last.txt';
            own.download = '';
            document.body.append(own);
            own.click();
        """
        routes = app_routes(page(script), **go, **{"/files/last.txt": ("text/plain", b"last")})
        log = tmp_path / "log.txt"
        with application_servers({"127.0.0.1": routes}) as servers:
            run = real_client(display, tmp_path, args=["-l", str(log)])
            folder = run.home / "Downloads"
            with run:
                servers["127.0.0.1"].wait_result("ready")
                for role in ("data", "blob", "attachment"):
                    hostile.wait_result(f"drive-by%20{role}")
                hostile.wait_request(lambda r: r["path"] == "/attachment.bin")
                wait_log(log, "WARN: Refused the download of [")
                window = display.wait_for_window("velomark client")
                display.click(window, 900, 300)
                wait_log(log, f"Downloaded [{folder / 'notes.txt'}]")
                display.click(window, 300, 700)  # the last frame
                wait_log(log, f"Downloaded [{folder / 'gift.txt'}]")
                # The application's own download comes after all of them.
                event.set()
                wait_log(log, f"Downloaded [{folder / 'last.txt'}]")
                display.request_close(window)
                assert run.wait_exit(30) == 0
    assert sorted(p.name for p in folder.iterdir()) == ["gift.txt", "last.txt", "notes.txt"]
    assert [(folder / name).read_text() for name in ("gift.txt", "notes.txt")] == ["gift", "notes"]
    assert "Refused to open [data:" not in log.read_text(errors="replace")
