"""The check that scripts/test.sh runs when the tests get no network
namespace of their own: it names each fixed loopback port of the tests that
a program holds, and that program."""

import pwd
import os
import socket
import subprocess
import sys

from harness.paths import BUILD_DIR, source_path
from harness.real_client import loopback_application_port


def run_check():
    done = subprocess.run([sys.executable, str(source_path("scripts", "check-test-ports.py")), str(BUILD_DIR)],
                          capture_output=True, text=True, timeout=60)
    assert done.stderr == ""
    return done.returncode, done.stdout.splitlines()


def holder(host, port):
    """A sleep that holds host:port listening, as a program of the machine
    would; the test's own copy of the socket is closed."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, port))
        s.listen()
        return subprocess.Popen(["sleep", "600"], pass_fds=[s.fileno()])


def test_free_ports_give_no_message():
    assert run_check() == (0, [])


def test_each_held_port_is_named_with_the_program_that_holds_it():
    port = loopback_application_port()
    user = pwd.getpwuid(os.getuid()).pw_name
    # The second application server's address, and every address for the
    # OAuth redirect port, which takes 127.0.0.1 as well.
    holders = [holder("127.0.0.2", port), holder("0.0.0.0", 8100)]
    try:
        status, lines = run_check()
    finally:
        for p in holders:
            p.kill()
            p.wait()
    assert status == 1
    assert lines == [
        f"test.sh: port {port} on 127.0.0.2 (application server in the tests) is in use by "
        f"sleep (pid {holders[0].pid} of user {user}, command line: sleep 600)",
        f"test.sh: port 8100 on 127.0.0.1 (OAuth redirect listener in the tests) is in use by "
        f"sleep (pid {holders[1].pid} of user {user}, command line: sleep 600)",
        "test.sh: the end-to-end tests that need it will fail with \"Address already in use\"; stop that "
        "program, or run scripts/test.sh where it may make a network namespace (as root), which keeps "
        "the tests apart",
    ]
    assert run_check() == (0, [])
