"""What the stand-in's own tests and its benchmark share: the PKI of a run,
the stand-in process, and an aiortc peer that plays the engine's side of a
call (the offer in the engine's shape, ICE with nomination, DTLS server,
SCTP server opening "QuorVoIP-Channel", texts sent as PPID 53).
"""

import asyncio
import json
import os
import re
import secrets
import select
import struct
import subprocess
import time

import aioice.ice
import aioice.stun
from aiortc import (RTCCertificate, RTCDataChannel, RTCDtlsFingerprint, RTCDtlsParameters, RTCDtlsTransport,
                    RTCIceCandidate, RTCIceGatherer, RTCIceParameters, RTCIceTransport, RTCSctpTransport)
from aiortc.rtcdatachannel import RTCDataChannelParameters
from aiortc.rtcsctptransport import RTCSctpCapabilities

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "ai_service_standin.py")
PYTHON = "/usr/bin/python3"
BOUNDARY = "----WebKitFormBoundary7MA4YWxkTrZu0gW"
USER_AGENT = "OpenAI SDP Sender/2.0"
CNAME = "5f3c8e2a-7b41-4d96-a0e8-c1d27f6b9a34"
BOUND = 30.0          # seconds any single wait may take before the test fails


# --- the engine's offer --------------------------------------------------------

def engine_offer(session_id, address, port, ssrc, ufrag, pwd, fingerprint):
    """The offer text as the engine writes it, line for line."""
    lines = [
        "v=0",
        "o=- %d 0 IN IP4 0.0.0.0" % session_id,
        "s=-",
        "t=0 0",
        "a=sendrecv",
        "a=fingerprint:sha-256 " + fingerprint,
        "a=group:BUNDLE sdparta_0",
        "a=ice-options:trickle",
        "m=audio %d RTP/AVP 0 8" % port,
        "c=IN IP4 " + address,
        "a=candidate:0 1 UDP 2128609535 %s %d typ host" % (address, port),
        "a=candidate:0 2 UDP 2128609534 %s %d typ host" % (address, port + 1),
        "a=sendrecv",
        "a=ice-ufrag:" + ufrag,
        "a=ice-pwd:" + pwd,
        "a=mid:sdparta_0",
        "a=rtcp-mux",
        "a=rtpmap:0 PCMU/8000",
        "a=rtpmap:8 PCMA/8000",
        "a=setup:actpass",
        "a=ssrc:%d cname:{%s}" % (ssrc, CNAME),
        "m=application %d UDP/DTLS/SCTP webrtc-datachannel" % port,
        "c=IN IP4 " + address,
        "a=ice-ufrag:" + ufrag,
        "a=ice-pwd:" + pwd,
        "a=mid:sdparta_1",
        "a=sctp-port:5000",
        "a=max-message-size:1073741823",
        "a=setup:actpass",
    ]
    return "\r\n".join(lines) + "\r\n"


def golden_offer():
    """The engine's offer with fixed inputs."""
    return engine_offer(session_id=1112345, address="127.0.0.1", port=40000, ssrc=305419896,
                        ufrag="0a1b2c3d", pwd="00112233445566778899aabbccddeeff",
                        fingerprint=":".join("%02X" % (0xA0 + i) for i in range(32)))


def multipart_body(offer, session_json, boundary=BOUNDARY):
    """The create-call body as the engine writes it."""
    lines = [
        "--" + boundary,
        'Content-Disposition: form-data; name="sdp"',
        "Content-Type: application/sdp",
        "",
        offer,
        "--" + boundary,
        'Content-Disposition: form-data; name="session"',
        "Content-Type: application/json",
        "",
        session_json,
        "--" + boundary + "--",
    ]
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


def sections(text):
    session, media = [], []
    for l in re.split(r"\r?\n", text):
        if not l:
            continue
        if l.startswith("m="):
            media.append([l])
        elif media:
            media[-1].append(l)
        else:
            session.append(l)
    return session, media


def read_answer(text):
    """What the engine reads from an answer: the audio section's ICE
    credentials and UDP candidates, the fingerprint (audio, else session)."""
    session, media = sections(text)
    audio = next((m for m in media if m[0].split()[0][2:].lower() == "audio"), [])
    out = {"ufrag": "", "pwd": "", "candidates": [], "fingerprint": ""}
    for l in audio:
        if l.startswith("a=ice-ufrag:"):
            out["ufrag"] = l[12:]
        elif l.startswith("a=ice-pwd:"):
            out["pwd"] = l[10:]
        elif l.startswith("a=candidate:"):
            f = l[12:].split(" ")
            if len(f) >= 6 and f[2].lower() == "udp":
                out["candidates"].append((f[4], int(f[5])))
    for l in audio + session:
        if l.startswith("a=fingerprint:") and not out["fingerprint"]:
            out["fingerprint"] = l[14:]
    return out


