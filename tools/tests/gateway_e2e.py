"""kivo gateway against a real mosquitto broker on 127.0.0.1, started by each test with its own
configuration (password file, ACL, persistence, a TLS listener with certificates made for the
run) on free ports, and stopped by its PID. Buses are `kivo line`s with `kivo node`s on them; the
test's own MQTT client (paho) publishes requests and collects results and packets.

Every count is checked against what the test itself sent: each request id gets its answer, and
each answer the nodes gave, and each packet sent on a bus while the broker was away, arrives on
its bus's packets topic."""

import json
import os
import pwd
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import paho.mqtt.client as mqtt

import kivotest

KIVO = sys.argv[1]
LIMIT = kivotest.LIMIT


expect = kivotest.expect


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_line(children, ends):
    line = children.start([KIVO, "line", "--ends", str(ends)])
    paths = [line.wait_line(r"^/dev/").strip() for _ in range(ends)]
    line.wait_line(r"relaying", "stderr")
    return line, paths


# Who may do what (docs/gateway.md's example): each gateway, its user named after its bus, only its
# own bus's topics in the direction it uses each; the operator everything; b3ops only bus b3.
ACL = """\
pattern write kivo/%u/packets
pattern write kivo/%u/statistics
pattern write kivo/%u/status
pattern write kivo/%u/results
pattern read kivo/%u/send

user ops
topic readwrite kivo/#

user b3ops
topic readwrite kivo/b3/#
"""

USERS = {"ops": "ops-pw", "b3ops": "b3ops-pw", **{f"b{n}": f"pw-b{n}" for n in range(10)}}


