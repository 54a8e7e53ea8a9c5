#!/usr/bin/python3
"""A real SMTP server on loopback for tests (Debian's aiosmtpd).

Listens on 127.0.0.1 on a port the kernel picks and prints that port as the
first line of standard output. Every accepted mail becomes one JSON file in
--maildir, written before the server answers the end of DATA, so a client
that has its "250" can read it at once. Runs until it is terminated.
"""

import argparse
import asyncio
import email
import email.header
import email.policy
import json
import os
import re
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--maildir", required=True)
    p.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    # "PLAIN,LOGIN" (the default), "LOGIN", "CRAM-MD5" (a mechanism no
    # client of ours speaks), or "" (no AUTH offered at all).
    p.add_argument("--mechanisms", default="PLAIN,LOGIN")
    # address=reply, e.g. nobody@example.org=550 5.1.1 no such user
    p.add_argument("--refuse", action="append", default=[])
    # A server slow to greet: the 220 comes this long after the connection.
    p.add_argument("--greeting-delay-ms", type=int, default=0)
    return p.parse_args()


def rfc2047_reading(raw, name):
    """A header unfolded and its encoded words decoded as RFC 2047 reads
    them: white space between two encoded words is not part of the text.
    (The default policy's address parser keeps it as a space.)"""
    value = email.message_from_bytes(raw, policy=email.policy.compat32).get(name, "")
    unfolded = re.sub(r"\r?\n(?=[ \t])", "", str(value))
    return str(email.header.make_header(email.header.decode_header(unfolded)))


def summary_of(raw):
    """What a mail reader makes of the message, for the tests to compare."""
    message = email.message_from_bytes(raw, policy=email.policy.default)
    parts = []
    for part in message.walk():
        if part.is_multipart():
            continue
        text = part.get_content()
        parts.append({
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset() or "",
            "transfer_encoding": part.get("Content-Transfer-Encoding", ""),
            # The line end before a boundary belongs to the boundary; the
            # reader keeps it on some parts and not on others.
            "text": text.replace("\r\n", "\n").rstrip("\n"),
        })
    defects = [str(d) for d in message.defects]
    for part in message.walk():
        defects += [str(d) for d in part.defects]
    return {
        "from": str(message.get("From", "")),
        "to": str(message.get("To", "")),
        "from_rfc2047": rfc2047_reading(raw, "From"),
        "to_rfc2047": rfc2047_reading(raw, "To"),
        "subject": str(message.get("Subject", "")),
        "date": str(message.get("Date", "")),
        "message_id": str(message.get("Message-ID", "")),
        "content_type": message.get_content_type(),
        "parts": parts,
        "defects": defects,
    }


class Handler:
    def __init__(self, args):
        self.args = args
        self.refused = {}
        for item in args.refuse:
            address, _, reply = item.partition("=")
            self.refused[address.lower()] = reply
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        reply = self.refused.get(address.lower())
        if reply:
            return reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        tls = server.transport.get_extra_info("ssl_object") is not None
        login = ""
        if session.authenticated and isinstance(session.auth_data, LoginPassword):
            login = session.auth_data.login.decode()
        record = {
            "ehlo": session.host_name or "",
            "tls": tls,
            "auth_user": login,
            "mail_from": envelope.mail_from,
            "rcpt_to": list(envelope.rcpt_tos),
            "raw": raw.decode("utf-8", "replace"),
            "bare_line_feeds": raw.replace(b"\r\n", b"").count(b"\n"),
            "summary": summary_of(raw),
        }
        self.count += 1
        name = os.path.join(self.args.maildir, "mail-%04d.json" % self.count)
        with open(name + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.rename(name + ".tmp", name)
        return "250 Message accepted"


def authenticator_for(args):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == args.user
              and auth_data.password.decode() == args.password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)
    return authenticate


class CramOnlySmtp(SMTP):
    async def auth_CRAM__MD5(self, server, args):
        return AuthResult(success=False, handled=False)


def slow_to_greet(cls, delay_ms):
    class SlowGreeting(cls):
        async def _handle_client(self):
            await asyncio.sleep(delay_ms / 1000.0)
            await super()._handle_client()
    return SlowGreeting


async def main():
    args = parse_args()
    handler = Handler(args)
    context = None
    if args.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    mechanisms = [m for m in args.mechanisms.split(",") if m]
    cls = CramOnlySmtp if "CRAM-MD5" in mechanisms else SMTP
    if args.greeting_delay_ms > 0:
        cls = slow_to_greet(cls, args.greeting_delay_ms)
    exclude = [m for m in ("PLAIN", "LOGIN") if m not in mechanisms]

    def factory():
        options = dict(
            hostname="stand-in.test",
            authenticator=authenticator_for(args),
            auth_exclude_mechanism=exclude,
            # AUTH is announced only where the tests want it: with no
            # mechanisms it stays hidden behind a TLS that never comes.
            auth_require_tls=not mechanisms,
            auth_required=False,
        )
        if args.tls == "starttls":
            options["tls_context"] = context
            options["require_starttls"] = False
        return cls(handler, **options)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        factory, "127.0.0.1", 0, ssl=context if args.tls == "implicit" else None)
    port = server.sockets[0].getsockname()[1]
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()
    await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
