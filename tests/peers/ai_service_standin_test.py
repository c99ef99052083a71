#!/usr/bin/python3
"""Checks of the AI service stand-in: curl (with a CA made here by openssl)
drives every HTTPS route and failure; an aiortc peer playing the engine's
side (DTLS and SCTP server) runs whole calls against it."""

import asyncio
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

try:
    import aiohttp
    import standin_peer as sp
    MISSING = None
except ImportError as exc:      # a developer machine without the Debian packages
    MISSING = str(exc)

KEY = "sk-standin"
SESSION = '{"type":"realtime","model":"gpt-realtime","instructions":"Be brief."}'


def skip_or_fail():
    if MISSING or not shutil.which("curl") or not shutil.which("openssl"):
        if os.environ.get("CI"):
            raise RuntimeError("a peer is missing: %s" % (MISSING or "curl or openssl"))
        raise unittest.SkipTest("a peer is missing: %s" % (MISSING or "curl or openssl"))


class StandInCase(unittest.TestCase):
    """One PKI and one stand-in for the class; the stand-in's log is shown
    with every failure."""
    mode = "https"
    extra = ()

    @classmethod
    def setUpClass(cls):
        skip_or_fail()
        cls.dir = tempfile.mkdtemp(prefix="quor-standin-")
        cls.pki = sp.make_pki(cls.dir)
        cls.save = os.path.join(cls.dir, "parts")
        os.mkdir(cls.save)
        cls.standin = sp.StandIn(cls.dir, cls.pki, mode=cls.mode, extra=("--save-dir", cls.save) + tuple(cls.extra))

    @classmethod
    def tearDownClass(cls):
        cls.standin.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run(self, result=None):
        failures = len(result.failures) + len(result.errors) if result else 0
        super().run(result)
        if result and len(result.failures) + len(result.errors) > failures:
            sys.stderr.write("--- stand-in log (%s) ---\n%s\n" % (self.id(), self.standin.log_text()[-20000:]))

    def url(self, path):
        return "https://127.0.0.1:%d%s" % (self.standin.port, path)

    def curl(self, path, body=b"", key=KEY, ua=sp.USER_AGENT, ctype="multipart/form-data; boundary=" + sp.BOUNDARY,
             cacert=None, host=None, background=False):
        """Runs curl; returns (exit code, status, reason, headers, body)."""
        fd, hdr = tempfile.mkstemp(dir=self.dir)
        os.close(fd)
        out = hdr + ".body"
        src = hdr + ".req"
        with open(src, "wb") as f:
            f.write(body)
        url = self.url(path)
        cmd = ["curl", "-sS", "--noproxy", "*", "--max-time", "60", "--cacert", cacert or self.pki["ca"],
               "-A", ua, "-H", "Content-Type: " + ctype, "--data-binary", "@" + src, "-D", hdr, "-o", out]
        if key is not None:
            cmd += ["-H", "Authorization: Bearer " + key]
        if host:
            url = "https://%s:%d%s" % (host, self.standin.port, path)
            cmd += ["--resolve", "%s:%d:127.0.0.1" % (host, self.standin.port)]
        cmd.append(url)
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        def finish():
            proc.wait(sp.BOUND * 2)
            with open(hdr, "rb") as f:
                head = f.read().decode("latin-1")
            data = open(out, "rb").read() if os.path.exists(out) else b""
            m = re.match(r"HTTP/1\.1 (\d{3})( ?)([^\r\n]*)\r\n", head)
            headers = {}
            for l in head.split("\r\n")[1:]:
                if ":" in l:
                    k, v = l.split(":", 1)
                    headers[k.strip().lower()] = v.strip()
            return (proc.returncode, int(m.group(1)) if m else 0, m.group(3) if m else None, headers,
                    data.decode("utf-8", "replace"))
        return finish if background else finish()

    def create(self, options="", offer=None, session=SESSION):
        key = KEY + ("." + options if options else "")
        return self.curl("/v1/realtime/calls", sp.multipart_body(offer or sp.golden_offer(), session), key=key)


