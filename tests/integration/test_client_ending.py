"""Ending and waiting under load, through the real client: a message on its
way holds only the calls that touch what it writes; the close request (or a
signal, or a close request during a dialog) takes the window away at once,
finishes what the page asked for and ends with 0; a sign-in waiting for the
browser is abandoned; later starts hand over their files one after the
other."""

import base64
import os
import signal
import subprocess
import time

import pytest

from harness.client_run import client_binary, wait_for
from harness.ini import ini_value
from harness.real_client import app_routes, application_servers, page, real_client
from harness.session_bus import SessionBus
from smtp_loopback import SmtpServer
from test_client_files import file_input_page, open_file_input
from test_client_oauth import mail_page
from test_client_responsive import SlowRecorder, account

WINDOW = "^velomark client"


def test_the_close_request_during_a_stalled_send_takes_the_window_and_finishes_every_call(
        display, tmp_path):
    recorder = SlowRecorder({"first@example.org": 6})
    with SmtpServer(recorder=recorder) as smtp:
        script = f"""
          for (const [k, v] of Object.entries({account(smtp)})) await window.setSetting(k, v);
          window.sendMail('first@example.org', 'First', 't', '<p>1</p>', '', '');
          window.sendMail('second@example.org', 'Second', 't', '<p>2</p>', '', '');
          window.setSetting('draft', 'kept');
          const asked = performance.now();
          const auth = await window.getSetting('smtp_auth', 'unset');
          await report('setting', {{auth, ms: performance.now() - asked}});
        """
        with application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
            with real_client(display, tmp_path) as run:
                window = display.wait_for_window(WINDOW)
                wait_for(lambda: recorder.seen("data", "first@example.org"), 60, "the first DATA")
                # The setting is read while the message waits for its answer.
                got = servers["127.0.0.1"].wait_result("setting")
                assert got["auth"] == "none" and got["ms"] < 1000, got
                display.request_close(window)
                asked = time.monotonic()
                display.wait_until_gone(window, timeout=5)
                assert time.monotonic() - asked < 1.0
                assert run.running(), "the run ended during the transfer"
                assert run.wait_exit(60) == 0
    # The second message was queued behind the first: it was carried out.
    assert [m["rcpt_tos"] for m in recorder.messages] == [["first@example.org"],
                                                         ["second@example.org"]]
    assert ini_value(run.ini_text(), "WebApp", "draft") == "kept"


def test_a_new_page_does_not_wait_for_the_old_pages_send(display, tmp_path):
    recorder = SlowRecorder({"to@example.org": 8})
    with SmtpServer(recorder=recorder) as smtp:
        script = f"""
          if (location.search !== '?again') {{
            for (const [k, v] of Object.entries({account(smtp)})) await window.setSetting(k, v);
            window.sendMail('to@example.org', 'Old page', 't', '<p>1</p>', '', '');
            await report('sending', true);
            while ((await (await fetch('/go')).text()) !== 'yes') await new Promise(r => setTimeout(r, 50));
            location.href = '/pc/velomark.html?again';
          }} else {{
            const asked = performance.now();
            const auth = await window.getSetting('smtp_auth', 'unset');
            await report('newpage', {{auth, ms: performance.now() - asked}});
            window.closeApp();
          }}
        """
        state = {"go": b"no"}
        routes = app_routes(page(script), **{"/go": lambda _: ("text/plain", state["go"])})
        with application_servers({"127.0.0.1": routes}) as servers:
            with real_client(display, tmp_path) as run:
                servers["127.0.0.1"].wait_result("sending")
                wait_for(lambda: recorder.seen("data", "to@example.org"), 60, "the DATA")
                state["go"] = b"yes"
                got = servers["127.0.0.1"].wait_result("newpage")
                assert not recorder.seen("accepted", "to@example.org")
                assert got["auth"] == "none" and got["ms"] < 1000, got
                assert run.wait_exit(60) == 0
    # The old page's message still went out.
    assert [m["rcpt_tos"] for m in recorder.messages] == [["to@example.org"]]


def test_a_sign_in_waiting_for_the_browser_is_abandoned_when_the_window_closes(display, tmp_path):
    log = tmp_path / "log.txt"
    with SmtpServer() as smtp:
        routes = app_routes(mail_page("google", f"smtp://127.0.0.1:{smtp.port}", 1))
        with application_servers({"127.0.0.1": routes}):
            # The browser stand-in records the sign-in page and does nothing.
            with real_client(display, tmp_path, args=["-l", str(log)]) as run:
                window = display.wait_for_window(WINDOW)
                wait_for(lambda: log.exists() and b"Established listening server" in log.read_bytes(),
                         60, "the redirect listener")
                assert run.opened(), "the sign-in page was not handed to the browser"
                display.request_close(window)
                assert run.wait_exit(10) == 0
    assert b"abandoned: the application is closing" in log.read_bytes()
    assert smtp.recorder.messages == []


