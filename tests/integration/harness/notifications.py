"""A desktop notification service on a test's session bus: it owns
org.freedesktop.Notifications, records every Notify call and sends the
signals a real service sends when the user clicks (ActionInvoked) or a
notification goes away (NotificationClosed).

    with SessionBus(tmp_path) as bus, NotificationService(bus.address, tmp_path) as service:
        ... run the program with DBUS_SESSION_BUS_ADDRESS=bus.address ...
        shown = service.wait_notification(lambda n: n["summary"] == "Done")
        service.invoke(shown["id"], "default")   # a click on the notification

The service is a program of its own (this file run as a script, with
python3-gi), so the test's process needs no GLib main loop. Each Notify call
is one JSON line in the folder's notifications.jsonl: id, app_name,
replaces_id, app_icon, summary, body, actions (the flat list of key and
label), hints (the plain values: strings, numbers, booleans) and
expire_timeout; each CloseNotification call (a program withdrawing its
notification) is one line of closed.jsonl, {"id": id}; each GetCapabilities
call one line of capabilities.jsonl. The service announces the capabilities
that the test names ("body-markup": it would render markup in bodies)."""

import json
import os
import select
import subprocess
import sys
import time
from pathlib import Path

if not __package__:  # run as the service program itself
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from harness.processes import end_process  # noqa: E402

BUS_NAME = "org.freedesktop.Notifications"
OBJECT_PATH = "/org/freedesktop/Notifications"

# The interface of freedesktop.org's notification service, version 1.2.
INTROSPECTION = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
    <signal name="ActivationToken">
      <arg type="u" name="id"/>
      <arg type="s" name="activation_token"/>
    </signal>
  </interface>
