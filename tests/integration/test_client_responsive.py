"""The window keeps answering while bridge commands wait: the real client
under Xvfb, its page on a loopback application server, SMTP servers that
take their time, and the compositor's _NET_WM_PING played by the test.

A desktop greys out a window that has not answered a ping within about five
seconds and offers to end the program; the bound here is the one the client
promises, 500 ms for every reply. It holds on a loaded 2-core machine under
ASan as well: the reply is one small X event that GTK sends back from its
event source as soon as the main loop turns, and while a transfer waits the
loop is idle; only a loop held by blocking work (seconds, as before) comes
anywhere near it.

The commands still run one at a time, in the order the page called them."""

import asyncio
import json
import time

import pytest

from harness.client_run import wait_for
from harness.fake_browser import BrowserStandIn
from harness.real_client import app_routes, application_servers, build_ca, page, real_client
from harness.wm_ping import PingWatch
from smtp_loopback import Recorder, SmtpServer
from test_client_oauth import MailServer, SignInService, XOAuth2Recorder, mail_page

PING_BOUND = 0.5
WINDOW = "^velomark client"


class SlowRecorder(Recorder):
    """Records when each recipient is named and each message's DATA starts
    and is accepted; the reply to the DATA of a recipient in stalls comes
    that many seconds late."""

    def __init__(self, stalls):
        super().__init__()
        self.stalls = dict(stalls)
        self.events = []  # (what, first recipient, monotonic time)

    def _note(self, what, who):
        self.events.append((what, who, time.monotonic()))

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self._note("rcpt", address)
        return await super().handle_RCPT(server, session, envelope, address, rcpt_options)

    async def handle_DATA(self, server, session, envelope):
        who = envelope.rcpt_tos[0]
        self._note("data", who)
        await asyncio.sleep(self.stalls.get(who, 0))
        answer = await super().handle_DATA(server, session, envelope)
        self._note("accepted", who)
        return answer

    def seen(self, what, who):
        return any(e[:2] == (what, who) for e in self.events)


def account(smtp):
    return json.dumps({"smtp_server": f"smtp://127.0.0.1:{smtp.port}",
                       "smtp_sender": "me@example.org", "smtp_auth": "none"})


def assert_answered_in_time(watch, at_least):
    answered = [d for d in watch.delays if d is not None]
    assert len(answered) >= at_least, watch.summary()
    assert None not in watch.delays and max(answered) <= PING_BOUND, watch.summary()


def test_pings_are_answered_while_the_server_stalls_and_calls_keep_their_order(display, tmp_path):
    """The first message's DATA is answered after 10 seconds. The page has
    called sendMail twice and getSetting at once: the second message reaches
    the server only after the first was accepted, the messages are answered
    in the order of the calls, getSetting waits for neither, and every ping
    meanwhile is answered within 500 ms."""
    recorder = SlowRecorder({"first@example.org": 10})
    with SmtpServer(recorder=recorder) as smtp:
        script = f"""
          for (const [k, v] of Object.entries({account(smtp)})) await window.setSetting(k, v);
          const order = [];
          const tracked = (name, promise) => promise.then((v) => {{ order.push(name); return v; }});
          const first = tracked('first', window.sendMail('first@example.org', 'First', 't',
                                                         '<p>1</p>', '', ''));
          const second = tracked('second', window.sendMail('second@example.org', 'Second', 't',
                                                           '<p>2</p>', '', ''));
          const setting = tracked('setting', window.getSetting('smtp_auth', 'unset'));
          await report('answers', {{first: await first, second: await second,
                                   setting: await setting, order}});
          await window.closeApp();
        """
        with application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
            with real_client(display, tmp_path) as run:
                window = display.wait_for_window(WINDOW)
                wait_for(lambda: recorder.seen("data", "first@example.org"), 60, "the first DATA")
                with PingWatch(display, window) as watch:
                    answers = servers["127.0.0.1"].wait_result("answers", timeout=60)
                assert run.wait_exit(30) == 0

    assert answers == {"first": "", "second": "", "setting": "none",
                       "order": ["setting", "first", "second"]}
    assert [e[:2] for e in recorder.events] == [
        ("rcpt", "first@example.org"), ("data", "first@example.org"),
        ("accepted", "first@example.org"),
        ("rcpt", "second@example.org"), ("data", "second@example.org"),
        ("accepted", "second@example.org")]
    assert_answered_in_time(watch, at_least=8)