def make_certificates(d):
    """A CA with a server certificate for 127.0.0.1 and a client certificate, and a second,
    unrelated CA with a client certificate of its own."""
    def run(*argv):
        subprocess.run(["openssl", *argv], check=True, capture_output=True, timeout=LIMIT)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    san = os.path.join(d, "san.ext")
    with open(san, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    for ca in ("ca", "rogue-ca"):
        run("req", "-x509", *ec, "-keyout", f"{d}/{ca}.key", "-out", f"{d}/{ca}.pem", "-days", "2",
            "-subj", f"/CN=kivo test {ca}")
    for name, ca, ext in (("server", "ca", ["-extfile", san]), ("client", "ca", []),
                          ("rogue-client", "rogue-ca", [])):
        run("req", *ec, "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.csr", "-subj",
            f"/CN={'127.0.0.1' if name == 'server' else name}")
        run("x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/{ca}.pem", "-CAkey",
            f"{d}/{ca}.key", "-CAcreateserial", "-out", f"{d}/{name}.pem", "-days", "2", *ext)


class Broker:
    """mosquitto with password file, ACL and persistence in directory `d`; a TLS listener that
    asks for client certificates when `tls` (make_certificates(d) first)."""

    def __init__(self, children, d, tls=False):
        self.children, self.d = children, d
        self.port = free_port()
        self.tls_port = free_port() if tls else None
        passwd = os.path.join(d, "passwd")
        with open(passwd, "w") as f:
            f.write("")
        for user, pw in USERS.items():
            subprocess.run(["mosquitto_passwd", "-b", passwd, user, pw], check=True,
                           capture_output=True, timeout=LIMIT)
        with open(os.path.join(d, "acl"), "w") as f:
            f.write(ACL)
        conf = [
            # Stay the user running the test (as root, mosquitto would become "mosquitto",
            # which cannot read the test's private directory).
            f"user {pwd.getpwuid(os.geteuid()).pw_name}",
            "per_listener_settings false", "allow_anonymous false",
            f"password_file {passwd}", f"acl_file {d}/acl",
            "persistence true", f"persistence_location {d}/",
            # The test's client takes thousands of messages in bursts: none may be dropped
            # from its queue (1000 by default).
            "max_queued_messages 0",
            "log_dest stderr", "log_type error", "log_type warning", "log_type notice",
            "log_type information",
            f"listener {self.port} 127.0.0.1",
        ]
        if tls:
            conf += [f"listener {self.tls_port} 127.0.0.1", f"cafile {d}/ca.pem",
                     f"certfile {d}/server.pem", f"keyfile {d}/server.key",
                     "require_certificate true"]
        self.conf = os.path.join(d, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join(conf) + "\n")
        self.child = None

    def start(self):
        self.child = self.children.start(["mosquitto", "-c", self.conf])
        self.child.wait_line(r"mosquitto version \S+ running", "stderr")

    def stop(self):
        # SIGTERM: the broker writes its persistence file as it goes, so the sessions and
        # the messages queued for them survive the restart.
        code = self.child.stop(signal.SIGTERM)
        expect(code == 0, f"mosquitto exit {code}: {self.child.lines['stderr'][-5:]}")

    @property
    def url(self):
        return f"mqtt://127.0.0.1:{self.port}"


def private_config(d, user, password, mode=0o600, extra=""):
    path = os.path.join(d, f"{user}.conf")
    with open(path, "w") as f:
        f.write(f"# gateway of bus {user}\nusername = {user}\npassword = {password}\n{extra}")
    os.chmod(path, mode)
    return path


class Client:
    """The test's MQTT client: a persistent session (so nothing is lost while the broker
    restarts), every message kept by topic."""

    def __init__(self, broker, user, client_id, topics=("kivo/#",)):
        self.cond = threading.Condition()
        self.messages = []  # (topic, payload text, retained)
        self.c = mqtt.Client(client_id=client_id, clean_session=False)
        self.c.username_pw_set(user, USERS[user])
        self.c.reconnect_delay_set(min_delay=1, max_delay=1)
        self.topics = topics
        self.connected = threading.Event()
        self.c.on_connect = self._on_connect
        self.c.on_message = self._on_message
        self.c.connect("127.0.0.1", broker.port, keepalive=10)
        self.c.loop_start()
        expect(self.connected.wait(LIMIT), f"{user} did not connect")

    def _on_connect(self, c, userdata, flags, rc):
        if rc == 0:
            for t in self.topics:
                c.subscribe(t, qos=1)
            self.connected.set()

    def _on_message(self, c, userdata, m):
        with self.cond:
            self.messages.append((m.topic, m.payload.decode(), m.retain))
            self.cond.notify_all()

    def publish(self, topic, obj):
        return self.c.publish(topic, json.dumps(obj), qos=1)

    def wait_for(self, pred, what, limit=LIMIT):
        """Waits until pred(messages) is true; returns its value."""
        deadline = time.monotonic() + limit
        with self.cond:
            while True:
                v = pred(self.messages)
                if v:
                    return v
                left = deadline - time.monotonic()
                if left <= 0:
                    raise kivotest.TestFailure(f"timed out waiting for {what}")
                self.cond.wait(left)

    def of(self, topic):
        with self.cond:
            return [p for t, p, _ in self.messages if t == topic]

    def close(self):
        self.c.loop_stop()
        self.c.disconnect()


def results_by_id(messages):
    out = {}
    for t, p, _ in messages:
        if t.endswith("/results"):
            r = json.loads(p)
            out.setdefault(r.get("id"), []).append(r)
    return out


def start_gateway(children, device, bus, broker_url, *options):
    gw = children.start([KIVO, "gateway", device, "--broker", broker_url, "--bus", bus, *options])
    gw.wait_line(r"connected to", "stderr")
    return gw


def test_ten_buses_a_thousand_requests_and_a_broker_restart():
    with tempfile.TemporaryDirectory() as d, kivotest.Children() as children:
        broker = Broker(children, d)
        broker.start()
        buses = []
        for n in range(10):
            line, ends = start_line(children, 3 if n == 0 else 2)
            node = children.start([KIVO, "node", ends[0], "--address", "2-6"])
            node.wait_line(r"listening", "stderr")
            conf = private_config(d, f"b{n}", f"pw-b{n}")
            gw = start_gateway(children, ends[1], f"b{n}", broker.url, "--config", conf,
                               "--stats", "1")
            buses.append((line, ends, node, gw))
        client = Client(broker, "ops", "kivo-test-ops",
                        topics=("kivo/+/results", "kivo/+/packets", "kivo/+/status",
                                "kivo/+/statistics"))

        # Request k goes to bus k % 10, node 2 + k % 5, and writes [k >> 8, k & 255], which the
        # node echoes: each answer is told apart from every other.
        def request(k):
            return f"kivo/b{k % 10}/send", {"id": f"r{k}", "to": 2 + k % 5,
                                            "data": [k >> 8, k & 255], "wait": 5000}
        for k in range(500):
            client.publish(*request(k))
        client.wait_for(lambda m: len(results_by_id(m)) >= 250, "250 results")

        broker.stop()
        for _, _, _, gw in buses:
            gw.wait_line(r"lost the broker", "stderr")
        # Traffic on bus 0 while the broker is away: the gateway keeps these packets.
        for i in range(3):
            code, out, err = kivotest.run([KIVO, "send", buses[0][1][2], "--to", "3", "--wait",
                                           "2000", "238", str(i)])
            expect(code == 0, f"send exit {code}: {err}")
        # Requests published while the broker is away wait in the client's session.
        for k in range(500, 1000):
            client.publish(*request(k))
        broker.start()
        for _, _, _, gw in buses:
            gw.wait_line(r"connected to", "stderr")

        results = client.wait_for(
            lambda m: (lambda r: r if len(r) >= 1000 else None)(results_by_id(m)),
            "1000 results", limit=60)
        expect(len(results) == 1000, f"{len(results)} distinct ids")
        for k in range(1000):
            rs = results.get(f"r{k}")
            expect(rs, f"no result for r{k}")
            # QoS 1 delivers at least once: a request or result in flight when the broker
            # stopped may come twice. Every copy must be this request's answer.
            for r in rs:
                expect(r["result"] == "answer", r)
                expect(r["packet"]["source"] == 2 + k % 5 and r["packet"]["destination"] == 1 and
                       r["packet"]["data"] == [k >> 8, k & 255], r)

        # Every answer also went to its bus's packets topic, as a good packet.
        def packets(bus):
            return [json.loads(p) for p in client.of(f"kivo/b{bus}/packets")]
        for n in range(10):
            seen = {tuple(p["data"]) for p in packets(n)
                    if p["status"] == "good" and p["destination"] == 1}
            missing = [k for k in range(n, 1000, 10) if (k >> 8, k & 255) not in seen]
            expect(not missing, f"bus b{n}: answers missing from packets: {missing[:10]}")
        client.wait_for(lambda m: all((238, i) in {tuple(json.loads(p)["data"]) for t, p, _ in m
                                                   if t == "kivo/b0/packets"} for i in range(3)),
                        "the packets sent on bus 0 while the broker was away")
        offline = [p for p in packets(0) if p["data"][:1] == [238]]
        expect(sorted((p["source"], p["destination"]) for p in offline) ==
               sorted([(1, 3), (3, 1)] * 3), offline)

        # Damaged packets are published too: one whose data byte changed after its check was
        # made, and one cut short (the line goes quiet after five of its bytes).
        def encode(*words):
            return bytes.fromhex(kivotest.run([KIVO, "encode", "--to", "9", *words])[1])
        good, changed = encode("7"), encode("39")
        damaged = good[:5] + changed[5:6] + good[6:]
        fd = kivotest.open_raw(buses[0][1][2])
        os.write(fd, damaged)
        os.write(fd, good[:5])
        damaged_hex = " ".join(f"{b:02X}" for b in damaged)
        bad = client.wait_for(lambda m: [o for o in (json.loads(p) for t, p, _ in m
                                                     if t == "kivo/b0/packets")
                                         if o["status"] == "cut"] and
                              [o for o in (json.loads(p) for t, p, _ in m
                                           if t == "kivo/b0/packets")
                               if o["status"] == "rejected"], "the damaged packets")
        os.close(fd)
        expect(bad[0]["raw"] == damaged_hex and bad[0]["data"] == [39] and
               bad[0]["check"] == damaged_hex[-5:] and
               bad[0]["expected"] == " ".join(f"{b:02X}" for b in changed[-2:]), bad)
        cut = [json.loads(p) for p in client.of("kivo/b0/packets")
               if json.loads(p)["status"] == "cut"]
        expect(cut[0]["raw"] == " ".join(f"{b:02X}" for b in good[:5]) and
               cut[0]["announced"] == len(good), cut)

        # Each packet, on the packets topics and in the results, is the packet object that
        # kivo monitor --json writes too.
        check = kivotest.packet_checker()
        with client.cond:
            received = list(client.messages)
        for t, p, _ in received:
            if t.endswith("/packets"):
                check(json.loads(p), t)
            elif t.endswith("/results") and "packet" in json.loads(p):
                check(json.loads(p)["packet"], t)

        # Retained state and counts, the will of a gateway that dies, "offline" from one that
        # ends cleanly.
        stats = client.wait_for(
            lambda m: [json.loads(p) for t, p, _ in m if t == "kivo/b5/statistics" and
                       json.loads(p)["gateway"]["results"] >= 100], "statistics of b5")
        expect(stats[-1]["gateway"]["dropped"] == 0 and stats[-1]["analyzer"]["rejected"] == 0,
               stats[-1])
        buses[8][3].kill()
        code = buses[9][3].stop(signal.SIGTERM)
        expect(code == 0, f"gateway exit {code}: {buses[9][3].lines['stderr']}")
        for bus in (8, 9):
            client.wait_for(lambda m: any(t == f"kivo/b{bus}/status" and p == "offline"
                                          for t, p, _ in m), f"b{bus} offline")
        late = Client(broker, "ops", "kivo-test-late", topics=("kivo/+/status",))
        state = late.wait_for(
            lambda m: (lambda s: s if len(s) == 10 else None)({t: p for t, p, r in m if r}),
            "ten retained states")
        expect(state == {f"kivo/b{n}/status": "offline" if n >= 8 else "online"
                         for n in range(10)}, state)
        late.close()
        client.close()
        for line, _, node, gw in buses[:8]:
            expect(gw.stop(signal.SIGTERM) == 0, gw.lines["stderr"])


def test_a_full_queue_drops_packets_and_publishes_the_count():
    """With the broker away, a gateway keeps at most --queue packets; the rest are dropped and
    counted, and the count is published when the broker is back."""
    with tempfile.TemporaryDirectory() as d, kivotest.Children() as children:
        broker = Broker(children, d)
        broker.start()
        line, (a, b, c) = start_line(children, 3)
        node = children.start([KIVO, "node", a, "--address", "4"])
        node.wait_line(r"listening", "stderr")
        gw = start_gateway(children, b, "b1", broker.url, "--config",
                           private_config(d, "b1", "pw-b1"), "--queue", "3")
        client = Client(broker, "ops", "kivo-test-ops", topics=("kivo/b1/packets",
                                                                "kivo/b1/statistics"))
        broker.stop()
        gw.wait_line(r"lost the broker", "stderr")
        for i in range(6):  # a request and its answer each: 12 packets
            code, _, err = kivotest.run([KIVO, "send", c, "--to", "4", "--wait", "2000", str(i)])
            expect(code == 0, err)
        broker.start()
        gw.wait_line(r"connected to", "stderr")
        stats = client.wait_for(
            lambda m: [json.loads(p) for t, p, _ in m if t == "kivo/b1/statistics" and
                       json.loads(p)["gateway"]["dropped"] > 0], "a drop count")
        kept = client.wait_for(
            lambda m: (lambda k: k if len(k) >= 3 else None)(
                [json.loads(p) for t, p, _ in m if t == "kivo/b1/packets"]), "3 kept packets")
        g = stats[0]["gateway"]
        expect(g["dropped"] == 9 and g["packets"] == 3, g)
        # The first packets are the ones kept: request 0, its answer, request 1.
        expect([(p["source"], p["data"]) for p in kept[:3]] == [(1, [0]), (4, [0]), (1, [1])],
               kept)
        client.close()
        expect(gw.stop(signal.SIGTERM) == 0, gw.lines["stderr"])


def test_requests_that_are_not_clean_json_get_json_results():
    """Request payloads with bytes that are not UTF-8, or with a member given twice: each gets
    a result that is UTF-8 JSON, an error naming what was wrong, and its id where it can."""
    with tempfile.TemporaryDirectory() as d, kivotest.Children() as children:
        broker = Broker(children, d)
        broker.start()
        line, (a, b) = start_line(children, 2)
        node = children.start([KIVO, "node", a, "--address", "4"])
        node.wait_line(r"listening", "stderr")
        gw = start_gateway(children, b, "b1", broker.url, "--config",
                           private_config(d, "b1", "pw-b1"))
        client = Client(broker, "ops", "kivo-test-ops", topics=("kivo/b1/results",))
        payloads = kivotest.UNCLEAN_REQUESTS
        for payload, _, _ in payloads:
            client.c.publish("kivo/b1/send", payload, qos=1)
        # The client decodes each payload as UTF-8 strictly: a result that is not would fail
        # there and never arrive.
        got = client.wait_for(lambda m: (lambda r: r if len(r) == len(payloads) else None)(
            [json.loads(p) for t, p, _ in m]), "a result for each request")
        for payload, want_id, error in payloads:
            match = [r for r in got if r.get("id") == want_id and
                     (r["result"] == "answer" if error is None else r.get("error") == error)]
            expect(len(match) == 1, f"{payload!r}: wanted id {want_id!r}, {error!r}: {got}")
            if error is None:
                expect(match[0]["packet"]["data"] == [7], match)
        client.close()
        expect(gw.stop(signal.SIGTERM) == 0, gw.lines["stderr"])


def test_refused_credentials_certificates_and_files_say_why():
    with tempfile.TemporaryDirectory() as d, kivotest.Children() as children:
        make_certificates(d)
        broker = Broker(children, d, tls=True)
        broker.start()
        line, (a, b) = start_line(children, 2)
        node = children.start([KIVO, "node", a, "--address", "4"])
        node.wait_line(r"listening", "stderr")
        tls = f"mqtts://127.0.0.1:{broker.tls_port}"
        good_tls = f"cafile = {d}/ca.pem\ncertfile = {d}/client.pem\nkeyfile = {d}/client.key\n"

        # The working form first: TLS with the right CA and a client certificate, a request
        # answered through it.
        conf = private_config(d, "b2", "pw-b2", extra=good_tls)
        gw = start_gateway(children, b, "b2", tls, "--config", conf)
        client = Client(broker, "ops", "kivo-test-ops", topics=("kivo/b2/results",))
        client.publish("kivo/b2/send", {"id": "tls", "to": 4, "data": [9]})
        r = client.wait_for(lambda m: results_by_id(m).get("tls"), "the TLS request's result")
        expect(r[0]["result"] == "answer" and r[0]["packet"]["data"] == [9], r)
        client.close()
        expect(gw.stop(signal.SIGTERM) == 0, gw.lines["stderr"])

        wrong_pw = private_config(d, "b1", "not-the-password")
        env_user = dict(os.environ, KIVO_MQTT_USERNAME="b1", KIVO_MQTT_PASSWORD="wrong")
        rogue_ca = private_config(d, "b4", "pw-b4", extra=good_tls.replace("/ca.pem",
                                                                           "/rogue-ca.pem"))
        rogue_cert = private_config(d, "b5", "pw-b5", extra=good_tls.replace("client.", "rogue-client."))
        readable = private_config(d, "b6", "pw-b6", mode=0o640)
        cases = [
            # (options, environment, exit code, what stderr must say)
            (["--broker", broker.url, "--bus", "b1", "--config", wrong_pw], None, 1,
             "refused the connection: Connection Refused: not authorised"),
            (["--broker", broker.url, "--bus", "b1"], env_user, 1,
             "refused the connection: Connection Refused: not authorised"),
            (["--broker", broker.url, "--bus", "b1"], None, 1,
             "refused the connection: Connection Refused: not authorised"),
            (["--broker", tls, "--bus", "b4", "--config", rogue_ca], None, 1,
             "certificate verify failed"),
            (["--broker", tls, "--bus", "b5", "--config", rogue_cert], None, 1,
             "TLS with the broker"),
            (["--broker", broker.url, "--bus", "b6", "--config", readable], None, 1,
             "chmod 600"),
            (["--broker", f"mqtt://b1:pw-b1@127.0.0.1:{broker.port}", "--bus", "b1"], None, 2,
             "no user name or password"),
            (["--broker", broker.url, "--bus", "b1/+"], None, 2, "may not hold '/'"),
            (["--broker", broker.url, "--bus", "#"], None, 2, "may not hold '#'"),
            (["--broker", broker.url, "--bus", ""], None, 2, "--bus is empty"),
        ]
        for options, env, want_code, want_text in cases:
            code, out, err = kivotest.run([KIVO, "gateway", b, *options], env=env)
            expect(code == want_code and want_text in err,
                   f"{options}: exit {code}, wanted {want_code} and {want_text!r}: {err}")
        node.stop()
        line.stop()


def test_a_client_outside_the_acl_cannot_command_a_bus():
    with tempfile.TemporaryDirectory() as d, kivotest.Children() as children:
        broker = Broker(children, d)
        broker.start()
        gws = {}
        for bus in ("b0", "b3"):
            line, (a, b) = start_line(children, 2)
            node = children.start([KIVO, "node", a, "--address", "4"])
            node.wait_line(r"listening", "stderr")
            gws[bus] = start_gateway(children, b, bus, broker.url, "--config",
                                     private_config(d, bus, USERS[bus]))
        # A gateway with bus b3's credentials set on bus b9: mosquitto drops it after each
        # connect, and it asks again ever more slowly.
        line, (a, b) = start_line(children, 2)
        stolen = children.start([KIVO, "gateway", b, "--broker", broker.url, "--bus", "b9",
                                 "--config", private_config(d, "b3", USERS["b3"])])
        lost = stolen.wait_line(r"lost the broker .* retrying in 0\.5 s", "stderr")
        stolen.wait_line(r"lost the broker .* retrying in 1\.0 s", "stderr")
        # libmosquitto's reason reads as part of the sentence, without its own full stop.
        expect(re.search(rf"lost the broker at 127\.0\.0\.1:{broker.port}: [a-z][^;]*[^.]; "
                         r"retrying", lost), lost)
        ops = Client(broker, "ops", "kivo-test-ops", topics=("kivo/+/results", "kivo/+/packets"))
        b3ops = Client(broker, "b3ops", "kivo-test-b3ops", topics=("kivo/#",))
        # b3ops commands its own bus, and is refused on b0: the broker drops that request. It
        # may drop the connection with it instead of acknowledging it, so that wait is bounded
        # and its outcome not asserted; the broker has dealt with the request either way.
        own = b3ops.publish("kivo/b3/send", {"id": "own", "to": 4, "data": [3]})
        own.wait_for_publish(LIMIT)
        expect(own.is_published(), "the broker did not acknowledge b3ops's own request")
        b3ops.publish("kivo/b0/send", {"id": "intruder", "to": 4, "data": [66]}).wait_for_publish(5)
        # Published after the refused one was taken by the broker: once its result is back, the
        # refused request would have been run before it.
        ops.publish("kivo/b0/send", {"id": "after", "to": 4, "data": [7]})
        ops.wait_for(lambda m: results_by_id(m).get("after"), "the result of 'after'")
        ops.wait_for(lambda m: results_by_id(m).get("own"), "the result of 'own'")
        results = results_by_id(ops.messages)
        expect(results["own"][0]["result"] == "answer", results)
        expect("intruder" not in results, results)
        expect(not any(json.loads(p)["data"] == [66] for p in ops.of("kivo/b0/packets")),
               "the refused request reached bus b0")
        # Nor does b3ops see bus b0's traffic.
        expect(not any(t.startswith("kivo/b0/") for t, _, _ in b3ops.messages), b3ops.messages)
        ops.close()
        b3ops.close()
        for gw in [*gws.values(), stolen]:
            expect(gw.stop(signal.SIGTERM) == 0, gw.lines["stderr"])


def test_a_late_answer_and_a_vanished_device_in_the_results():
    """The results topic says what kivo session says: a late answer is reported late with its
    request's id and never taken as the next request's answer; when the device goes away, the
    request in progress and the ones waiting get error results before the gateway exits 1
    (--no-reconnect; reconnecting, they get theirs and it waits for the device)."""
    with tempfile.TemporaryDirectory() as d, kivotest.Children() as children:
        broker = Broker(children, d)
        broker.start()
        line, (a, b) = start_line(children, 2)
        node = children.start([KIVO, "node", a, "--address", "4", "--delay", "300"])
        node.wait_line(r"listening", "stderr")
        gw = start_gateway(children, b, "b0", broker.url, "--config",
                           private_config(d, "b0", USERS["b0"]), "--no-reconnect")
        ops = Client(broker, "ops", "kivo-test-ops", topics=("kivo/b0/results",))
        ops.publish("kivo/b0/send", {"id": "w", "to": 4, "data": [7], "wait": 100})
        ops.publish("kivo/b0/send", {"id": "r", "to": 4, "cmd": 1, "data": [128], "wait": 1000})
        results = ops.wait_for(lambda m: (lambda r: r if "r" in r else None)(results_by_id(m)),
                               "the read's result")
        expect([x["result"] for x in results["w"]] == ["timeout", "late"] and
               results["w"][1]["packet"]["cmd"] == 0, results)
        expect(results["r"][0]["result"] == "answer" and results["r"][0]["packet"]["cmd"] == 1 and
               results["r"][0]["packet"]["data"] == [7], results)
        node.stop()
        fa = kivotest.open_raw(a)
        try:
            ops.publish("kivo/b0/send", {"id": "gone", "to": 4, "wait": 600000})
            ops.publish("kivo/b0/send", {"id": "queued", "to": 4, "wait": 600000})
            kivotest.read_exactly(fa, 8)  # the first is on the line, waiting for its answer
        finally:
            os.close(fa)
        line.stop()
        results = ops.wait_for(
            lambda m: (lambda r: r if "queued" in r else None)(results_by_id(m)), "error results")
        expect(results["gone"][0]["result"] == "error" and
               "has gone" in results["gone"][0]["error"], results)
        expect(results["queued"][0]["result"] == "error" and
               "not sent" in results["queued"][0]["error"], results)
        expect(gw.stop(signal.SIGTERM) == 1, gw.lines["stderr"])
        ops.close()


class Blackhole:
    """A broker's port behind a partition: a listening socket whose accept queue is full, so
    the kernel drops every further SYN without an answer, the way a lost route does."""

    def __init__(self, port):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(0)
        # One connection fills a queue of length 0; it is never accepted.
        self.filler = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)

    def close(self):
        self.filler.close()
        self.listener.close()


