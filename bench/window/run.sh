#!/usr/bin/env bash
# Main-window benchmark, the whole fair comparison in one command: builds a
# Release client with loopback endpoints and no extra CA (in
# build/bench-window unless BUILD_DIR is given), a second one with the
# test-only step marks (step-marks.patch, applied to a copy of the sources
# in BUILD_DIR-marks), and the floor program; installs the peers (pywebview,
# GNOME Web) from Debian when they are missing; then, in a private mount and
# network namespace whose system CA bundle also holds the bench's test CA,
# measures every program under Xvfb (bench.py), or under a headless sway
# with BENCH_DISPLAY=wayland.
#
# Usage: [switches] bench/window/run.sh [rounds]          (as root)
#   BENCH_PROGRAMS=client,floor,peer,web   programs of the main comparison
#                                          (also floor+all)
#   BENCH_DELAY_MS=0                       one-way delay on every packet to
#                                          and from the server
#   BENCH_PAGES=small,mail                 pages of the main comparison
#   BENCH_WARM_PAGES=mail                  pages with a warm start ("" none)
#   BENCH_STEPS=1                          the client's steps, and the floor
#                                          with each engine setting (0: skip)
#   BENCH_STEP_PAGES=small,mail            pages of that part
#   BENCH_LONG_MINUTES=30                  the long session (0: skip)
#   BENCH_LONG_PROGRAMS=client,floor       its programs (floor+all: the floor
#                                          with the client's engine settings)
#   BENCH_IDLE_SECONDS=30                  the idle measure
#   BENCH_CLIENT=path                      another client binary of the build
#   BENCH_DISPLAY=wayland                  the headless compositor
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build/bench-window}
marks=$build-marks
# A port of its own, so a test run on the usual port does not collide.
port=${BENCH_PORT:-28643}
steps=${BENCH_STEPS:-1}

if [ "$(id -u)" != 0 ]; then
  echo "run.sh: run it as root; it gives the bench's processes a CA bundle of their own in a private mount namespace" >&2
  exit 1
fi

# pywebview's GTK back end needs the WebKit2 4.0 introspection data, which
# Debian's package does not pull in itself (it names Qt first).
missing=()
for package in python3-webview gir1.2-webkit2-4.0 python3-gi-cairo epiphany-browser; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then apt-get install -y --no-install-recommends "${missing[@]}"; fi

# No extra CA in the client: it trusts the system's store alone, as a
# release build does. test-config.sh still makes the test CA in BUILD/ca,
# which the servers use and the namespace's bundle holds.
configure() {
  bash "$1/scripts/test-config.sh" "$2" -DCMAKE_BUILD_TYPE=Release -DVELOMARK_SANITIZE=OFF \
    -DVELOMARK_APP_HOST_TEMPLATE="127.0.0.%id%:$port" -DVELOMARK_EXTRA_CA_FILE=
}
configure "$root" "$build"
# The headless compositor's keyboard is the tests' own tool.
cmake --build "$build" -j2 --target velomark_client wayland_input
cc -O2 -o "$build/floor" "$root/bench/window/floor.c" $(pkg-config --cflags --libs webkit2gtk-4.1)

marks_client=
if [ "$steps" != 0 ]; then
  # The marks go into a copy of the tracked sources, never into the checkout.
  # Copies keep their times, so only the patched files are built again.
  mkdir -p "$marks/source"
  (cd "$root" && git ls-files -z | xargs -0 cp -p --parents -t "$marks/source")
  rm -f "$marks/source/src/base/bench_mark.h"
  patch -s -d "$marks/source" -p1 < "$root/bench/window/step-marks.patch"
  configure "$marks/source" "$marks/build"
  cmake --build "$marks/build" -j2 --target velomark_client
  marks_client=$marks/build/src/velomark_client
fi

bundle=$build/ca-bundle-with-test-ca.crt
cat /etc/ssl/certs/ca-certificates.crt "$build/ca/ca.pem" > "$bundle"
# The bundle is replaced by a bind mount in a mount namespace of the bench's
# own (private propagation: nothing outside sees it); GnuTLS (the engine's
# network process, GLib's TLS) and libcurl (the client's probe) both read
# it. The network namespace keeps the fixed ports apart from other runs.
BENCH_OUTSIDE_PID=$$ BENCH_MARKS_CLIENT=$marks_client \
  unshare --mount --propagation private --net -- bash -c '
    set -e
    ip link set lo up
    mount --bind "$1" /etc/ssl/certs/ca-certificates.crt
    exec /usr/bin/python3 "$2/bench/window/bench.py" "$3" "$3/floor" "$4"' \
  bench "$bundle" "$root" "$build" "${1:-5}"
