#!/usr/bin/python3
"""How many echo calls one AI service stand-in carries.

Each call is a whole WebRTC call against the stand-in over HTTPS, from
driver processes that play the engine's side; every call sends 50 RTP
packets a second and the stand-in echoes each one. The number of calls is
raised step by step; a step is carried when at least 99% of the packets of
its measuring window came back and the stand-in used less than 90% of one
core. The reference, measured in the same run, is a plain asyncio UDP echo
in Python fed at the same rate: the ratio says what the WebRTC stack
(SRTP, ICE, the stand-in's logging) costs per packet on top of it.

  --reps N     repetitions of each step's window (median reported), default 1
  --min-ms M   length of a step's measuring window, default 4000
  --steps A,B  call counts to try, default 10,20,40,60,80,100,130,160,200
  --drivers K  driver processes, default 3
  --rtp-log    all|first: the stand-in's RTP logging, default all
  --keep       keep the stand-in's log (its path is printed)

Output: one line per step, "ai-standin-echo calls=N echoed=R standin_cpu=C
us_per_packet=U ratio=X", and a last line "ai-standin-echo max_calls=N ...".
"""

import argparse
import asyncio
import json
import os
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "peers"))
import standin_peer as sp  # noqa: E402

TICK = 0.020


def cpu_seconds(pid):
    """CPU time of all the process's threads. The scheduler's own count in
    nanoseconds: the tick-sampled utime and stime charge a process that
    wakes briefly and often by whole ticks."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


# --- driver process ------------------------------------------------------------

async def driver(port, ca):
    import aiohttp
    sp.patch_engine_side(short_stun=False)
    calls = []
    counts = {"sent": 0, "recv": 0, "dead": 0}
    running = {"on": False}
    ctx = ssl.create_default_context(cafile=ca)
    http = aiohttp.ClientSession()
    payload = b"\xd5" * 160

    async def add_call():
        e = sp.EngineSide()
        offer = await e.offer()
        r = await http.post("https://127.0.0.1:%d/v1/realtime/calls" % port,
                            data=sp.multipart_body(offer, '{"type":"realtime"}'), ssl=ctx,
                            headers={"Authorization": "Bearer sk-standin", "User-Agent": sp.USER_AGENT,
                                     "Content-Type": "multipart/form-data; boundary=" + sp.BOUNDARY})
        answer = await r.text()
        state = await e.connect(answer, open_channel=False)
        if state != "connected":
            raise RuntimeError("call did not connect: " + state)

        async def count(data, arrival_time_ms=None):
            counts["recv"] += 1
        e.dtls._handle_rtp_data = count
        calls.append(e)

    async def ticker():
        loop = asyncio.get_running_loop()
        start = loop.time()
        n = 0
        while True:
            for e in list(calls) if running["on"] else []:
                try:
                    await e.send_rtp(payload)
                    counts["sent"] += 1
                except ConnectionError:
                    # A call whose transport ended is counted, not fatal.
                    calls.remove(e)
                    counts["dead"] += 1
            n += 1
            await asyncio.sleep(max(0.0, start + n * TICK - loop.time()))

    tick = asyncio.ensure_future(ticker())
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = (await reader.readline()).decode().split()
        if not line:
            break
        if line[0] == "calls":
            want = int(line[1])
            while len(calls) + counts["dead"] < want:
                await add_call()
            print("ok %d" % len(calls), flush=True)
        elif line[0] in ("start", "pause"):
            running["on"] = line[0] == "start"
            print("ok", flush=True)
        elif line[0] == "counts":
            print("counts %d %d %.3f %d" % (counts["sent"], counts["recv"], cpu_seconds(os.getpid()), counts["dead"]),
                  flush=True)
    tick.cancel()
    for e in calls:
        await e.close()
    await http.close()


# --- the reference: a plain asyncio UDP echo ----------------------------------------

ECHO_SERVER = r"""
import asyncio, sys
class Echo(asyncio.DatagramProtocol):
    def connection_made(self, t): self.t = t
    def datagram_received(self, d, a): self.t.sendto(d, a)