def test_later_starts_during_a_send_hand_over_their_files_in_order(display, tmp_path):
    recorder = SlowRecorder({"to@example.org": 5})
    files = []
    for n in (1, 2):
        f = tmp_path / f"message{n}.tsf"
        f.write_bytes(f"message {n}".encode())
        files.append(f)
    with SmtpServer(recorder=recorder) as smtp:
        script = f"""
          const data = await window.requestData();
          await report('load', {{search: location.search, data}});
          if (!sessionStorage.getItem('sent')) {{
            sessionStorage.setItem('sent', '1');
            for (const [k, v] of Object.entries({account(smtp)})) await window.setSetting(k, v);
            await report('sent', await window.sendMail('to@example.org', 'S', 't', '<p>1</p>', '', ''));
          }}
        """
        with SessionBus(tmp_path) as bus, \
                application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
            server = servers["127.0.0.1"]
            with real_client(display, tmp_path / "first", bus_address=bus.address,
                             args=["-l", str(tmp_path / "log.txt")]) as run:
                server.wait_result("load")
                wait_for(lambda: recorder.seen("data", "to@example.org"), 60, "the DATA")
                for f in files:
                    later = subprocess.run([str(client_binary()), str(f)], env=run.environment(),
                                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                    assert later.returncode == 0, later.stderr
                # Neither replaced the page waiting for its answer.
                assert server.wait_result("sent", timeout=30) == ""
                loads = [server.wait_result("load", count=n, timeout=30) for n in (2, 3)]
                run.proc.send_signal(signal.SIGTERM)
                assert run.wait_exit(30) == 0
    assert [load["data"] for load in loads] == [base64.b64encode(f.read_bytes()).decode()
                                                for f in files]


def test_sigterm_ends_the_run_like_the_close_request(display, tmp_path):
    script = """
      await window.openFile('report.txt', btoa('the report'));
      await window.setSetting('before', 'the signal');
      await report('opened', true);
    """
    with SessionBus(tmp_path) as bus, \
            application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
        with real_client(display, tmp_path, bus_address=bus.address) as run:
            servers["127.0.0.1"].wait_result("opened")
            opened = run.tmp / "report.txt"
            wait_for(lambda: opened.exists(), what="the opened file")
            run.proc.send_signal(signal.SIGTERM)
            assert run.wait_exit(30) == 0
    assert not opened.exists()
    assert ini_value(run.ini_text(), "WebApp", "before") == "the signal"
    # The shutdown ran as usual: the update check's time is stored.
    assert ini_value(run.ini_text(), "", "lastUpdateCheck") is not None


def attach_files(display, server):
    server.wait_result("choosing")


ATTACH_FILES_PAGE = page("""
  await report('choosing', true);
  await report('files', await outcome(() => window.attachFiles('Pick a file')));
""")


@pytest.mark.parametrize("chooser_page, open_chooser, title", [
    (ATTACH_FILES_PAGE, attach_files, "^Pick a file$"),
    (file_input_page(""), open_file_input, "^Select File$"),
], ids=["attachFiles", "file input"])
def test_a_close_request_during_the_file_chooser_cancels_it_and_ends_the_run(
        display, tmp_path, chooser_page, open_chooser, title):
    log = tmp_path / "log.txt"
    with application_servers({"127.0.0.1": app_routes(chooser_page)}) as servers:
        with real_client(display, tmp_path, args=["-l", str(log)]) as run:
            open_chooser(display, servers["127.0.0.1"])
            window = display.wait_for_window(WINDOW)
            display.wait_for_window(title)
            display.request_close(window)
            assert run.wait_exit(30) == 0
        assert servers["127.0.0.1"].results.get("files") in (None, [{"undefined": True}], [None])


@pytest.mark.parametrize("event", ["pagehide", "beforeunload"])
def test_a_page_that_hangs_in_its_leaving_handler_leaves_no_engine_process(display, tmp_path, event):
    script = f"""
      addEventListener('{event}', () => {{ for (;;) {{}} }});
      await report('ready', true);
    """
    log = tmp_path / "log.txt"
    with application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
        with real_client(display, tmp_path, args=["-l", str(log)]) as run:
            servers["127.0.0.1"].wait_result("ready")
            window = display.wait_for_window(WINDOW)
            assert run.processes_named("WebKitWebProcess")
            display.request_close(window)
            assert run.wait_exit(60) == 0
            assert run.processes_named("WebKit") == []
            output = run.output()
    # The process would have aborted seconds later with an ERROR line there.
    assert "ERROR" not in output, output
    logged = log.read_text(errors="replace")
    assert "did not finish its leaving handlers in time" in logged
    assert "The web engine did not end in time" in logged
    assert "Ended the web engine's process" in logged
