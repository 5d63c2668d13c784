#!/usr/bin/env python3
# A DHCP server for dhclient's tests of replies that no real server sends.
#   dhcp_server.py IFACE KIND
# Answers each DISCOVER with an OFFER and each REQUEST with an ACK of
# 10.77.0.20 from 10.77.0.1, sent to 255.255.255.255:68 on IFACE. Before
# each good reply it sends one spoiled the way KIND says (for 10.77.0.66
# where the address is kept); KIND "good" sends none. "short" grants
# 3 s leases (T1 1 s, T2 2 s) and answers only the first REQUEST.
import socket
import struct
import sys

iface, kind = sys.argv[1], sys.argv[2]
SERVER = socket.inet_aton("10.77.0.1")
GOOD = socket.inet_aton("10.77.0.20")
BAD = socket.inet_aton("10.77.0.66")


def option(code, data):
    return bytes([code, len(data)]) + data


def reply(request, msg_type, address, xid=None, chaddr=None, options=None, lease=120):
    xid = request[4:8] if xid is None else xid
    chaddr = request[28:44] if chaddr is None else chaddr
    head = bytes([2, 1, 6, 0]) + xid + b"\0" * 8 + address + b"\0" * 8 + chaddr
    head += b"\0" * 192 + bytes([99, 130, 83, 99])
    if options is None:
        options = option(1, socket.inet_aton("255.255.255.0")) + option(51, struct.pack("!I", lease))
        if kind == "short":
            options += option(58, struct.pack("!I", 1)) + option(59, struct.pack("!I", 2))
        if kind == "names":
            options += option(12, b"a;b\nc") + option(15, b"ok.example")
    return head + option(53, bytes([msg_type])) + option(54, SERVER) + options + b"\xff"


def spoiled(request, msg_type):
    mask = option(1, socket.inet_aton("255.255.255.0"))
    lease = option(51, struct.pack("!I", 120))
    if kind == "option_length":
        return reply(request, msg_type, BAD, options=option(1, b"\xff\xff\xff") + lease)
    if kind == "option_overrun":
        return reply(request, msg_type, BAD, options=mask + lease + bytes([6, 200, 10, 0, 0, 1]))
    if kind == "routes":
        return reply(request, msg_type, BAD, options=mask + lease + option(121, bytes([33, 10, 0, 0, 0, 0, 10, 77, 0, 1])))
    if kind == "lease_zero":
        return reply(request, msg_type, BAD, lease=0)
    if kind == "address_zero":
        return reply(request, msg_type, b"\0\0\0\0")
    if kind == "address_broadcast":
        return reply(request, msg_type, b"\xff\xff\xff\xff")
    if kind == "other_xid":
        xid = struct.pack("!I", (struct.unpack("!I", request[4:8])[0] + 1) & 0xFFFFFFFF)
        return reply(request, msg_type, BAD, xid=xid)
    if kind == "other_chaddr":
        return reply(request, msg_type, BAD, chaddr=b"\x02\0\0\0\0\x09" + b"\0" * 10)
    return None


def message_type(packet):
    i = 240
    while i + 1 < len(packet):
        code = packet[i]
        if code == 0:
            i += 1
            continue
        if code == 255:
            break
        if code == 53:
            return packet[i + 2]
        i += 2 + packet[i + 1]
    return 0


sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, iface.encode())
sock.bind(("0.0.0.0", 67))
print("ready", flush=True)
acks = 0
while True:
    packet, _ = sock.recvfrom(2048)
    if len(packet) < 240 or packet[0] != 1:
        continue
    t = message_type(packet)
    if t not in (1, 3):
        continue
    if t == 3:
        acks += 1
        if kind == "short" and acks > 1:
            continue
    answer = 2 if t == 1 else 5
    bad = spoiled(packet, answer)
    if bad:
        sock.sendto(bad, ("255.255.255.255", 68))
    sock.sendto(reply(packet, answer, GOOD, lease=3 if kind == "short" else 120), ("255.255.255.255", 68))
