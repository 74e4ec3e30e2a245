"""The application's popup windows through the real client: a popup's page
may keep its window and the main one when asked whether to leave, its
pagehide handlers run however it goes, and it never has the bridge; a call
that the bridge refuses is logged with the address of the document that
made it."""

import contextlib
import signal
import subprocess

import pytest

from harness.app_server import AppServer, Redirect
from harness.client_run import wait_for
from harness.ini import ini_value
from harness.real_client import app_routes, application_servers, loopback_application_port, page, real_client
from harness.session_bus import SessionBus


def app_url(host, path):
    return f"https://{host}:{loopback_application_port()}{path}"


# The main page opens /pc/compose.html in a popup on each click on it, and
# runs what /go names (a function of its own) once told.
OPENER = """
  document.body.innerHTML = '<button style="width:100vw;height:100vh">compose</button>';
  document.querySelector('button').addEventListener('click', () => {
    window.open('/pc/compose.html', '_blank', 'width=700,height=500');
  });
  await report('ready', true);
  let order;
  while ((order = await (await fetch('/go')).text()) === 'wait') await new Promise(r => setTimeout(r, 50));
  if (order === 'closeApp') window.closeApp();
"""

# A compose popup: a draft that the page sends away as it is left, a
# question before leaving once the user has typed, and window.close() on
# the popup's order.
COMPOSE = """
  document.title = 'Compose';
  document.body.innerHTML = '<textarea style="width:90vw;height:80vh"></textarea>';
  addEventListener('pagehide', () => navigator.sendBeacon('/result/pagehide', JSON.stringify({draft: 'saved'})));
  addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = ''; });
  await report('compose', true);
  while ((await (await fetch('/go-popup')).text()) !== 'close') await new Promise(r => setTimeout(r, 50));
  window.close();
"""


def popup_servers(orders):
    routes = app_routes(page(OPENER), **{
        "/pc/compose.html": page(COMPOSE),
        "/go": lambda _: ("text/plain", orders.get("main", "wait").encode()),
        "/go-popup": lambda _: ("text/plain", orders.get("popup", "wait").encode()),
    })
    return application_servers({"127.0.0.1": routes})


def open_compose(display, server, main, count=1):
    display.click(main, 300, 300)
    server.wait_result("compose", count=count)
    return display.wait_for_window("^Compose$")


def questions(log):
    return log.read_text(errors="replace").count("The page asks whether to leave it")


def answer_stay(display, window, log, asked, ask_again):
    """Escape (Stay) in the question shown in window; the question is then
    asked again (ask_again) and counted, which also shows that the key was
    taken: a key that came before the question took keys went to the page,
    and the question still there is answered again."""
    display.xdotool("windowfocus", "--sync", window)
    for attempt in range(10):
        display.key("Escape")
        ask_again()
        try:
            wait_for(lambda: questions(log) >= asked + 1, timeout=3, what="the question asked again")
            return
        except AssertionError:
            if attempt == 9:
                raise


def answer_leave(display, window, done):
    """Return (Leave) in the question shown in window until done()."""
    display.xdotool("windowfocus", "--sync", window)
    for attempt in range(10):
        display.key("Return")
        try:
            wait_for(done, timeout=3, what="the page left")
            return
        except AssertionError:
            if attempt == 9:
                raise


@contextlib.contextmanager
def draft_asked_to_close(display, tmp_path):
    """The client with a compose popup holding a typed draft, whose own close
    request has just asked whether to leave it; yields the server, the run,
    the log and both windows."""
    with popup_servers({}) as servers:
        server = servers["127.0.0.1"]
        log = tmp_path / "log.txt"
        with real_client(display, tmp_path, args=["-l", str(log)]) as run:
            server.wait_result("ready")
            main = display.wait_for_window("velomark client")
            compose = open_compose(display, server, main)
            # The engine asks only on a page the user has worked with.
            display.click(compose, 200, 200)
            display.type_text("Dear Anna")
            display.request_close(compose)
            wait_for(lambda: questions(log) == 1, what="the popup's question")
            yield server, run, log, main, compose


