"""Measures the client's main window against the floor program (floor.c)
and two peers, pywebview (peer.py) and GNOME Web's web-application mode, in
one run, under a private Xvfb or, with BENCH_DISPLAY=wayland, a private
headless sway (the tests' compositor), on two pages from one loopback HTTPS
server: the small test page and a page of the size of a hosted mail
application (mail_page.py).

Fair by construction: the server's test CA is in the system's CA bundle of
the bench's own mount namespace (run.sh), the client is built without an
extra CA and every program checks the server's certificate through the
system store as it checks a publicly trusted site's. check_trust() shows
that at the start of every run.

  start   process start until the page's first bridge call has answered
          (seen by the server when the page reports it); GNOME Web has no
          bridge, so its start ends at the page's first report
  warm    the same, second start of a program in the folders of its first
          (its disk cache filled by it), on the mail page
  trips   1000 sequential bridge round trips, timed inside the page (client
          and floor; pywebview polls for every answer every 100 ms)
  memory  RSS and PSS of the whole process tree (the engine's web and
          network processes included), 2 s after the page has finished,
          each program alone
  idle    CPU time (user + system, kernel ticks) of the whole process tree
          over 30 s with the window shown and nothing happening, the
          programs side by side
  steps   the client's own marks on its path to the page (a build with
          step-marks.patch), and the floor with each of the client's engine
          settings on its own
  long    client and floor side by side on the mail page for 30 minutes
          while the page adds and removes 200 messages a minute; PSS every
          minute, of the tree and of each process (program, web, network),
          with its anonymous memory

Usage: bench.py BUILD_DIR FLOOR_BINARY [rounds]
BUILD_DIR is a build configured by scripts/test-config.sh (its loopback
application host and test CA in BUILD_DIR/ca) with no extra CA; run.sh
prepares both and starts this in the namespace."""

import contextlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from types import SimpleNamespace

BUILD_DIR = Path(sys.argv[1]).resolve()
FLOOR = Path(sys.argv[2]).resolve()
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
HERE = Path(__file__).resolve().parent
PEER = HERE / "peer.py"
os.environ["VELOMARK_BUILD_DIR"] = str(BUILD_DIR)
sys.path.insert(0, str(HERE.parents[1] / "tests" / "integration"))
sys.path.insert(0, str(HERE))

from harness.app_server import BRIDGE_PAGE_HELPERS, AppServer, Reply  # noqa: E402
from harness.client_run import ClientRun, client_binary  # noqa: E402
from harness.real_client import app_routes, build_setting, loopback_application_port, page  # noqa: E402
from harness.sway import Sway  # noqa: E402
from harness.xvfb import Xvfb  # noqa: E402
from delay_relay import DelayRelay  # noqa: E402
from mail_page import mail_routes  # noqa: E402

TRIPS = 1000
SETTLE_SECONDS = 2
TICK = os.sysconf("SC_CLK_TCK")
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
CA = SimpleNamespace(ca_file=BUILD_DIR / "ca" / "ca.pem", cert_file=BUILD_DIR / "ca" / "server.pem",
                     key_file=BUILD_DIR / "ca" / "server.key")


def _list(name, default):
    return tuple(v for v in os.environ.get(name, default).split(",") if v)


# The switches run.sh documents; BENCH_CLIENT names another client binary of
# the same build.
PROGRAMS = _list("BENCH_PROGRAMS", "client,floor,peer,web")
PAGE_NAMES = _list("BENCH_PAGES", "small,mail")
WARM_PAGES = _list("BENCH_WARM_PAGES", "mail")
STEP_PAGES = _list("BENCH_STEP_PAGES", "small,mail")
MARKS_CLIENT = Path(os.environ["BENCH_MARKS_CLIENT"]) if os.environ.get("BENCH_MARKS_CLIENT") else None
LONG_MINUTES = float(os.environ.get("BENCH_LONG_MINUTES", "30"))
LONG_INTERVAL = float(os.environ.get("BENCH_LONG_INTERVAL", "60"))
# floor+all beside them tells whether the client's engine settings, rather
# than the client, make a difference in growth.
LONG_PROGRAMS = _list("BENCH_LONG_PROGRAMS", "client,floor")
IDLE_SECONDS = int(os.environ.get("BENCH_IDLE_SECONDS", "30"))
CLIENT = Path(os.environ["BENCH_CLIENT"]) if os.environ.get("BENCH_CLIENT") else None
DISPLAYS = {"x11": Xvfb, "wayland": Sway}
DISPLAY = os.environ.get("BENCH_DISPLAY", "x11")
# One-way delay on every packet between the programs and the server, in ms.
DELAY_MS = int(os.environ.get("BENCH_DELAY_MS", "0"))
# The client's engine settings, each applied to the floor on its own, then
# all together (floor.c).
FLOOR_SETTINGS = ("accel", "cache", "pagecache", "pressure", "all")
LABELS = {"client": "client", "floor": "floor", "floor+all": "floor+all", "peer": "pywebview",
          "web": "GNOME Web"}
