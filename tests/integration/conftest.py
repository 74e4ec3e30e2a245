"""Fixtures that the integration tests share; pytest hands them to every
test module in this folder, which names them as arguments only."""

import pytest

from harness.accessibility import AccessibilityBus
from harness.certs import make_test_ca
from harness.sway import Sway
from harness.xvfb import Xvfb

DISPLAYS = {"x11": Xvfb, "wayland": Sway}


def pytest_configure(config):
    config.addinivalue_line("markers", "x11_only: the test needs the X11 display (xdotool, X properties)")


def pytest_generate_tests(metafunc):
    """A module that names BOTH_DISPLAYS = True runs each of its tests under
    Xvfb and under a headless Wayland compositor, except those marked
    x11_only; every other module runs under Xvfb alone. A module that names
    ACCESSIBLE_TOO = True runs each of its tests that take the session
    fixture also with the accessibility bus on (under Xvfb: the bridge does
    the same on either display)."""
    both = "display" in metafunc.fixturenames and getattr(metafunc.module, "BOTH_DISPLAYS", False)
    displays = ["x11"] if not both or metafunc.definition.get_closest_marker("x11_only") else [
        "x11", "wayland"]
    if "session" in metafunc.fixturenames and getattr(metafunc.module, "ACCESSIBLE_TOO", False):
        cases = [(display, "plain") for display in displays] + [("x11", "accessible")]
        if "display" in metafunc.fixturenames:
            metafunc.parametrize("display, session", cases, indirect=True,
                                 ids=[f"{d}-{s}" for d, s in cases])
        else:
            metafunc.parametrize("session", ["plain", "accessible"], indirect=True)
    elif both:
        metafunc.parametrize("display", displays, indirect=True)


@pytest.fixture
def display(request):
    """A private display of the kind the test runs under. Its size leaves room
    for the main window where the geometry test moves it (1300x900 at
    210,160)."""
    with DISPLAYS[getattr(request, "param", "x11")](1600, 1200) as d:
        yield d


@pytest.fixture
def accessibility(tmp_path):
    """A session bus with the accessibility bus and its registry, as a
    screen reader's desktop has them (harness/accessibility.py)."""
    with AccessibilityBus(tmp_path) as bus:
        yield bus


@pytest.fixture
def session(request):
    """The desktop session a test's program joins: None for the usual run
    (no accessibility bridge, no session bus of the desktop's), or the
    accessibility fixture's bus for the accessible run that ACCESSIBLE_TOO
    asks for."""
    if getattr(request, "param", "plain") == "plain":
        return None
    return request.getfixturevalue("accessibility")


@pytest.fixture
def wayland():
    """A private headless Wayland compositor, for the tests of what only
    Wayland has (layout states, activation tokens, layer surfaces)."""
    with Sway(1600, 1200) as d:
        yield d


@pytest.fixture(scope="module")
def ca(tmp_path_factory):
    """A test CA and its server certificate, made once per test module."""
    return make_test_ca(tmp_path_factory.mktemp("ca"))


@pytest.fixture(scope="module")
def other_ca(tmp_path_factory):
    """A second, unrelated CA: what ca's certificate does not verify against."""
    return make_test_ca(tmp_path_factory.mktemp("other-ca"))