def test_the_bus_is_read_while_the_broker_does_not_answer():
    """A gateway whose broker drops its SYNs keeps reading its bus: what is sent meanwhile,
    more than the line and the pseudo-terminal hold, is published once a broker answers on
    that port. The attempt is given up after a bounded time and retried."""
    with tempfile.TemporaryDirectory() as d, kivotest.Children() as children:
        broker = Broker(children, d)
        # The test's client subscribes in a persistent session first: the broker keeps what
        # the gateway publishes for it while it reconnects after the broker's restart.
        broker.start()
        client = Client(broker, "ops", "kivo-test-ops", topics=("kivo/b1/packets",))
        broker.stop()
        hole = Blackhole(broker.port)
        try:
            line, (a, b) = start_line(children, 2)
            gw = children.start([KIVO, "gateway", b, "--broker", broker.url, "--bus", "b1",
                                 "--config", private_config(d, "b1", "pw-b1")])
            gw.wait_line(r"bus b1 on", "stderr")
            # 20 different packets of 71 bytes, 300 of each: 426 kB, more than the line and
            # the pseudo-terminal buffer together for a reader that does not read.
            kinds = [bytes.fromhex(kivotest.run([KIVO, "encode", "--to", "9", str(k),
                                                 *map(str, range(59))])[1]) for k in range(20)]
            burst = b"".join(kinds[i % 20] for i in range(6000))
            fd = kivotest.open_raw(a)
            try:
                os.write(fd, burst)
            finally:
                os.close(fd)
            # Given up after a bounded time: 2 s inside the keep-alive of 10 s.
            gw.wait_line(r"no connection to the broker .*: no answer within 8 s; retrying",
                         "stderr", limit=20)
        finally:
            hole.close()
        broker.start()
        gw.wait_line(r"connected to", "stderr")
        client.wait_for(lambda m: sum(t == "kivo/b1/packets" for t, _, _ in m) >= 6000,
                        "the packets sent while the broker did not answer", limit=20)
        counts = {}
        for p in map(json.loads, client.of("kivo/b1/packets")):
            expect(p["status"] == "good", p)
            counts[p["data"][0]] = counts.get(p["data"][0], 0) + 1
        expect(counts == {k: 300 for k in range(20)}, counts)
        client.close()
        expect(gw.stop(signal.SIGTERM) == 0, gw.lines["stderr"])
        line.stop()
        expect("slow reader" not in "".join(line.lines["stderr"]), line.lines["stderr"])