# The main comparison's columns, in this order.
COLUMNS = ("client", "floor", "floor+all", "peer", "web")

EPIPHANY = Path("/usr/bin/epiphany")
EPIPHANY_MIGRATOR = Path("/usr/libexec/epiphany-browser/ephy-profile-migrator")
# GNOME Web runs a web application from a profile folder whose name starts
# with this prefix, holding an empty ".app" file; it looks for the desktop
# file of the same name among the user's applications.
WEB_APP_ID = "org.gnome.Epiphany.WebApp_velomarkbench"

# The client's page calls requestData (no file to open: it answers "" without
# touching anything else); the floor's page posts to its echo handler; the
# pywebview peer's page calls its js_api once pywebview has put it in (after
# the load); GNOME Web's page (its URL says "nobridge") has nothing to call
# and reports at once.
SCRIPT = f"""
  let kind = 'peer', call = null;
  if (typeof window.requestData === 'function') {{
    kind = 'client'; call = () => window.requestData();
  }} else if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.echo) {{
    kind = 'floor'; call = () => window.webkit.messageHandlers.echo.postMessage('""');
  }} else if (location.search.indexOf('nobridge') >= 0) {{
    kind = 'web';
  }} else {{
    if (!(window.pywebview && window.pywebview.api && window.pywebview.api.echo))
      await new Promise((resolve) => window.addEventListener('pywebviewready', resolve, {{once: true}}));
    call = () => window.pywebview.api.echo('');
  }}
  if (call) await call();
  await report('first', kind);
  if (kind === 'peer' || kind === 'web') {{ await report('trips', null); }}
  else {{
    const t0 = performance.now();
    for (let i = 0; i < {TRIPS}; i++) await call();
    await report('trips', performance.now() - t0);
  }}
"""

# The long session's page goes on like a mail application in use: every
# 300 ms a new message comes in at the top of the list (its object in the
# page's store and its row of six elements) and the oldest goes, 200 of
# each a minute; once a minute it reports what it did.
CHURN = """
  const list = document.getElementById('list'), store = [];
  const names = ['Anna Berger', 'Jonas Keller', 'Marie Dubois', 'Luca Rossi', 'Sofia Lindqvist'];
  let added = 0, removed = 0, next = 100000;
  setInterval(() => {
    const msg = {id: next, from: names[next % names.length], subject: 'Message ' + next + ' about the ' +
                 ['budget', 'meeting', 'release', 'invoice'][next % 4], date: new Date(),
                 preview: ('preview text of message ' + next + ' ').repeat(1 + next % 8)};
    store.push(msg);
    if (store.length > 2000) store.shift();
    const row = document.createElement('div');
    row.className = 'row' + (next % 4 === 0 ? ' unread' : '');
    row.dataset.id = msg.id;
    const check = document.createElement('input'); check.type = 'checkbox'; row.appendChild(check);
    [['from', msg.from], ['subject', msg.subject], ['preview', msg.preview],
     ['date', msg.date.toLocaleDateString('en-GB')], ['size', (next % 300) + ' KB']].forEach((cell) => {
      const span = document.createElement('span'); span.className = cell[0];
      span.textContent = cell[1]; row.appendChild(span);
    });
    list.insertBefore(row, list.firstChild);
    added++; next++;
    if (list.lastElementChild) { list.removeChild(list.lastElementChild); removed++; }
  }, 300);
  setInterval(() => report('churn-' + kind, {added, removed, rows: list.childElementCount}), 60000);
"""