class HttpsRoutes(StandInCase):
    def test_create_call_keeps_both_parts_verbatim_and_answers_201(self):
        offer = sp.golden_offer()
        session = '{"type":"realtime","instructions":"Gr\u00fc\u00dfe \\"quoted\\"\\nnext"}'
        rc, status, reason, headers, body = self.create(offer=offer, session=session)
        self.assertEqual((rc, status, reason), (0, 201, "Created"))
        self.assertRegex(headers.get("location", ""), r"^/v1/realtime/calls/rtc_[0-9a-f]{24}$")
        self.assertTrue(body.startswith("v=0\r\n"))
        call = headers["location"].rsplit("/", 1)[1]
        with open(os.path.join(self.save, call + ".sdp"), "rb") as f:
            self.assertEqual(f.read(), offer.encode())
        with open(os.path.join(self.save, call + ".session.json"), "rb") as f:
            self.assertEqual(f.read(), session.encode())
        rec = self.standin.wait_log(lambda r: r["event"] == "call.request" and r.get("call") == call)
        self.assertEqual(rec["sdp_type"], "application/sdp")
        self.assertEqual(rec["session_type"], "application/json")
        self.assertEqual(rec["boundary"], sp.BOUNDARY)
        # The key itself never reaches the log.
        self.assertNotIn(KEY, self.standin.log_text())

    def test_golden_offer_gets_one_port_one_credential_pair_loopback_candidates_active_setup(self):
        rc, status, _, _, body = self.create()
        self.assertEqual(status, 201)
        session, media = sp.sections(body)
        self.assertEqual([m[0].split()[0] for m in media], ["m=audio", "m=application"])
        audio = media[0]
        port = int(audio[0].split()[1])
        ufrags = [l for l in audio if l.startswith("a=ice-ufrag:")]
        pwds = [l for l in audio if l.startswith("a=ice-pwd:")]
        self.assertEqual((len(ufrags), len(pwds)), (1, 1))
        cands = [l[12:].split() for l in audio if l.startswith("a=candidate:")]
        self.assertTrue(cands)
        for c in cands:
            self.assertEqual(c[2].lower(), "udp")
            self.assertEqual(c[4], "127.0.0.1")
            self.assertEqual(int(c[5]), port)
        fps = [l for l in audio + session if l.startswith("a=fingerprint:")]
        self.assertTrue(fps and all(re.fullmatch(r"a=fingerprint:sha-256 ([0-9A-F]{2}:){31}[0-9A-F]{2}", f)
                                    for f in fps), fps)
        self.assertIn("a=setup:active", audio)
        # The data channel rides on the same port with the same credentials.
        data = media[1]
        self.assertEqual(int(data[0].split()[1]), port)
        self.assertEqual([l for l in data if l.startswith("a=ice-")], ufrags + pwds)
        self.assertIn("a=group:BUNDLE sdparta_0 sdparta_1", session)
        # What the engine reads from it.
        a = sp.read_answer(body)
        self.assertEqual({h for h, _ in a["candidates"]}, {"127.0.0.1"})
        self.assertTrue(a["ufrag"] and a["pwd"] and a["fingerprint"].startswith("sha-256 "))

    def test_failures_chosen_by_the_key(self):
        cases = [
            # option, curl exit, status, reason, location expected, body check
            ("401", 0, 401, "Unauthorized", False, lambda b: json.loads(b)["error"]["code"] == "standin_401"),
            ("404", 0, 404, "Not Found", False, lambda b: "error" in json.loads(b)),
            ("500", 0, 500, "Internal Server Error", False, lambda b: "error" in json.loads(b)),
            ("noreason", 0, 503, "", False, lambda b: True),
            ("error200", 0, 200, "OK", False,
             lambda b: set(json.loads(b)["error"]) == {"message", "type", "code", "param"}),
            ("nolocation", 0, 201, "Created", False, lambda b: b.startswith("v=0\r\n")),
            ("nocandidates", 0, 201, "Created", True,
             lambda b: b.startswith("v=0\r\n") and "a=candidate" not in b and "a=ice-ufrag:" in b),
            ("unparsable", 0, 201, "Created", True, lambda b: not b.startswith("v=")),
            # A search-only failure leaves the call's creation alone.
            ("searcherror200", 0, 201, "Created", True, lambda b: b.startswith("v=0\r\n")),
        ]
        for option, code, status, reason, location, check in cases:
            with self.subTest(option=option):
                rc, st, rs, headers, body = self.create(option)
                self.assertEqual((rc, st, rs), (code, status, reason))
                self.assertEqual("location" in headers, location)
                self.assertTrue(check(body), body)

    def test_no_reason_phrase_on_the_status_line(self):
        _, status, _, _, _ = self.create("noreason")
        self.assertEqual(status, 503)
        rec = self.standin.wait_log(lambda r: r["event"] == "http.reply" and r.get("status") == 503)
        self.assertEqual(rec["reason"], "")

    def test_connection_closed_before_the_reply(self):
        rc, status, _, _, _ = self.create("close")
        self.assertEqual(rc, 52)                 # curl: empty reply from server
        self.assertEqual(status, 0)

    def test_wrong_fingerprint_differs_from_the_peers_own(self):
        _, status, _, headers, body = self.create("badfingerprint")
        self.assertEqual(status, 201)
        call = headers["location"].rsplit("/", 1)[1]
        made = self.standin.wait_log(lambda r: r["event"] == "answer.made" and r.get("call") == call)
        sent = sp.read_answer(body)["fingerprint"]
        self.assertTrue(sent.startswith("sha-256 "))
        self.assertNotEqual(sent, made["fingerprint"])

    def test_reply_held_until_released(self):
        finish = self.curl("/v1/realtime/calls", sp.multipart_body(sp.golden_offer(), SESSION), key=KEY + ".hold",
                           background=True)
        held = self.standin.wait_log(lambda r: r["event"] == "http.held")
        self.assertIsNotNone(held)
        self.assertIsNone(next((r for r in self.standin.records()
                                if r["event"] == "http.reply" and r.get("call") == held["call"]), None))
        self.standin.command("release")
        rc, status, _, headers, body = finish()
        self.assertEqual((rc, status), (0, 201))
        self.assertTrue(headers["location"].endswith(held["call"]))
        # A later hold waits for a release of its own.
        finish = self.curl("/v1/realtime/calls", sp.multipart_body(sp.golden_offer(), SESSION), key=KEY + ".hold",
                           background=True)
        second = self.standin.wait_log(lambda r: r["event"] == "http.held" and r["call"] != held["call"])
        self.assertIsNotNone(second)
        self.assertIsNone(next((r for r in self.standin.records()
                                if r["event"] == "http.released" and r.get("call") == second["call"]), None))
        self.standin.command("release")
        self.assertEqual(finish()[1], 201)

    def test_requests_refused_for_key_user_agent_and_framing(self):
        body = sp.multipart_body(sp.golden_offer(), SESSION)
        cases = [
            ("wrong key", dict(key="sk-other"), 401),
            ("no key", dict(key=None), 401),
            ("user agent", dict(ua="curl/7"), 400),
            ("other boundary", dict(ctype="multipart/form-data; boundary=other"), 400),
            ("not multipart", dict(ctype="application/sdp"), 400),
        ]
        for name, kw, status in cases:
            with self.subTest(name):
                _, st, _, _, data = self.curl("/v1/realtime/calls", body, **kw)
                self.assertEqual(st, status)
                self.assertIn("error", json.loads(data))
        with self.subTest("session part missing"):
            half = body.split(b"--" + sp.BOUNDARY.encode() + b"\r\nContent-Disposition: form-data; name=\"session\"")[0]
            _, st, _, _, _ = self.curl("/v1/realtime/calls", half + b"--" + sp.BOUNDARY.encode() + b"--\r\n")
            self.assertEqual(st, 400)
        with self.subTest("session not JSON"):
            _, st, _, _, _ = self.curl("/v1/realtime/calls", sp.multipart_body(sp.golden_offer(), "{nope"))
            self.assertEqual(st, 400)

    def test_hangup_ends_the_call_once(self):
        _, status, _, headers, _ = self.create()
        self.assertEqual(status, 201)
        path = headers["location"] + "/hangup"
        call = headers["location"].rsplit("/", 1)[1]
        _, st, reason, _, _ = self.curl(path, ctype="application/x-www-form-urlencoded")
        self.assertEqual((st, reason), (200, "OK"))
        self.assertIsNotNone(self.standin.wait_log(lambda r: r["event"] == "call.closed" and r.get("call") == call
                                                   and r["why"] == "hangup"))
        _, st, _, _, _ = self.curl(path, ctype="application/x-www-form-urlencoded")
        self.assertEqual(st, 404)
        _, st, _, _, _ = self.curl(path, key="sk-other", ctype="application/x-www-form-urlencoded")
        self.assertEqual(st, 401)

    def test_vector_store_search(self):
        q = json.dumps({"query": "opening hours", "max_num_results": 2}).encode()
        _, st, _, _, data = self.curl("/v1/vector_stores/vs_1/search", q, ctype="application/json")
        self.assertEqual(st, 200)
        page = json.loads(data)
        self.assertEqual(page["object"], "vector_store.search_results.page")
        self.assertTrue(all(c["text"] for d in page["data"] for c in d["content"]))
        _, st, _, _, _ = self.curl("/v1/vector_stores/vs_1/search", b"[]", ctype="application/json")
        self.assertEqual(st, 400)

    def test_vector_store_search_answers_chosen_by_the_key(self):
        q = json.dumps({"query": "q", "max_num_results": 5}).encode()
        path = "/v1/vector_stores/vs%2Fa%3Fb/search"

        def search(option):
            return self.curl(path, q, key=KEY + "." + option, ctype="application/json")
        _, st, _, _, data = search("twotexts")
        self.assertEqual(st, 200)
        self.assertEqual([c["text"] for d in json.loads(data)["data"] for c in d["content"]], ["t1", "t2"])
        _, st, _, _, data = search("mixed")
        self.assertEqual(json.loads(data)["data"][3], "not an entry")
        _, st, _, _, data = search("notpage")
        self.assertEqual((st, json.loads(data)["object"]), (200, "list"))
        _, st, reason, _, data = search("404")
        self.assertEqual((st, reason, json.loads(data)["error"]["code"]), (404, "Not Found", "standin_404"))
        _, st, _, _, data = search("error200")
        self.assertEqual((st, json.loads(data)["error"]["param"]), (200, "query"))
        _, st, _, _, data = search("searcherror200")
        self.assertEqual((st, json.loads(data)["error"]["code"]), (200, "standin_error200"))
        # The stand-in may have served other tests' searches before these.
        searches = [r for r in self.standin.records() if r["event"] == "vector.search" and r["raw_path"] == path]
        self.assertEqual(len(searches), 6)
        self.assertTrue(all(r["store"] == "vs/a?b" for r in searches), searches)
        self.assertTrue(all(r["body"] == q.decode() for r in searches))

    def test_untrusted_ca_or_wrong_host_name_fail(self):
        before = len([r for r in self.standin.records() if r["event"] == "http.request"])
        rc, status, _, _, _ = self.curl("/v1/realtime/calls", b"", cacert=self.pki["otherca"])
        self.assertEqual((rc, status), (60, 0))      # curl: peer certificate cannot be authenticated
        rc, status, _, _, _ = self.curl("/v1/realtime/calls", b"", host="api.example.test")
        self.assertEqual((rc, status), (60, 0))
        # Neither reached the routes.
        self.assertEqual(len([r for r in self.standin.records() if r["event"] == "http.request"]), before)


