#!/usr/bin/python3
"""Stand-in for the AI service's realtime API, for tests only.

It plays the service's side of a realtime call on the loopback: the HTTPS
routes that create and hang up a call (and the vector-store search), and one
independent WebRTC peer per call (aiortc: ICE, DTLS client, SRTP, SCTP
client, data channel events). Everything it receives or does becomes one JSON
line in its log; the service key never does.

Run by /usr/bin/python3 (Debian's python3-aiortc, python3-aioice,
python3-aiohttp). Start it with --port 0; its first line on stdout is
"PORT n" (HTTPS mode) or "READY" (WebRTC-only mode). It ends when its stdin
closes or after --max-seconds.

Lines on stdin:
  release                   answer every create-call request held by "hold"
  send CALL|* TEXT          send TEXT on the data channel (PPID 51)
  hangup CALL|*             end the call from the service's side
  offer N [OPTIONS]         WebRTC-only mode: N bytes of offer text follow;
                            the reply on stdout is "answer CALL N" and the
                            answer text, or "error TEXT"

Per-call options are taken from the service key: the key is the accepted key
(--api-key), optionally followed by ".option" parts, e.g. "sk-standin.hold".
See OPTIONS below.

The log: one JSON object per line, with "t" (seconds since the start),
"event" and, for what belongs to a call, "call" (its id, "rtc_" and 24 hex
digits). Events and their fields:
  start {mode, audio, pid}   listening {host, port, mode}   exit {why}
  stdin.command {command}    stdin.closed                   warning {text}
  http.request {route, method, path, user_agent, user_agent_ok, key_ok,
                options, content_type}
  http.rejected {route, why}
  call.request {boundary, parts, sdp_type, session_type, sdp, session,
                session_json_ok, options}        (sdp: the offer verbatim)
  http.held, http.released
  http.reply {status, reason | location, answer | closed | error_object}
  offer.fixed {bundle, now | candidate_dropped}
  ice.local {ufrag}   answer.made {fingerprint, ssrc, audio}   answer.mutated {how}
  ice.state, pc.state, dtls.state {state [, role]}
  stun.request {src, username, use_candidate, priority, ignored}
  dtls.recv {n, content_type, length, dropped}
  dc.open {label, id, ordered, protocol, label_ok}   dc.close   sctp.withheld
  dc.recv {ppid, length, type, message | json: false, text | utf8: false}
  dc.send {ppid, length, type, text}   dc.send.refused {length}
  rtp.recv, rtp.send {pt, seq, ts, ssrc, marker, length}   rtp.send.failed
  call.hangup {known, body_length, raw_path, query}   call.failed {error}
  call.closed {why, rtp_in, rtp_out}
  vector.search {store, raw_path, query, body, body_json_ok}
  send.refused {kind, to}
"""

import argparse
import asyncio
import ipaddress
import json
import math
import os
import re
import secrets
import ssl
import struct
import sys
import time

import aioice.ice
import aioice.stun
from aiohttp import web
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from aiortc.rtcsctptransport import RTCSctpTransport

USER_AGENT = "OpenAI SDP Sender/2.0"
DEFAULT_BOUNDARY = "----WebKitFormBoundary7MA4YWxkTrZu0gW"
CHANNEL_LABEL = "QuorVoIP-Channel"
LOOPBACK = ipaddress.ip_network("127.0.0.0/8")

# Options a key may carry. The HTTP ones shape the create-call reply, the
# others the call's WebRTC peer.
HTTP_FAILURES = {
    "401": (401, "Unauthorized"),
    "404": (404, "Not Found"),
    "500": (500, "Internal Server Error"),
    "noreason": (503, ""),
}
OPTIONS = {
    "401": "answer 401 Unauthorized with an error object",
    "404": "answer 404 Not Found with an error object",
    "500": "answer 500 Internal Server Error with an error object",
    "noreason": "answer 503 without a reason phrase",
    "error200": "answer 200 whose body is an error object",
    "nolocation": "answer 201 and the SDP answer without a Location header",
    "querylocation": "answer 201 with a Location whose call id ends in \"?x=1\"; the call is known by that id too",
    "close": "close the connection before any reply",
    "hold": "hold the reply until 'release' arrives on stdin",
    "badfingerprint": "answer with a fingerprint that is not the peer's",
    "nocandidates": "answer without candidate lines",
    "unparsable": "answer with a body that is not SDP",
    "echo": "send every received RTP payload back under the stand-in's SSRC (default)",
    "tone": "send a tone every 20 ms instead of the echo; the first packet has the marker bit",
    "silent": "send no audio",
    "ignorestun": "answer no STUN request",
    "dtlsserver": "answer as the DTLS server (a=setup:passive) and wait for a ClientHello that never comes",
    "nodatachannel": "complete DTLS but never start the SCTP association, so no data channel opens",
    "nosessioncreated": "open the data channel but never send session.created",
    "dropdtlsN": "drop the Nth DTLS datagram received (N from 1)",
    "big": "send a 200 KB event after session.created",
    "full": "run the full event script when the channel opens",
    "rtpfirst": "log only the first RTP packet of each direction, and a summary at the end",
    "twotexts": "search: a result page of two entries with the texts t1 and t2",
    "mixed": "search: a result page with two texts in one entry, a null text, an entry without content and an "
             "entry that is no object",
    "notpage": "search: answer 200 with JSON that is not a result page",
    "searcherror200": "search: answer 200 whose body is an error object (error200 does it for every route)",
    "searchhold": "search: hold the reply until 'release' (the create-call request is not held)",
    "search401": "search: answer as 401 does; likewise search404, search500 and searchnoreason",
}

