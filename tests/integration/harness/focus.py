"""The user turning from a window to another program, under either display."""

from harness.client_run import wait_for


def unfocus(display, window):
    """The user turns from the window (seen first, so any mark of wanting
    attention is gone) to another program."""
    display.focus(window)
    display.wait_for_focus(window)
    if display.kind == "wayland":  # sway shows the mark a moment longer
        wait_for(lambda: not display.is_urgent(window), what="the mark to go")
    display.focus_nothing()
    assert display.focused_window() != str(window)
