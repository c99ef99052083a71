#!/usr/bin/python3
"""Set-up time of one aiortc peer against another, for the WebRTC transport
benchmark's reference: both peers in this process on 127.0.0.1, the offerer
with one data channel, the answerer sending one text as soon as the channel
opens (as the AI service stand-in does). Measured from the offerer's
setRemoteDescription(answer) to that text's arrival, wall time.

  --reps N    set-ups measured (median printed), default 5

Output: "aiortc-pair setup_ns=X" (the median), one line.
"""

import argparse
import asyncio
import statistics
import time

import aioice.ice
from aiortc import RTCConfiguration, RTCPeerConnection

# Only the loopback: host candidates on 127.0.0.1, and no STUN server (the
# library's default would be an outside one).
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


async def one():
    offerer = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    answerer = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    got = asyncio.get_running_loop().create_future()
    channel = offerer.createDataChannel("QuorVoIP-Channel")

    @channel.on("message")
    def on_message(message):
        if not got.done():
            got.set_result(time.monotonic_ns())

    @answerer.on("datachannel")
    def on_channel(ch):
        @ch.on("open")
        def on_open():
            ch.send('{"type":"session.created"}')
        if ch.readyState == "open":
            ch.send('{"type":"session.created"}')

    await offerer.setLocalDescription(await offerer.createOffer())
    await answerer.setRemoteDescription(offerer.localDescription)
    await answerer.setLocalDescription(await answerer.createAnswer())
    start = time.monotonic_ns()
    await offerer.setRemoteDescription(answerer.localDescription)
    end = await asyncio.wait_for(got, 60)
    await offerer.close()
    await answerer.close()
    return end - start


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--reps", type=int, default=5)
    args = p.parse_args()
    times = [await one() for _ in range(max(1, args.reps))]
    print("aiortc-pair setup_ns=%d" % statistics.median(times), flush=True)


asyncio.run(main())
