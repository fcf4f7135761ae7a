#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 for the updater's tests.

Usage: https_server.py CERT KEY FOLDER. Prints the port it listens on, then serves:
  /files/NAME          the file NAME of FOLDER
  /status/CODE         an empty answer with that status
  /redirect/NAME       a redirect to /files/NAME on this server
  /redirect-http/NAME  a redirect to the same file over plain HTTP
  /slow/NAME           the file after 5 seconds
"""
import http.server
import os
import ssl
import sys
import time

cert, key, folder = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        _, route, name = (self.path.split("/", 2) + ["", ""])[:3]
        port = self.server.server_address[1]
        if route == "status":
            return self.answer(int(name))
        if route == "redirect":
            return self.answer(302, headers=[("Location", f"https://127.0.0.1:{port}/files/{name}")])
        if route == "redirect-http":
            return self.answer(302, headers=[("Location", f"http://127.0.0.1:{port}/files/{name}")])
        path = os.path.join(folder, os.path.basename(name))
        if route not in ("files", "slow") or not os.path.isfile(path):
            return self.answer(404)
        if route == "slow":
            time.sleep(5)
        with open(path, "rb") as f:
            self.answer(200, f.read(), [("Content-Type", "application/octet-stream")])


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # a client that gives up (a size cap, a time limit) is part of the tests


server = Server(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
