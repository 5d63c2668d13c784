#!/usr/bin/env python3
# An NTP server for ntpdate's tests of replies that no real server sends.
#   ntp_server.py ADDRESS KIND
# Answers each request on ADDRESS:123 with a reply spoiled the way KIND
# says: "kiss" (stratum 0, DENY), "stratum0" (stratum 0 without a code),
# "origin" (another originate timestamp), "short" (47 bytes), "leap"
# (leap indicator 3, not synchronized), "elsewhere" (sent from ADDRESS
# with the last byte one higher).
import socket
import struct
import sys
import time

address, kind = sys.argv[1], sys.argv[2]
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind((address, 123))
other = None
if kind == "elsewhere":
    parts = address.split(".")
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind((".".join(parts[:3] + [str(int(parts[3]) + 1)]), 123))
print("ready", flush=True)


def now():
    t = time.time() + 2208988800
    return struct.pack("!II", int(t), int((t % 1) * 2**32))


while True:
    request, peer = sock.recvfrom(512)
    if len(request) < 48:
        continue
    origin = request[40:48]
    leap, stratum, refid = 0, 2, b"\x7f\0\0\x01"
    if kind == "kiss":
        stratum, refid = 0, b"DENY"
    elif kind == "stratum0":
        stratum, refid = 0, b"\0\0\0\0"
    elif kind == "origin":
        origin = bytes([origin[0] ^ 1]) + origin[1:]
    elif kind == "leap":
        leap = 3
    reply = bytes([leap << 6 | 4 << 3 | 4, stratum, 6, 0xEC]) + b"\0" * 8 + refid + now() + origin + now() + now()
    if kind == "short":
        reply = reply[:47]
    (other or sock).sendto(reply, peer)