_T0 = time.monotonic()
_log_file = sys.stderr


def log(event, **fields):
    """One JSON line per thing received or done."""
    rec = {"t": round(time.monotonic() - _T0, 4), "event": event}
    rec.update(fields)
    _log_file.write(json.dumps(rec, separators=(",", ":"), default=str) + "\n")
    _log_file.flush()


def is_loopback(host):
    try:
        return ipaddress.ip_address(host) in LOOPBACK
    except ValueError:
        return False


# --- aioice and aiortc adjustments -------------------------------------------

def patch_stacks(ice_ip):
    # aioice leaves 127.0.0.1 out of its host addresses; the stand-in lives
    # only on the loopback.
    aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: [ice_ip]

    # Nothing leaves 127.0.0.0/8, whatever an offer names.
    send_stun = aioice.ice.StunProtocol.send_stun
    send_data = aioice.ice.StunProtocol.send_data

    def guarded_send_stun(self, message, addr):
        if not is_loopback(addr[0]):
            log("send.refused", kind="stun", to=addr[0])
            return
        send_stun(self, message, addr)

    async def guarded_send_data(self, data, addr):
        if not is_loopback(addr[0]):
            log("send.refused", kind="data", to=addr[0])
            return
        await send_data(self, data, addr)

    aioice.ice.StunProtocol.send_stun = guarded_send_stun
    aioice.ice.StunProtocol.send_data = guarded_send_data

    # aiortc makes the ICE-controlled side the SCTP server, which would wait
    # for an INIT the engine never sends: the service always starts the
    # association.
    RTCSctpTransport.is_server = property(lambda self: False)


# --- SDP helpers -------------------------------------------------------------

def sdp_lines(text):
    return [l for l in re.split(r"\r?\n", text) if l]


def fix_offer(offer):
    """Returns the offer as aiortc must see it, and notes of what changed."""
    lines = sdp_lines(offer)
    out, notes = [], []
    mids = [l[6:] for l in lines if l.startswith("a=mid:")]
    for l in lines:
        if l.startswith("a=group:BUNDLE"):
            # With the audio stream alone in the group aiortc would give the
            # data channel a second port with other credentials.
            fixed = "a=group:BUNDLE " + " ".join(mids)
            if fixed != l:
                notes.append({"bundle": l[8:], "now": fixed[8:]})
            l = fixed
        elif l.startswith("a=candidate:"):
            f = l[12:].split()
            if len(f) < 6 or not is_loopback(f[4]):
                notes.append({"candidate_dropped": l[12:]})
                continue
        out.append(l)
    return "\r\n".join(out) + "\r\n", notes


def parse_sections(text):
    """Session lines and media sections (each a list of lines)."""
    session, media = [], []
    for l in sdp_lines(text):
        if l.startswith("m="):
            media.append([l])
        elif media:
            media[-1].append(l)
        else:
            session.append(l)
    return session, media


def mutate_answer(answer, opts):
    if "unparsable" in opts:
        return "this is not a session description\r\n"
    lines = sdp_lines(answer)
    if "nocandidates" in opts:
        lines = [l for l in lines if not l.startswith("a=candidate:") and l != "a=end-of-candidates"]
    if "badfingerprint" in opts:
        def flip(l):
            if not l.startswith("a=fingerprint:"):
                return l
            algo, value = l[14:].split(" ", 1)
            pairs = value.split(":")
            pairs = ["%02X" % (int(p, 16) ^ 0xFF) for p in pairs]
            return "a=fingerprint:%s %s" % (algo, ":".join(pairs))
        lines = [flip(l) for l in lines]
    return "\r\n".join(lines) + "\r\n"


def offer_codecs(offer):
    for l in sdp_lines(offer):
        if l.startswith("m=audio "):
            f = l.split()
            return [int(x) for x in f[3:] if x.isdigit()]
    return []


# --- RTP ---------------------------------------------------------------------

