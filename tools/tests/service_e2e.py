"""The gateway left unattended: its device's line ended by its PID and started again under the
same names while a broker (mosquitto, the gateway_e2e harness) and the test's client stay; the
Prometheus endpoint scraped and compared with the analyzer's own counts; configurations that
--check-config takes and refuses."""

import json
import os
import re
import signal
import sys
import tempfile
import urllib.request

import kivotest
from gateway_e2e import Broker, Client, private_config, results_by_id

KIVO = sys.argv[1]
LIMIT = kivotest.LIMIT
expect = kivotest.expect


def scrape(address):
    """The endpoint's samples: {(name, frozenset of labels): value}."""
    with urllib.request.urlopen(f"http://{address}/metrics", timeout=LIMIT) as r:
        text = r.read().decode()
    samples = {}
    for line in text.splitlines():
        m = re.match(r"^(\w+)(?:\{(.*)\})? (\S+)$", line)
        if not m or line.startswith("#"):
            continue
        labels = frozenset(re.findall(r'(\w+)="([^"]*)"', m.group(2) or ""))
        samples[(m.group(1), labels)] = float(m.group(3))
    return samples


def value(samples, name, **labels):
    return samples.get((name, frozenset(labels.items())))


def metrics_address(child, program):
    return child.wait_line(rf"{program}: metrics on http://(\S+)/metrics", "stderr").split(
        "http://")[1].split("/metrics")[0]


def test_the_gateway_outlives_its_device_and_loses_nothing_on_the_broker_side():
    with tempfile.TemporaryDirectory() as d, kivotest.Children() as children:
        broker = Broker(children, d)
        broker.start()
        names = [os.path.join(d, n) for n in ("node", "gateway", "probe")]
        node_end, gw_end, probe_end = names
        line, _ = kivotest.start_linked_line(children, KIVO, names)
        node = children.start([KIVO, "node", node_end, "--address", "4", "--reconnect"])
        node.wait_line(r"listening", "stderr")
        client = Client(broker, "ops", "kivo-test-ops-field", topics=("kivo/b1/#",))
        gw = children.start([KIVO, "gateway", gw_end, "--broker", broker.url, "--bus", "b1",
                             "--config", private_config(d, "b1", "pw-b1"), "--metrics", "0",
                             "--stats", "1", "--wait", "2000"])
        address = metrics_address(gw, "kivo gateway")
        gw.wait_line(r"connected to", "stderr")
        status = lambda want: client.wait_for(  # noqa: E731
            lambda m: [p for t, p, _ in m if t == "kivo/b1/status"][-1:] == [want], want)
        status("online")

        def ask(rid, v):
            client.publish("kivo/b1/send", {"id": rid, "to": 4, "data": [v]})
            return client.wait_for(lambda m: results_by_id(m).get(rid), f"result {rid}")[0]

        expect(ask("r1", 1)["result"] == "answer", "r1 not answered")
        expect(line.stop() == 0, line.lines["stderr"])
        gw.wait_line(r"the device has gone.*; waiting for it to come back", "stderr")
        status("device-lost")
        away = ask("r2", 2)
        expect(away["result"] == "error" and "away" in away["error"], away)
        s = scrape(address)
        expect(value(s, "kivo_device_up", bus="b1") == 0, s)
        expect(value(s, "kivo_device_outages_total", bus="b1") == 1, s)

        line, _ = kivotest.start_linked_line(children, KIVO, names)
        gw.wait_line(r"is back", "stderr")
        node.wait_line(r"is back", "stderr")
        status("online")
        expect(ask("r3", 3)["result"] == "answer", "r3 not answered")
        stats = client.wait_for(
            lambda m: [json.loads(p)["gateway"] for t, p, _ in m if t == "kivo/b1/statistics" and
                       json.loads(p)["gateway"]["results"] == 3], "statistics of 3 results")[-1]
        expect(stats["outages"] == 1 and stats["device"] == "online", stats)
        # Both answers the gateway read (its own requests do not come back to its end) reached
        # the broker.
        packets = client.wait_for(
            lambda m: (lambda p: p if len(p) >= 2 else None)(
                [json.loads(p) for t, p, _ in m if t == "kivo/b1/packets"]), "2 packets")
        expect([(p["source"], p["data"]) for p in packets] == [(4, [1]), (4, [3])], packets)

        s = scrape(address)
        expect(value(s, "kivo_packets_total", bus="b1", status="good", edm="4") == 2, s)
        expect(value(s, "kivo_requests_total", bus="b1") == 3, s)
        expect(value(s, "kivo_results_total", bus="b1", outcome="answer") == 2, s)
        expect(value(s, "kivo_results_total", bus="b1", outcome="error") == 1, s)
        expect(value(s, "kivo_device_up", bus="b1") == 1, s)
        expect(value(s, "kivo_broker_up", bus="b1") == 1, s)
        client.close()
        expect(gw.stop(signal.SIGTERM) == 0, gw.lines["stderr"])