class WebRtcCalls(StandInCase):
    """Whole calls: ICE, DTLS (the stand-in as client), SRTP echo, SCTP
    (the stand-in as client) and the event scripts."""

    def call(self, body, options=""):
        async def go():
            sp.patch_engine_side()
            e = sp.EngineSide()
            offer = await e.offer()
            ctx = ssl.create_default_context(cafile=self.pki["ca"])
            key = KEY + ("." + options if options else "")
            async with aiohttp.ClientSession() as http:
                r = await http.post(self.url("/v1/realtime/calls"), data=sp.multipart_body(offer, SESSION), ssl=ctx,
                                    headers={"Authorization": "Bearer " + key, "User-Agent": sp.USER_AGENT,
                                             "Content-Type": "multipart/form-data; boundary=" + sp.BOUNDARY})
                self.assertEqual(r.status, 201)
                location = r.headers["Location"]
                answer = await r.text()
            try:
                await asyncio.wait_for(body(e, answer, location.rsplit("/", 1)[1]), 120)
            finally:
                await e.close()
        asyncio.run(go())

    def test_echo_and_the_basic_script(self):
        async def body(e, answer, call):
            self.assertEqual(await e.connect(answer), "connected")
            self.assertTrue(await e.wait_open())
            created = json.loads(await e.next_message())
            self.assertEqual(created["type"], "session.created")
            self.assertEqual(created["session"], json.loads(SESSION))
            e.send_event({"type": "session.update", "session": {"type": "realtime", "instructions": "x"}})
            updated = json.loads(await e.next_message())
            self.assertEqual((updated["type"], updated["session"]["instructions"]), ("session.updated", "x"))
            e.send_event({"type": "conversation.item.create", "item": {"type": "message", "role": "user",
                          "content": [{"type": "input_text", "text": "hi"}]}})
            e.send_event({"type": "response.create"})
            got = [json.loads(await e.next_message()) for _ in range(2)]
            self.assertEqual([g["type"] for g in got], ["response.output_audio_transcript.done", "response.done"])
            self.assertEqual(got[1]["response"]["usage"]["total_tokens"], 42)

            sent = []
            for i in range(20):
                sent.append((await e.send_rtp(bytes([i]) * 160, pt=8 if i % 2 else 0), i))
            echoes = [await asyncio.wait_for(e.rtp.get(), sp.BOUND) for _ in range(20)]
            ssrcs = {p["ssrc"] for p in echoes}
            self.assertEqual(len(ssrcs), 1)
            self.assertNotEqual(ssrcs, {e.ssrc})
            answer_ssrcs = {int(m) for m in re.findall(r"a=ssrc:(\d+) ", answer)}
            self.assertEqual(ssrcs & answer_ssrcs, ssrcs)
            by_ts = {p["ts"]: p for p in echoes}
            for (seq, ts), i in sent:
                self.assertEqual(by_ts[ts]["payload"], bytes([i]) * 160)
                self.assertEqual(by_ts[ts]["pt"], 8 if i % 2 else 0)
            recv = [r for r in self.standin.records() if r["event"] == "rtp.recv" and r.get("call") == call]
            self.assertEqual(len(recv), 20)
            self.assertEqual({r["ssrc"] for r in recv}, {e.ssrc})
            self.assertEqual([r["seq"] for r in recv], [s for (s, _), _ in sent])
            stun = [r for r in self.standin.records() if r["event"] == "stun.request" and r.get("call") == call]
            self.assertTrue(stun and stun[0]["use_candidate"])
            dtls = self.standin.wait_log(lambda r: r["event"] == "dtls.state" and r.get("call") == call
                                         and r["state"] == "connected")
            self.assertEqual(dtls["role"], "client")
            opened = self.standin.wait_log(lambda r: r["event"] == "dc.open" and r.get("call") == call)
            self.assertTrue(opened["label_ok"])
            self.assertEqual(opened["id"], 1)
            ppids = {r["ppid"] for r in self.standin.records() if r["event"] == "dc.recv" and r.get("call") == call}
            self.assertEqual(ppids, {53})
        self.call(body)

    def test_full_script_and_a_200_kb_message(self):
        async def body(e, answer, call):
            self.assertEqual(await e.connect(answer), "connected")
            self.assertTrue(await e.wait_open())
            got = [await e.next_message() for _ in range(11)]
            types = []
            for g in got:
                try:
                    types.append(json.loads(g).get("type", "<no type>"))
                except ValueError:
                    types.append("<not json>")
            self.assertEqual(types, ["session.created", "conversation.item.input_audio_transcription.completed",
                                     "response.output_audio_transcript.done", "response.function_call_arguments.done",
                                     "response.done", "response.done", "error", "<not json>", "<no type>",
                                     "SESSION.UPDATED", "response.output_audio_transcript.done"])
            call_args = json.loads(json.loads(got[3])["arguments"])
            self.assertEqual(list(call_args), ["city", "days", "unit"])
            self.assertEqual(json.loads(got[5])["response"]["status"], "failed")
            self.assertEqual(len(got[10].encode()), 200 * 1024)
            self.assertTrue(all(isinstance(g, str) for g in got))     # PPID 51
        self.call(body, "full.big")

    def test_tone_every_20_ms_marked_at_its_start(self):
        async def body(e, answer, call):
            self.assertEqual(await e.connect(answer), "connected")
            packets = [await asyncio.wait_for(e.rtp.get(), sp.BOUND) for _ in range(10)]
            self.assertEqual([p["marker"] for p in packets], [1] + [0] * 9)
            self.assertEqual({p["pt"] for p in packets}, {0})
            self.assertEqual({len(p["payload"]) for p in packets}, {160})
            for a, b in zip(packets, packets[1:]):
                self.assertEqual((b["seq"] - a["seq"]) & 0xFFFF, 1)
                self.assertEqual((b["ts"] - a["ts"]) & 0xFFFFFFFF, 160)
            self.assertGreater(len(set(packets[1]["payload"])), 8)           # a waveform, not silence
            logged = self.standin.wait_log(lambda r: r["event"] == "rtp.send" and r.get("call") == call)
            self.assertEqual((logged["pt"], logged["marker"]), (0, 1))
        self.call(body, "tone")

    def test_dropped_dtls_datagram_is_recovered_by_retransmission(self):
        async def body(e, answer, call):
            self.assertEqual(await e.connect(answer), "connected")
            self.assertTrue(await e.wait_open())
            self.assertEqual(json.loads(await e.next_message())["type"], "session.created")
            dropped = [r for r in self.standin.records() if r["event"] == "dtls.recv" and r.get("call") == call
                       and r["dropped"]]
            self.assertEqual([r["n"] for r in dropped], [1])
        self.call(body, "dropdtls1")

    def test_ignored_stun_leaves_ice_unconnected(self):
        async def body(e, answer, call):
            self.assertEqual(await e.connect(answer), "ice failed")
            stun = [r for r in self.standin.records() if r["event"] == "stun.request" and r.get("call") == call]
            self.assertTrue(stun)
            self.assertTrue(all(r["ignored"] for r in stun))
        self.call(body, "ignorestun")

    def test_options_that_stall_the_set_up(self):
        async def dtls_server(e, answer, call):
            # Both ends in the server role: nothing ever starts the handshake.
            self.assertIn("a=setup:passive", answer)
            self.assertNotIn("a=setup:active", answer)
        self.call(dtls_server, "dtlsserver")

        async def no_session_created(e, answer, call):
            self.assertEqual(await e.connect(answer), "connected")
            self.assertTrue(await e.wait_open())
            e.send_event({"type": "session.update", "session": {"type": "realtime"}})
            # The first event is the answer to the update: no session.created came before it.
            self.assertEqual(json.loads(await e.next_message())["type"], "session.updated")
        self.call(no_session_created, "nosessioncreated")

        async def no_data_channel(e, answer, call):
            # DTLS completes, but the stand-in withholds the association the
            # data channel needs.
            self.assertEqual(await e.connect(answer), "connected")
            end = time.monotonic() + sp.BOUND
            while not self.records_of("sctp.withheld", call) and time.monotonic() < end:
                await asyncio.sleep(0.02)
            self.assertTrue(self.records_of("sctp.withheld", call))
            self.assertFalse(await e.wait_open(1))
        self.call(no_data_channel, "nodatachannel")

    def records_of(self, event, call):
        return [r for r in self.standin.records() if r["event"] == event and r.get("call") == call]

    def test_offered_candidates_off_the_loopback_are_dropped(self):
        offer = sp.golden_offer().replace("127.0.0.1 40001", "192.0.2.1 40001")
        offer = offer.replace("a=mid:sdparta_0", "a=candidate:1 1 UDP 1 host.local 9 typ host\r\na=mid:sdparta_0")
        _, status, _, headers, body = self.create(offer=offer)
        self.assertEqual(status, 201)
        call = headers["location"].rsplit("/", 1)[1]
        fixed = [r for r in self.standin.records() if r["event"] == "offer.fixed" and r.get("call") == call]
        dropped = [r["candidate_dropped"] for r in fixed if "candidate_dropped" in r]
        self.assertEqual(len(dropped), 2)
        self.assertTrue(any("192.0.2.1" in d for d in dropped) and any("host.local" in d for d in dropped))