def test_a_broker_that_never_answers_is_retried_not_taken_for_a_refusal():
    """A listener that takes the connection and never answers, over TLS and without: the
    attempt is given up and retried. Its cut TLS handshake is no verdict on the certificates,
    so the gateway does not end as if the broker had refused them."""
    with tempfile.TemporaryDirectory() as d, kivotest.Children() as children:
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)  # the kernel completes the connections; nobody accepts them
        port = silent.getsockname()[1]
        ca = private_config(d, "b1", "pw-b1", extra="cafile = /etc/ssl/certs/ca-certificates.crt\n")
        gws = []
        for scheme, options in (("mqtt", ["--config", private_config(d, "b2", "pw-b2")]),
                                ("mqtts", ["--config", ca])):
            line, (a, b) = start_line(children, 2)
            gws.append((scheme, children.start([KIVO, "gateway", b, "--broker",
                                                f"{scheme}://127.0.0.1:{port}", "--bus", "b1",
                                                *options])))
        try:
            # Two attempts each, both given up by the gateway and retried after the back-off.
            for delay in ("0.5", "1.0"):
                for scheme, gw in gws:
                    gw.wait_line(r"no connection to the broker .*: no answer within 8 s; "
                                 rf"retrying in {delay} s", "stderr", limit=20)
                    expect(gw.proc.poll() is None, f"{scheme}: {gw.lines['stderr']}")
        finally:
            silent.close()
        for scheme, gw in gws:
            expect(gw.stop(signal.SIGTERM) == 0, f"{scheme}: {gw.lines['stderr']}")


if __name__ == "__main__":
    kivotest.main([test_ten_buses_a_thousand_requests_and_a_broker_restart,
                   test_a_full_queue_drops_packets_and_publishes_the_count,
                   test_requests_that_are_not_clean_json_get_json_results,
                   test_refused_credentials_certificates_and_files_say_why,
                   test_a_client_outside_the_acl_cannot_command_a_bus,
                   test_a_late_answer_and_a_vanished_device_in_the_results,
                   test_the_bus_is_read_while_the_broker_does_not_answer,
                   test_a_broker_that_never_answers_is_retried_not_taken_for_a_refusal])
