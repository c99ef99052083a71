#!/usr/bin/python3
# Reads lines "KEY HEX" (KEY "-" for none) and prints, for each, "ok" when
# aioice's stun.parse_message accepts the message with that key (integrity
# and fingerprint checked), else "refused"; then the same with a wrong key.
#   /usr/bin/python3 aioice_stun_check.py MESSAGES.txt
import sys

from aioice import stun

for line in open(sys.argv[1]):
    key, data = line.split()
    data = bytes.fromhex(data)
    results = []
    for k in ([None] if key == "-" else [key.encode(), b"wrong-" + key.encode()]):
        try:
            m = stun.parse_message(data, integrity_key=k)
            results.append(f"ok:{m.message_class.name}")
        except ValueError:
            results.append("refused")
    print(" ".join(results))