@pytest.mark.parametrize("ending", ["closeApp", "close request"])
def test_the_run_ends_after_the_running_send(display, tmp_path, ending):
    """closeApp called during a send, or the window's close request during
    one, ends the run with exit code 0 once the message has been accepted,
    never in the middle of the transfer."""
    recorder = SlowRecorder({"to@example.org": 4})
    with SmtpServer(recorder=recorder) as smtp:
        close = "await window.closeApp();" if ending == "closeApp" else ""
        script = f"""
          for (const [k, v] of Object.entries({account(smtp)})) await window.setSetting(k, v);
          window.sendMail('to@example.org', 'Last words', 't', '<p>bye</p>', '', '');
          {close}
        """
        with application_servers({"127.0.0.1": app_routes(page(script))}):
            with real_client(display, tmp_path) as run:
                window = display.wait_for_window(WINDOW)
                wait_for(lambda: recorder.seen("data", "to@example.org"), 60, "the DATA")
                if ending == "close request":
                    display.request_close(window)
                time.sleep(2)
                assert run.running(), "the run ended during the transfer"
                assert run.wait_exit(30) == 0
                ended = time.monotonic()

    accepted = [e[2] for e in recorder.events if e[0] == "accepted"]
    assert len(accepted) == 1 and accepted[0] <= ended
    assert [m["rcpt_tos"] for m in recorder.messages] == [["to@example.org"]]


def test_pings_are_answered_while_the_sign_in_waits_for_the_browser(display, tmp_path):
    """An OAuth account whose user takes 8 seconds in the browser: the
    window answers every ping during the wait, and the send goes through."""
    with SignInService() as service, MailServer(XOAuth2Recorder(service.accepts), "smtp") as smtp:
        browser = BrowserStandIn(tmp_path, build_ca().ca_file, FAKE_BROWSER_DELAY="8")
        routes = app_routes(mail_page("google", smtp.url, 1))
        log = tmp_path / "log.txt"
        with application_servers({"127.0.0.1": routes}) as servers:
            with real_client(display, tmp_path, args=["-l", str(log)], env=browser.env) as run:
                window = display.wait_for_window(WINDOW)
                wait_for(lambda: log.exists() and b"Established listening server" in log.read_bytes(),
                         60, "the redirect listener")
                with PingWatch(display, window) as watch:
                    answer = servers["127.0.0.1"].wait_result("send1", timeout=60)
                assert servers["127.0.0.1"].wait_result("alive") == {"ok": "google"}
                assert run.wait_exit(30) == 0

    assert answer == {"ok": ""}
    assert [m["rcpt_tos"] for m in smtp.recorder.messages] == [["to@example.net"]]
    assert_answered_in_time(watch, at_least=6)


def test_pings_are_answered_while_the_pac_file_is_slow_to_come(display, tmp_path):
    """A "pac:" proxy setting whose server holds the file for 8 seconds at
    the start: the window answers every ping meanwhile, and then the page
    loads through the PAC file's DIRECT."""
    asked = []

    def pac(parts):
        asked.append(time.monotonic())
        time.sleep(8)
        return ("application/x-ns-proxy-autoconfig",
                b"function FindProxyForURL(url, host) { return 'DIRECT'; }")

    script = "await report('app', location.pathname); window.closeApp();"
    with application_servers({"127.0.0.1": app_routes(page(script), **{"/proxy.pac": pac})}) as servers:
        server = servers["127.0.0.1"]
        run = real_client(display, tmp_path)
        run.ini_file.parent.mkdir(parents=True, exist_ok=True)
        setting = "proxy = pac:" + server.url("/proxy.pac")
        run.ini_file.write_bytes(b"\xef\xbb\xbf" + setting.encode() + b"\r\n")
        with run:
            window = display.wait_for_window(WINDOW)
            wait_for(lambda: asked, 60, "the PAC file's request")
            with PingWatch(display, window) as watch:
                assert server.wait_result("app", timeout=60) == "/pc/velomark.html"
            assert run.wait_exit(30) == 0
    assert_answered_in_time(watch, at_least=5)
