"""What the real client's web view downloads: the files land whole in the
user's download folder under safe names that replace nothing, the user is
told by a desktop notification whose action opens the file, and a download
that fails or is cut short by the end of the run leaves nothing behind."""

import json
import os
import stat
import struct
import threading
import zlib

import pytest

from harness.app_server import Reply
from harness.client_run import wait_for
from harness.notifications import NotificationService
from harness.real_client import app_routes, application_servers, loopback_application_port, page, real_client
from harness.session_bus import SessionBus, no_session_bus

# Page helpers: a click on a link (with a download attribute unless name is
# None), and a wait for the test's go under a name.
HELPERS = r"""
  const download = (href, name) => {
    const a = document.createElement('a');
    a.href = href;
    if (name !== null) a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
  };
  const until = async (name) => {
    while ((await (await fetch('/go/' + name)).text()) !== 'yes') await new Promise(r => setTimeout(r, 50));
  };
"""


def twice(path):
    """A page script: path downloaded, and again once the test opens "again"."""
    return HELPERS + f"""
      download('{path}', '');
      await until('again');
      download('{path}', '');
    """


def url(path):
    return f"https://127.0.0.1:{loopback_application_port()}{path}"


def go_routes(*names):
    """One /go/<name> route for each name and the event that opens it."""
    events = {name: threading.Event() for name in names}
    routes = {f"/go/{name}": (lambda event: lambda _: ("text/plain", b"yes" if event.is_set() else b"no"))(event)
              for name, event in events.items()}
    return routes, events


def end_run(display, run):
    """Ends the run as the user does, with the window's close request: the
    test's own end (a signal to every process of the run, the engine's
    included) would find the engine's processes gone first."""
    display.request_close(display.wait_for_window("velomark client"))
    assert run.wait_exit(30) == 0


def names_in(folder):
    return sorted(p.name for p in folder.iterdir())


def partial_files(folder):
    return [p for p in folder.iterdir() if p.name.endswith(".part")] if folder.is_dir() else []


def mode_of(path):
    return stat.S_IMODE(path.stat().st_mode)


def log_text(path):
    return path.read_text(errors="replace") if path.exists() else ""


def test_the_same_file_twice_gives_two_whole_files_and_notifications_that_open_them(display, tmp_path):
    # The server answers the second request with other bytes: the first
    # copy must still hold its own.
    bodies = iter([os.urandom(300_000), os.urandom(300_000)])
    served = []

    def report_pdf(_):
        served.append(next(bodies))
        return Reply("application/pdf", served[-1])

    go, events = go_routes("again")
    routes = app_routes(page(twice("/files/report.pdf")), **go, **{"/files/report.pdf": report_pdf})
    log = tmp_path / "log.txt"
    with SessionBus(tmp_path) as bus, NotificationService(bus.address, tmp_path) as service:
        with application_servers({"127.0.0.1": routes}):
            run = real_client(display, tmp_path, args=["-l", str(log)], bus_address=bus.address)
            folder = run.home / "Downloads"
            assert not folder.exists()
            with run:
                first = service.wait_notification(lambda n: n["summary"] == "Downloaded report.pdf", timeout=60)
                events["again"].set()
                second = service.wait_notification(lambda n: n["summary"] == "Downloaded report (1).pdf")
                assert names_in(folder) == ["report (1).pdf", "report.pdf"]
                assert (folder / "report.pdf").read_bytes() == served[0]
                assert (folder / "report (1).pdf").read_bytes() == served[1]
                # ~/Downloads did not exist: the client made it, private.
                assert mode_of(folder) == 0o700

                for shown, name in ((first, "report.pdf"), (second, "report (1).pdf")):
                    assert shown["body"] == str(folder / name)
                    assert shown["actions"][:2] == ["default", ""] and shown["actions"][3] == "Open"
                    assert shown["hints"]["desktop-entry"]
                # A click on the second notification, then the first one's button.
                service.invoke(second["id"], "default")
                wait_for(lambda: run.opened() == [[str(folder / "report (1).pdf")]],
                         what="the second file handed to the system opener")
                service.invoke(first["id"], first["actions"][2])
                wait_for(lambda: len(run.opened()) == 2, what="the first file handed to the system opener")
                assert run.opened()[1] == [str(folder / "report.pdf")]
                end_run(display, run)
    text = log_text(log)
    for name in ("report.pdf", "report (1).pdf"):
        assert f"Download of [{url('/files/report.pdf')}] to [{folder / name}]" in text
        assert f"Downloaded [{folder / name}]" in text
    assert "ERROR: Download" not in text


