"""A private headless Wayland compositor (sway) for one test, with the same
helpers as harness.xvfb.Xvfb, so that a test written against the display
fixture runs under either display.

    with Sway(1600, 1200) as w:
        env = w.environment(tmp_path)
        window = w.wait_for_window("^velomark$")
        w.wait_for_focus(window)
        w.type_text("hello")
        w.key("Return")

sway refuses to run as root, so it runs as the unprivileged user "nobody"
with a runtime folder of that user; the programs under test run as root
and reach its socket by its absolute path. Window state comes from
`swaymsg -t get_tree` (a window is a container id), screenshots from grim,
keys and clicks from the tests' own virtual keyboard and pointer
(tests/tools/wayland_input.c), which keeps one keymap for the whole run,
and close requests from sway's own commands.
"""

import json
import os
import pwd
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

from harness.paths import program
from harness.processes import end_process
from harness.sandbox import gui_environment
from harness.xvfb import wait_until

USER = "nobody"
# Server-side decorations in a colour no client draws, so that a screenshot
# shows whether sway framed a window.
BORDER_COLOUR = (255, 0, 255)
_BORDER_HEX = "#ff00ff"

CONFIG = """xwayland disable
output HEADLESS-1 resolution {width}x{height} position 0,0
focus_follows_mouse no
client.focused {c} {c} {c} {c} {c}
client.focused_inactive {c} {c} {c} {c} {c}
client.unfocused {c} {c} {c} {c} {c}
client.urgent {c} {c} {c} {c} {c}
"""