def test_a_popup_whose_page_asks_keeps_itself_and_the_main_window_until_the_user_leaves(display, tmp_path):
    with draft_asked_to_close(display, tmp_path) as (server, run, log, main, compose):
        # Stay keeps the popup (the next request asks again).
        answer_stay(display, compose, log, 1, lambda: display.request_close(compose))

        # The main window's close request asks the popup's page first;
        # Stay keeps both windows, and the next request asks again.
        answer_stay(display, compose, log, 2, lambda: display.request_close(main))
        answer_stay(display, compose, log, 3, lambda: display.request_close(main))
        assert display.windows("^Compose$") == [compose]
        assert main in display.windows("velomark client")
        assert "pagehide" not in server.results

        # Leave: the popup's page is left, then the main page agrees (it
        # asks nothing) and the run ends.
        answer_leave(display, compose, lambda: not run.running())
        assert run.wait_exit(30) == 0
        assert server.wait_result("pagehide", timeout=5) == {"draft": "saved"}


def test_a_popup_left_on_its_own_close_request_goes_with_its_draft_sent(display, tmp_path):
    with draft_asked_to_close(display, tmp_path) as (server, run, log, main, compose):
        answer_leave(display, compose, lambda: compose not in display.windows("."))
        assert server.wait_result("pagehide", timeout=5) == {"draft": "saved"}
        # The main window and its page go on.
        assert run.running()
        display.request_close(main)
        assert run.wait_exit(30) == 0
        assert len(server.results["pagehide"]) == 1


# However the popup or the run ends, the popup's page is left: its pagehide
# handler runs and its beacon arrives. None of these asks a question: the
# user never typed into the popup.
ENDINGS = {
    "the page's window.close()": lambda run, display, main, compose, orders: orders.update(popup="close"),
    "the main window's close request": lambda run, display, main, compose, orders: display.request_close(main),
    "closeApp of the main page": lambda run, display, main, compose, orders: orders.update(main="closeApp"),
    "a signal to the run": lambda run, display, main, compose, orders: run.proc.send_signal(signal.SIGTERM),
}


@pytest.mark.parametrize("ending", ENDINGS)
def test_a_popups_pagehide_runs_however_it_ends(display, tmp_path, ending):
    orders = {}
    with SessionBus(tmp_path) as bus, popup_servers(orders) as servers:
        server = servers["127.0.0.1"]
        with real_client(display, tmp_path, bus_address=bus.address) as run:
            server.wait_result("ready")
            main = display.wait_for_window("velomark client")
            compose = open_compose(display, server, main)
            ENDINGS[ending](run, display, main, compose, orders)
            assert server.wait_result("pagehide", timeout=30) == {"draft": "saved"}
            display.wait_until_gone(compose)
            if ending == "the page's window.close()":
                assert run.running()
                display.request_close(main)
            assert run.wait_exit(30) == 0


# A popup's page tries every way to the bridge it could have: the functions,
# the channel of the bridge's world, and the events the functions send.
POPUP_PROBE = """
  const channel = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velomarkBridge);
  document.addEventListener('velomark-bridge-answer', (e) => report('answered', e.detail));
  document.dispatchEvent(new CustomEvent('velomark-bridge-call', {detail: '1 setSetting ["stolen","yes"]'}));
  await report('popup', {href: location.href, noopener: window.opener === null,
                         functions: [typeof window.getHostInfo, typeof window.setSetting, typeof window.__velomarkBridge],
                         channel: channel});
"""