def test_two_downloads_of_one_name_at_once_take_two_names(display, tmp_path):
    # Neither answer starts before both requests are in: the second name is
    # chosen while the first file is still being written.
    both_asked = threading.Barrier(2, timeout=30)
    served = []

    def archive(_):
        both_asked.wait()
        served.append(os.urandom(200_000))
        return Reply("application/gzip", served[-1])

    # A second click right after the first would take the place of the
    # first's request: the page clicks again once the first request is in.
    go, events = go_routes("again")
    log = tmp_path / "log.txt"
    routes = app_routes(page(twice("/files/mail.tar.gz")), **go, **{"/files/mail.tar.gz": archive})
    with application_servers({"127.0.0.1": routes}) as servers:
        run = real_client(display, tmp_path, args=["-l", str(log)])
        folder = run.home / "Downloads"
        with run:
            servers["127.0.0.1"].wait_request(lambda r: r["path"] == "/files/mail.tar.gz", timeout=60)
            events["again"].set()
            wait_for(lambda: log_text(log).count("Downloaded [") == 2, what="two downloads")
            end_run(display, run)
    assert names_in(folder) == ["mail (1).tar.gz", "mail.tar.gz"]
    assert sorted(p.read_bytes() for p in folder.iterdir()) == sorted(served)
    # The second name was chosen while the first file was still partial.
    text = log_text(log)
    for name in names_in(folder):
        assert f"Download of [{url('/files/mail.tar.gz')}] to [{folder / name}]" in text


def test_a_file_that_appears_under_the_name_meanwhile_is_never_replaced(display, tmp_path):
    # The user (or another program) saves a file under the download's name
    # while the download runs.
    holder = {}

    def put_a_file_in_the_way():
        wait_for(lambda: partial_files(holder["folder"]), what="the partial file")
        (holder["folder"] / "minutes.odt").write_bytes(b"the user's own")

    body = os.urandom(200_000)
    routes = app_routes(page(HELPERS + "download('/files/minutes.odt', '');"), **{
        "/files/minutes.odt": Reply("application/vnd.oasis.opendocument.text", body, hold_after=65536,
                                    hold=put_a_file_in_the_way)})
    log = tmp_path / "log.txt"
    with application_servers({"127.0.0.1": routes}):
        run = real_client(display, tmp_path, args=["-l", str(log)])
        folder = holder["folder"] = run.home / "Downloads"
        with run:
            wait_for(lambda: "Downloaded [" in log_text(log), timeout=60, what="the download")
            end_run(display, run)
    assert names_in(folder) == ["minutes (1).odt", "minutes.odt"]
    assert (folder / "minutes.odt").read_bytes() == b"the user's own"
    assert (folder / "minutes (1).odt").read_bytes() == body
    text = log_text(log)
    assert f"to [{folder / 'minutes.odt'}]" in text and f"Downloaded [{folder / 'minutes (1).odt'}]" in text


def test_a_link_to_content_the_engine_cannot_show_is_downloaded_and_the_page_stays(display, tmp_path):
    # No "attachment" and no download attribute: the engine alone would
    # drop the answer, and nothing would be saved.
    # The page reports where it is every half second, each report a request
    # of its own: the engine drops the page's requests that are under way
    # when it turns the navigation into a download.
    archive = os.urandom(50_000)
    script = HELPERS + """
      download('/files/backup.zip', null);
      setInterval(() => report('page', location.pathname).catch(() => {}), 500);
    """
    routes = app_routes(page(script), **{"/files/backup.zip": Reply("application/zip", archive)})
    log = tmp_path / "log.txt"
    with application_servers({"127.0.0.1": routes}) as servers:
        run = real_client(display, tmp_path, args=["-l", str(log)])
        folder = run.home / "Downloads"
        with run:
            wait_for(lambda: f"Downloaded [{folder / 'backup.zip'}]" in log_text(log), timeout=60,
                     what="the download")
            # A report sent after the download still comes from the application.
            reports = len(servers["127.0.0.1"].results.get("page", []))
            assert servers["127.0.0.1"].wait_result("page", count=reports + 1) == "/pc/velomark.html"
            end_run(display, run)
    assert (folder / "backup.zip").read_bytes() == archive


