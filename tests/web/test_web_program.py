#!/usr/bin/env python3
"""The real program serving its page: fed by agw-replay, read by headless
Chromium (the rendered page holds the 46 values and the modem state; a
screenshot is kept in the build folder), /metrics checked by promtool, the
station's secrets nowhere in what it serves, and the security bounds held
against the real server, which still serves afterwards."""
import html
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

BIN = os.environ["TAVRIK_BIN_DIR"]
SOURCE = os.environ["TAVRIK_SOURCE_DIR"]
TOKEN = "tok-Zq81x7-secret"
SERVER = "http://alice:pw-4711@127.0.0.1:%d/post?key=api-key-0815"
CHROMIUM = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def raw(port, data, timeout=10, head=False):
    """Sends bytes, returns what comes back until the answer is whole or the server closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return got
            got += chunk
            head, sep, body = got.partition(b"\r\n\r\n")
            m = re.search(rb"content-length: *(\d+)", head, re.I)
            if sep and (head or m and len(body) >= int(m.group(1))):
                return got


def status(reply):
    return int(reply.split(b" ", 2)[1]) if reply else None


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(l.split()[1]) // 1024 for l in f if l.startswith("VmRSS"))


class Station:
    def __init__(self, web_port, extra="", folder="", host="127.0.0.1", files=None):
        self.base = tempfile.mkdtemp(prefix="tavrik-web-")
        self.dir = os.path.join(self.base, folder)
        os.makedirs(self.dir, exist_ok=True)
        for name, text in (files or {}).items():
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)
        self.web = web_port
        agw = free_port()
        self.replay = subprocess.Popen(
            [os.path.join(BIN, "agw-replay"), "--port", str(agw), "--interval-ms", "50",
             os.path.join(SOURCE, "data", "sample_pass.kss")],
            stderr=subprocess.DEVNULL)
        shutil.copy(os.path.join(BIN, "tavrik-decoder"), self.dir)
        with open(os.path.join(self.dir, "online_conf.ini"), "w", newline="") as f:
            f.write("PORT=127.0.0.1:%d\r\nMYCALL=N0CALL\r\nSERVER=%s\r\nWEB=%s:%d\r\n%s"
                    % (agw, SERVER % free_port(), host, web_port, extra))
        self.log = open(os.path.join(self.dir, "stderr.txt"), "w+")
        time.sleep(0.3)  # agw-replay listening
        self.proc = subprocess.Popen([os.path.join(self.dir, "tavrik-decoder"), "-platform",
                                      "offscreen"], cwd=self.dir, stderr=self.log)
        self.wait(lambda: "web page" in self.stderr(), 30)

    def stderr(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def get(self, path, token=TOKEN):
        c = http.client.HTTPConnection("127.0.0.1", self.web, timeout=10)
        c.request("GET", path, headers={"Authorization": "Bearer " + token} if token else {})
        r = c.getresponse()
        return r.status, r.read()

    def wait(self, ready, limit=60):
        end = time.time() + limit
        while time.time() < end:
            try:
                if ready():
                    return True
            except (OSError, http.client.HTTPException):
                pass
            time.sleep(0.2)
        return False

    def close(self):
        for p in (self.proc, self.replay):
            p.terminate()
            p.wait(10)
        self.log.close()
        shutil.rmtree(self.base, ignore_errors=True)


class WebProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Uptime above 0 is red: every frame of the pass has a red value there.
        cls.s = Station(free_port(), "WEB_TOKEN=%s\r\nARCHIVE=YES\r\nLIMITS=limits.txt\r\n" % TOKEN,
                        files={"limits.txt": "Uptime  -  -  -  0\n"})
        # The log as soon as it is served, while the settings line is among its newest 200.
        early = []
        cls.s.wait(lambda: early.append(cls.s.get("/api/log")[1]) or True)
        cls.early_log = early[0] if early else b""
        # The whole sample pass: about a hundred telemetry frames.
        ok = cls.s.wait(lambda: json.loads(cls.s.get("/api/station")[1])["frames"]["this_run"] >= 100)
        assert ok, "the station never served its frames:\n" + cls.s.stderr()

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def test_browser_shows_values_and_modem(self):
        url = "http://127.0.0.1:%d/?token=%s" % (self.s.web, TOKEN)
        with tempfile.TemporaryDirectory() as profile:
            dom = subprocess.run(CHROMIUM + ["--user-data-dir=" + profile,
                                             "--virtual-time-budget=5000", "--dump-dom", url],
                                 capture_output=True, text=True, timeout=120).stdout
        current = json.loads(self.s.get("/api/current")[1])
        for v in current["values"]:
            shown = re.search(r'id="v%d"[^>]*>([^<]*)<' % v["field"], dom)
            self.assertTrue(shown, "field %d not on the page" % v["field"])
            expected = v["text"] if v["text"] is not None else str(v["value"])
            self.assertEqual(html.unescape(shown.group(1)), expected, v["name"])
        self.assertRegex(dom, r'id="modem"[^>]*>connected<')
        self.assertRegex(dom, r'id="frames-run">\d{3}<')
        shot = os.path.join(os.path.dirname(BIN), "web-page.png")
        with tempfile.TemporaryDirectory() as profile:
            subprocess.run(CHROMIUM + ["--user-data-dir=" + profile, "--virtual-time-budget=5000",
                                       "--window-size=1280,1800", "--screenshot=" + shot, url],
                           capture_output=True, timeout=120)
        self.assertGreater(os.path.getsize(shot), 20000, "screenshot of the page")

    def test_metrics_pass_promtool_and_secrets_stay_inside(self):
        code, metrics = self.s.get("/metrics")
        self.assertEqual(code, 200)
        check = subprocess.run(["promtool", "check", "metrics"], input=metrics,
                               capture_output=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.strip() + check.stderr.strip(), b"", "promtool remarks")
        self.assertRegex(metrics.decode(), r"tavrik_frames_received_total 1\d\d\n")
        # SERVER is a closed port: every upload failed, counted per server, URL shown bare.
        self.assertRegex(metrics.decode(),
                         r'tavrik_uploads_failed_total\{server="http://127\.0\.0\.1:\d+/post"\} [1-9]')
        upload = json.loads(self.s.get("/api/station")[1])["uploads"][0]
        self.assertTrue(upload["last_error"] and upload["last_error_time"], upload)
        served = [metrics, self.s.get("/")[1]] + [self.s.get(p)[1] for p in (
            "/api/current", "/api/station", "/api/log?lines=200", "/api/passes?from=-1d",
            "/api/series?field=5&from=-1d&to=now")]
        for body in served:
            for secret in (TOKEN, "pw-4711", "api-key-0815", "alice"):
                self.assertNotIn(secret.encode(), body)
        self.assertNotIn(TOKEN, self.s.stderr(), "the token in the event log")
        # The settings line names SERVER: served, without its user information and query.
        self.assertRegex(self.early_log.decode(), r"\| http://127\.0\.0\.1:\d+/post \|")
        self.assertNotIn(b"pw-4711", self.early_log)

    def test_series_and_passes_from_the_archive(self):
        def archived():
            series = json.loads(self.s.get("/api/series?field=5&from=-1d&to=now")[1])
            return series["source"] == "archive" and sum(series["count"]) == 100
        self.assertTrue(self.s.wait(archived, 30), self.s.get("/api/series?field=5&from=-1d")[1])
        passes = json.loads(self.s.get("/api/passes?from=-1d")[1])
        self.assertEqual((passes["source"], [p["frames"] for p in passes["passes"]]), ("archive", [100]))
        # The limits' judgement as the archive keeps it: Uptime red, Doppler has no limit.
        self.assertEqual([p["worst"] for p in passes["passes"]], ["red"])
        for field, word in ((5, "red"), (6, "unchecked")):
            series = json.loads(self.s.get("/api/series?field=%d&from=-1d&to=now" % field)[1])
            self.assertEqual(set(series["worst"]), {word}, field)
            self.assertEqual(len(series["worst"]), len(series["t"]))
        self.assertRegex(self.s.get("/metrics")[1].decode(), r"\ntavrik_archive_rows \d+\n")

    def test_security_bounds(self):
        port = self.s.web
        auth = b"Authorization: Bearer " + TOKEN.encode() + b"\r\n"
        here = b"127.0.0.1:%d" % port
        cases = [(b"%s /api/current HTTP/1.1\r\nHost: %s\r\n%sContent-Length: 0\r\n\r\n" % (m, here, auth),
                  405)
                 for m in (b"POST", b"PUT", b"DELETE", b"OPTIONS", b"PATCH", b"FOO")]
        cases += [(b"GET %s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (p, here, auth), 404)
                  for p in (b"/../etc/passwd", b"/%2e%2e/%2e%2e/etc/passwd", b"/api/%2E%2E/metrics",
                            b"/..%2f..%2fonline_conf.ini", b"/online_conf.ini", b"/api/current/",
                            b"/index.html", b"//api/current", b"/api/current%00")]
        cases += [(b"GET /api/current HTTP/1.1\r\nHost: " + here + b"\r\n\r\n", 401),
                  (b"GET /api/current HTTP/1.1\r\nAuthorization: Bearer tok-Zq81x7-secreT\r\n\r\n", 401),
                  (b"GET /api/current?token=" + TOKEN.encode() + b" HTTP/1.1\r\nHost: " + here +
                   b"\r\n\r\n", 200),
                  (b"GET / HTTP/1.1\r\n" + auth + b"X-Pad: " + b"a" * 15000 + b"\r\n\r\n", 200),
                  (b"GET / HTTP/1.1\r\n" + auth + b"X-Pad: " + b"a" * 17000 + b"\r\n\r\n", 431),
                  (b"GET /" + b"a" * 17000 + b" HTTP/1.1\r\n\r\n", 431)]
        # A page on a stranger's name (DNS rebinding) is not answered; the
        # station's own names are.
        cases += [(b"GET /api/log HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (h, auth), code)
                  for h, code in ((b"rebind.example:%d" % port, 421), (b"127.0.0.1.evil", 421),
                                  (b"LOCALHOST:%d" % port, 200), (here, 200))]
        # A body is refused from its headers, the token asked for first.
        cases += [(b"%s /api/current HTTP/1.1\r\nHost: %s\r\n%s%s\r\n\r\nbody" % (m, here, a, h), code)
                  for m, a, h, code in ((b"GET", auth, b"Content-Length: 4", 413),
                                        (b"POST", auth, b"Content-Length: 4", 405),
                                        (b"POST", auth, b"Transfer-Encoding: chunked", 405),
                                        (b"POST", b"", b"Content-Length: 4", 401))]
        for request, expected in cases:
            self.assertEqual(status(raw(port, request)), expected, request[:60])
        head = raw(port, b"HEAD /api/current HTTP/1.1\r\n" + auth + b"\r\n", head=True)
        self.assertEqual(status(head), 200)
        self.assertTrue(head.endswith(b"\r\n\r\n"), "HEAD without a body")

        # A flood of expensive queries in one go: the excess is turned away, cheaply.
        flood = b"GET /api/series?field=5&points=2000&from=-1d HTTP/1.1\r\n" + auth + b"\r\n"
        with socket.create_connection(("127.0.0.1", port), timeout=30) as c:
            c.sendall(flood * 100)
            codes, got = [], b""
            while len(codes) < 100:
                head, sep, rest = got.partition(b"\r\n\r\n")
                length = re.search(rb"Content-Length: *(\d+)", head, re.I)
                if sep and length and len(rest) >= int(length.group(1)):
                    codes.append(status(head))
                    got = rest[int(length.group(1)):]
                    continue
                chunk = c.recv(1 << 20)
                self.assertTrue(chunk, "connection closed after %d answers" % len(codes))
                got += chunk
        self.assertIn(200, codes)
        self.assertIn(429, codes)
        self.assertEqual(set(codes), {200, 429})

        # 64 connections; the 65th takes the place of the longest idle one.
        conns = [socket.create_connection(("127.0.0.1", port), timeout=15) for _ in range(64)]
        ask = b"GET /api/log?lines=0 HTTP/1.1\r\nHost: " + here + b"\r\n" + auth + b"\r\n"
        for c in conns[1:]:
            c.sendall(ask)
            self.assertEqual(status(c.recv(4096)), 200)
        self.assertEqual(status(raw(port, ask)), 200, "a newcomer is served")
        self.assertEqual(conns[0].recv(10), b"", "the longest idle connection was dropped")
        # An idle client is dropped (after 10 s).
        self.assertEqual(conns[1].recv(10), b"", "an idle client was dropped")
        for c in conns:
            c.close()
        self.assertEqual(self.s.get("/api/current")[0], 200, "still serving")
        self.assertIsNone(self.s.proc.poll())

    def test_body_refused_before_it_is_read(self):
        """100 MiB announced, with a blank line every 8 KiB (which once reset the
        header bound): the answer comes at once and the station stays under a
        64 MiB growth ceiling however much the client pushes."""
        port, before = self.s.web, rss_mib(self.s.proc.pid)
        with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
            c.sendall(b"POST /api/current HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer "
                      b"%s\r\nContent-Length: %d\r\n\r\n" % (port, TOKEN.encode(), 100 << 20))
            answer = c.recv(4096)  # before a byte of the body is sent
            self.assertEqual(status(answer), 405, answer)
            self.assertIn(b"Connection: close", answer)
            chunk, sent = b"x" * 8188 + b"\r\n\r\n", 0
            try:
                while sent < 100 << 20:
                    c.sendall(chunk)
                    sent += len(chunk)
            except OSError:
                pass  # the station ends the connection
        self.assertLess(rss_mib(self.s.proc.pid) - before, 64, "MiB grown, %d MiB sent" % (sent >> 20))
        self.assertLess(sent, 100 << 20, "the body was taken whole")
        self.assertEqual(self.s.get("/api/current")[0], 200, "still serving")


class WebPortInUse(unittest.TestCase):
    def test_runs_on_without_the_page(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            s = Station(taken.getsockname()[1])
            try:
                logged = s.wait(lambda: [f for f in os.listdir(s.dir) if f.endswith(".kss")
                                         and os.path.getsize(os.path.join(s.dir, f)) > 5000])
                self.assertTrue(logged, "frames are logged without the page")
                self.assertIsNone(s.proc.poll())
                lines = [l for l in s.stderr().splitlines() if "web page" in l]
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("not served on 127.0.0.1:%d" % s.web, lines[0])
            finally:
                s.close()


class WebExposure(unittest.TestCase):
    def test_other_address_without_token_is_refused_with_the_way_out(self):
        port = free_port()
        s = Station(port, host="0.0.0.0")
        try:
            lines = [l for l in s.stderr().splitlines() if "web page" in l]
            self.assertEqual(len(lines), 1, s.stderr())
            for words in ("not served on 0.0.0.0", "WEB_TOKEN=", "WEB_OPEN=YES"):
                self.assertIn(words, lines[0])
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
            self.assertIsNone(s.proc.poll())
        finally:
            s.close()


class WebText(unittest.TestCase):
    def test_utf8_folder_name_round_trip(self):
        """A Cyrillic and German folder name, as the archive line names it, in the
        JSON log and on stderr, byte for byte."""
        s = Station(free_port(), "ARCHIVE=YES\r\n", folder="Größe-Станция")
        try:
            line = "archive: " + os.path.join(s.dir, "tavrik-archive.sqlite")
            self.assertTrue(s.wait(lambda: line in s.stderr(), 30), s.stderr())
            served = json.loads(s.get("/api/log?lines=200", token=None)[1].decode("utf-8"))
            self.assertTrue(any(line in l for l in served["lines"]), served["lines"][:5])
        finally:
            s.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
