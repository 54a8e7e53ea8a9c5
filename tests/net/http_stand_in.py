#!/usr/bin/python3
"""A real HTTP/1.1 server on loopback standing in for outside services in tests.

Listens on 127.0.0.1 on a port the kernel picks (https with --cert/--key)
and prints that port as the first line of standard output. Every request is
appended to --log as one JSON line before it is answered. Runs until it is
terminated.

Replies, the first that matches:
- a scripted route from --routes (a JSON file, read again at every request):
  {"routes": [{"method": "POST", "path": "/v1/x", "status": 200,
               "headers": [["x-a", "1"]], "body": "...", "delay_ms": 0}]}
  matched by method and path (without the query); a route with
  "when_body_contains" only when the body holds that text, and such routes
  are tried first; "{n}" in a body becomes the request's number (from 1);
- /echo: 200 with a JSON object of the request: method, path, query,
  headers (a list of [name, value]), body (text);
- /status/N: status N, body "status N";
- /redirect?to=URL[&code=302]: that redirect;
- /slow?ms=N: "slow" after N milliseconds;
- /big?bytes=N[&chunked=1]: N bytes of "x", with Content-Length or chunked;
- anything else: 404.
"""

import argparse
import http.server
import json
import ssl
import sys
import threading
import time
import urllib.parse


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--routes", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    return p.parse_args()


ARGS = None
LOG_LOCK = threading.Lock()
REQUEST_COUNT = 0


def scripted_routes():
    try:
        with open(ARGS.routes, encoding="utf-8") as f:
            return json.load(f).get("routes", [])
    except (OSError, ValueError):
        return []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def reply(self, status, body=b"", headers=(), chunked=False):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if not chunked:
            self.wfile.write(body)
            return
        step = 65536
        for start in range(0, len(body), step):
            piece = body[start:start + step]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        body = self.read_body()
        record = {
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
        }
        global REQUEST_COUNT
        with LOG_LOCK, open(ARGS.log, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")
            REQUEST_COUNT += 1
            number = REQUEST_COUNT

        text = record["body"]
        routes = scripted_routes()
        routes.sort(key=lambda r: 0 if r.get("when_body_contains") else 1)
        for route in routes:
            if route.get("method", "GET") != self.command or route.get("path") != url.path:
                continue
            condition = route.get("when_body_contains")
            if condition and condition not in text:
                continue
            time.sleep(route.get("delay_ms", 0) / 1000.0)
            body = route.get("body", "").replace("{n}", str(number))
            self.reply(route.get("status", 200), body.encode("utf-8"), route.get("headers", []))
            return

        if url.path == "/echo":
            text = json.dumps(record).encode("utf-8")
            self.reply(200, text, [("Content-Type", "application/json")])
        elif url.path.startswith("/status/"):
            code = int(url.path.rsplit("/", 1)[1])
            self.reply(code, b"status %d" % code)
        elif url.path == "/redirect":
            code = int(query.get("code", ["302"])[0])
            self.reply(code, b"", [("Location", query["to"][0])])
        elif url.path == "/slow":
            time.sleep(int(query.get("ms", ["1000"])[0]) / 1000.0)
            self.reply(200, b"slow")
        elif url.path == "/big":
            size = int(query.get("bytes", ["0"])[0])
            self.reply(200, b"x" * size, chunked="chunked" in query)
        else:
            self.reply(404, b"not found")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gives up (a time-out, a refused certificate) is part
        # of the tests, not a fault of the server.
        pass


def main():
    global ARGS
    ARGS = parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    if ARGS.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(ARGS.cert, ARGS.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