def test_hostile_suggested_names_land_safely_in_the_download_folder_of_the_user_dirs_file(display, tmp_path):
    # A session bus without a notification service: the downloads complete
    # and are logged all the same. The user-dirs file names a folder whose
    # parent is missing too.
    hostile = b"echo owned\n"
    controls = b"control characters\n"
    # The attachment is a link the page follows, which the engine turns
    # into a download; it comes last, since the engine stops the page's own
    # requests (the page's wait for the test) when it does so.
    go, events = go_routes("second")
    routes = app_routes(page(HELPERS + """
      download('/controls', '');
      await until('second');
      download('/attachment', null);
    """), **go, **{
        "/attachment": Reply("text/plain", hostile,
                             {"Content-Disposition": 'attachment; filename="../../.bashrc"'}),
        "/controls": Reply("application/octet-stream", controls,
                           {"Content-Disposition":
                            "attachment; filename*=UTF-8''%1B%5B31mred%0Aline%07%E2%80%AEtxt.exe"}),
    })
    log = tmp_path / "log.txt"
    with application_servers({"127.0.0.1": routes}):
        run = real_client(display, tmp_path, args=["-l", str(log)])
        (run.config_home / "user-dirs.dirs").write_text(
            '# written by a test\nXDG_DOWNLOAD_DIR="$HOME/Files/Saved from the web"\n')
        folder = run.home / "Files" / "Saved from the web"
        with run:
            wait_for(lambda: "Downloaded [" in log_text(log), timeout=60, what="the first download")
            events["second"].set()
            wait_for(lambda: log_text(log).count("Downloaded [") == 2, what="the second download")
            end_run(display, run)
    saved = {p.read_bytes(): p.name for p in folder.iterdir()}
    assert set(saved) == {hostile, controls}
    for name in saved.values():
        assert not name.startswith(".") and "/" not in name
        assert not any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or c == "\u202e" for c in name), name
    assert saved[hostile] == "bashrc"
    assert not (run.home / ".bashrc").exists() and not (tmp_path / ".bashrc").exists()
    assert not (run.home / "Downloads").exists()
    assert mode_of(folder) == mode_of(folder.parent) == 0o700
    assert "ERROR: Download" not in log_text(log)


def red_png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def visible_windows(display):
    return set(display.xdotool("search", "--onlyvisible", "--class", ".", check=False).split())


def test_save_image_as_in_the_context_menu_downloads_the_image(display, tmp_path):
    image = red_png(200, 100)
    script = """
      const img = document.createElement('img');
      img.src = '/images/photo.png';
      img.style = 'position: absolute; left: 50px; top: 60px';
      document.body.append(img);
      await img.decode();
      await report('shown', true);
    """
    routes = app_routes(page(script), **{"/images/photo.png": ("image/png", image)})
    log = tmp_path / "log.txt"
    with application_servers({"127.0.0.1": routes}) as servers:
        run = real_client(display, tmp_path, args=["-l", str(log)])
        folder = run.home / "Downloads"
        with run:
            servers["127.0.0.1"].wait_result("shown", timeout=60)
            window = display.wait_for_window("velomark client")
            shown = visible_windows(display)
            display.xdotool("mousemove", "--sync", "--window", window, 150, 110)
            display.xdotool("click", "3")
            # The menu is a window of its own; "v" is the mnemonic of its
            # "Save Image As" entry.
            wait_for(lambda: visible_windows(display) - shown, what="the context menu")
            display.key("v")
            wait_for(lambda: f"Downloaded [{folder / 'photo.png'}]" in log_text(log), what="the image download")
            end_run(display, run)
    assert names_in(folder) == ["photo.png"]
    assert (folder / "photo.png").read_bytes() == image


