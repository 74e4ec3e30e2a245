"""The accessibility bus of a desktop session, for one test: a private
session bus, at-spi2-core's bus launcher on it (which starts the
accessibility bus and its registry), and queries of what a screen reader
sees there, made through pyatspi in a process of their own (pyatspi keeps
its first bus for the life of the process that imports it). A listener
hears the objects' events the whole time, as a screen reader does (GTK's
bridge sends events only while someone listens), and keeps them for
events().

    with AccessibilityBus(tmp_path) as a11y:
        with real_client(display, tmp_path, accessibility=a11y) as run:
            dialog = a11y.wait_for(APP, lambda tree: find(tree, role="dialog"))

A program under test reaches the bus through a11y.environment(); leaving the
block ends every process the bus started."""

import json
import os
import signal
import subprocess
import time
from pathlib import Path

from harness.processes import end_process
from harness.session_bus import SessionBus
from harness.xvfb import wait_until

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
QUERY = Path(__file__).with_name("atspi_query.py")
# Marks the processes of one bus, so that they, and only they, are ended.
MARK = "VELOMARK_TEST_A11Y_BUS"


class AccessibilityBus:
    def __init__(self, folder):
        self.folder = Path(folder) / "a11y"
        self.folder.mkdir(parents=True, exist_ok=True)
        self._session = SessionBus(self.folder)
        self._launcher = None
        self._listener = None
        self.events_file = self.folder / "events.jsonl"

    @property
    def address(self):
        return self._session.address

    def environment(self):
        """Entries that put a program on this session and its accessibility
        bus; NO_AT_BRIDGE must be absent from its environment."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def __enter__(self):
        assert os.access(LAUNCHER, os.X_OK), "at-spi2-core is not installed (scripts/install-deps.sh)"
        self._session.__enter__()
        runtime = self.folder / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("DBUS_", "DISPLAY", "WAYLAND_", "AT_SPI"))}
        env.update({"DBUS_SESSION_BUS_ADDRESS": self.address, "XDG_RUNTIME_DIR": str(runtime),
                    MARK: str(self.folder)})
        self._launcher = subprocess.Popen(
            [LAUNCHER, "--launch-immediately"], env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            wait_until(lambda: self._bus_named(), 30, "the accessibility bus did not start")
            self._listener = subprocess.Popen(
                ["/usr/bin/python3", str(QUERY), "listen", str(self.events_file)],
                env=self._query_environment() | {MARK: str(self.folder)}, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            wait_until(lambda: self.events_file.exists() and self.events_file.read_text(), 30,
                       "the listener did not start")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _bus_named(self):
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
            env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": self.address}, capture_output=True,
            text=True, timeout=30)
        return result.returncode == 0 and result.stdout.strip().startswith("unix:")

    def __exit__(self, *exc):
        for pid in self._marked_processes():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for proc in (self._listener, self._launcher):
            if proc:
                end_process(proc)
        deadline = time.monotonic() + 10
        while self._marked_processes() and time.monotonic() < deadline:
            time.sleep(0.05)
        for pid in self._marked_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self._session.__exit__(*exc)

    def _marked_processes(self):
        mark = f"{MARK}={self.folder}".encode()
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == os.getpid():
                continue
            try:
                if mark in (entry / "environ").read_bytes().split(b"\0"):
                    state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
                    if state != "Z":
                        found.append(int(entry.name))
            except OSError:
                continue
        return found

    # --- what a screen reader sees -------------------------------------------

    def _query_environment(self):
        return {key: value for key, value in os.environ.items()
                if not key.startswith(("AT_SPI", "DBUS_"))} | {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def query(self, *args):
        """Runs atspi_query.py with args on this bus; its JSON answer."""
        result = subprocess.run(
            ["/usr/bin/python3", str(QUERY), *map(str, args)], env=self._query_environment(),
            capture_output=True, text=True, timeout=60)
        assert result.returncode == 0, f"atspi_query {args} failed: {result.stderr}"
        return json.loads(result.stdout)

    def tree(self, application):
        """The accessible objects of the applications whose name starts with
        application, as nested dicts (atspi_query.py)."""
        return self.query("tree", application)

    def wait_for(self, application, condition, timeout=60, what="the accessible objects"):
        """Waits until condition(tree) gives a true value, and returns it."""
        return wait_until(lambda: condition(self.tree(application)), timeout,
                          f"timed out waiting for {what}", interval=0.2)

    def do_action(self, application, role, name, action=None):
        """Runs the accessible action named action (the object's first when
        None) on the first object of role and name; whether it was done."""
        return self.query("action", application, role, name, *([action] if action else []))

    def events(self):
        """The events heard so far: {"type", "role", "name", "data"}."""
        lines = self.events_file.read_text().splitlines()
        return [event for event in map(json.loads, lines) if "type" in event]


def walk(node):
    yield node
    for child in node.get("children", []):
        yield from walk(child)


def find_all(tree, **wanted):
    """Every node whose entries equal wanted (e.g. role="push button")."""
    return [node for node in walk(tree) if all(node.get(k) == v for k, v in wanted.items())]


def find(tree, **wanted):
    found = find_all(tree, **wanted)
    return found[0] if found else None


def node_of(tree, ref):
    """The node that a relation's target ref names."""
    return find(tree, id=ref)


def overlaps(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


def inside(inner, outer):
    ix, iy, iw, ih = inner
    ox, oy, ow, oh = outer
    return ox <= ix and oy <= iy and ix + iw <= ox + ow and iy + ih <= oy + oh
