#!/usr/bin/env python3
"""Loopback HTTP server for the update tests.

Serves the files of one folder on 127.0.0.1 at a free port, which it prints
as its first line. Two path prefixes misbehave on purpose:
  /cut/NAME   announces NAME's full length, sends half of it and closes;
  /slow/NAME  sends NAME in eight pieces 150 ms apart.
It exits by itself after a time limit, in case its test never stops it.
"""
import http.server
import os
import sys
import threading
import time

ROOT = sys.argv[1]
LIMIT_S = float(sys.argv[2]) if len(sys.argv) > 2 else 120


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        mode = ""
        for prefix in ("/cut/", "/slow/"):
            if path.startswith(prefix):
                mode, path = prefix.strip("/"), "/" + path[len(prefix):]
        file = os.path.realpath(os.path.join(ROOT, path.lstrip("/")))
        if not file.startswith(os.path.realpath(ROOT)) or not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if mode == "cut":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if mode == "slow":
            step = max(1, len(body) // 8 + 1)
            for i in range(0, len(body), step):
                self.wfile.write(body[i : i + step])
                self.wfile.flush()
                time.sleep(0.15)
            return
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
threading.Timer(LIMIT_S, server.shutdown).start()
server.serve_forever()
