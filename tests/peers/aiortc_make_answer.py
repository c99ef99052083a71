#!/usr/bin/python3
# Answers an offer with aiortc and writes, beside the answer, what aiortc's own
# objects say the audio transport's ICE credentials, udp candidates and DTLS
# sha-256 fingerprint are (not read back from the answer text):
#   ufrag U / password P / candidate ADDRESS PORT (each) / fingerprint sha-256 V
#   /usr/bin/python3 aiortc_make_answer.py OFFER.sdp ANSWER.sdp EXPECTED.txt
import asyncio
import sys

from aiortc import RTCPeerConnection, RTCSessionDescription


async def main(offer_path, answer_path, expected_path):
    offer = open(offer_path, "rb").read().decode()
    pc = RTCPeerConnection()
    await pc.setRemoteDescription(RTCSessionDescription(sdp=offer, type="offer"))
    await pc.setLocalDescription(await pc.createAnswer())
    dtls = pc.getTransceivers()[0].receiver.transport
    gatherer = dtls.transport.iceGatherer
    params = gatherer.getLocalParameters()
    lines = [f"ufrag {params.usernameFragment}", f"password {params.password}"]
    for c in gatherer.getLocalCandidates():
        if c.protocol.lower() == "udp":
            lines.append(f"candidate {c.ip} {c.port}")
    for f in dtls.getLocalParameters().fingerprints:
        if f.algorithm == "sha-256":
            lines.append(f"fingerprint {f.algorithm} {f.value}")
    open(answer_path, "wb").write(pc.localDescription.sdp.encode())
    open(expected_path, "w").write("\n".join(lines) + "\n")
    # The connection was never meant to be made: stop before ICE starts.
    await pc.close()


asyncio.run(main(*sys.argv[1:4]))