async def main():
    loop = asyncio.get_running_loop()
    t, _ = await loop.create_datagram_endpoint(Echo, local_addr=("127.0.0.1", 0))
    print(t.get_extra_info("sockname")[1], flush=True)
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    await reader.read()
asyncio.run(main())
"""


def reference_us_per_packet(calls, seconds):
    """CPU microseconds per echoed packet of a plain asyncio UDP echo fed
    like the stand-in: one socket per call, one packet per call every 20 ms."""
    import socket
    srv = subprocess.Popen([sp.PYTHON, "-c", ECHO_SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = int(srv.stdout.readline())
    socks = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(calls)]
    for s in socks:
        s.setblocking(False)
    pkt = b"\x80\x00" + b"\x00" * 170
    echoed = 0

    def collect():
        n = 0
        for s in socks:
            try:
                while s.recv(2048):
                    n += 1
            except BlockingIOError:
                pass
        return n
    c0 = cpu_seconds(srv.pid)
    tick = time.monotonic()
    end = tick + seconds
    while time.monotonic() < end:
        for s in socks:
            s.sendto(pkt, ("127.0.0.1", port))
        echoed += collect()
        tick += TICK
        time.sleep(max(0.0, tick - time.monotonic()))
    time.sleep(0.3)
    echoed += collect()
    used = cpu_seconds(srv.pid) - c0
    srv.stdin.close()
    srv.wait()
    for s in socks:
        s.close()
    return used * 1e6 / max(1, echoed)


def drain(drivers, ask, quiet=0.5, bound=15.0):
    """Counts once no echo has come for a while (or the bound is over)."""
    last, since, end = None, time.monotonic(), time.monotonic() + bound
    while True:
        now = [ask(d, "counts") for d in drivers]
        recv = sum(int(a[2]) for a in now)
        if recv != last:
            last, since = recv, time.monotonic()
        elif time.monotonic() - since >= quiet or time.monotonic() > end:
            return now
        time.sleep(0.1)


# --- the run ------------------------------------------------------------------------

def main():
    p = argparse.ArgumentParser()
    p.add_argument("--reps", type=int, default=1)
    p.add_argument("--min-ms", type=int, default=4000)
    p.add_argument("--steps", default="10,20,40,60,80,100,130,160,200")
    p.add_argument("--drivers", type=int, default=3)
    p.add_argument("--rtp-log", choices=["all", "first"], default="all")
    p.add_argument("--keep", action="store_true", help="keep the stand-in's log")
    p.add_argument("--driver", nargs=2, help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.driver:
        asyncio.run(driver(int(args.driver[0]), args.driver[1]))
        return

    work = tempfile.mkdtemp(prefix="quor-standin-bench-")
    pki = sp.make_pki(work)
    standin = sp.StandIn(work, pki, extra=("--rtp-log", args.rtp_log))
    drivers = [subprocess.Popen([sp.PYTHON, os.path.abspath(__file__), "--driver", str(standin.port), pki["ca"]],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
               for _ in range(args.drivers)]

    def ask(d, line):
        d.stdin.write(line + "\n")
        d.stdin.flush()
        return d.stdout.readline().split()

    best = 0
    try:
        for target in [int(x) for x in args.steps.split(",")]:
            per = [target // args.drivers + (1 if i < target % args.drivers else 0) for i in range(args.drivers)]
            for d, n in zip(drivers, per):
                if ask(d, "calls %d" % n)[0] != "ok":
                    raise RuntimeError("driver failed")
            rows = []
            for _ in range(args.reps):
                # Sending runs only inside the window; the echoes are drained
                # after it, so every packet counts as echoed or lost, not late.
                before = [ask(d, "counts") for d in drivers]
                c0 = cpu_seconds(standin.proc.pid)
                t0 = time.monotonic()
                for d in drivers:
                    ask(d, "start")
                time.sleep(args.min_ms / 1000)
                for d in drivers:
                    ask(d, "pause")
                t1 = time.monotonic()
                after = drain(drivers, ask)
                c1 = cpu_seconds(standin.proc.pid)
                sent = sum(int(a[1]) - int(b[1]) for a, b in zip(after, before))
                recv = sum(int(a[2]) - int(b[2]) for a, b in zip(after, before))
                dcpu = max((float(a[3]) - float(b[3])) / (t1 - t0) for a, b in zip(after, before))
                rows.append((recv / max(1, sent), (c1 - c0) / (t1 - t0), (c1 - c0) * 1e6 / max(1, recv), dcpu))
            echoed = statistics.median(r[0] for r in rows)
            load = statistics.median(r[1] for r in rows)
            us = statistics.median(r[2] for r in rows)
            dload = statistics.median(r[3] for r in rows)
            ref = reference_us_per_packet(target, args.min_ms / 1000)
            dead = sum(int(a[4]) for a in after)
            print("ai-standin-echo calls=%d echoed=%.4f standin_cpu=%.2f driver_cpu_max=%.2f us_per_packet=%.1f "
                  "ref_us_per_packet=%.1f ratio=%.1f calls_lost=%d"
                  % (target, echoed, load, dload, us, ref, us / max(ref, 1e-9), dead), flush=True)
            if echoed >= 0.99 and load < 0.9 and dead == 0:
                best = target
            else:
                break
            if dload > 0.9:
                print("ai-standin-echo note=drivers_saturated calls=%d" % target, flush=True)
                break
    finally:
        for d in drivers:
            d.stdin.close()
        for d in drivers:
            try:
                d.wait(30)
            except subprocess.TimeoutExpired:
                d.kill()
        standin.stop()
        if best == 0 or args.keep:
            print("ai-standin-echo note=kept log=%s" % standin.log_path, flush=True)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("ai-standin-echo max_calls=%d packets_per_call_per_second=50 rtp_log=%s" % (best, args.rtp_log))


if __name__ == "__main__":
    main()
