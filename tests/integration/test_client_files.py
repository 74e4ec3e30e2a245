"""attachFiles, openFile and requestData end to end: the real client, its
page on a loopback application server, the GTK open-file dialog and the
message box driven with xdotool, and an xdg-open stand-in on PATH."""

import base64
import os

from harness.client_run import wait_for
from harness.real_client import application_servers, app_routes, page, real_client

LIMIT = 20971520
TITLE = "Pick a file"

SCRIPT = """
  window.attachFileResolve = (name, data) => {
    report('attached', {name, length: data.length,
                        data: data.length < 4096 ? data : null,
                        zeros: data.length >= 4096 && /^A+=*$/.test(data)});
  };
  for (let i = 1; i <= 4; ++i) {
    await window.attachFiles('TITLE');
    await report('dialog-' + i + '-closed', true);
  }
  await report('open', await outcome(() => window.openFile('folder/../sub\\\\report "q".txt', OPEN_DATA)));
  await report('data-1', await window.requestData());
  await report('data-2', await window.requestData());
  while ((await fetch('/go')).status !== 200) await new Promise((r) => setTimeout(r, 100));
  await window.closeApp();
""".replace("TITLE", TITLE)


def gone(display, name, window, timeout):
    try:
        wait_for(lambda: window not in display.windows(name), timeout, "window to close")
        return True
    except AssertionError:
        return False


def answer_window(display, name, *keys_then_text):
    """Finds the window titled name, focuses it and sends the keys (a str
    item is typed as text), again until the window is gone: a freshly
    mapped GTK window may drop the first key events before it is ready."""
    window = display.wait_for_window(name, timeout=60)
    for _ in range(10):
        display.xdotool("windowfocus", "--sync", window, check=False)
        for item in keys_then_text:
            if isinstance(item, tuple):
                display.xdotool("key", *item, check=False)
            else:
                display.xdotool("type", "--delay", "20", item, check=False)
        if gone(display, name, window, 5):
            return
    raise AssertionError(f"window {name!r} did not close")


def choose_in_dialog(display, path):
    """Types path into the open-file dialog's location entry and accepts;
    None cancels the dialog."""
    if path is None:
        answer_window(display, f"^{TITLE}$", ("Escape",))
    else:
        answer_window(display, f"^{TITLE}$", ("ctrl+l",), ("ctrl+a",), str(path), ("Return",))


