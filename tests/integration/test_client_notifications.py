"""The page's notifications through the real client, as a page that wants
them and a page that abuses them meet them: the permission asked for with a
click or from a timer, markup and overlong text in what reaches the
desktop's notification service, and a page that notifies in a loop."""

import json
import math

import pytest

from harness.app_server import AppServer, Reply
from harness.client_run import wait_for
from harness.notifications import NotificationService
from harness.real_client import app_routes, application_servers, build_ca, page, real_client
from harness.session_bus import SessionBus

ELLIPSIS = "\u2026"
REPLACEMENT = "\ufffd"


def client(display, folder, bus):
    """The client on the test's session bus, its log where run.log_text()
    reads it."""
    return real_client(display, folder, args=["-l", str(folder / "tmp" / "client_log.txt")],
                       bus_address=bus.address)


def end_run(display, run):
    display.request_close(display.wait_for_window("velomark client"))
    assert run.wait_exit(30) == 0


# Asks for the permission as where says, reports the answer and notifies.
ASKING = """
  const ask = (where) => new Promise((resolve) => {
    // The callback form from the timer, the promise form from the clicks.
    if (where.endsWith('timer')) Notification.requestPermission(resolve);
    else Notification.requestPermission().then(resolve);
  }).then(async (answer) => {
    await report('asked', {where, answer});
    const shown = new Notification('After ' + where);
    for (const kind of ['show', 'error']) shown.addEventListener(kind, () => report('event', {where, kind}));
  }).catch((e) => report('page-error', String(e)));
"""

ASKING_PAGE = ASKING + """
  const button = document.createElement('button');
  button.style = 'position:fixed;left:0;top:0;width:300px;height:150px';
  button.onclick = () => ask('page click');
  const frame = document.createElement('iframe');
  frame.src = '/frame.html';
  frame.style = 'position:fixed;left:0;top:200px;width:300px;height:150px;border:0';
  document.body.append(button, frame);
  await new Promise((resolve) => frame.addEventListener('load', resolve));
  setTimeout(() => ask('page timer'), 0);
  await report('loaded', true);
"""

# A frame of the application's own origin, where the engine itself answers.
ASKING_FRAME = ASKING + """
  document.body.style.margin = '0';
  const button = document.createElement('button');
  button.style = 'width:300px;height:150px';
  button.onclick = () => ask('frame click');
  document.body.append(button);
"""

ASKED = ["page timer", "page click", "frame click"]


@pytest.mark.x11_only
def test_the_application_is_granted_what_it_asks_for_with_a_click_or_from_a_timer(display, tmp_path):
    routes = app_routes(page(ASKING_PAGE), **{"/frame.html": page(ASKING_FRAME)})
    with SessionBus(tmp_path) as bus, NotificationService(bus.address, tmp_path) as service:
        with application_servers({"127.0.0.1": routes}) as servers:
            server = servers["127.0.0.1"]
            with client(display, tmp_path / "run", bus) as run:
                server.wait_result("loaded")
                window = display.wait_for_window("velomark client")
                display.click(window, 150, 75)
                server.wait_result("asked", count=2)
                display.click(window, 150, 275)
                asked = server.wait_result("asked", count=3) and server.results["asked"]
                assert sorted(a["where"] for a in asked) == sorted(ASKED)
                assert all(a["answer"] == "granted" for a in asked), asked
                # Notifications keep working after each request.
                for where in ASKED:
                    service.wait_notification(lambda n, w=where: n["summary"] == "After " + w)
                wait_for(lambda: len(server.results.get("event", [])) == 3, what="the notifications' events")
                assert all(e["kind"] == "show" for e in server.results["event"]), server.results["event"]
                end_run(display, run)
            assert "Notification permission denied" not in run.log_text()


@pytest.mark.x11_only
def test_a_frame_of_another_origin_stays_denied(display, tmp_path):
    # A frame of no application origin (another port) in the application's
    # page asks with a click; the engine answers it without asking the
    # client, and nothing the frame makes reaches the desktop.
    foreign_frame = page("""
      document.body.style.margin = '0';
      const button = document.createElement('button');
      button.style = 'width:300px;height:150px';
      button.onclick = () => Notification.requestPermission().then(async (answer) => {
        const shown = new Notification('From the frame');
        shown.addEventListener('error', () => report('asked', answer));
      });
      document.body.append(button);
      await report('loaded', true);
    """)
    with AppServer("127.0.0.1", {"/frame.html": foreign_frame}, ca=build_ca()) as foreign:
        script = f"""
          const frame = document.createElement('iframe');
          frame.src = '{foreign.url("/frame.html")}';
          frame.style = 'position:fixed;left:0;top:0;width:300px;height:150px;border:0';
          document.body.append(frame);
        """
        with SessionBus(tmp_path) as bus, NotificationService(bus.address, tmp_path) as service:
            with application_servers({"127.0.0.1": app_routes(page(script))}):
                with client(display, tmp_path / "run", bus) as run:
                    foreign.wait_result("loaded")
                    display.click(display.wait_for_window("velomark client"), 150, 75)
                    assert foreign.wait_result("asked") == "denied"
                    end_run(display, run)
            assert service.notifications() == []