def test_popups_have_no_bridge_and_nothing_of_theirs_reaches_it(display, tmp_path):
    with AppServer("127.0.0.4", routes={"/popup.html": page(POPUP_PROBE)}) as foreign:
        # Each click opens the next popup: with noopener, with noopener
        # through a redirect of the application's server to a foreign page,
        # and with its opener.
        popups = [("/pc/popup.html", "noopener", app_url("127.0.0.1", "/pc/popup.html"), True),
                  ("/pc/hop", "noopener", foreign.url("/popup.html"), True),
                  ("/pc/popup.html", "", app_url("127.0.0.1", "/pc/popup.html"), False)]
        opener = f"""
          document.body.innerHTML = '<button style="width:100vw;height:100vh">open</button>';
          await report('ready', typeof window.getHostInfo);
          for (const [path, features] of {[[path, features] for path, features, _, _ in popups]!r}) {{
            await new Promise(r => document.querySelector('button').addEventListener('click', r, {{once: true}}));
            window.open(path, '_blank', features);
          }}
          while ((await (await fetch('/go')).text()) !== 'yes') await new Promise(r => setTimeout(r, 50));
          report('main', await outcome(() => window.setSetting('mine', 'ok')));
        """
        state = {"go": b"no"}
        routes = app_routes(page(opener), **{"/pc/popup.html": page(POPUP_PROBE),
                                             "/pc/hop": Redirect(foreign.url("/popup.html")),
                                             "/go": lambda _: ("text/plain", state["go"])})
        with application_servers({"127.0.0.1": routes}) as servers:
            server = servers["127.0.0.1"]
            log = tmp_path / "log.txt"
            with real_client(display, tmp_path, args=["-l", str(log)]) as run:
                assert server.wait_result("ready") == "function"
                main = display.wait_for_window("velomark client")
                reports = {server.host: 0, foreign.host: 0}
                for _, _, address, noopener in popups:
                    # Beside the popups, which open at the screen's corner.
                    display.click(main, 1000, 700)
                    host = foreign if address.startswith(foreign.origin) else server
                    if host is foreign and foreign_page_goes_to_the_system(run, foreign, address):
                        continue
                    reports[host.host] += 1
                    assert host.wait_result("popup", count=reports[host.host]) == {
                        "href": address, "noopener": noopener,
                        "functions": ["undefined"] * 3, "channel": False}
                # The main page's bridge works as before: no popup took its secret.
                state["go"] = b"yes"
                assert server.wait_result("main") == {"undefined": True}
                display.request_close(main)
                assert run.wait_exit(30) == 0
            # No popup's call reached the bridge, not even to be refused.
            assert "answered" not in server.results and "answered" not in foreign.results
        assert "Refused bridge call" not in log.read_text(errors="replace")
        assert ini_value(run.ini_text(), "WebApp", "mine") == "ok"
        assert ini_value(run.ini_text(), "WebApp", "stolen") is None


def foreign_page_goes_to_the_system(run, foreign, address):
    """Where the rules for redirects hand a foreign final address to the
    system, the foreign page never loads in the popup: then it must be at
    the system's opener, and nothing of it at the foreign server."""
    wait_for(lambda: "popup" in foreign.results or [address] in run.opened(),
             what="the foreign page in the popup or at the system's opener")
    return "popup" not in foreign.results


def test_a_refused_call_is_logged_with_the_address_of_the_page_that_made_it(display, tmp_path):
    # The application's server sends the main page to another of its
    # servers, whose pages have no bridge. That page calls it once (refused)
    # and again as it is left for its next page, when the view already
    # names the next one.
    calling = """
      await report('outcome', await outcome(() => window.getHostInfo('x')));
      addEventListener('pagehide', () => { window.getSetting('leaving', ''); });
      location.href = NEXT;
    """.replace("NEXT", repr(app_url("127.0.0.3", "/pc/next.html")))
    first = app_url("127.0.0.2", "/pc/other.html")
    with application_servers({"127.0.0.1": app_routes(page(""), **{"/pc/velomark.html": Redirect(first)}),
                              "127.0.0.2": {"/pc/other.html": page(calling)},
                              "127.0.0.3": {"/pc/next.html": page("report('next', true);")}}) as servers:
        other = servers["127.0.0.2"]
        log = tmp_path / "log.txt"
        refused = lambda name, address: f"ERROR: Refused bridge call [{name}] from [{address}]"
        with real_client(display, tmp_path, args=["-l", str(log)]) as run:
            assert other.wait_result("outcome") == {"error": "Bridge call refused"}
            servers["127.0.0.3"].wait_result("next")
            wait_for(lambda: refused("getSetting", first) in log.read_text(errors="replace"),
                     what="the refused call of the page that was left")
            display.request_close(display.wait_for_window("velomark client"))
            assert run.wait_exit(30) == 0
        text = log.read_text(errors="replace")
        assert refused("getHostInfo", first) in text
        assert refused("getSetting", app_url("127.0.0.3", "/pc/next.html")) not in text