def test_the_monitors_metrics_match_its_analyzer_counts():
    """A line with faults (flipped and inserted bytes): the endpoint's figures equal the counts
    the monitor's analyzer prints at the end. The line is ended first, so that the monitor
    (waiting for its device) has reported everything before the endpoint is scraped."""
    with tempfile.TemporaryDirectory() as d, kivotest.Children() as children:
        names = [os.path.join(d, n) for n in ("node", "monitor", "session")]
        line, (a, b, c) = kivotest.start_linked_line(children, KIVO, names, "--flip", "0.01",
                                                     "--insert", "0.01", "--seed", "7")
        node = children.start([KIVO, "node", a, "--address", "4"])
        node.wait_line(r"listening", "stderr")
        monitor = children.start([KIVO, "monitor", b, "--all", "--json", "--reconnect",
                                  "--metrics", "127.0.0.1:0", "--bus", "hall3"])
        monitor.wait_line(r"listening", "stderr")
        address = metrics_address(monitor, "kivo monitor")
        requests = "".join(json.dumps({"id": i, "to": 4, "data": [i % 256] * (i % 9)}) + "\n"
                           for i in range(30))
        code, out, err = kivotest.run([KIVO, "session", c, "--wait", "200"], stdin=requests)
        expect(code in (0, 1), f"session: {code} {err}")
        expect(line.stop() == 0, line.lines["stderr"])
        monitor.wait_line(r"waiting for it to come back", "stderr")
        s = scrape(address)
        expect(monitor.stop(signal.SIGINT) == 0, monitor.lines["stderr"])
        counts = json.loads(monitor.lines["stdout"][-1])["analyzer"]
        by_status = {st: sum(v for (n, l), v in s.items() if n == "kivo_packets_total" and
                             ("status", st) in l) for st in ("good", "rejected", "cut")}
        expect(counts["good"] > 20 and counts["rejected"] + counts["cut"] > 0, counts)
        expect(by_status == {k: counts[k] for k in ("good", "rejected", "cut")},
               f"{by_status} against {counts}")
        expect(value(s, "kivo_junk_runs_total", bus="hall3") == counts["junk_runs"], s)
        expect(value(s, "kivo_junk_bytes_total", bus="hall3") == counts["junk_bytes"], s)
        expect(value(s, "kivo_preambles_total", bus="hall3") == counts["preambles"], s)
        expect(value(s, "kivo_device_outages_total", bus="hall3") == 1, s)


def test_check_config_takes_a_good_file_and_refuses_bad_ones():
    with tempfile.TemporaryDirectory() as d:
        def config(name, text, mode=0o600):
            path = os.path.join(d, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, mode)
            return path

        good = config("hall3.conf", "device = /dev/ttyUSB0\nbroker = mqtt://broker.lan\n"
                      "username = gw-hall3\npassword = s3cret\nbaud = 19200\nmetrics = 9105\n"
                      "require-check = yes\n")
        env = dict(os.environ, KIVO_GATEWAY_INSTANCE="hall3")
        code, out, err = kivotest.run([KIVO, "gateway", "--check-config", "--config", good],
                                      env=env)
        expect(code == 0, f"{code} {err}")
        expect(out == "kivo gateway: configuration ok: bus hall3, device /dev/ttyUSB0 at 19200 "
               "baud, broker mqtt://broker.lan:1883, user gw-hall3 with a password, metrics on "
               "127.0.0.1:9105\n", out)
        expect("s3cret" not in out + err, "the password was printed")
        # The command line wins over the file.
        code, out, _ = kivotest.run([KIVO, "gateway", "--check-config", "--config", good,
                                     "--bus", "hall4", "--baud", "9600"], env=env)
        expect(code == 0 and "bus hall4, device /dev/ttyUSB0 at 9600 baud" in out, out)

        bad = [
            # (file text, mode, exit code, what the message says)
            ("broker = mqtt://b\nbus = x\ndevice = /dev/x\n", 0o644, 1, r"mode 644.*chmod 600"),
            ("broker = mqtt://b\nbus = x\ndevice = /dev/x\ncolour = red\n", 0o600, 2,
             r":4: unknown key 'colour'"),
            ("broker = mqtt://b\nbus = a/b\ndevice = /dev/x\n", 0o600, 2, r"may not hold '/'"),
            ("broker = http://b\nbus = x\ndevice = /dev/x\n", 0o600, 2, r"--broker must be"),
            ("broker = mqtt://b\nbus = x\ndevice = /dev/x\nbaud = 0\n", 0o600, 2, r"--baud"),
            ("broker = mqtt://b\nbus = x\ndevice = /dev/x\nmetrics = 1.2.3.4\n", 0o600, 2,
             r"--metrics"),
            ("broker = mqtt://b\nbus = x\ndevice = /dev/x\nrequire-check = maybe\n", 0o600, 2,
             r"neither yes nor no"),
            ("broker = mqtts://b\nbus = x\ndevice = /dev/x\ncafile = /nonexistent/ca.pem\n",
             0o600, 1, r"the CA file /nonexistent/ca.pem"),
            ("broker = mqtt://b\ndevice = /dev/x\n", 0o600, 2, r"--bus is required"),
        ]
        for i, (text, mode, want_code, want) in enumerate(bad):
            path = config(f"bad{i}.conf", text, mode)
            code, out, err = kivotest.run([KIVO, "gateway", "--check-config", "--config", path])
            expect(code == want_code and re.search(want, err) and out == "",
                   f"case {i}: {code} {out!r} {err!r}")


if __name__ == "__main__":
    kivotest.main([test_the_gateway_outlives_its_device_and_loses_nothing_on_the_broker_side,
                   test_the_monitors_metrics_match_its_analyzer_counts,
                   test_check_config_takes_a_good_file_and_refuses_bad_ones])
