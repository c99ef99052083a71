#!/usr/bin/python3
# Reads an offer with aiortc's SDP parser and writes back, one per line, every
# line of it that the parser understood, rebuilt from the parsed objects in
# the offer's own order. A line that aiortc did not take in cannot appear.
#   /usr/bin/python3 aiortc_read_offer.py OFFER.sdp
import sys

from aiortc.sdp import DTLS_ROLE_SETUP, SessionDescription

text = open(sys.argv[1], "rb").read().decode()
s = SessionDescription.parse(text)
out = [f"v={s.version}", f"o={s.origin}", f"s={s.name}", f"t={s.time}"]
first = s.media[0]
# aiortc hands session-level fingerprints down to every media section.
for f in first.dtls.fingerprints:
    out.append(f"a=fingerprint:{f.algorithm} {f.value}")
for g in s.group:
    out.append(f"a=group:{g}")
out.append(f"a=ice-options:{first.ice_options}")
for m in s.media:
    out.append(f"m={m.kind} {m.port} {m.profile} {' '.join(map(str, m.fmt))}")
    out.append(f"c=IN IP4 {m.host}")
    for c in m.ice_candidates:
        out.append(f"a=candidate:{c.foundation} {c.component} {c.protocol} {c.priority} {c.ip} {c.port} typ {c.type}")
    if m.kind == "audio":
        out.append(f"a={m.direction}")
    out.append(f"a=ice-ufrag:{m.ice.usernameFragment}")
    out.append(f"a=ice-pwd:{m.ice.password}")
    out.append(f"a=mid:{m.rtp.muxId}")
    if m.kind == "audio":
        if m.rtcp_mux:
            out.append("a=rtcp-mux")
        for codec in m.rtp.codecs:
            out.append(f"a=rtpmap:{codec.payloadType} {codec.mimeType.split('/')[1]}/{codec.clockRate}")
        out.append(f"a=setup:{DTLS_ROLE_SETUP[m.dtls.role]}")
        for ssrc in m.ssrc:
            out.append(f"a=ssrc:{ssrc.ssrc} cname:{ssrc.cname}")
    else:
        out.append(f"a=sctp-port:{m.sctp_port}")
        out.append(f"a=max-message-size:{m.sctpCapabilities.maxMessageSize}")
        out.append(f"a=setup:{DTLS_ROLE_SETUP[m.dtls.role]}")
print("\n".join(out))
