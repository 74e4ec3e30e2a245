"""The bundled demo server answers the client's probe, serves the page and
offers the signed demo update."""

import pytest

from harness.demo import DemoProgram
from harness.net_probe import run_net_probe
from harness.ports import LOOPBACK_HOSTS, free_port
from harness.sandbox import private_env
from harness.update_probe import Installer, run_update_probe
from harness.xvfb import wait_until


@pytest.fixture
def demo(tmp_path):
    port = free_port(*LOOPBACK_HOSTS)
    ca_dir = tmp_path / "ca"
    # The first line is printed once all three servers listen.
    with DemoProgram("server.py", "--port", port, "--ca-dir", ca_dir, "--update-dir", tmp_path / "update",
                     "--update-ca-dir", tmp_path / "update-ca", ready="demo servers on"):
        yield port, ca_dir / "ca.pem"


def test_demo_server_is_chosen_and_serves_the_page(tmp_path, demo):
    port, ca = demo
    env = private_env(tmp_path)
    res = run_net_probe(["appurl", "--host-template", f"127.0.0.%id%:{port}",
                         "--domain", "localhost", "--ca", ca], env)
    url = f"https://127.0.0.1:{port}/pc/velomark.html"
    assert res["runs"] == [{"url": url, "channel": "release", "mode": "release"}]

    page = run_net_probe(["fetch", url, "--ca", ca], env)
    assert page["status"] == 200 and "velomark demo" in page["body"]

    for n in (2, 3):
        probe = run_net_probe(["fetch", f"https://127.0.0.{n}:{port}/pc-qa/check.html?t=123456",
                               "--ca", ca], env)
        assert (probe["status"], probe["body"]) == (200, "OK")
    outside = run_net_probe(["fetch", f"https://127.0.0.1:{port}/pc/..%2fserver.py", "--ca", ca], env)
    assert outside["status"] == 404


def test_demo_server_offers_an_update_signed_by_the_demo_update_authority(tmp_path, demo):
    port, ca = demo
    installer = Installer(tmp_path / "client")
    check = run_update_probe(["check", "--manifest-url", f"https://127.0.0.1:{port}/update.json",
                              "--ca", ca], installer.env)
    url = f"https://127.0.0.1:{port}/velomark-demo-update_5.0.1-150_all.deb"
    assert check["answer"] == "5.0.1-150|" + url

    got = run_update_probe(["download", url, "--ca", ca, "--update-ca", tmp_path / "update-ca" / "ca.pem"],
                           installer.env)
    target = installer.tmp + "velomark-demo-update_5.0.1-150_all.deb"
    assert got == {"result": True, "log": [f"Download to [{target}]", "Download finished",
                                           f"Executing [{target}]"]}
    wait_until(installer.opened, 10, "xdg-open was not called")
    assert installer.opened() == [[target]]


def test_demo_proxy_prints_what_passes_and_the_demo_pac_file_names_it(display, tmp_path, demo):
    port, ca = demo
    proxy_port = free_port()
    with DemoProgram("proxy_server.py", "--port", proxy_port, "--user", "Demo", "--password", "S3cret",
                     ready="demo proxy on") as proxy:
        env = private_env(tmp_path)
        url = f"https://127.0.0.1:{port}/pc/check.html?t=123456"
        through = run_net_probe(["fetch", url, "--ca", ca, "--proxy", f"http://Demo:S3cret@127.0.0.1:{proxy_port}"], env)
        refused = run_net_probe(["fetch", url, "--ca", ca, "--proxy", f"http://127.0.0.1:{proxy_port}"], env)
    assert (through["status"], through["body"]) == (200, "OK")
    assert refused["ok"] is False
    assert proxy.output.splitlines() == [
        f"proxy: CONNECT 127.0.0.1:{port}  [Mozilla/5.0 Gecko/41.0 Firefox/41.0]",
        f"proxy: CONNECT 127.0.0.1:{port}  [Mozilla/5.0 Gecko/41.0 Firefox/41.0]"
        "  (refused: no or wrong credentials)",
    ]

    # The demo's PAC file, as the client runs it, names the demo proxy for
    # the demo servers.
    folder = tmp_path / "config" / "tessel"
    folder.mkdir(parents=True)
    (folder / "velomark_client.ini").write_bytes(
        f"\ufeffproxy = pac:https://127.0.0.1:{port}/proxy.pac\r\n".encode())
    res = run_net_probe(["proxy", "--url", f"https://127.0.0.1:{port}/pc/", "--ca", ca],
                        display.environment(tmp_path))
    assert res["runs"][0]["hostInfo"] == "http://127.0.0.1:3128"
    assert res["boxes"] == []
