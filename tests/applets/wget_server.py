#!/usr/bin/env python3
# The scripted servers of wget's tests, for replies no real server sends.
#   wget_server.py PORT DIR LOG
#   wget_server.py --ftp PORT SCRIPT LOG
#   wget_server.py --tls CERT KEY PORT DIR LOG
# Listens on PORT (IPv4 and IPv6) and answers each request with the bytes
# of the file in DIR named after the last part of the requested path, then
# closes. A file NAME.keep is sent and the connection held open until the
# client closes it (30 s at most); after the head, NAME.drip is sent one
# byte a second. Each request's head is appended to LOG. With --tls the
# replies go over TLS (the certificate chain CERT, its key KEY), and the
# connection is closed without a close_notify, except after NAME.notify;
# NAME.cut is sent with the last bytes of its last record cut off.
#
# The FTP server reads SCRIPT, a JSON object, at each connection: the reply
# to each command by its name ("USER", "PASV", ...; "502 no" for others),
# "greeting", "data" (sent on the data connection after RETR's reply) and
# "done" (the reply after the data). A reply may hold "\n" (a multi-line
# reply); PASV's has "{hi}" and "{lo}" for the bytes of the data port. Each
# command is appended to LOG, one a line.
import json, os, socket, ssl, sys, threading, time

ftp = sys.argv[1] == '--ftp'
if ftp:
    del sys.argv[1]
tls = None
if sys.argv[1] == '--tls':
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[2], sys.argv[3])
    del sys.argv[1:4]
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


class Tls:
    """TLS over a socket through memory buffers, so that records can be cut."""

    def __init__(self, conn):
        self.conn, self.incoming, self.outgoing = conn, ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = tls.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.call(self.tls.do_handshake)

    def flush(self, cut=0):
        data = self.outgoing.read()
        self.conn.sendall(data[:len(data) - cut])

    def call(self, f, *args):
        while True:
            try:
                result = f(*args)
                self.flush()
                return result
            except ssl.SSLWantReadError:
                self.flush()
                data = self.conn.recv(16384)
                if not data:
                    raise OSError('closed')
                self.incoming.write(data)

    def recv(self, n):
        return self.call(self.tls.read, n)

    def sendall(self, data, cut=0):
        self.tls.write(data)
        self.flush(cut)

    def close_notify(self):
        try:
            self.tls.unwrap()
        except ssl.SSLError:
            pass
        self.flush()


def serve(plain):
    with plain:
        plain.settimeout(30)
        try:
            conn = Tls(plain) if tls else plain
        except (OSError, ssl.SSLError):
            return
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
            for suffix in ('', '.keep', '.drip', '.cut', '.notify'):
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
            elif suffix == '.cut':
                conn.sendall(reply, 5)
            else:
                conn.sendall(reply)
            if suffix == '.notify':
                conn.close_notify()
            if suffix == '.keep':
                while conn.recv(4096):
                    pass
        except (OSError, ssl.SSLError):
            pass


server = socket.create_server(('', port), family=socket.AF_INET6, dualstack_ipv6=True)
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve_ftp if ftp else serve, args=(conn,), daemon=True).start()
