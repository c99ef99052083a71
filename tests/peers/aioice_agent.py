#!/usr/bin/python3
# An ICE agent of aioice, controlled, on 127.0.0.1 only, that checks one
# remote host candidate with the given credentials.
#   /usr/bin/python3 aioice_agent.py REMOTE_UFRAG REMOTE_PWD REMOTE_PORT DONE_FILE
# Prints "agent UFRAG PWD HOST PORT" once gathered, "connected HOST PORT
# NOMINATED" once its checks succeeded and a pair is nominated, then one line
# "probe NAME RESULT" per crafted request it sends from another socket
# (RESULT: the response class and error code, "none", or "sent" for a probe
# that is only sent), and stays to answer further checks until DONE_FILE
# exists.
import asyncio
import logging
import os
import socket
import sys

from aioice import Candidate, Connection, ice, stun

logging.basicConfig(level=logging.DEBUG, stream=sys.stderr)
# Loopback only: nothing of the test leaves the machine.
ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


def probe(name, username, key, port, source="127.0.0.1", wait=True):
    m = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.REQUEST)
    if username is not None:
        m.attributes["USERNAME"] = username
    m.attributes["USE-CANDIDATE"] = None
    m.add_message_integrity(key.encode())
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    s.settimeout(10)
    s.sendto(bytes(m), ("127.0.0.1", port))
    if not wait:
        s.close()
        print(f"probe {name} sent", flush=True)
        return
    try:
        data, _ = s.recvfrom(2048)
        r = stun.parse_message(data)
        code = r.attributes.get("ERROR-CODE")
        result = r.message_class.name + ("" if code is None else f":{code[0]}:{code[1].replace(' ', '_')}")
    except socket.timeout:
        result = "none"
    s.close()
    print(f"probe {name} {result}", flush=True)


async def main(remote_ufrag, remote_pwd, remote_port, done_file):
    port = int(remote_port)
    conn = Connection(ice_controlling=False, components=1, use_ipv6=False)
    await conn.gather_candidates()
    c = conn.local_candidates[0]
    print(f"agent {conn.local_username} {conn.local_password} {c.host} {c.port}", flush=True)
    conn.remote_username = remote_ufrag
    conn.remote_password = remote_pwd
    await conn.add_remote_candidate(
        Candidate(foundation="0", component=1, transport="udp", priority=2128609535,
                  host="127.0.0.1", port=port, type="host"))
    await conn.add_remote_candidate(None)
    await asyncio.wait_for(conn.connect(), 60)
    pair = conn._nominated[1]
    print(f"connected {pair.remote_candidate.host} {pair.remote_candidate.port} {pair.nominated}", flush=True)
    good = f"{remote_ufrag}:{conn.local_username}"
    loop = asyncio.get_running_loop()
    for args in (("no_colon", remote_ufrag, remote_pwd),
                 ("wrong_ufrag", f"{remote_ufrag}x:{conn.local_username}", remote_pwd),
                 ("wrong_integrity", good, remote_pwd + "x"),
                 ("valid_other_port", good, remote_pwd)):
        await loop.run_in_executor(None, probe, *args, port)
    # From another address of the loopback range: only sent; the next probe's
    # answer shows it was read (and ignored) before.
    await loop.run_in_executor(None, probe, "other_address", good, remote_pwd, port, "127.0.0.2", False)
    await loop.run_in_executor(None, probe, "after_other_address", good, remote_pwd, port)
    for _ in range(1200):
        if os.path.exists(done_file):
            break
        await asyncio.sleep(0.05)
    await conn.close()


asyncio.run(main(*sys.argv[1:5]))
