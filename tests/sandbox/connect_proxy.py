"""An HTTPS proxy on loopback that stands in for name resolution and port 443.

A public address such as https://demo.home.arpa/ means port 443 of whatever
the name resolves to; in the sandbox nothing resolves home.arpa, and Caddy
listens on an unprivileged port. A client told to use this proxy
(https_proxy=http://127.0.0.1:<port>) asks it to CONNECT to
"<name>.<domain>:443", and the proxy joins that tunnel to Caddy's HTTPS
port. Anything else it refuses with 502, as a proxy does for a host it
cannot reach. The TLS inside the tunnel is the client's and Caddy's alone.

    with ConnectProxy("home.arpa", caddy.https_port) as proxy:
        env["https_proxy"] = proxy.url
"""

import select
import socket
import socketserver
import threading

_MAX_HEAD = 16 * 1024


class ConnectProxy:
    def __init__(self, domain, target_port, target_host="127.0.0.1"):
        self.domain = domain
        self.target = (target_host, target_port)
        self.tunnels = []  # "host:port" of every CONNECT asked for, in order
        self._server = None
        self._thread = None

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def start(self):
        proxy = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                proxy._handle(self.request)

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

        self._server = Server(("127.0.0.1", 0), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _ours(self, authority):
        host, _, port = authority.rpartition(":")
        return port == "443" and host.endswith("." + self.domain)

    def _handle(self, client):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk or len(head) > _MAX_HEAD:
                return
            head += chunk
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = request_line.split()
        if len(parts) != 3 or parts[0] != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        self.tunnels.append(parts[1])
        if not self._ours(parts[1]):
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection(self.target, timeout=10)
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            # What the client sent past its request head belongs to the tunnel.
            rest = head.split(b"\r\n\r\n", 1)[1]
            if rest:
                upstream.sendall(rest)
            _pipe(client, upstream)


def _pipe(a, b):
    """Copies both ways until either side closes."""
    a.settimeout(None)
    b.settimeout(None)
    peers = {a: b, b: a}
    while True:
        ready, _, _ = select.select(list(peers), [], [], 60)
        if not ready:
            return
        for sock in ready:
            # Either side may go away at any moment, as with a real proxy
            # (a client that has what it wanted resets the connection).
            try:
                data = sock.recv(65536)
                if not data:
                    return
                peers[sock].sendall(data)
            except OSError:
                return
