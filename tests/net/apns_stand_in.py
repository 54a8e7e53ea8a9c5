#!/usr/bin/python3
"""The provider API of the Apple Push Notification service, as Apple states
its rules for provider tokens, on loopback for tests.

Speaks HTTP/1.1 on 127.0.0.1 on a port the kernel picks (tests put nghttpx
in front of it for HTTP/2 over TLS) and prints that port as the first line
of standard output. Runs until it is terminated.

POST /3/device/<device token> with "authorization: bearer <provider token>"
and an "apns-topic" header is answered as the service does:
- 403 {"reason": "MissingProviderToken"} without a bearer token;
- 403 {"reason": "InvalidProviderToken"} for a token that is not an ES256
  JSON Web Token with the --key-id as "kid" and the --team-id as "iss",
  signed by the --public-key, with a whole number "iat";
- 403 {"reason": "ExpiredProviderToken"} for a token issued more than an
  hour before the stand-in's clock;
- 429 {"reason": "TooManyProviderTokenUpdates"} for a new token issued less
  than 20 minutes after the one it replaces;
- 400 {"reason": "MissingTopic"} without "apns-topic";
- otherwise 200 with an empty body.
The clock is the whole number of seconds since 1970 in the --clock file,
read at every request (the test's clock, so that no test waits), or the
system's while that file is empty. Every request is appended to --log as
one JSON line (device, token, iat, status, reason) before it is answered.
"""

import argparse
import base64
import http.server
import json
import sys
import threading
import time

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

ARGS = None
PUBLIC_KEY = None
LOCK = threading.Lock()
# The token in use for the key, and when it was issued.
CURRENT = {"token": None, "iat": None}


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--public-key", required=True)
    p.add_argument("--key-id", required=True)
    p.add_argument("--team-id", required=True)
    p.add_argument("--clock", required=True)
    p.add_argument("--log", required=True)
    return p.parse_args()


def clock():
    try:
        with open(ARGS.clock, encoding="utf-8") as f:
            text = f.read().strip()
    except OSError:
        text = ""
    return int(text) if text else int(time.time())


def b64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def read_token(token):
    """The token's issue time when it is one of ours, else None."""
    try:
        head, claims, signature = token.split(".")
        header = json.loads(b64url(head))
        body = json.loads(b64url(claims))
        raw = b64url(signature)
    except ValueError:
        return None
    if header.get("alg") != "ES256" or header.get("kid") != ARGS.key_id or body.get("iss") != ARGS.team_id:
        return None
    iat = body.get("iat")
    if not isinstance(iat, int) or isinstance(iat, bool) or len(raw) != 64:
        return None
    der = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    try:
        PUBLIC_KEY.verify(der, (head + "." + claims).encode("ascii"), ec.ECDSA(hashes.SHA256()))
    except InvalidSignature:
        return None
    return iat


def judge(token, topic):
    if not token:
        return 403, "MissingProviderToken", None
    iat = read_token(token)
    if iat is None:
        return 403, "InvalidProviderToken", None
    now = clock()
    if now - iat > 3600:
        return 403, "ExpiredProviderToken", iat
    if token != CURRENT["token"]:
        if CURRENT["iat"] is not None and iat - CURRENT["iat"] < 1200:
            return 429, "TooManyProviderTokenUpdates", iat
        CURRENT["token"], CURRENT["iat"] = token, iat
    if not topic:
        return 400, "MissingTopic", iat
    return 200, "", iat


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if not self.path.startswith("/3/device/"):
            self.answer(404, "BadPath")
            return
        authorization = self.headers.get("authorization") or ""
        token = authorization[len("bearer "):] if authorization.startswith("bearer ") else ""
        with LOCK:
            status, reason, iat = judge(token, self.headers.get("apns-topic"))
            with open(ARGS.log, "a", encoding="utf-8") as log:
                log.write(json.dumps({"device": self.path[len("/3/device/"):], "token": token, "iat": iat,
                                      "status": status, "reason": reason}) + "\n")
        self.answer(status, reason)

    def answer(self, status, reason):
        body = json.dumps({"reason": reason}).encode("utf-8") if reason else b""
        self.send_response(status)
        if body:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    global ARGS, PUBLIC_KEY
    ARGS = parse_args()
    with open(ARGS.public_key, "rb") as f:
        PUBLIC_KEY = serialization.load_pem_public_key(f.read())
    server = Server(("127.0.0.1", 0), Handler)
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