# --- certificates ---------------------------------------------------------------

def run(cmd):
    subprocess.run(cmd, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(d, name):
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout %s/%s.key "
        "-out %s/%s.pem -days 2 -subj '/CN=%s' -addext 'basicConstraints=critical,CA:TRUE' "
        "-addext 'keyUsage=critical,keyCertSign,cRLSign'" % (d, name, d, name, name))


def make_leaf(d, name, ca, san):
    with open("%s/%s.ext" % (d, name), "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % san)
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout %s/%s.key "
        "-out %s/%s.csr -subj '/CN=%s'" % (d, name, d, name, name))
    run("openssl x509 -req -in %s/%s.csr -CA %s/%s.pem -CAkey %s/%s.key -CAcreateserial -days 2 "
        "-out %s/%s.pem -extfile %s/%s.ext" % (d, name, d, ca, d, ca, d, name, d, name))


def make_pki(d):
    """A CA, a second CA nobody trusts, and the stand-in's certificate for 127.0.0.1."""
    make_ca(d, "ca")
    make_ca(d, "otherca")
    make_leaf(d, "standin", "ca", "IP:127.0.0.1")
    return {"ca": d + "/ca.pem", "otherca": d + "/otherca.pem", "cert": d + "/standin.pem",
            "key": d + "/standin.key"}


# --- the stand-in process -------------------------------------------------------

class StandIn:
    """One stand-in process; its log is a file of JSON lines."""

    def __init__(self, workdir, pki=None, mode="https", extra=()):
        self.log_path = os.path.join(workdir, "standin-%s.log" % secrets.token_hex(4))
        cmd = [PYTHON, STANDIN, "--mode", mode, "--log", self.log_path, "--max-seconds", "900"]
        if mode == "https":
            cmd += ["--cert", pki["cert"], "--key", pki["key"]]
        cmd += list(extra)
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        first = self.read_line()
        self.port = int(first.split()[1]) if first.startswith("PORT ") else 0
        if not (first.startswith("PORT ") or first == "READY"):
            raise RuntimeError("stand-in did not start: %r\n%s" % (first, self.log_text()))

    def read_line(self, bound=BOUND):
        out = b""
        end = time.monotonic() + bound
        while not out.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                break
            c = os.read(self.proc.stdout.fileno(), 1)
            if not c:
                break
            out += c
        return out.decode("utf-8", "replace").rstrip("\n")

    def read_exactly(self, n, bound=BOUND):
        out = b""
        end = time.monotonic() + bound
        while len(out) < n and time.monotonic() < end:
            if select.select([self.proc.stdout], [], [], max(0.0, end - time.monotonic()))[0]:
                c = os.read(self.proc.stdout.fileno(), n - len(out))
                if not c:
                    break
                out += c
        return out

    def command(self, line):
        self.proc.stdin.write(line.encode("utf-8") + b"\n")
        self.proc.stdin.flush()

    def offer(self, text, options=""):
        """WebRTC-only mode: the answer text, or raises with the stand-in's error."""
        raw = text.encode("utf-8")
        self.proc.stdin.write(("offer %d %s\n" % (len(raw), options)).encode("utf-8") + raw)
        self.proc.stdin.flush()
        head = self.read_line()
        if not head.startswith("answer "):
            raise RuntimeError("no answer: %r" % head)
        _, call_id, n = head.split()
        return call_id, self.read_exactly(int(n)).decode("utf-8")

    def log_text(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return f.read()
        except OSError:
            return ""

    def records(self):
        out = []
        for l in self.log_text().splitlines():
            try:
                out.append(json.loads(l))
            except ValueError:
                pass
        return out

    def wait_log(self, pred, bound=BOUND):
        """The first log record that satisfies pred, waiting for it."""
        end = time.monotonic() + bound
        while True:
            for r in self.records():
                if pred(r):
                    return r
            if time.monotonic() > end:
                return None
            time.sleep(0.02)

    def stop(self, bound=BOUND):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(bound)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if not self.proc.stdout.closed:
            self.proc.stdout.close()
        return self.proc.returncode


# --- the engine's side of a call --------------------------------------------------

def patch_engine_side(short_stun=True):
    # The engine's side lives on the loopback as well and is the SCTP server.
    # Tests give up unanswered checks early, so a test of silence stays
    # short; a long run keeps the full retries, or a loaded machine would
    # end calls by failed consent checks.
    aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]
    RTCSctpTransport.is_server = property(lambda self: True)
    aioice.stun.RETRY_MAX = 3 if short_stun else 6