MARKUP = ('<a href="https://pay.example/">Pay here</a> <b>now</b> '
          '<img src="file:///etc/passwd"> Tom & Jerry')

TEXTS_PAGE = f"""
  const shown = (title, body) => new Promise((resolve) => {{
    const n = new Notification(title, {{body}});
    n.addEventListener('show', resolve);
    n.addEventListener('error', resolve);
  }});
  await shown('Markup', {json.dumps(MARKUP)});
  await shown('Long ' + 'T'.repeat(1000), 'b'.repeat(200000));
  await shown('Nul\\u0000title', 'before\\u0000after');
  const a = document.createElement('a');
  a.href = '/files/report.pdf';
  a.download = 'Tom & Jerry.pdf';
  document.body.append(a);
  a.click();
"""


def escaped(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


@pytest.mark.parametrize("capabilities,as_sent", [
    (("actions", "body", "body-markup"), escaped),
    (("actions", "body"), lambda text: text),
], ids=["service-renders-markup", "service-shows-plain-text"])
def test_texts_reach_the_desktop_escaped_for_a_service_that_renders_markup_and_capped(
        display, tmp_path, capabilities, as_sent):
    routes = app_routes(page(TEXTS_PAGE), **{"/files/report.pdf": Reply("application/pdf", b"%PDF-1.4\n%%EOF\n")})
    with SessionBus(tmp_path) as bus, NotificationService(bus.address, tmp_path,
                                                          capabilities=capabilities) as service:
        with application_servers({"127.0.0.1": routes}):
            run = client(display, tmp_path / "run", bus)
            with run:
                markup = service.wait_notification(lambda n: n["summary"] == "Markup")
                long = service.wait_notification(lambda n: n["summary"].startswith("Long"))
                nul = service.wait_notification(lambda n: n["summary"].startswith("Nul"))
                download = service.wait_notification(lambda n: n["summary"].startswith("Downloaded"), timeout=60)
                end_run(display, run)
            # The service's capabilities were asked for once.
            assert service.capability_requests() == 1
    assert markup["body"] == as_sent(MARKUP)
    assert long["summary"] == "Long " + "T" * 250 + ELLIPSIS
    assert long["body"] == "b" * 4095 + ELLIPSIS
    assert (nul["summary"], nul["body"]) == ("Nul" + REPLACEMENT + "title", "before" + REPLACEMENT + "after")
    # A title is plain text for every service; a file's path is a body.
    assert download["summary"] == "Downloaded Tom & Jerry.pdf"
    assert download["body"] == as_sent(str(run.home / "Downloads" / "Tom & Jerry.pdf"))


FLOOD_PAGE = """
  const counts = {show: 0, close: 0, error: 0};
  const started = performance.now();
  for (let i = 0; i < 1000; i++) {
    const n = new Notification('Flood ' + i);
    let settled = false;
    for (const kind of ['show', 'close', 'error'])
      n.addEventListener(kind, () => { if (!settled) { settled = true; counts[kind]++; } });
  }
  while (counts.show + counts.close + counts.error < 1000) await new Promise((r) => setTimeout(r, 50));
  await report('flood', {counts, seconds: (performance.now() - started) / 1000});
"""


def test_a_flood_of_notifications_leaves_a_few_on_the_desktop_and_one_log_line(display, tmp_path):
    with SessionBus(tmp_path) as bus, NotificationService(bus.address, tmp_path) as service:
        with application_servers({"127.0.0.1": app_routes(page(FLOOD_PAGE))}) as servers:
            with client(display, tmp_path / "run", bus) as run:
                flood = servers["127.0.0.1"].wait_result("flood", timeout=120)
                counts = flood["counts"]
                # Five at once, then one a second while the flood lasted;
                # every other one closed for the page at once.
                assert 5 <= counts["show"] <= 5 + math.ceil(flood["seconds"]) + 1, flood
                assert counts["close"] == 1000 - counts["show"] and counts["error"] == 0, flood
                wait_for(lambda: len(service.notifications()) == counts["show"], what="the shown notifications")
                end_run(display, run)
            dropped = [line for line in run.log_text().splitlines() if "dropped" in line]
    assert len(dropped) == 1, dropped
    assert "more than 5 at once" in dropped[0]
