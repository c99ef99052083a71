#!/usr/bin/python3
"""Captures the corpus of the parser tests: runs sipp scenario pairs (the
built-in uac/uas and the scenarios beside this file) through a small UDP
relay on 127.0.0.1 and stores every datagram, as sent, in one file each.
Run once by hand; the tests only read the stored files."""
import os, select, socket, subprocess, sys, time

HERE = os.path.dirname(os.path.abspath(__file__))
SCEN = os.path.join(HERE, 'scenarios')
PAIRS = [
    ('invite', ['-sn', 'uac'], ['-sn', 'uas']),
    ('register-auth', ['-sf', os.path.join(SCEN, 'uac-register-auth.xml')],
     ['-sf', os.path.join(SCEN, 'uas-register-auth.xml')]),
    ('message', ['-sf', os.path.join(SCEN, 'uac-message.xml')], ['-sf', os.path.join(SCEN, 'uas-message.xml')]),
    ('subscribe', ['-sf', os.path.join(SCEN, 'uac-subscribe-presence.xml')],
     ['-sf', os.path.join(SCEN, 'uas-subscribe-presence.xml')]),
]

def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(('127.0.0.1', 0))
    p = s.getsockname()[1]
    s.close()
    return p

def run(name, uac, uas, index):
    front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)   # faces the client
    front.bind(('127.0.0.1', 0))
    back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)    # faces the server
    back.bind(('127.0.0.1', 0))
    sport, cport = free_port(), free_port()
    common = ['-m', '1', '-timeout', '15s', '-nostdin', '-i', '127.0.0.1']
    srv = subprocess.Popen(['/usr/bin/sipp', *uas, *common, '-p', str(sport)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    cli = subprocess.Popen(['/usr/bin/sipp', *uac, '127.0.0.1:%d' % front.getsockname()[1], *common,
                            '-p', str(cport)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    client = None
    n = 0
    deadline = time.time() + 20
    while time.time() < deadline and (cli.poll() is None or srv.poll() is None):
        r, _, _ = select.select([front, back], [], [], 0.2)
        for s in r:
            data, addr = s.recvfrom(65535)
            if s is front:
                client = addr
                back.sendto(data, ('127.0.0.1', sport))
            elif client:
                front.sendto(data, client)
            n += 1
            first = data.split(b'\r\n', 1)[0].decode('latin-1').split(' ')
            label = first[0] if not first[0].startswith('SIP/') else first[1]
            path = os.path.join(HERE, '%02d-%s-%02d-%s.sip' % (index, name, n, label.lower()))
            with open(path, 'wb') as f:
                f.write(data)
    for p in (cli, srv):
        if p.poll() is None:
            p.kill()
    print(name, n, 'datagrams, client rc', cli.wait(), 'server rc', srv.wait())

for i, (name, uac, uas) in enumerate(PAIRS, 1):
    run(name, uac, uas, i)