def test_a_blob_download_without_a_session_bus(display, tmp_path):
    text = "blob content \u2713\n"
    script = HELPERS + f"""
      const blob = new Blob([{json.dumps(text)}], {{type: 'text/plain'}});
      download(URL.createObjectURL(blob), 'notes.txt');
    """
    log = tmp_path / "log.txt"
    with application_servers({"127.0.0.1": app_routes(page(script))}):
        run = real_client(display, tmp_path, args=["-l", str(log)], bus_address=no_session_bus(tmp_path))
        folder = run.home / "Downloads"
        with run:
            wait_for(lambda: f"Downloaded [{folder / 'notes.txt'}]" in log_text(log), timeout=60,
                     what="the blob download")
            end_run(display, run)
    assert names_in(folder) == ["notes.txt"]
    assert (folder / "notes.txt").read_text() == text
    assert f"Download of [blob:https://127.0.0.1:{loopback_application_port()}/" in log_text(log)


def dropped_before_an_answer(_):
    raise ConnectionError("the test server drops the connection")


@pytest.mark.parametrize("fault", ["cut short", "not found", "dropped before an answer"])
def test_a_download_that_fails_leaves_nothing_and_is_shown(display, tmp_path, fault):
    holder = {}

    def hold_until_written():
        # The connection breaks only once the engine writes to the folder.
        wait_for(lambda: partial_files(holder["folder"]), what="the partial file")

    # The engine reports a body cut short as complete; a missing file and a
    # connection that ends without an answer as failed.
    answers = {
        "cut short": Reply("application/zip", os.urandom(1_000_000), hold_after=65536,
                           hold=hold_until_written, cut=True),
        "not found": None,
        "dropped before an answer": dropped_before_an_answer,
    }
    routes = app_routes(page(HELPERS + "download('/files/broken.zip', '');"))
    if answers[fault] is not None:
        routes["/files/broken.zip"] = answers[fault]
    log = tmp_path / "log.txt"
    with SessionBus(tmp_path) as bus, NotificationService(bus.address, tmp_path) as service:
        with application_servers({"127.0.0.1": routes}):
            run = real_client(display, tmp_path, args=["-l", str(log)], bus_address=bus.address)
            folder = holder["folder"] = run.home / "Downloads"
            with run:
                failed = service.wait_notification(lambda n: n["summary"] == "Download failed", timeout=60)
                wait_for(lambda: not partial_files(folder), what="the partial file removed")
                assert not folder.exists() or names_in(folder) == []
                end_run(display, run)
    reason = failed["body"].split(": ", 1)[1]
    assert failed["actions"] == []
    assert not any(n["summary"].startswith("Downloaded") for n in service.notifications())
    text = log_text(log)
    assert f"ERROR: Download of [{url('/files/broken.zip')}] failed: {reason}\n" in text
    assert "Downloaded [" not in text
    if fault == "dropped before an answer":
        # No answer, no name: the notification names the address.
        assert failed["body"] == f"{url('/files/broken.zip')}: {reason}"
        assert "] to [" not in text
    else:
        assert failed["body"] == f"broken.zip: {reason}"
        assert f"Download of [{url('/files/broken.zip')}] to [{folder / 'broken.zip'}]" in text
    if fault == "cut short":
        assert reason == "the transfer ended after 65536 of 1000000 bytes"


def test_a_download_still_running_when_the_run_ends_leaves_nothing(display, tmp_path):
    release = threading.Event()
    holder = {}

    def hold_until_released():
        release.wait(60)

    script = HELPERS + """
      download('/files/large.iso', '');
      await until('close');
      window.closeApp();
    """
    go, events = go_routes("close")
    routes = app_routes(page(script), **go, **{
        "/files/large.iso": Reply("application/octet-stream", os.urandom(1_000_000), hold_after=65536,
                                  hold=hold_until_released, cut=True)})
    log = tmp_path / "log.txt"
    with application_servers({"127.0.0.1": routes}):
        try:
            run = real_client(display, tmp_path, args=["-l", str(log)])
            folder = holder["folder"] = run.home / "Downloads"
            with run:
                wait_for(lambda: partial_files(folder), timeout=60, what="the partial file")
                events["close"].set()
                assert run.wait_exit(30) == 0
        finally:
            release.set()
    assert names_in(folder) == []
    assert f"ERROR: Download of [{url('/files/large.iso')}] failed: the window was closed" in log_text(log)