# A webmail serves its script bundle under a name that changes with its
# content, to be kept for long; the page and the mail are asked for afresh.
CACHED_FOR_LONG = {"Cache-Control": "public, max-age=31536000, immutable"}


def mail_page_routes(script):
    routes = mail_routes(BRIDGE_PAGE_HELPERS, script)
    routes["/pc/app.js"] = Reply(*routes["/pc/app.js"], headers=CACHED_FOR_LONG)
    return app_routes("", **routes)


PAGES = {
    "small": app_routes(page(SCRIPT)),
    "mail": mail_page_routes(SCRIPT),
}


def tree(run):
    """The program and its descendants (the engine's helper processes), as
    (pid, name, parent pid); the D-Bus session around it and what the bus
    starts are not counted."""
    parents, names = {}, {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            head, rest = entry.joinpath("stat").read_text().rsplit(")", 1)
        except OSError:
            continue
        parents[int(entry.name)] = int(rest.split()[1])
        names[int(entry.name)] = head.split("(", 1)[1]
    roots = [pid for pid, parent in parents.items() if parent == run.proc.pid and names[pid] != "dbus-daemon"]
    found, todo = [], list(roots)
    while todo:
        pid = todo.pop()
        found.append((pid, names[pid], parents[pid]))
        todo.extend(child for child, parent in parents.items() if parent == pid)
    return found


def thread_ticks(run):
    """(process, thread name) -> user + system ticks, for every thread."""
    total = {}
    for pid, comm, _ in tree(run):
        try:
            tasks = list(Path(f"/proc/{pid}/task").iterdir())
        except OSError:
            continue
        for task in tasks:
            try:
                head, rest = task.joinpath("stat").read_text().rsplit(")", 1)
            except OSError:
                continue
            fields = rest.split()
            key = (pid, comm, int(task.name), head.split("(", 1)[1])
            total[key] = int(fields[11]) + int(fields[12])
    return total


def rollup_kib(pid):
    """The process's memory summary (smaps_rollup): field -> KiB."""
    fields = {}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        key, _, value = line.partition(":")
        if value.strip().endswith(" kB"):
            fields[key] = int(value.split()[0])
    return fields


def memory_kib(run):
    rss = pss = 0
    for pid, _, _ in tree(run):
        try:
            rss += int(Path(f"/proc/{pid}/statm").read_text().split()[1]) * PAGE_SIZE // 1024
            pss += rollup_kib(pid)["Pss"]
        except OSError:
            continue
    return rss, pss


# The long session splits each tree by process: the program itself, the
# engine's web and network processes (their names as the kernel keeps
# them, cut to 15 characters) and anything else. "Anonymous" is the
# process's anonymous memory (heaps: the JavaScript heap, the DOM, malloc), which is
# what a page's churn can make grow; the rest of PSS is shared library and
# font pages, which two programs side by side split between them.
ENGINE_PARTS = (("web", "WebKitWebProces"), ("network", "WebKitNetworkPr"))
PART_NAMES = ("program",) + tuple(name for name, _ in ENGINE_PARTS) + ("other",)


def memory_parts_kib(run):
    """Part name -> [PSS, anonymous] in KiB, for the process tree."""
    parts = {name: [0, 0] for name in PART_NAMES}
    for pid, comm, parent in tree(run):
        part = next((name for name, prefix in ENGINE_PARTS if comm.startswith(prefix)),
                    "program" if parent == run.proc.pid else "other")
        try:
            fields = rollup_kib(pid)
        except OSError:
            continue
        parts[part][0] += fields["Pss"]
        parts[part][1] += fields["Anonymous"]
    return parts


def folder_mib(folder):
    total = 0
    for path in Path(folder).rglob("*"):
        try:
            if path.is_file() and not path.is_symlink():
                total += path.stat().st_size
        except OSError:
            continue
    return total / (1 << 20)


def web_app_migration_version(display, work):
    """What GNOME Web's own profile migrator writes into a fresh profile (its
    .migrated file): an installed web application's profile holds it, so
    its first start has no migration to run."""
    profile = work / "web-install" / WEB_APP_ID
    profile.mkdir(parents=True)
    run = ClientRun(display, work / "web-install", binary=EPIPHANY_MIGRATOR, args=["-p", str(profile)])
    try:
        run.start()
        run.wait_exit(120)
    finally:
        run.stop()
    return (profile / ".migrated").read_text()


def install_web_app(folder, url, migrated):
    """The profile folder and desktop file of an installed web application of
    url, in the run's own home; kept as they are when they exist already
    (the second start)."""
    profile = folder / WEB_APP_ID
    if profile.exists():
        return profile
    profile.mkdir(parents=True)
    (profile / ".app").write_text("")
    (profile / ".migrated").write_text(migrated)
    desktop = (f"[Desktop Entry]\nName=Velomark bench\nExec={EPIPHANY} --application-mode "
               f"--profile={profile} {url}\nStartupNotify=true\nTerminal=false\nType=Application\n"
               f"Categories=Network;GTK;\nStartupWMClass={WEB_APP_ID}\n")
    for applications in ("applications", "xdg-desktop-portal/applications"):
        where = folder / "home" / ".local" / "share" / applications
        where.mkdir(parents=True, exist_ok=True)
        (where / f"{WEB_APP_ID}.desktop").write_text(desktop)
    return profile


def sandbox_display(display, folder):
    """GNOME Web's web process runs in its bubblewrap sandbox, which binds
    the Wayland socket as $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY: the compositor's
    socket gets a name in the run's runtime folder (a hard link)."""
    if display.kind != "wayland":
        return {}
    name = "wayland-bench"
    link = folder / "tmp" / name
    if not link.exists():
        link.parent.mkdir(parents=True, exist_ok=True)
        os.link(display.client_environment()["WAYLAND_DISPLAY"], link)
    return {"WAYLAND_DISPLAY": name}


class Program:
    """One run of a program in folder (name: client, floor, peer, web,
    client-marks, floor+SETTING). A second Program in the same folder is
    the warm start: its caches are the first one's."""

    def __init__(self, name, display, folder, url, context):
        self.name = name
        self.kind = name.split("+")[0].split("-")[0]
        self.folder = Path(folder)
        self.marks_file = self.folder / "marks.txt"
        env = {}
        if name == "client":
            binary, args = CLIENT or client_binary(), []
        elif name == "client-marks":
            binary, args = MARKS_CLIENT, []
            env["VELOMARK_BENCH_MARKS"] = str(self.marks_file)
            self.marks_file.unlink(missing_ok=True)
        elif self.kind == "floor":
            binary, args = FLOOR, [url] + name.split("+")[1:]
        elif name == "peer":
            binary, args = Path("/usr/bin/python3"), [str(PEER), url]
        elif name == "web":
            web_url = url + "?nobridge"
            profile = install_web_app(self.folder, web_url, context.web_migrated(display))
            binary, args = EPIPHANY, ["--application-mode", f"--profile={profile}", web_url]
            env.update(sandbox_display(display, self.folder))
        else:
            raise ValueError(name)
        self.run = ClientRun(display, self.folder, binary=binary, args=args, env=env)

    def start(self, server):
        count = len(server.results.get("first", []))
        self.began = time.monotonic()
        self.run.start()
        kind = server.wait_result("first", timeout=120, count=count + 1)
        self.start_ms = (time.monotonic() - self.began) * 1000
        assert kind == self.kind, f"{self.name} started, but {kind} answered"
        self.trips_ms = server.wait_result("trips", timeout=120, count=count + 1)
        return self

    def marks(self):
        """Each mark of the client's path, ms after process start (its first
        time)."""
        found = {}
        for line in self.marks_file.read_text().splitlines():
            stamp, name = line.split(" ", 1)
            found.setdefault(name, (float(stamp) - self.began) * 1000)
        return found


class Context:
    """What a run shares: the display, the server, the work folder."""

    def __init__(self, display, server, work, origin):
        self.display = display
        self.server = server
        self.work = work
        # Where the programs reach the server (a delaying relay may stand
        # in front of it).
        self.page_url = origin + "/pc/velomark.html"
        self._web_migrated = None

    def web_migrated(self, display):
        if self._web_migrated is None:
            self._web_migrated = web_app_migration_version(display, self.work)
        return self._web_migrated


def load_average():
    return os.getloadavg()[0]


def rotated(names, n):
    return names[n % len(names):] + names[:n % len(names)]


def sample(s, key, value):
    s.setdefault(key, []).append(value)


def run_once(name, folder, url, ctx):
    """Starts name in folder, waits for its page to finish and settle,
    measures its memory, stops it."""
    program = Program(name, ctx.display, folder, url, ctx).start(ctx.server)
    time.sleep(SETTLE_SECONDS)
    rss, pss = memory_kib(program.run)
    program.run.stop()
    program.rss, program.pss = rss / 1024, pss / 1024
    return program


def measure_page(name, ctx, programs=PROGRAMS, warm=False):
    ctx.server.routes = dict(PAGES[name])
    url = ctx.page_url
    samples = {p: {} for p in programs}
    loads = [load_average()]
    # Cold starts one at a time, rotating which program goes first; the
    # memory is taken with the program alone, after its page has finished.
    # The warm start follows in the same folders.
    for n in range(ROUNDS):
        for program_name in rotated(programs, n):
            folder = ctx.work / f"{name}-{program_name}-{n}"
            s = samples[program_name]
            cold = run_once(program_name, folder, url, ctx)
            sample(s, "start", cold.start_ms)
            if cold.trips_ms is not None:
                sample(s, "trips", cold.trips_ms)
            sample(s, "rss", cold.rss)
            sample(s, "pss", cold.pss)
            if program_name == "client-marks":
                for mark, ms in cold.marks().items():
                    sample(s, "mark " + mark, ms)
            if warm:
                sample(s, "kept", folder_mib(folder))
                asked = len(ctx.server.requests)
                second = run_once(program_name, folder, url, ctx)
                sample(s, "warm", second.start_ms)
                sample(s, "bundle fetched", sum(r["path"] == "/pc/app.js" for r in ctx.server.requests[asked:]))
                sample(s, "warm pss", second.pss)
        loads.append(load_average())
    return samples, loads


def measure_idle(name, ctx, samples, loads):
    """All programs idle side by side: window shown, page finished, nothing
    happening."""
    ctx.server.routes = dict(PAGES[name])
    url = ctx.page_url
    idle = [Program(p, ctx.display, ctx.work / f"{name}-{p}-idle", url, ctx).start(ctx.server)
            for p in samples]
    time.sleep(SETTLE_SECONDS)
    before = [thread_ticks(p.run) for p in idle]
    time.sleep(IDLE_SECONDS)
    after = [thread_ticks(p.run) for p in idle]
    loads.append(load_average())
    for p, b, a in zip(idle, before, after):
        busy = {key: ticks - b.get(key, 0) for key, ticks in a.items() if ticks - b.get(key, 0)}
        samples[p.name]["idle_ticks"] = sum(busy.values())
        samples[p.name]["idle_threads"] = busy
        samples[p.name]["processes"] = sorted(comm for _, comm, _ in tree(p.run))
    for p in idle:
        p.run.stop()


def long_session(ctx):
    """The long session's programs side by side on the churning mail page;
    memory of each every LONG_INTERVAL seconds."""
    ctx.server.routes = mail_page_routes(SCRIPT + CHURN)
    url = ctx.page_url
    programs = [Program(p, ctx.display, ctx.work / f"long-{p}", url, ctx).start(ctx.server)
                for p in LONG_PROGRAMS]
    time.sleep(SETTLE_SECONDS)
    rows, began, loads = [], time.monotonic(), [load_average()]
    try:
        while True:
            elapsed = time.monotonic() - began
            rows.append((elapsed / 60, *(memory_parts_kib(p.run) for p in programs)))
            loads.append(load_average())
            if elapsed >= LONG_MINUTES * 60 - 1:
                break
            time.sleep(max(0.0, began + len(rows) * LONG_INTERVAL - time.monotonic()))
    finally:
        for p in programs:
            p.run.stop()
    churn = {p.kind: ctx.server.results.get(f"churn-{p.kind}", [None])[-1] for p in programs}
    return rows, churn, loads


def check_trust(server):
    """The bench's test CA is trusted as a public one, here only: it is in
    the system bundle this process sees, not in the one outside the
    namespace; the client has no extra CA; libcurl and GLib's TLS (GnuTLS,
    the engine's network process) accept the server through the system
    store. Returns the lines to print."""
    pem = CA.ca_file.read_text().strip()
    assert pem in Path(SYSTEM_BUNDLE).read_text(), "the test CA is not in this namespace's CA bundle (run.sh)"
    outside_pid = os.environ.get("BENCH_OUTSIDE_PID")
    assert outside_pid, "BENCH_OUTSIDE_PID is not set: start the bench with run.sh"
    outside = Path(f"/proc/{outside_pid}/root{SYSTEM_BUNDLE}").read_text()
    assert pem not in outside, "the CA bundle outside the bench's namespace holds the test CA"
    extra = build_setting("VELOMARK_EXTRA_CA_FILE")
    assert extra == "", f"the client is built with an extra CA ({extra}); run.sh builds it without"
    url = server.url("/pc/check.html")
    curl = subprocess.run(["curl", "-sS", "--fail", url], capture_output=True, text=True)
    assert curl.returncode == 0 and curl.stdout == "OK", f"curl through the system store: {curl.stderr}"
    # The store outside the namespace refuses the same server.
    refused = subprocess.run(["curl", "-sS", "--fail", "--cacert", f"/proc/{outside_pid}/root{SYSTEM_BUNDLE}",
                              url], capture_output=True, text=True)
    # 60: the peer's certificate cannot be checked with the CAs given.
    assert refused.returncode == 60, f"the CA bundle outside the namespace does not refuse the server: {refused}"
    gio = subprocess.run(
        ["/usr/bin/python3", "-c",
         "import sys; from gi.repository import Gio; "
         "db = Gio.TlsBackend.get_default().get_default_database(); "
         "cert = Gio.TlsCertificate.new_from_file(sys.argv[1]); "
         "print(int(db.verify_chain(cert, Gio.TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, "
         "Gio.NetworkAddress.new('127.0.0.1', int(sys.argv[2])), None, "
         "Gio.TlsDatabaseVerifyFlags.NONE, None)))",
         str(CA.cert_file), str(server.origin.rsplit(":", 1)[1])],
        capture_output=True, text=True)
    assert gio.stdout.strip() == "0", f"GLib's TLS database refuses the server: {gio.stdout} {gio.stderr}"
    return [f"trust: test CA in this namespace's {SYSTEM_BUNDLE}, not in the one outside (pid {outside_pid}), "
            f"which refuses the server (curl: {refused.stderr.strip().splitlines()[0]})",
            "trust: client built without an extra CA; libcurl (curl) and GLib's TLS (GnuTLS) accept the "
            "server through the system store"]


def _fmt(v, width=9, digits=1):
    return f"{v:{width}.{digits}f}" if v is not None else f"{'-':>{width}}"


def report_page(name, samples, loads, warm):
    median = statistics.median
    names = [p for p in COLUMNS if p in samples]
    print(f"\n== display: {DISPLAY}; page: {name}; rounds: {ROUNDS}; {TRIPS} round trips; idle over "
          f"{IDLE_SECONDS} s; {delay_text()}; load average {min(loads):.1f} to {max(loads):.1f}")
    head = "".join(f"{LABELS[n]:>11}" for n in names)
    ratios = "".join(f"{LABELS[n][:7] + '/fl':>11}" for n in names if n != "floor")
    # The client against the floor with the client's engine settings.
    versus_all = "client" in samples and "floor+all" in samples
    print(f"{'':34}{head}{'goal':>7}{ratios}" + (f"{'cl/fl+all':>11}" if versus_all else ""))
    rows = [("start, ms (median)", "start", median, "1.00"), ("start, ms (best)", "start", min, "-")]
    if warm:
        rows += [("warm start, ms (median)", "warm", median, "1.00"),
                 ("warm start, ms (best)", "warm", min, "-"),
                 ("kept on disk by the first, MiB", "kept", median, "-"),
                 ("script bundle fetched again, times", "bundle fetched", sum, "-")]
    rows += [(f"{TRIPS} round trips, ms (median)", "trips", median, "1.00"),
             ("memory PSS, MiB (median)", "pss", median, "0.85"),
             ("memory RSS, MiB (median)", "rss", median, "-")]
    if warm:
        rows += [("warm memory PSS, MiB (median)", "warm pss", median, "0.85")]
    floor = samples.get("floor", {})
    for label, key, pick, goal in rows:
        values = {n: pick(samples[n][key]) if samples[n].get(key) else None for n in names}
        fv = pick(floor[key]) if floor.get(key) else None
        cells = "".join(_fmt(values[n], 11) for n in names)
        shares = "".join(_fmt(values[n] / fv if values[n] is not None and fv else None, 11, 2)
                         for n in names if n != "floor")
        if versus_all:
            av = values["floor+all"]
            shares += _fmt(values["client"] / av if values["client"] is not None and av else None, 11, 2)
        print(f"{label:34}{cells}{goal:>7}{shares}")
    ticks = "".join(f"{samples[n].get('idle_ticks', 0):11d}" for n in names)
    print(f"{f'idle CPU over {IDLE_SECONDS} s, ticks':34}{ticks}{'0':>7}")
    for n in names:
        s = samples[n]
        for key, label in (("start", "starts, ms"), ("warm", "warm starts, ms"), ("trips", "round trips, ms")):
            if s.get(key):
                print(f"{LABELS[n]} {label}: " + ", ".join(f"{v:.0f}" for v in s[key]))
        print(f"{LABELS[n]} PSS, MiB: " + ", ".join(f"{v:.1f}" for v in s["pss"]))
        print(f"{LABELS[n]} processes: {', '.join(s.get('processes', []))}")
        for (pid, comm, tid, thread), ticks in sorted(s.get("idle_threads", {}).items()):
            print(f"{LABELS[n]} idle: {ticks} ticks in {comm} [{pid}] thread {thread} [{tid}]")


# The client's marks in the order of its path, and what lies between each
# and the one before.
MARK_STEPS = [
    ("main", "process start to main() (bus session, loader)"),
    ("name claimed", "name claimed on the session bus"),
    ("gtk up", "GTK up (display, accessibility bus asked for)"),
    ("settings migrated", "preferences: migration check"),
    ("logging set up", "preferences: logging set-up"),
    ("geometry read", "preferences: window geometry read"),
    ("window made", "window made"),
    ("view made", "web context with the engine settings, view, engine started"),
    ("page asked early", "proxy applied, the page asked for beside the probe"),
    ("probe answered", "probe of the application server (HTTPS), the page's response held"),
    ("page requested", "bridge bound, first navigation asked for"),
    ("page committed", "page committed (web process ready, first bytes in)"),
]


def report_steps(name, samples, loads):
    median = statistics.median
    print(f"\n== steps on the {name} page; display: {DISPLAY}; rounds: {ROUNDS}; "
          f"load average {min(loads):.1f} to {max(loads):.1f}")
    client = samples.get("client-marks")
    if client:
        print(f"{'client with marks (median ms)':62}{'at':>8}{'step':>8}")
        before = 0.0
        for mark, label in MARK_STEPS:
            values = client.get("mark " + mark)
            if not values:
                continue
            at = median(values)
            print(f"{label:62}{at:8.0f}{at - before:8.0f}")
            before = at
        start = median(client["start"])
        print(f"{'first bridge call answered (the start)':62}{start:8.0f}{start - before:8.0f}")
    floor = samples.get("floor")
    print(f"\n{'program':28}{'start':>9}{'/floor':>8}{'trips':>9}{'/floor':>8}{'PSS':>9}{'/floor':>8}")
    for n, s in samples.items():
        row = f"{n:28}"
        for key in ("start", "trips", "pss"):
            v = median(s[key]) if s.get(key) else None
            f = median(floor[key]) if floor and floor.get(key) else None
            row += _fmt(v) + _fmt(v / f if v is not None and f else None, 8, 2)
        print(row)


def report_long(rows, churn, loads):
    print(f"\n== long session: mail page, {LONG_MINUTES:g} min, 200 messages added and removed a minute, "
          f"{', '.join(LONG_PROGRAMS)} side by side; load average {min(loads):.1f} to {max(loads):.1f}")
    total = [(minute, *(sum(v[0] for v in parts.values()) / 1024 for parts in programs))
             for minute, *programs in rows]
    print(f"{'minute':>8}" + "".join(f"{name + ' PSS':>14}" for name in LONG_PROGRAMS))
    for minute, *values in total:
        print(f"{minute:8.1f}" + "".join(f"{v:14.1f}" for v in values))
    growth = [b - a for a, b in zip(total[0][1:], total[-1][1:])]
    print(f"{'growth':>8}" + "".join(f"{v:14.1f}" for v in growth) + "   (goal: client's growth <= floor's)")
    print(f"{'peak':>8}" + "".join(f"{max(r[i] for r in total):14.1f}" for i in range(1, len(LONG_PROGRAMS) + 1)))
    print("page's last churn report: " + ", ".join(f"{kind} {report}" for kind, report in churn.items()))
    report_long_parts(rows)


def report_long_parts(rows):
    """The same session by process: PSS and anonymous memory, MiB."""
    for index, measure in ((0, "PSS"), (1, "anonymous")):
        for column, program in enumerate(LONG_PROGRAMS):
            print(f"\n{measure} of {program} by process, MiB")
            print(f"{'minute':>8}" + "".join(f"{n:>10}" for n in PART_NAMES))
            table = [(minute, [programs[column][n][index] / 1024 for n in PART_NAMES])
                     for minute, *programs in rows]
            for minute, values in table:
                print(f"{minute:8.1f}" + "".join(f"{v:10.1f}" for v in values))
            growth = [b - a for a, b in zip(table[0][1], table[-1][1])]
            print(f"{'growth':>8}" + "".join(f"{v:10.1f}" for v in growth))


def delay_text():
    if not DELAY_MS:
        return "no network delay"
    return f"{DELAY_MS} ms on every packet ({DELAY_HOW})"


DELAY_HOW = ""


def delayed_path(port):
    """Puts DELAY_MS on every packet of the namespace's loopback (netem);
    where the kernel has no netem, a relay on port delays what passes to the
    server, which then listens on the port above. Returns the server's port
    and the relay to enter (None without one)."""
    global DELAY_HOW
    if not DELAY_MS:
        return port, None
    netem = subprocess.run(["tc", "qdisc", "add", "dev", "lo", "root", "netem", "delay", f"{DELAY_MS}ms"],
                           capture_output=True, text=True)
    if netem.returncode == 0:
        DELAY_HOW = "tc netem on the namespace's loopback"
        return port, None
    DELAY_HOW = f"a delaying relay in front of the server; no netem here: {netem.stderr.strip()}"
    return port + 1, DelayRelay(("127.0.0.1", port), ("127.0.0.1", port + 1), DELAY_MS)


def main():
    work = Path(tempfile.mkdtemp(prefix="velomark-bench-window-"))
    print(f"work folder: {work}", flush=True)
    port = loopback_application_port()
    server_port, relay = delayed_path(port)
    with contextlib.ExitStack() as stack:
        display = stack.enter_context(DISPLAYS[DISPLAY](1600, 1200))
        server = stack.enter_context(AppServer("127.0.0.1", PAGES["small"], ca=CA, port=server_port))
        if relay:
            stack.enter_context(relay)
        print(delay_text(), flush=True)
        trust = check_trust(server)
        ctx = Context(display, server, work, f"https://127.0.0.1:{port}")
        results, steps, long = [], [], None
        for name in PAGE_NAMES:
            warm = name in WARM_PAGES
            samples, loads = measure_page(name, ctx, warm=warm)
            measure_idle(name, ctx, samples, loads)
            results.append((name, samples, loads, warm))
        if MARKS_CLIENT:
            variants = ("client-marks", "floor") + tuple(f"floor+{s}" for s in FLOOR_SETTINGS)
            for name in STEP_PAGES:
                steps.append((name, *measure_page(name, ctx, programs=variants)))
        if LONG_MINUTES > 0:
            long = long_session(ctx)
    print("\n".join(trust))
    for name, samples, loads, warm in results:
        report_page(name, samples, loads, warm)
    for name, samples, loads in steps:
        report_steps(name, samples, loads)
    if long:
        report_long(*long)
    # A failed run leaves its folders (logs, profiles) to look into.
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