def ulaw(sample):
    """G.711 mu-law of one 16-bit sample."""
    bias, clip = 0x84, 32635
    sign = 0x80 if sample < 0 else 0
    if sample < 0:
        sample = -sample
    sample = min(sample, clip) + bias
    exponent, mask = 7, 0x4000
    while exponent > 0 and not sample & mask:
        exponent -= 1
        mask >>= 1
    mantissa = (sample >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def alaw(sample):
    sign = 0x00 if sample < 0 else 0x80
    if sample < 0:
        sample = -sample - 1
    sample = min(sample, 32767) >> 3
    if sample >= 0x20:
        exponent = 1
        while sample >= 0x40 and exponent < 7:
            sample >>= 1
            exponent += 1
        code = (exponent << 4) | ((sample >> 1) & 0x0F)
    else:
        code = sample >> 1
    return (code | sign) ^ 0x55


def tone_frames(pt, hz, amplitude=8000):
    """An endless cycle of 160-sample frames of a sine tone in G.711."""
    enc = ulaw if pt == 0 else alaw
    period = 8000 // math.gcd(8000, hz)
    samples = [enc(int(amplitude * math.sin(2 * math.pi * hz * n / 8000))) for n in range(period)]
    n = 0
    while True:
        yield bytes(samples[(n + i) % period] for i in range(160))
        n = (n + 160) % period


def rtp_header(data):
    if len(data) < 12:
        return None
    b0, b1, seq, ts, ssrc = struct.unpack("!BBHII", data[:12])
    return {"pt": b1 & 0x7F, "marker": b1 >> 7, "seq": seq, "ts": ts, "ssrc": ssrc, "cc": b0 & 0x0F,
            "ext": (b0 >> 4) & 1}


def rtp_payload(data, hdr):
    off = 12 + 4 * hdr["cc"]
    if hdr["ext"] and len(data) >= off + 4:
        off += 4 + 4 * struct.unpack("!H", data[off + 2:off + 4])[0]
    return data[off:]


# --- event scripts -----------------------------------------------------------

def script_basic():
    return {
        "open": [{"type": "session.created"}],
        "session.update": [{"type": "session.updated"}],
        "response.create": [
            {"type": "response.output_audio_transcript.done", "transcript": "Stand-in answer."},
            {"type": "response.done", "response": {"status": "completed",
                                                   "usage": {"total_tokens": 42, "input_tokens": 30,
                                                             "output_tokens": 12}}},
        ],
    }


def script_full():
    s = script_basic()
    s["open"] = [
        {"type": "session.created"},
        {"type": "conversation.item.input_audio_transcription.completed", "transcript": "Hello from the caller."},
        {"type": "response.output_audio_transcript.done", "transcript": "Hello from the stand-in."},
        {"type": "response.function_call_arguments.done", "name": "get_weather", "call_id": "call_standin_1",
         "arguments": "{\"city\":\"Paris\",\"days\":3,\"unit\":\"celsius\"}"},
        {"type": "response.done", "response": {"status": "completed", "usage": {"total_tokens": 42}}},
        {"type": "response.done", "response": {"status": "failed", "status_details": {
            "type": "failed", "error": {"type": "server_error", "code": "standin_failure",
                                        "message": "The stand-in failed this response."}}}},
        {"type": "error", "error": {"type": "invalid_request_error", "code": "standin_code",
                                    "message": "Stand-in error.", "param": "standin_param"}},
        "this is not JSON",
        "{\"no_type\":true}",
        "{\"type\":\"SESSION.UPDATED\"}",
    ]
    return s


# --- one call ----------------------------------------------------------------

class Call:
    def __init__(self, service, call_id, opts, session_json):
        self.service = service
        self.id = call_id
        self.opts = opts
        self.session = session_json
        self.pc = None
        self.dtls = None
        self.channel = None
        self.tasks = []
        self.closed = False
        self.offer_pt = 0
        self.ssrc = secrets.randbits(32)
        self.seq = secrets.randbits(16)
        self.rtp_in = 0
        self.rtp_out = 0
        self.dtls_in = 0
        self.drop_dtls = service.args.drop_dtls
        for o in opts:
            m = re.fullmatch(r"dropdtls(\d+)", o)
            if m:
                self.drop_dtls = int(m.group(1))
        self.audio = service.args.audio
        for a in ("echo", "tone", "silent"):
            if a in opts:
                self.audio = a
        self.rtp_first_only = service.args.rtp_log == "first" or "rtpfirst" in opts
        self.script = service.script
        if "full" in opts:
            self.script = script_full()
        if "nosessioncreated" in opts:
            self.script = {k: [i for i in v if not (isinstance(i, dict) and i.get("type") == "session.created")]
                           for k, v in self.script.items()}

    def note(self, event, **fields):
        log(event, call=self.id, **fields)

    async def answer(self, offer):
        fixed, notes = fix_offer(offer)
        for n in notes:
            self.note("offer.fixed", **n)
        codecs = offer_codecs(fixed)
        self.offer_pt = codecs[0] if codecs else 0
        self.pc = pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
        pc.on("datachannel", self.on_channel)
        pc.on("connectionstatechange", lambda: self.note("pc.state", state=pc.connectionState))
        pc.on("iceconnectionstatechange", lambda: self.note("ice.state", state=pc.iceConnectionState))
        await pc.setRemoteDescription(RTCSessionDescription(sdp=fixed, type="offer"))
        self.hook()
        answer = await pc.createAnswer()
        await pc.setLocalDescription(answer)       # gathers the candidates first
        for t in pc.getTransceivers():
            if t.kind == "audio":
                # Audio goes out under the SSRC that the answer announces.
                self.ssrc = t.sender._ssrc
        text = pc.localDescription.sdp
        fp = [l[14:] for l in sdp_lines(text) if l.startswith("a=fingerprint:")]
        self.note("answer.made", fingerprint=fp[0] if fp else "", ssrc=self.ssrc, audio=self.audio)
        mutated = mutate_answer(text, self.opts)
        if mutated != text:
            self.note("answer.mutated", how=[o for o in self.opts if o in ("badfingerprint", "nocandidates",
                                                                                "unparsable")])
        return mutated

    def hook(self):
        transports = {id(t._transport): t._transport for t in self.pc.getTransceivers()}
        if self.pc.sctp is not None:
            transports[id(self.pc.sctp.transport)] = self.pc.sctp.transport
            if "nodatachannel" in self.opts:
                async def no_association(*args, **kwargs):
                    self.note("sctp.withheld")
                self.pc.sctp.start = no_association
        if len(transports) != 1:
            self.note("warning", text="more than one transport", count=len(transports))
        for dtls in transports.values():
            self.dtls = dtls
            if "dtlsserver" in self.opts:
                # Both ends then wait in the server role.
                dtls._set_role("server")
            dtls._handle_rtp_data = self.on_rtp
            dtls.on("statechange", lambda d=dtls: self.on_dtls_state(d))
            ice = dtls.transport
            conn = ice._connection
            self.note("ice.local", ufrag=conn.local_username)
            received = conn.request_received

            def on_request(message, addr, protocol, raw, received=received):
                attrs = message.attributes
                self.note("stun.request", src="%s:%d" % addr, username=attrs.get("USERNAME"),
                          use_candidate="USE-CANDIDATE" in attrs, priority="PRIORITY" in attrs,
                          ignored="ignorestun" in self.opts or self.service.args.ignore_stun)
                if "ignorestun" in self.opts or self.service.args.ignore_stun:
                    return
                received(message, addr, protocol, raw)

            conn.request_received = on_request
            recv = ice._recv

            async def dtls_recv(recv=recv):
                while True:
                    data = await recv()
                    if data and 19 < data[0] < 64:
                        self.dtls_in += 1
                        dropped = self.dtls_in == self.drop_dtls
                        self.note("dtls.recv", n=self.dtls_in, content_type=data[0], length=len(data),
                                  dropped=dropped)
                        if dropped:
                            continue
                    return data

            ice._recv = dtls_recv

    def on_dtls_state(self, dtls):
        self.note("dtls.state", state=dtls.state, role=dtls._role)
        if dtls.state == "connected" and self.audio == "tone":
            self.tasks.append(asyncio.ensure_future(self.send_tone()))

    def on_channel(self, channel):
        self.channel = channel
        self.note("dc.open", label=channel.label, id=channel.id, ordered=channel.ordered,
                  protocol=channel.protocol, label_ok=channel.label == CHANNEL_LABEL)
        channel.on("message", self.on_message)
        channel.on("close", lambda: self.note("dc.close"))
        self.run_script("open", None)
        if "big" in self.opts or self.service.args.big_message:
            size = self.service.args.big_message or 200 * 1024
            head = "{\"type\":\"response.output_audio_transcript.done\",\"transcript\":\""
            text = head + "x" * max(0, size - len(head) - 2) + "\"}"
            self.send_text(text)

    def on_message(self, message):
        if isinstance(message, bytes):
            ppid = 53
            try:
                text = message.decode("utf-8")
            except UnicodeDecodeError:
                self.note("dc.recv", ppid=ppid, length=len(message), utf8=False)
                return
        else:
            ppid, text = 51, message
        try:
            obj = json.loads(text)
        except ValueError:
            self.note("dc.recv", ppid=ppid, length=len(text), json=False, text=text[:2000])
            return
        etype = obj.get("type") if isinstance(obj, dict) else None
        self.note("dc.recv", ppid=ppid, length=len(text), type=etype, message=obj)
        self.run_script(etype, obj)

    def run_script(self, trigger, obj):
        for item in self.script.get(trigger, []):
            if isinstance(item, dict):
                item = dict(item)
                item.setdefault("event_id", "event_" + secrets.token_hex(8))
                if item.get("type") == "session.created" and "session" not in item and self.session is not None:
                    item["session"] = self.session
                if item.get("type") == "session.updated" and "session" not in item and obj is not None:
                    item["session"] = obj.get("session")
                self.send_text(json.dumps(item, separators=(",", ":")))
            else:
                self.send_text(str(item))

    def send_text(self, text):
        if self.channel is None or self.channel.readyState != "open":
            self.note("dc.send.refused", length=len(text))
            return False
        self.channel.send(text)
        etype = None
        try:
            obj = json.loads(text)
            etype = obj.get("type") if isinstance(obj, dict) else None
        except ValueError:
            pass
        self.note("dc.send", ppid=51, length=len(text.encode("utf-8")), type=etype,
                  text=text if len(text) <= 2000 else None)
        return True

    async def on_rtp(self, data, arrival_time_ms=None):
        hdr = rtp_header(data)
        if hdr is None:
            return
        self.rtp_in += 1
        if not self.rtp_first_only or self.rtp_in == 1:
            self.note("rtp.recv", pt=hdr["pt"], seq=hdr["seq"], ts=hdr["ts"], ssrc=hdr["ssrc"],
                      marker=hdr["marker"], length=len(data))
        if self.audio != "echo":
            return
        payload = rtp_payload(data, hdr)
        await self.send_rtp(hdr["pt"], hdr["marker"], hdr["ts"], payload)

    async def send_rtp(self, pt, marker, ts, payload):
        self.seq = (self.seq + 1) & 0xFFFF
        pkt = struct.pack("!BBHII", 0x80, (marker << 7) | pt, self.seq, ts, self.ssrc) + payload
        try:
            await self.dtls._send_rtp(pkt)
        except ConnectionError as exc:
            self.note("rtp.send.failed", error=str(exc))
            return
        self.rtp_out += 1
        if not self.rtp_first_only or self.rtp_out == 1:
            self.note("rtp.send", pt=pt, seq=self.seq, ts=ts, ssrc=self.ssrc, marker=marker, length=len(pkt))

    async def send_tone(self):
        loop = asyncio.get_running_loop()
        frames = tone_frames(self.offer_pt, self.service.args.tone_hz)
        ts = secrets.randbits(32)
        start = loop.time()
        n = 0
        while not self.closed and self.dtls.state == "connected":
            await self.send_rtp(self.offer_pt, 1 if n == 0 else 0, ts, next(frames))
            ts = (ts + 160) & 0xFFFFFFFF
            n += 1
            # Paced by the clock, not by the sends, so the rate does not drift.
            await asyncio.sleep(max(0.0, start + n * 0.020 - loop.time()))

    async def close(self, why):
        if self.closed:
            return
        self.closed = True
        for t in self.tasks:
            t.cancel()
        self.note("call.closed", why=why, rtp_in=self.rtp_in, rtp_out=self.rtp_out)
        if self.pc is not None:
            try:
                await asyncio.wait_for(self.pc.close(), 5)
            except (asyncio.TimeoutError, Exception) as exc:   # noqa: B902 - closing must not stop the service
                self.note("warning", text="close: %r" % exc)


# --- the service -------------------------------------------------------------

class Service:
    def __init__(self, args):
        self.args = args
        self.calls = {}
        self.held = asyncio.Event()
        self.script = script_basic()
        if args.script:
            with open(args.script, encoding="utf-8") as f:
                self.script = json.load(f)
        self.done = asyncio.Event()

    def key_options(self, request):
        """The options of the request's key, or None when it is not accepted."""
        auth = request.headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return None
        key = auth[7:]
        base, _, rest = key.partition(".")
        if not secrets.compare_digest(base.encode(), self.args.api_key.encode()):
            return None
        return [o for o in rest.split(".") if o] if rest else []

    @staticmethod
    def error(status, reason, message, etype="invalid_request_error", code=None, param=None):
        body = json.dumps({"error": {"message": message, "type": etype, "code": code, "param": param}})
        return web.Response(status=status, reason=reason, text=body, content_type="application/json")

    def check_common(self, request, route):
        ua = request.headers.get("User-Agent", "")
        opts = self.key_options(request)
        log("http.request", route=route, method=request.method, path=request.path, user_agent=ua,
            user_agent_ok=ua == USER_AGENT, key_ok=opts is not None, options=opts,
            content_type=request.headers.get("Content-Type"))
        if opts is None:
            return None, self.error(401, "Unauthorized", "Incorrect API key provided.", code="invalid_api_key")
        if ua != USER_AGENT:
            return None, self.error(400, "Bad Request", "Unexpected user agent.", code="standin_user_agent")
        return opts, None

    def split_multipart(self, request, body):
        ctype = request.headers.get("Content-Type", "")
        m = re.fullmatch(r'multipart/form-data;\s*boundary=("?)([^";]+)\1\s*', ctype)
        if not m:
            return None, "not multipart/form-data with a boundary"
        boundary = m.group(2)
        if self.args.boundary and boundary != self.args.boundary:
            return None, "unexpected boundary %r" % boundary
        delim = b"--" + boundary.encode()
        if not body.startswith(delim + b"\r\n"):
            return None, "body does not start with the boundary"
        end = b"\r\n" + delim + b"--\r\n"
        if not body.endswith(end) and not body.endswith(end[:-2]):
            return None, "body does not end with the closing boundary"
        inner = body[len(delim) + 2:body.rindex(b"\r\n" + delim + b"--")]
        parts = {}
        for chunk in inner.split(b"\r\n" + delim + b"\r\n"):
            head, sep, content = chunk.partition(b"\r\n\r\n")
            if not sep:
                return None, "a part without a blank line after its headers"
            headers = {}
            for h in head.split(b"\r\n"):
                name, _, value = h.decode("utf-8", "replace").partition(":")
                headers[name.strip().lower()] = value.strip()
            dm = re.search(r'name="([^"]*)"', headers.get("content-disposition", ""))
            if not dm:
                return None, "a part without a name"
            parts[dm.group(1)] = (headers.get("content-type"), content)
        return (boundary, parts), None

    async def create_call(self, request):
        opts, err = self.check_common(request, "create_call")
        if err is not None:
            return err
        body = await request.read()
        split, why = self.split_multipart(request, body)
        if split is None:
            log("http.rejected", route="create_call", why=why)
            return self.error(400, "Bad Request", "Malformed multipart body: " + why)
        boundary, parts = split
        if "sdp" not in parts or "session" not in parts:
            log("http.rejected", route="create_call", why="missing part", parts=sorted(parts))
            return self.error(400, "Bad Request", "The parts 'sdp' and 'session' are required.")
        sdp_type, sdp = parts["sdp"]
        session_type, session_raw = parts["session"]
        try:
            session = json.loads(session_raw.decode("utf-8"))
        except ValueError:
            session = None
        call_id = "rtc_" + secrets.token_hex(12)
        if self.args.save_dir:
            with open(os.path.join(self.args.save_dir, call_id + ".sdp"), "wb") as f:
                f.write(sdp)
            with open(os.path.join(self.args.save_dir, call_id + ".session.json"), "wb") as f:
                f.write(session_raw)
        log("call.request", call=call_id, boundary=boundary, parts=list(parts), sdp_type=sdp_type,
            session_type=session_type, sdp=sdp.decode("utf-8", "replace"), session=session,
            session_json_ok=session is not None, options=opts)
        if session is None:
            return self.error(400, "Bad Request", "The 'session' part is not JSON.", param="session")

        if "close" in opts:
            log("http.reply", call=call_id, closed=True)
            request.transport.close()
            raise asyncio.CancelledError()
        if "hold" in opts:
            log("http.held", call=call_id)
            await self.held.wait()        # the event of this hold; a release makes a new one
            log("http.released", call=call_id)
        for o in opts:
            if o in HTTP_FAILURES:
                status, reason = HTTP_FAILURES[o]
                log("http.reply", call=call_id, status=status, reason=reason)
                return self.error(status, reason, "Stand-in failure %s." % o, code="standin_" + o)
        if "error200" in opts:
            log("http.reply", call=call_id, status=200, error_object=True)
            return self.error(200, "OK", "Stand-in error object.", etype="standin_error", code="standin_error200",
                              param="session")

        call = Call(self, call_id, opts, session)
        self.calls[call_id] = call
        try:
            answer = await call.answer(sdp.decode("utf-8"))
        except Exception as exc:       # noqa: B902 - a bad offer is the client's fault, answered as such
            log("call.failed", call=call_id, error=repr(exc))
            await call.close("bad offer")
            return self.error(400, "Bad Request", "The offer was refused: %s" % exc, param="sdp")
        headers = {}
        if "querylocation" in opts:
            # A hang-up that takes the Location's last segment as it stands
            # names the call by this id.
            self.calls[call_id + "?x=1"] = call
            headers["Location"] = "/v1/realtime/calls/" + call_id + "?x=1"
        elif "nolocation" not in opts:
            headers["Location"] = "/v1/realtime/calls/" + call_id
        log("http.reply", call=call_id, status=201, location=headers.get("Location"), answer=answer)
        return web.Response(status=201, reason="Created", text=answer, content_type="application/sdp",
                            headers=headers)

    async def hangup(self, request):
        opts, err = self.check_common(request, "hangup")
        if err is not None:
            return err
        call_id = request.match_info["call_id"]
        body = await request.read()
        call = self.calls.pop(call_id, None)
        log("call.hangup", call=call_id, known=call is not None, body_length=len(body), raw_path=request.raw_path,
            query=request.query_string)
        if call is None:
            return self.error(404, "Not Found", "No such call.", param="call_id")
        await call.close("hangup")
        return web.Response(status=200, reason="OK")

    async def vector_search(self, request):
        opts, err = self.check_common(request, "vector_search")
        if err is not None:
            return err
        store = request.match_info["store_id"]
        raw = await request.read()
        try:
            query = json.loads(raw.decode("utf-8"))
        except ValueError:
            query = None
        log("vector.search", store=store, raw_path=request.raw_path, query=query,
            body=raw.decode("utf-8", "replace"), body_json_ok=query is not None)
        if "close" in opts:
            log("http.reply", route="vector_search", closed=True)
            request.transport.close()
            raise asyncio.CancelledError()
        if "hold" in opts or "searchhold" in opts:
            log("http.held", route="vector_search")
            await self.held.wait()
            log("http.released", route="vector_search")
        for o in opts:
            o = o[len("search"):] if o.startswith("search") else o
            if o in HTTP_FAILURES:
                status, reason = HTTP_FAILURES[o]
                log("http.reply", route="vector_search", status=status, reason=reason)
                return self.error(status, reason, "Stand-in failure %s." % o, code="standin_" + o)
        if "error200" in opts or "searcherror200" in opts:
            log("http.reply", route="vector_search", status=200, error_object=True)
            return self.error(200, "OK", "Stand-in search error.", etype="standin_error", code="standin_error200",
                              param="query")
        if not isinstance(query, dict) or not isinstance(query.get("query"), str):
            return self.error(400, "Bad Request", "A 'query' text is required.", param="query")
        if "notpage" in opts:
            log("http.reply", route="vector_search", status=200, page=False)
            return web.json_response({"object": "list", "data": [{"content": [{"type": "text", "text": "x"}]}]})
        if "twotexts" in opts:
            data = [{"file_id": "file-1", "filename": "one.txt", "score": 0.9, "attributes": {},
                     "content": [{"type": "text", "text": "t1"}]},
                    {"file_id": "file-2", "filename": "two.txt", "score": 0.8, "attributes": {},
                     "content": [{"type": "text", "text": "t2"}]}]
        elif "mixed" in opts:
            # Two texts in one entry, a null text, an entry without content,
            # then an entry that is no object (the walk ends there).
            data = [{"file_id": "file-1", "content": [{"type": "text", "text": "a"}, {"type": "text", "text": "b"}]},
                    {"file_id": "file-2", "content": [{"type": "text", "text": None}]},
                    {"file_id": "file-3"},
                    "not an entry",
                    {"file_id": "file-4", "content": [{"type": "text", "text": "after"}]}]
        else:
            n = query.get("max_num_results", 10)
            data = [{"file_id": "file-standin", "filename": "standin.txt", "score": 0.9, "attributes": {},
                     "content": [{"type": "text", "text": "Stand-in result %d for: %s" % (i + 1, query["query"])}]}
                    for i in range(max(0, min(int(n) if isinstance(n, int) else 1, 2)))]
        log("http.reply", route="vector_search", status=200, page=True, entries=len(data))
        return web.json_response({"object": "vector_store.search_results.page", "search_query": query["query"],
                                  "data": data, "has_more": False, "next_page": None})

    async def unknown_route(self, request):
        log("http.request", route="unknown", method=request.method, path=request.path)
        return self.error(404, "Not Found", "Unknown route.")

    async def offer_from_stdin(self, reader, n, opts):
        data = await reader.readexactly(n)
        call_id = "rtc_" + secrets.token_hex(12)
        log("call.request", call=call_id, sdp=data.decode("utf-8", "replace"), options=opts, via="stdin")
        call = Call(self, call_id, opts, None)
        self.calls[call_id] = call
        try:
            answer = await call.answer(data.decode("utf-8"))
        except Exception as exc:       # noqa: B902 - reported to the test, the service goes on
            log("call.failed", call=call_id, error=repr(exc))
            await call.close("bad offer")
            self.reply("error %s\n" % str(exc).replace("\n", " "))
            return
        raw = answer.encode("utf-8")
        self.reply("answer %s %d\n" % (call_id, len(raw)), raw)

    def reply(self, line, raw=b""):
        sys.stdout.buffer.write(line.encode("utf-8") + raw)
        sys.stdout.buffer.flush()

    async def stdin_loop(self):
        loop = asyncio.get_running_loop()
        reader = asyncio.StreamReader()
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        while True:
            line = await reader.readline()
            if not line:
                log("stdin.closed")
                break
            words = line.decode("utf-8", "replace").rstrip("\r\n").split(" ", 2)
            cmd = words[0]
            log("stdin.command", command=cmd)
            if cmd == "release":
                # Later holds wait for the next release.
                released, self.held = self.held, asyncio.Event()
                released.set()
            elif cmd == "send" and len(words) == 3:
                for c in self.pick(words[1]):
                    c.send_text(words[2])
            elif cmd == "hangup" and len(words) >= 2:
                for c in self.pick(words[1]):
                    self.calls.pop(c.id, None)
                    await c.close("stand-in hangup")
            elif cmd == "offer" and len(words) >= 2 and words[1].isdigit():
                opts = [o for o in (words[2] if len(words) == 3 else "").split(".") if o]
                await self.offer_from_stdin(reader, int(words[1]), opts)
            elif cmd:
                log("stdin.unknown", line=line.decode("utf-8", "replace").rstrip())
        self.done.set()

    def pick(self, which):
        return list(self.calls.values()) if which == "*" else [c for c in [self.calls.get(which)] if c]

    async def run(self):
        runner = None
        if self.args.mode == "https":
            ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            ctx.load_cert_chain(self.args.cert, self.args.key)
            app = web.Application(client_max_size=16 * 1024 * 1024)
            app.router.add_post("/v1/realtime/calls", self.create_call)
            app.router.add_post("/v1/realtime/calls/{call_id}/hangup", self.hangup)
            app.router.add_post("/v1/vector_stores/{store_id}/search", self.vector_search)
            app.router.add_route("*", "/{tail:.*}", self.unknown_route)
            runner = web.AppRunner(app, access_log=None)
            await runner.setup()
            site = web.TCPSite(runner, self.args.host, self.args.port, ssl_context=ctx)
            await site.start()
            port = site._server.sockets[0].getsockname()[1]
            log("listening", host=self.args.host, port=port, mode="https")
            self.reply("PORT %d\n" % port)
        else:
            log("listening", mode="webrtc")
            self.reply("READY\n")
        stdin_task = asyncio.ensure_future(self.stdin_loop())
        try:
            await asyncio.wait_for(self.done.wait(), self.args.max_seconds)
            why = "stdin closed"
        except asyncio.TimeoutError:
            why = "time limit"
        stdin_task.cancel()
        self.held.set()
        for c in list(self.calls.values()):
            await c.close("exit")
        if runner is not None:
            await runner.cleanup()
        log("exit", why=why)


def main():
    global _log_file
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog="OPTIONS of a key:\n" + "\n".join("  %-15s %s" % kv for kv in OPTIONS.items()))
    p.add_argument("--mode", choices=["https", "webrtc"], default="https",
                   help="https: the HTTPS routes and WebRTC; webrtc: offers on stdin, answers on stdout")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on, in 127.0.0.0/8")
    p.add_argument("--ice-host", default="127.0.0.1", help="address of the WebRTC candidates, in 127.0.0.0/8")
    p.add_argument("--port", type=int, default=0, help="HTTPS port (0: any free one)")
    p.add_argument("--cert", help="PEM certificate of the HTTPS server")
    p.add_argument("--key", help="PEM private key of the HTTPS server")
    p.add_argument("--api-key", default="sk-standin", help="the service key accepted")
    p.add_argument("--boundary", default=DEFAULT_BOUNDARY, help="multipart boundary required (empty: any)")
    p.add_argument("--log", help="JSON-lines log file (default: stderr)")
    p.add_argument("--save-dir", help="folder where each call's sdp and session parts are written verbatim")
    p.add_argument("--max-seconds", type=float, default=600, help="end after this long at the latest")
    p.add_argument("--audio", choices=["echo", "tone", "silent"], default="echo", help="audio of every call")
    p.add_argument("--tone-hz", type=int, default=440, help="frequency of the tone")
    p.add_argument("--rtp-log", choices=["all", "first"], default="all", help="RTP packets logged")
    p.add_argument("--drop-dtls", type=int, default=0, help="drop the Nth DTLS datagram of every call")
    p.add_argument("--ignore-stun", action="store_true", help="answer no STUN request")
    p.add_argument("--big-message", type=int, default=0, help="send an event of this many bytes after session.created")
    p.add_argument("--script", help="JSON event script: {trigger: [event object or raw text, ...]}; "
                                    "triggers: open and the received event types")
    args = p.parse_args()
    for h in (args.host, args.ice_host):
        if not is_loopback(h):
            p.error("%s is not in 127.0.0.0/8" % h)
    if args.mode == "https" and not (args.cert and args.key):
        p.error("--cert and --key are required in https mode")
    if args.log:
        _log_file = open(args.log, "a", encoding="utf-8")
    patch_stacks(args.ice_host)
    log("start", mode=args.mode, audio=args.audio, pid=os.getpid())

    async def go():
        await Service(args).run()
    asyncio.run(go())


if __name__ == "__main__":
    main()