def test_attach_open_and_request_data(display, tmp_path):
    files = tmp_path / "files"
    # One folder per file, so the location entry's completion has nothing to add.
    quoted = files / "one" / 'say "hi".txt'
    too_big = files / "two" / "big.bin"
    at_limit = files / "three" / "limit.bin"
    for path in (quoted, too_big, at_limit):
        path.parent.mkdir(parents=True)
    quoted.write_bytes(b"\x00\x01quoted \xff content")
    with open(too_big, "wb") as f:
        f.truncate(LIMIT + 1)
    with open(at_limit, "wb") as f:
        f.truncate(LIMIT)
    message_file = tmp_path / "message.tsf"
    message_file.write_bytes(b"abc")
    open_data = base64.b64encode(b"opened \x00 bytes").decode()

    script = SCRIPT.replace("OPEN_DATA", f"'{open_data}'")
    with application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
        app = servers["127.0.0.1"]
        run = real_client(display, tmp_path,
                          args=["-l", str(tmp_path / "log.txt"), str(message_file)])
        with run:
            choose_in_dialog(display, quoted)
            assert app.wait_result("attached")["name"] == 'say "hi".txt'
            app.wait_result("dialog-1-closed", timeout=60)

            choose_in_dialog(display, too_big)
            # The bridge call waits for the message box; close it as a user would.
            answer_window(display, "^velomark$", ("Return",))
            app.wait_result("dialog-2-closed", timeout=60)

            choose_in_dialog(display, at_limit)
            app.wait_result("dialog-3-closed", timeout=120)
            choose_in_dialog(display, None)
            app.wait_result("dialog-4-closed", timeout=60)

            assert app.wait_result("open") == {"undefined": True}
            opened_path = run.tmp / 'report "q".txt'
            wait_for(lambda: run.opened(), what="xdg-open call")
            assert run.opened() == [[str(opened_path)]]
            assert opened_path.read_bytes() == b"opened \x00 bytes"
            assert oct(opened_path.stat().st_mode & 0o777) == "0o600"

            assert app.wait_result("data-1") == "YWJj"
            assert app.wait_result("data-2") == ""

            app.routes["/go"] = ("text/plain", b"go")
            assert run.wait_exit(60) == 0

    delivered = app.results["attached"]
    assert delivered == [
        {"name": 'say "hi".txt', "length": len(base64.b64encode(quoted.read_bytes())),
         "data": base64.b64encode(quoted.read_bytes()).decode(), "zeros": False},
        {"name": "limit.bin", "length": 4 * ((LIMIT + 2) // 3), "data": None, "zeros": True},
    ]
    # The temporary file handed to the opener is removed when the client ends.
    assert not opened_path.exists()
    log = (tmp_path / "log.txt").read_bytes().decode(errors="replace")
    assert "Skippinmg file because it is > 20MB [big.bin]" in log
    assert f"openB64File running [{opened_path}]" in log
    assert "?o=1" in "".join(r["path"] + "?" + r["query"] for r in app.requests)
    assert os.path.exists(message_file)


# --- the page's own file input ----------------------------------------------

WINDOW = "^velomark client"


def file_input_page(attributes):
    """A page whose one file input covers it, reporting what it gets: the
    chosen files' names and contents, or a cancel."""
    return page(f"""
      const input = document.createElement('input');
      input.type = 'file';
      {attributes}
      input.style = 'position: fixed; left: 0; top: 0; width: 100vw; height: 100vh';
      input.addEventListener('change', async () => {{
        const files = await Promise.all([...input.files].map(async (f) => [f.name, await f.text()]));
        await report('files', files);
      }});
      input.addEventListener('cancel', () => report('files', null));
      document.body.append(input);
      await report('ready', true);
    """)


def open_file_input(display, server):
    """Clicks the page's file input as a user would; the chooser's window."""
    server.wait_result("ready", timeout=60)
    window = display.wait_for_window(WINDOW)
    x, y, width, height = display.window_geometry(window)
    display.focus(window)
    display.click(window, width // 2, height // 2)
    return window


def type_path_into_page_chooser(display, chooser, path):
    """Types path into the focused page chooser and presses Return until it
    goes: the first Return may come before the chooser has read the typed
    folder."""
    # The typed "/" opens the path entry; every key after it counts.
    display.type_text(str(path))
    for _ in range(3):
        display.key("Return")
        if gone(display, "^Select File$", chooser, 3):
            return
    raise AssertionError("the page's chooser stayed after Return")


def test_a_path_typed_at_once_into_the_pages_file_chooser_reaches_the_page(display, tmp_path):
    chosen = tmp_path / "files" / "only" / "note one.txt"
    chosen.parent.mkdir(parents=True)
    chosen.write_text("the note")
    routes = app_routes(file_input_page("input.accept = '.txt,text/plain';"))
    with application_servers({"127.0.0.1": routes}) as servers:
        with real_client(display, tmp_path) as run:
            server = servers["127.0.0.1"]
            open_file_input(display, server)
            chooser = display.wait_for_window("^Select File$")
            display.wait_for_focus(chooser)
            display.key("Escape")
            assert server.wait_result("files") is None
            open_file_input(display, server)
            chooser = display.wait_for_window("^Select File$")
            display.wait_for_focus(chooser)
            type_path_into_page_chooser(display, chooser, chosen)
            assert server.wait_result("files", count=2) == [["note one.txt", "the note"]]
            display.request_close(display.wait_for_window(WINDOW))
            assert run.wait_exit(60) == 0


def test_the_pages_file_chooser_selects_several_files_of_the_accepted_types(display, tmp_path):
    folder = tmp_path / "files"
    folder.mkdir()
    contents = {"a.txt": "text a", "B.TXT": "text b", "c.png": "\x89PNG\r\n\x1a\n",
                "d.pdf": "%PDF-1.4", "e.txt.bak": "old"}
    for name, text in contents.items():
        (folder / name).write_text(text)
    routes = app_routes(file_input_page("input.accept = 'image/png, .TXT'; input.multiple = true;"))
    with application_servers({"127.0.0.1": routes}) as servers:
        with real_client(display, tmp_path) as run:
            open_file_input(display, servers["127.0.0.1"])
            chooser = display.wait_for_window("^Select Files$")
            display.wait_for_focus(chooser)
            # Into the folder, then every file it shows, again until the
            # chooser takes them: it may still be reading the folder.
            display.type_text(f"{folder}/")
            display.key("Return")
            for _ in range(5):
                display.key("ctrl+a", "Return")
                if gone(display, "^Select Files$", chooser, 3):
                    break
            files = servers["127.0.0.1"].wait_result("files")
            # The types the input accepts: a MIME type, an extension in either case.
            assert sorted(files) == [["B.TXT", "text b"], ["a.txt", "text a"],
                                     ["c.png", contents["c.png"]]]
            display.request_close(display.wait_for_window(WINDOW))
            assert run.wait_exit(60) == 0


def test_a_popups_file_input_opens_the_clients_chooser(display, tmp_path):
    chosen = tmp_path / "files" / "attachment.txt"
    chosen.parent.mkdir(parents=True)
    chosen.write_text("attached in the popup")
    opener = page("""
      document.body.innerHTML = '<button style="width:100vw;height:100vh">compose</button>';
      document.querySelector('button').addEventListener('click',
          () => window.open('/pc/compose.html', '_blank', 'width=600,height=400'));
      await report('ready', true);
    """)
    routes = app_routes(opener, **{"/pc/compose.html": file_input_page("")})
    with application_servers({"127.0.0.1": routes}) as servers:
        with real_client(display, tmp_path) as run:
            server = servers["127.0.0.1"]
            server.wait_result("ready", timeout=60)
            main = display.wait_for_window(WINDOW)
            display.focus(main)
            display.click(main, 300, 300)
            popup = display.wait_for_window("^velomark$")
            server.wait_result("ready", count=2, timeout=60)
            display.focus(popup)
            display.click(popup, 300, 200)
            chooser = display.wait_for_window("^Select File$")
            display.wait_for_focus(chooser)
            type_path_into_page_chooser(display, chooser, chosen)
            assert server.wait_result("files") == [["attachment.txt", "attached in the popup"]]
            display.request_close(main)
            assert run.wait_exit(60) == 0