class WebRtcOnly(StandInCase):
    mode = "webrtc"

    def test_offer_in_answer_out_and_a_call(self):
        async def go():
            sp.patch_engine_side()
            e = sp.EngineSide()
            call, answer = self.standin.offer(await e.offer())
            self.assertTrue(answer.startswith("v=0\r\n"))
            try:
                self.assertEqual(await e.connect(answer), "connected")
                self.assertTrue(await e.wait_open())
                self.assertEqual(json.loads(await e.next_message())["type"], "session.created")
                await e.send_rtp(b"\x55" * 160)
                echo = await asyncio.wait_for(e.rtp.get(), sp.BOUND)
                self.assertEqual(echo["payload"], b"\x55" * 160)
                self.standin.command("send %s {\"type\":\"error\",\"error\":{\"code\":\"c\"}}" % call)
                self.assertEqual(json.loads(await e.next_message())["error"]["code"], "c")
            finally:
                await e.close()
        asyncio.run(asyncio.wait_for(go(), 120))

    def test_an_offer_aiortc_refuses_gets_an_error_line(self):
        raw = b"v=0\r\nm=audio notaport RTP/AVP 0\r\n"
        self.standin.proc.stdin.write(b"offer %d\n" % len(raw) + raw)
        self.standin.proc.stdin.flush()
        self.assertTrue(self.standin.read_line().startswith("error "))


class Lifetime(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        skip_or_fail()
        cls.dir = tempfile.mkdtemp(prefix="quor-standin-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_ends_on_stdin_close(self):
        s = sp.StandIn(self.dir, mode="webrtc")
        self.assertEqual(s.stop(), 0)
        last = s.records()[-1]
        self.assertEqual((last["event"], last["why"]), ("exit", "stdin closed"))

    def test_ends_after_its_time_limit(self):
        s = sp.StandIn(self.dir, mode="webrtc", extra=("--max-seconds", "0.5"))
        s.proc.wait(sp.BOUND)
        self.assertEqual(s.proc.returncode, 0)
        self.assertEqual(s.records()[-1]["why"], "time limit")
        s.stop()

    def test_refuses_addresses_off_the_loopback(self):
        for opt in ("--host", "--ice-host"):
            with self.subTest(opt):
                r = subprocess.run([sp.PYTHON, sp.STANDIN, "--mode", "webrtc", opt, "0.0.0.0"],
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=sp.BOUND)
                self.assertEqual(r.returncode, 2)
                self.assertIn(b"127.0.0.0/8", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
