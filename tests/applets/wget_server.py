#!/usr/bin/env python3
# The scripted servers of wget's tests, for replies no real server sends.
#   wget_server.py PORT DIR LOG
#   wget_server.py --ftp PORT SCRIPT LOG
# Listens on PORT (IPv4 and IPv6) and answers each request with the bytes
# of the file in DIR named after the last part of the requested path, then
# closes. A file NAME.keep is sent and the connection held open until the
# client closes it (30 s at most); after the head, NAME.drip is sent one
# byte a second. Each request's head is appended to LOG.
#
# The FTP server reads SCRIPT, a JSON object, at each connection: the reply
# to each command by its name ("USER", "PASV", ...; "502 no" for others),
# "greeting", "data" (sent on the data connection after RETR's reply) and
# "done" (the reply after the data). A reply may hold "\n" (a multi-line
# reply); PASV's has "{hi}" and "{lo}" for the bytes of the data port. Each
# command is appended to LOG, one a line.
import json, os, socket, sys, threading, time

ftp = sys.argv[1] == '--ftp'
if ftp:
    del sys.argv[1]
port, root, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
lock = threading.Lock()


def serve_ftp(conn):
    with conn:
        conn.settimeout(30)
        with open(root) as f:
            script = json.load(f)
        send = lambda reply: conn.sendall(reply.replace('\n', '\r\n').encode('latin-1') + b'\r\n')
        data = None
        try:
            send(script['greeting'])
            for line in conn.makefile('rb'):
                command = line.decode('latin-1').rstrip('\r\n')
                with lock, open(log, 'a') as f:
                    f.write(command + '\n')
                verb = command.split(' ')[0]
                reply = script.get(verb, '502 no')
                if verb == 'PASV':
                    data = socket.create_server(('127.0.0.1', 0))
                    data_port = data.getsockname()[1]
                    reply = reply.replace('{hi}', str(data_port >> 8)).replace('{lo}', str(data_port & 255))
                send(reply)
                if verb == 'RETR' and reply.startswith('1') and data:
                    data.settimeout(10)
                    d, _ = data.accept()
                    d.sendall(script['data'].encode('latin-1'))
                    d.close()
                    send(script['done'])
                if verb == 'QUIT':
                    break
        except OSError:
            pass


def serve(conn):
    with conn:
        conn.settimeout(30)
        head = b''
        try:
            while b'\r\n\r\n' not in head and len(head) < 65536:
                data = conn.recv(4096)
                if not data:
                    return
                head += data
            head = head.split(b'\r\n\r\n')[0] + b'\r\n\r\n'
            with lock, open(log, 'ab') as f:
                f.write(head)
            target = head.split(b' ')[1].decode('latin-1') if b' ' in head else ''
            name = target.rsplit('/', 1)[-1]
            for suffix in ('', '.keep', '.drip'):
                path = os.path.join(root, name + suffix)
                if name and os.path.isfile(path):
                    break
            else:
                conn.sendall(b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n')
                return
            with open(path, 'rb') as f:
                reply = f.read()
            if suffix == '.drip':
                cut = reply.index(b'\r\n\r\n') + 4
                conn.sendall(reply[:cut])
                for b in reply[cut:]:
                    time.sleep(1)
                    conn.sendall(bytes([b]))
            else:
                conn.sendall(reply)
            if suffix == '.keep':
                while conn.recv(4096):
                    pass
        except OSError:
            pass


server = socket.create_server(('', port), family=socket.AF_INET6, dualstack_ipv6=True)
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve_ftp if ftp else serve, args=(conn,), daemon=True).start()
