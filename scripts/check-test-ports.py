#!/usr/bin/python3
"""Names the programs that hold a loopback port the test suite needs.

The end-to-end tests serve the test build's endpoints on fixed loopback
ports (scripts/test-config.sh) and the client listens for the OAuth redirect
on 127.0.0.1:8100. scripts/test.sh normally gives the tests a network
namespace of their own; where it cannot, a program of the machine holding
one of these ports would make a dozen tests fail with "Address already in
use" and nothing saying why. This check says why, before the run.

Usage: scripts/check-test-ports.py BUILD_DIR
Prints one line for each port in use and ends with 1, or prints nothing and
ends with 0. Only Debian's python3 standard library is used.
"""

import os
import pwd
import re
import socket
import sys
from pathlib import Path

# The client's own listener for the OAuth redirect (src/oauth/oauth_provider.h).
OAUTH_REDIRECT = ("127.0.0.1", 8100, "OAuth redirect listener")

# The endpoints of the test build that the tests serve, from its CMake cache.
ENDPOINTS = (
    ("VELOMARK_APP_HOST_TEMPLATE", "application server"),
    ("VELOMARK_MS_LOGIN_HOST", "OAuth provider"),
    ("VELOMARK_GOOGLE_AUTH_HOST", "OAuth provider"),
    ("VELOMARK_GOOGLE_TOKEN_HOST", "OAuth provider"),
    ("VELOMARK_PACKAGE_HOST", "package server"),
    ("VELOMARK_DOH_HOST", "DNS-over-HTTPS resolver"),
)


def fixed_ports(build_dir):
    """(host, port, role) of every fixed loopback port of the build's tests."""
    cache = (Path(build_dir) / "CMakeCache.txt").read_text()
    found = []
    for name, role in ENDPOINTS:
        match = re.search(rf"^{name}:[A-Z]+=(127\.0\.0\.[0-9%id]+):(\d+)$", cache, re.M)
        if not match:
            continue
        host, port = match.groups()
        hosts = [host.replace("%id%", n) for n in "123"] if "%id%" in host else [host]
        found += [(h, int(port), role) for h in hosts]
    found.append(OAUTH_REDIRECT)
    unique = []
    for entry in found:
        if entry[:2] not in [u[:2] for u in unique]:
            unique.append(entry)
    return unique


def in_use(host, port):
    """True when a server could not listen on host:port, as the tests'
    servers do (SO_REUSEADDR, so connections that are closing do not count)."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((host, port))
        except OSError:
            return True
    return False


def local_ipv4(hex_address):
    """The IPv4 address of a /proc/net/tcp or tcp6 entry ("0.0.0.0" for
    the IPv6 wildcard, which takes IPv4 too); None for other IPv6 ones."""
    raw = bytes.fromhex(hex_address)
    if len(raw) == 16:
        # Four 32-bit words, each in the machine's (little-endian) byte order.
        if raw == bytes(16):
            return "0.0.0.0"
        if raw[:12] != bytes(8) + b"\xff\xff\0\0":  # not ::ffff:a.b.c.d
            return None
        raw = raw[12:]
    return socket.inet_ntop(socket.AF_INET, raw[::-1])


def socket_owners(host, port):
    """(inode, uid) of the TCP sockets bound to port on host or on every
    address, IPv6 sockets that take IPv4 included."""
    owners = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            address, local_port = fields[1].split(":")
            if int(local_port, 16) == port and fields[9] != "0" and local_ipv4(address) in (host, "0.0.0.0"):
                owners.append((fields[9], int(fields[7])))
    return owners


def processes_with(inode):
    """(pid, command name, command line) of the processes holding the socket."""
    target = f"socket:[{inode}]"
    holders = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if not any(os.readlink(fd) == target for fd in (entry / "fd").iterdir()):
                continue
            name = (entry / "comm").read_text().strip()
            line = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue  # another user's process, or one that has just ended
        holders.append((int(entry.name), name, line))
    return holders


def user_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)


def holder_text(host, port):
    owners = socket_owners(host, port)
    described = []
    for inode, uid in owners:
        processes = processes_with(inode)
        if processes:
            described += [f"{name} (pid {pid} of user {user_name(uid)}, command line: {line})"
                          for pid, name, line in processes]
        else:
            described.append(f"a program of user {user_name(uid)} (only root can see which)")
    return ", ".join(dict.fromkeys(described)) or "a program that could not be found"


def main():
    if len(sys.argv) != 2:
        print("usage: check-test-ports.py BUILD_DIR", file=sys.stderr)
        return 2
    held = [(host, port, role) for host, port, role in fixed_ports(sys.argv[1]) if in_use(host, port)]
    for host, port, role in held:
        print(f"test.sh: port {port} on {host} ({role} in the tests) is in use by {holder_text(host, port)}")
    if held:
        print("test.sh: the end-to-end tests that need it will fail with \"Address already in use\"; "
              "stop that program, or run scripts/test.sh where it may make a network namespace "
              "(as root), which keeps the tests apart")
    return 1 if held else 0


if __name__ == "__main__":
    sys.exit(main())