</node>
"""

# The reasons NotificationClosed gives, as that interface numbers them.
CLOSED_BY_USER = 2
CLOSED_BY_CALL = 3


class NotificationService:
    """The service on the bus at bus_address, its record in folder. Leaving
    the block ends it."""

    def __init__(self, bus_address, folder, timeout=30, capabilities=("actions", "body")):
        self.bus_address = bus_address
        self.record = Path(folder) / "notifications.jsonl"
        self.closed_record = Path(folder) / "closed.jsonl"
        self.capabilities_record = Path(folder) / "capabilities.jsonl"
        self.capabilities = list(capabilities)
        self.timeout = timeout
        self._proc = None

    def __enter__(self):
        for record in (self.record, self.closed_record, self.capabilities_record):
            record.unlink(missing_ok=True)
        self._proc = subprocess.Popen(
            [sys.executable, __file__, self.bus_address, str(self.record), str(self.closed_record),
             str(self.capabilities_record), json.dumps(self.capabilities)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True)
        line = self._read_line(self.timeout)
        if line != "ready":
            self.__exit__()
            raise AssertionError(f"the notification service did not start (said {line!r}; "
                                 "it needs python3-gi, scripts/install-deps.sh)")
        return self

    def __exit__(self, *exc):
        if self._proc:
            end_process(self._proc)
            self._proc = None

    def _read_line(self, timeout):
        deadline = time.monotonic() + timeout
        text = b""
        out = self._proc.stdout.fileno()
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([out], [], [], left)[0]:
                break
            chunk = os.read(out, 1)
            if not chunk:
                err = self._proc.stderr.read().decode(errors="replace").strip()
                return text.decode(errors="replace") + (f" / {err}" if err else "")
            text += chunk
        return text.decode(errors="replace").strip()

    def _command(self, **command):
        self._proc.stdin.write((json.dumps(command) + "\n").encode())
        self._proc.stdin.flush()
        answer = self._read_line(self.timeout)
        assert answer == "done", f"the notification service answered {answer!r} to {command}"

    def notifications(self):
        """The Notify calls so far, oldest first."""
        return _records(self.record)

    def close_requests(self):
        """The ids that CloseNotification calls named so far, oldest first."""
        return [r["id"] for r in _records(self.closed_record)]

    def capability_requests(self):
        """How many GetCapabilities calls the service has answered."""
        return len(_records(self.capabilities_record))

    def wait_notification(self, predicate=lambda n: True, timeout=30):
        """The first Notify call that predicate accepts."""
        deadline = time.monotonic() + timeout
        while True:
            for shown in self.notifications():
                if predicate(shown):
                    return shown
            if time.monotonic() > deadline:
                raise AssertionError(f"no matching notification within {timeout}s; "
                                     f"have {self.notifications()}")
            time.sleep(0.05)

    def invoke(self, notification_id, action_key="default", activation_token=None):
        """The user clicks the notification ("default") or its button of
        that key; the notification then closes, as in a real service. With
        activation_token, the service first hands that token over for the
        window the click is to bring forward (ActivationToken)."""
        self._command(invoke=notification_id, action=action_key, token=activation_token)

    def close(self, notification_id, reason=CLOSED_BY_USER):
        self._command(close=notification_id, reason=reason)


def _records(path):
    try:
        lines = path.read_text().splitlines()
    except FileNotFoundError:
        return []
    return [json.loads(line) for line in lines]


def _plain(value):
    return value if isinstance(value, (str, int, float, bool)) else repr(value)


def _serve(bus_address, record, closed_record, capabilities_record, capabilities):
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    connection = Gio.DBusConnection.new_for_address_sync(
        bus_address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    interface = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION).interfaces[0]
    last_id = 0

    def emit(name, signature, values):
        connection.emit_signal(None, OBJECT_PATH, BUS_NAME, name, GLib.Variant(signature, values))

    def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
        nonlocal last_id
        if method == "Notify":
            app_name, replaces_id, app_icon, summary, body, actions, hints, expire = parameters.unpack()
            shown_id = replaces_id or last_id + 1
            last_id = max(last_id, shown_id)
            with open(record, "a") as out:
                out.write(json.dumps({
                    "id": shown_id, "app_name": app_name, "replaces_id": replaces_id,
                    "app_icon": app_icon, "summary": summary, "body": body, "actions": actions,
                    "hints": {k: _plain(v) for k, v in hints.items()},
                    "expire_timeout": expire}) + "\n")
            invocation.return_value(GLib.Variant("(u)", (shown_id,)))
        elif method == "CloseNotification":
            (shown_id,) = parameters.unpack()
            with open(closed_record, "a") as out:
                out.write(json.dumps({"id": shown_id}) + "\n")
            invocation.return_value(None)
            emit("NotificationClosed", "(uu)", (shown_id, CLOSED_BY_CALL))
        elif method == "GetCapabilities":
            with open(capabilities_record, "a") as out:
                out.write(json.dumps(capabilities) + "\n")
            invocation.return_value(GLib.Variant("(as)", (capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "velomark", "1", "1.2")))

    connection.register_object(OBJECT_PATH, interface, on_call, None, None)
    reply = connection.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        GLib.Variant("(su)", (BUS_NAME, 4)),  # DBUS_NAME_FLAG_DO_NOT_QUEUE
        GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:  # DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
        print(f"could not own {BUS_NAME}", flush=True)
        return 1

    loop = GLib.MainLoop()

    def on_command(stream, _condition):
        line = stream.readline()
        if not line:
            loop.quit()
            return False
        command = json.loads(line)
        if "invoke" in command:
            if command.get("token"):
                emit("ActivationToken", "(us)", (command["invoke"], command["token"]))
            emit("ActionInvoked", "(us)", (command["invoke"], command["action"]))
            emit("NotificationClosed", "(uu)", (command["invoke"], CLOSED_BY_USER))
        elif "close" in command:
            emit("NotificationClosed", "(uu)", (command["close"], command["reason"]))
        connection.flush_sync(None)
        print("done", flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      on_command)
    print("ready", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(_serve(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], json.loads(sys.argv[5])))
