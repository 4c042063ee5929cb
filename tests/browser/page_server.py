#!/usr/bin/env python3
"""Serves the test pages on two loopback ports (two origins) and reports every
request on stdout as one line: REQUEST <port> <path> COOKIE <cookie header>.
The first line it prints is: PORTS <first> <second>. It serves every test of
a test process, so nothing it sends may be cached: each test's loads reach it."""
import functools
import http.server
import os
import socketserver
import sys
import threading


RELEASE = threading.Event()


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        print("REQUEST %d %s COOKIE %s" % (self.server.server_port, self.path, self.headers.get("Cookie", "")),
              flush=True)
        if self.path.startswith("/__drop"):
            # No reply at all: the browser sees an empty response.
            self.close_connection = True
            return
        if self.path.startswith("/__report"):
            self.attachment("report.pdf", b"%PDF-1.4 report\n")
            return
        if self.path.startswith("/__release"):
            RELEASE.set()
            self.send_response(204)
            self.end_headers()
            return
        if self.path.startswith("/__hold"):
            # The first part at once, the rest once the test asks for it.
            body = b"x" * (4 << 20)
            self.attachment("big.bin", body[:65536], len(body))
            RELEASE.wait(60)
            RELEASE.clear()  # the next test's hold waits for its own release
            try:
                self.wfile.write(body[65536:])
            except OSError:
                pass
            return
        super().do_GET()

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def attachment(self, name, body, length=None):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
        self.send_header("Content-Length", str(length if length is not None else len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    # The engine opens several connections at once; a loaded machine may be
    # slow to accept them, and a full backlog costs a SYN retransmit (seconds).
    request_queue_size = 64

    def server_bind(self):
        # HTTPServer would look its own name up in the DNS, which hangs offline.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "pages")
    handler = functools.partial(Handler, directory=root)
    servers = [Server(("127.0.0.1", 0), handler) for _ in range(2)]
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print("PORTS %d %d" % tuple(s.server_port for s in servers), flush=True)
    sys.stdin.read()  # ends when the test closes our input


if __name__ == "__main__":
    main()