class Sway:
    kind = "wayland"

    def __init__(self, width=1280, height=1024):
        self.width = width
        self.height = height
        self.runtime = None
        self.socket = None
        self._ipc = None
        self._proc = None
        self._keyboard = None
        self._log = None

    # --- lifetime ----------------------------------------------------------

    def __enter__(self):
        binary = shutil.which("sway")
        assert binary and shutil.which("swaymsg") and shutil.which("grim"), \
            "sway, swaymsg or grim is not installed (scripts/install-deps.sh)"
        user = pwd.getpwnam(USER)
        # Below /tmp itself: the test's own folders are root's alone.
        self.runtime = Path(tempfile.mkdtemp(prefix="sway-runtime-"))
        try:
            os.chown(self.runtime, user.pw_uid, user.pw_gid)
            config = self.runtime / "config"
            config.write_text(CONFIG.format(width=self.width, height=self.height, c=_BORDER_HEX))
            env = {
                "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "HOME": str(self.runtime),
                "XDG_RUNTIME_DIR": str(self.runtime),
                "WLR_BACKENDS": "headless",
                "WLR_LIBINPUT_NO_DEVICES": "1",
                "WLR_RENDERER": "pixman",
            }
            self._log = open(self.runtime / "sway.log", "wb")
            self._proc = subprocess.Popen(
                [binary, "--config", str(config)], env=env, user=user.pw_uid, group=user.pw_gid,
                extra_groups=[], cwd=self.runtime, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=self._log,
                start_new_session=True)
            wait_until(self._sockets_ready, 30, "sway did not open its sockets")
            wait_until(self._output_ready, 30, "sway has no output")
            self._empty_colour = pixel(self.screenshot(), 0, 0)
            self._start_keyboard()
        except BaseException:
            self._stop()
            raise
        return self

    def __exit__(self, *exc):
        self._stop()

    def _stop(self):
        if self._keyboard:
            end_process(self._keyboard, grace=5)
            self._keyboard = None
        if self._proc:
            end_process(self._proc)
            self._proc = None
        if self._log:
            self._log.close()
            self._log = None
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)

    def _sockets_ready(self):
        assert self._proc.poll() is None, "sway ended: " + self._log_tail()
        sockets = {p.name: p for p in self.runtime.iterdir() if p.is_socket()}
        ipc = [p for name, p in sockets.items() if name.startswith("sway-ipc.")]
        wayland = [p for name, p in sockets.items() if name.startswith("wayland-")]
        if not (ipc and wayland):
            return False
        self._ipc, self.socket = str(ipc[0]), str(wayland[0])
        return True

    def _output_ready(self):
        outputs = json.loads(self.swaymsg("-t", "get_outputs", check=False) or "[]")
        return any(o.get("active") for o in outputs)

    def _log_tail(self):
        try:
            return (self.runtime / "sway.log").read_text(errors="replace")[-2000:]
        except OSError:
            return ""

    def _start_keyboard(self):
        self._keyboard = subprocess.Popen(
            [str(program("tests", "wayland_input"))], env={**os.environ, "WAYLAND_DISPLAY": self.socket},
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, start_new_session=True)
        ready = self._keyboard.stdout.readline().strip()
        assert ready == "ready", f"the virtual keyboard did not start ({ready!r})"
        # The pointer rests in a corner, where it shows no window's tooltip.
        self._input(f"move {self.width - 1} {self.height - 1} {self.width} {self.height}")

    # --- environment -------------------------------------------------------

    def client_environment(self):
        """The entries that put a GTK program on this compositor."""
        return {"WAYLAND_DISPLAY": self.socket, "GDK_BACKEND": "wayland"}

    def environment(self, root):
        """Environment for a GUI program on this compositor (sandbox.gui_environment)."""
        return gui_environment(root, self.client_environment())

    # --- sway's view of the windows ----------------------------------------

    def swaymsg(self, *args, check=True):
        result = subprocess.run(["swaymsg", "-s", self._ipc, *map(str, args)], capture_output=True,
                                text=True, timeout=30)
        if check:
            assert result.returncode == 0, f"swaymsg {args}: {result.stdout}{result.stderr}"
        return result.stdout

    def command(self, text):
        """Runs one sway command, e.g. "[con_id=5] floating enable"."""
        replies = json.loads(self.swaymsg(text))
        assert all(r.get("success") for r in replies), f"sway command {text!r}: {replies}"

    def views(self):
        """Every client window (a container holding a surface) as sway
        reports it."""
        found = []

        def walk(node):
            if node.get("pid") is not None and node.get("type") in ("con", "floating_con"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(json.loads(self.swaymsg("-t", "get_tree")))
        return found

    def view(self, window):
        """The view of window (its container id), or None once it is gone."""
        return next((v for v in self.views() if str(v["id"]) == str(window)), None)

    def windows(self, name):
        """Ids of the windows whose title matches the regex name, also those
        on a workspace that is not shown."""
        return [str(v["id"]) for v in self.views() if re.search(name, v.get("name") or "")]

    def window_sized(self, width, height):
        """A window whose surface is exactly that size, or None."""
        for v in self.views():
            if (v["geometry"]["width"], v["geometry"]["height"]) == (width, height):
                return str(v["id"])
        return None

    def wait_for_window(self, name, timeout=30):
        found = wait_until(lambda: self.windows(name), timeout, f"no window named {name!r} appeared")
        return found[0]

    def wait_no_window(self, name, timeout=30):
        wait_until(lambda: not [v for v in self.views() if re.search(name, v.get("name") or "")],
                   timeout, f"a window named {name!r} is still there", interval=0.1)

    def wait_until_gone(self, window, timeout=30):
        wait_until(lambda: self.view(window) is None, timeout, f"window {window} is still shown")

    def focused_window(self):
        return next((str(v["id"]) for v in self.views() if v.get("focused")), "")

    def wait_for_focus(self, window, timeout=30):
        wait_until(lambda: self.focused_window() == str(window), timeout,
                   f"window {window} did not get the keyboard focus")

    def wait_until_drawn(self, window, timeout=30):
        """Waits until the client has drawn the whole area sway gives window,
        so it has taken in its new size: the far corner of that area shows
        neither the empty output nor a frame."""
        def drawn():
            left, top, width, height = self.window_geometry(window)
            corner = pixel(self.screenshot(), left + width - 1, top + height - 1)
            return corner not in (self._empty_colour, BORDER_COLOUR)
        wait_until(drawn, timeout, f"window {window} did not fill its area")

    def is_urgent(self, window):
        v = self.view(window)
        return bool(v and v.get("urgent"))

    def window_name(self, window):
        return self.view(window)["name"]

    def focus(self, window):
        self.command(f"[con_id={window}] focus")

    def move_window(self, window, left, top):
        """Moves a floating window (tiled ones have the layout's place)."""
        self.command(f"[con_id={window}] move position {left} {top}")

    def window_geometry(self, window):
        """(left, top, width, height) of the window's content on the output:
        what the client drew, without sway's border."""
        v = self.view(window)
        rect, inner = v["rect"], v["window_rect"]
        return rect["x"] + inner["x"], rect["y"] + inner["y"], inner["width"], inner["height"]

    # --- input ---------------------------------------------------------------

    def _input(self, line):
        self._keyboard.stdin.write(line + "\n")
        self._keyboard.stdin.flush()
        reply = self._keyboard.stdout.readline().strip()
        assert reply.startswith("ok"), f"virtual keyboard: {line!r}: {reply!r}"
        return reply[3:]

    def key(self, *keys):
        self._input("key " + " ".join(keys))

    def type_text(self, text):
        self._input("type " + text)

    def activation_token(self):
        """A fresh activation token that sway hands out (as a launcher gets
        one for the program it starts)."""
        return self._input("token")

    def click(self, window, x, y):
        """A left click at x, y inside window's content."""
        left, top, _, _ = self.window_geometry(window)
        self._input(f"click {left + x} {top + y} {self.width} {self.height}")

    def request_close(self, window):
        """The close request a user's close key or button sends."""
        self.command(f"[con_id={window}] kill")

    def focus_nothing(self):
        """Turns to an empty workspace, as when the user turns to another
        program: no window of the test holds the keyboard focus."""
        self.command("workspace away")

    # --- screenshots -----------------------------------------------------------

    def screenshot(self):
        """The output as (width, height, rgb bytes), taken with grim."""
        shot = subprocess.run(["grim", "-t", "ppm", "-"], env={**os.environ, "WAYLAND_DISPLAY": self.socket},
                              capture_output=True, timeout=30, check=True).stdout
        return read_ppm(shot)


def pixel(shot, x, y):
    """The (r, g, b) at x, y of a screenshot."""
    width, _, rgb = shot
    start = (y * width + x) * 3
    return tuple(rgb[start:start + 3])


def read_ppm(data):
    """(width, height, rgb bytes) of a binary PPM (P6, 8 bits a sample)."""
    fields, position = [], 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    assert fields[0] == b"P6" and fields[3] == b"255", "grim gave no 8-bit PPM"
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[position + 1:position + 1 + width * height * 3]
