"""What a screen reader finds of the real client's own windows on the
accessibility bus (at-spi2-core's bus and registry, read through pyatspi):
the proxy dialog's field named and labelled by its prompt at the default
and at twice the text size, with nothing cut or covered; the update
indicator's name and busy state while the package downloads; the find bar's
match count describing its field and heard when it changes; a page button
pressed through its accessible action. A listener hears the events the whole
time, as a screen reader would, and the client's standard error is checked
for toolkit complaints as in every run."""

import pytest

from harness.accessibility import find, find_all, inside, node_of, overlaps
from harness.client_run import wait_for
from harness.real_client import app_routes, application_servers, page, real_client
from test_client_comforts import WATCHING_PAGE, client_on
from test_client_proxy import ASK_PROXY_PAGE, Steps, input_dialog, stored_proxy
from test_client_update import answer_question, closing_page, offered  # noqa: F401 (fixture)

APP = "example.velomark.Client"
ASK_PROXY = ("Enter the proxy server. Examples:\n"
             "- http://domainOrIP:port {username:password}\n"
             "- pac:\\\\server\\path\\proxy.pac {username:password}\n"
             "- pac:http://proxy.example.com/proxy.pac {username:password}")
DOWNLOADING = "The update is being downloaded."


def dialog_in(tree):
    return find(tree, role="dialog", name="velomark")


def bottom(box):
    return box[1] + box[3]


@pytest.mark.parametrize("dpi_scale", ["1", "2"])
def test_the_proxy_dialog_names_its_parts_and_holds_at_a_large_text_size(display, tmp_path, accessibility,
                                                                         dpi_scale):
    steps = Steps()
    routes = app_routes(ASK_PROXY_PAGE, **{"/next": steps.route})
    with application_servers({"127.0.0.1": routes}) as servers:
        server = servers["127.0.0.1"]
        with real_client(display, tmp_path, accessibility=accessibility,
                         env={"GDK_DPI_SCALE": dpi_scale}) as run:
            server.wait_result("ready", timeout=60)
            steps.queue.append("ask")
            window = input_dialog(display)
            display.type_text("http://10.0.0.9:81")
            typed = lambda tree: (d := dialog_in(tree)) and find(d, role="text", text="http://10.0.0.9:81")
            accessibility.wait_for(APP, typed, what="the proxy dialog with the typed text")
            dialog = dialog_in(accessibility.tree(APP))

            field = find(dialog, role="text", name=ASK_PROXY)
            assert field, "the field is named by the prompt"
            assert "focused" in field["states"]
            [label_id] = field["relations"]["labelled by"]
            label = node_of(dialog, label_id)
            assert (label["role"], label["name"]) == ("label", ASK_PROXY)
            assert label["relations"]["label for"] == [field["id"]]
            [button] = find_all(dialog, role="push button")
            assert button["name"] == "OK"

            # Nothing covers anything, everything lies in the dialog, and
            # the prompt's last character is in its visible part.
            parts = {"label": label["extents"], "field": field["extents"], "button": button["extents"]}
            for name, box in parts.items():
                assert inside(box, dialog["extents"]), f"the {name} is cut by the dialog's edge"
            assert not overlaps(parts["label"], parts["field"])
            assert not overlaps(parts["field"], parts["button"])
            assert not overlaps(parts["label"], parts["button"])
            first_char, last_char = label["chars"]
            assert bottom(last_char) <= parts["field"][1], "the prompt's last line is shown"
            field_char = field["chars"][0]
            if dpi_scale == "2":
                # The prompt at the user's size: as tall as the field's text.
                assert abs(first_char[3] - field_char[3]) <= 1
                assert dialog["extents"][2] > 350 and dialog["extents"][3] > 180
            else:
                assert dialog["extents"][2:] == [350, 180]

            display.key("Return")
            display.wait_until_gone(window)
            wait_for(lambda: stored_proxy(run) == "http://10.0.0.9:81", what="the stored entry")
            assert server.wait_result("asked") is True
            # Once gone, the dialog has left the screen reader's tree.
            accessibility.wait_for(APP, lambda tree: not dialog_in(tree), what="the dialog to go")
            steps.queue.append("close")
            assert run.wait_exit(30) == 0
    assert any(e["type"].startswith("object:state-changed:focused") and e["name"] == ASK_PROXY
               for e in accessibility.events()), "the field's focus was announced"


def test_the_update_indicator_says_what_it_is_doing_while_it_is_busy(display, tmp_path, accessibility,
                                                                    offered):  # noqa: F811
    with application_servers({"127.0.0.1": app_routes(closing_page())}):
        with real_client(display, tmp_path, args=["-l"], accessibility=accessibility) as run:
            answer_question(display, ["Return"])
            indicator = accessibility.wait_for(
                APP, lambda tree: find(tree, name=DOWNLOADING, role="frame"), what="the indicator")
            assert "busy" in indicator["states"]
            assert find(indicator, role="progress bar", name=DOWNLOADING)
            offered.released.set()
            assert run.wait_exit(60) == 0


def test_the_find_bars_count_describes_its_field_and_is_heard_as_it_changes(display, tmp_path,
                                                                           accessibility):
    with application_servers({"127.0.0.1": app_routes(page(WATCHING_PAGE))}) as servers:
        server = servers["127.0.0.1"]
        with client_on(display, tmp_path, server, accessibility=accessibility) as (run, _):
            display.key("ctrl+f")
            display.type_text("apple")
            run.wait_log("Find bar: 3 matches")
            field = accessibility.wait_for(
                APP, lambda tree: find(tree, description="3 matches", role="text"), what="the field")
            tree = accessibility.tree(APP)
            [count_id] = field["relations"]["described by"]
            count = node_of(tree, count_id)
            assert (count["role"], count["name"]) == ("label", "3 matches")
            assert count["relations"]["description for"] == [field["id"]]

            display.type_text("x")
            run.wait_log("Find bar: No matches")
            heard = lambda: [e["data"] for e in accessibility.events()
                             if e["type"] == "object:property-change:accessible-description"
                             and e["role"] == "text"]
            wait_for(lambda: heard()[-1:] == ["No matches"], what="the changed count heard")
            assert "3 matches" in heard()
            display.key("Escape")
            display.key("ctrl+q")


def test_a_page_button_pressed_through_its_accessible_action_works(display, tmp_path, accessibility):
    script = """
      document.body.innerHTML = '<h1>Inbox</h1><button id="b">Send now</button>';
      document.getElementById('b').addEventListener('click', () => report('clicked', true));
      await report('loaded', true);
    """
    with application_servers({"127.0.0.1": app_routes(page(script))}) as servers:
        server = servers["127.0.0.1"]
        with client_on(display, tmp_path, server, accessibility=accessibility) as (run, _):
            button = accessibility.wait_for(
                APP, lambda tree: find(tree, role="push button", name="Send now"), what="the page's button")
            assert button["actions"], "the button offers an action"
            assert accessibility.do_action(APP, "push button", "Send now") is True
            assert server.wait_result("clicked") is True
            display.key("ctrl+q")