class EngineSide:
    """One call's transport as the engine runs it, on aiortc's parts."""

    def __init__(self):
        self.gatherer = RTCIceGatherer(iceServers=[])
        conn = self.gatherer._connection
        # The engine's credentials: 8 and 32 lower-case hex digits.
        conn.local_username = secrets.token_hex(4)
        conn.local_password = secrets.token_hex(16)
        conn.ice_controlling = True
        self.ice = RTCIceTransport(self.gatherer)
        self.dtls = RTCDtlsTransport(self.ice, [RTCCertificate.generateCertificate()])
        self.sctp = RTCSctpTransport(self.dtls)
        self.ssrc = secrets.randbits(31)
        self.channel = None
        self.messages = asyncio.Queue()
        self.rtp = asyncio.Queue()
        self.rtp_count = 0
        self.dtls._handle_rtp_data = self._on_rtp
        self.seq = secrets.randbits(16)
        self.ts = secrets.randbits(32)

    async def offer(self, address="127.0.0.1"):
        await self.gatherer.gather()
        cand = self.gatherer.getLocalCandidates()[0]
        params = self.gatherer.getLocalParameters()
        fp = next(f.value for f in self.dtls.getLocalParameters().fingerprints if f.algorithm == "sha-256")
        self.port = cand.port
        return engine_offer(secrets.randbelow(4000000000), address, cand.port, self.ssrc, params.usernameFragment,
                            params.password, fp)

    async def connect(self, answer_text, open_channel=True):
        a = read_answer(answer_text)
        for host, port in a["candidates"]:
            await self.ice.addRemoteCandidate(RTCIceCandidate(component=1, foundation="0", ip=host, port=port,
                                                              priority=1, protocol="udp", type="host"))
        await self.ice.addRemoteCandidate(None)
        algo, value = a["fingerprint"].split(" ", 1)
        await self.ice.start(RTCIceParameters(usernameFragment=a["ufrag"], password=a["pwd"]))
        if self.ice.state != "completed":
            return "ice " + self.ice.state
        await self.dtls.start(RTCDtlsParameters(fingerprints=[RTCDtlsFingerprint(algo, value)], role="server"))
        if self.dtls.state != "connected":
            return "dtls " + self.dtls.state
        await self.sctp.start(RTCSctpCapabilities(maxMessageSize=1073741823), 5000)
        if open_channel:
            self.channel = RTCDataChannel(self.sctp, RTCDataChannelParameters(label="QuorVoIP-Channel", id=1,
                                                                              ordered=True))
            self.channel.on("message", lambda m: self.messages.put_nowait(m))
        return "connected"

    def send_event(self, obj):
        # The engine sends its texts as PPID 53.
        self.channel.send(json.dumps(obj, separators=(",", ":")).encode("utf-8"))

    async def next_message(self, bound=BOUND):
        return await asyncio.wait_for(self.messages.get(), bound)

    async def wait_open(self, bound=BOUND):
        end = time.monotonic() + bound
        while self.channel is None or self.channel.readyState != "open":
            if time.monotonic() > end:
                return False
            await asyncio.sleep(0.01)
        return True

    async def send_rtp(self, payload, pt=0, marker=0):
        self.seq = (self.seq + 1) & 0xFFFF
        self.ts = (self.ts + 160) & 0xFFFFFFFF
        pkt = struct.pack("!BBHII", 0x80, (marker << 7) | pt, self.seq, self.ts, self.ssrc) + payload
        await self.dtls._send_rtp(pkt)
        return self.seq, self.ts

    async def _on_rtp(self, data, arrival_time_ms=None):
        b0, b1, seq, ts, ssrc = struct.unpack("!BBHII", data[:12])
        self.rtp_count += 1
        self.rtp.put_nowait({"pt": b1 & 0x7F, "marker": b1 >> 7, "seq": seq, "ts": ts, "ssrc": ssrc,
                             "payload": data[12:]})

    async def close(self):
        for t in (self.sctp, self.dtls, self.ice):
            try:
                await asyncio.wait_for(t.stop(), 5)
            except Exception:      # noqa: B902 - a test peer closing down
                pass
