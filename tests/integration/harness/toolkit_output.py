"""What GTK, GLib and WebKit print on a program's standard error when a call
goes wrong ("Gtk-CRITICAL **: ...", "GLib-GObject-WARNING **: ..."). Each
such line counts as a fault of the program under test, unless it is named
here by its exact text with the reason it stays (docs/platform.md)."""

import re

# Exact texts (the part after "**: time: ") of complaints that are the
# toolkit's own doing, not the program's.
KNOWN = {}

_COMPLAINT = re.compile(r"\b(?:CRITICAL|WARNING) \*\*: (?:[\d:.]+: )?(.*)$")


def complaints(text):
    """The lines of text that are toolkit complaints not named in KNOWN."""
    found = []
    for line in text.splitlines():
        match = _COMPLAINT.search(line)
        if match and match.group(1).strip() not in KNOWN:
            found.append(line)
    return found


def assert_no_complaints(text, program):
    found = complaints(text)
    assert not found, f"{program} printed toolkit complaints on its standard error:\n" + "\n".join(found)
