// Real servers on loopback for tests of outgoing traffic: an HTTP(S) stand-in
// for outside services, an HTTP/2 front for it, a stand-in of the Apple Push
// Notification service, an SMTP server, and the certificates they present. Each starts in its constructor (throwing
// std::runtime_error with the server's own output when it cannot) on a port
// the kernel picks, and stops in its destructor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv::test {

// A loopback port that was free a moment ago: nothing listens on it, and a
// server that cannot bind port 0 and report it can take it.
std::uint16_t free_port();

// A private CA and a server certificate it signed, as PEM files.
struct TestCertificates {
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
};

// A new CA with a server certificate for `names`, subjectAltName entries such
// as "DNS:localhost" or "IP:127.0.0.1". The files live as long as the process.
TestCertificates make_certificates(std::vector<std::string> const& names);
// Made once per process for "localhost" and 127.0.0.1.
TestCertificates const& loopback_certificates();

// A child process whose first line of standard output is awaited; killed
// when this object goes, and also should the test process die.
class ChildProcess {
public:
    // Starts `argv` (argv[0] a full path) with standard error in `log_file`.
    ChildProcess(std::vector<std::string> argv, std::string log_file);
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    // The first line the child prints, waited for up to 20 seconds.
    std::string first_line();
    bool running();

private:
    int m_pid = -1;
    int m_stdout = -1;
    std::string m_log_file;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What the stand-in answers to one method and path (the query ignored).
// With `when_body_contains`, only to a request whose body holds that text;
// such replies are tried before the others. "{n}" in `body` becomes the
// number of the request (1 for the first the stand-in received).
struct StandInReply {
    std::string method = "GET";
    std::string path;
    int status = 200;
    std::string body;
    HeaderList headers = {};
    int delay_ms = 0;
    std::string when_body_contains = {};
};

// A request as the stand-in received it.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;
    HeaderList headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// tests/net/http_stand_in.py: HTTP/1.1 on 127.0.0.1, https with the given
// certificates. Built-in routes: /echo (the request as JSON: method, path,
// query, headers as [name, value] pairs, body), /status/N, /redirect?to=URL
// [&code=N], /slow?ms=N, /big?bytes=N[&chunked=1]; scripted replies come
// first. Every request is recorded before it is answered, so it can be read
// as soon as the client has its reply.
class HttpStandIn {
public:
    enum class Scheme { http, https };
    explicit HttpStandIn(Scheme scheme = Scheme::http, TestCertificates const& certificates = loopback_certificates());
    ~HttpStandIn();

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string origin() const;
    std::string url(std::string_view path) const { return origin() + std::string(path); }

    // Adds a scripted reply, replacing the one for the same method and path.
    void reply(StandInReply reply);
    std::vector<RecordedRequest> requests() const;
    void clear_requests();

private:
    void write_routes() const;

    Scheme m_scheme;
    std::string m_dir;
    std::vector<StandInReply> m_replies;
    std::optional<ChildProcess> m_process;
    std::uint16_t m_port = 0;
};

// nghttpx in front of a stand-in: HTTP/2 over TLS (ALPN "h2") with the
// loopback certificates, or cleartext HTTP/2 for clients with prior
// knowledge. Requests reach the stand-in as HTTP/1.1 and are recorded there.
class Http2Front {
public:
    enum class Mode { tls, cleartext };
    Http2Front(HttpStandIn const& backend, Mode mode);
    // In front of any HTTP/1.1 server on 127.0.0.1.
    Http2Front(std::uint16_t backend_port, Mode mode);
    ~Http2Front();

    std::uint16_t port() const { return m_port; }
    std::string url(std::string_view path) const;

private:
    Mode m_mode;
    std::string m_dir;
    std::optional<ChildProcess> m_process;
    std::uint16_t m_port = 0;
};

// One request as the APNs stand-in judged it.
struct ApnsDelivery {
    std::string device;
    std::string provider_token;
    // The token's "iat"; none when the token could not be read.
    std::optional<std::int64_t> issued_at;
    int status = 0;
    // The service's reason, e.g. "TooManyProviderTokenUpdates"; empty for 200.
    std::string reason;
};

// tests/net/apns_stand_in.py behind nghttpx (HTTP/2 over TLS with the
// loopback certificates): the provider API of the Apple Push Notification
// service with Apple's rules for provider tokens. It accepts ES256 tokens of
// one key (its public half as PEM, its key id and team id) and refuses, as
// the service does, a token older than an hour (403 ExpiredProviderToken)
// and a new token issued less than 20 minutes after the one it replaces
// (429 TooManyProviderTokenUpdates). Its clock is set by the test.
class ApnsStandIn {
public:
    ApnsStandIn(std::string const& public_key_pem, std::string const& key_id, std::string const& team_id);
    ~ApnsStandIn();

    // "https://127.0.0.1:PORT" of the HTTP/2 front.
    std::string origin() const;
    // The service's time, in seconds since 1970.
    void set_clock(std::int64_t unix_seconds);
    // Every request so far, oldest first.
    std::vector<ApnsDelivery> deliveries() const;

private:
    std::string m_dir;
    std::optional<ChildProcess> m_process;
    std::uint16_t m_port = 0;
    std::optional<Http2Front> m_front;
};

// Debian's nginx as a TLS reverse proxy in front of a plain HTTP server of
// ours on 127.0.0.1, with the given certificates and no body limit: a
// deployment as the help page describes it. Runs as the current user from a
// configuration and folders of its own.
class NginxFront {
public:
    NginxFront(std::uint16_t backend_port, TestCertificates const& certificates = loopback_certificates());
    ~NginxFront();

    std::uint16_t port() const { return m_port; }
    // "https://127.0.0.1:PORT".
    std::string origin() const;

private:
    std::string m_dir;
    std::optional<ChildProcess> m_process;
    std::uint16_t m_port = 0;
};

struct SmtpStandInOptions {
    enum class Tls { none, starttls, implicit };
    Tls tls = Tls::none;
    // The one account that authenticates.
    std::string user = "teacher";
    std::string password = "secret-password";
    // Offered mechanisms: "PLAIN,LOGIN", "LOGIN", "CRAM-MD5", or "" for no AUTH.
    std::string mechanisms = "PLAIN,LOGIN";
    // "address=reply" refusals of RCPT TO, e.g. "nobody@example.org=550 5.1.1 no such user".
    std::vector<std::string> refuse;
    // How long the server waits after accepting a connection before it greets.
    int greeting_delay_ms = 0;
    TestCertificates certificates = loopback_certificates();
};

struct MailPart {
    std::string content_type;
    std::string charset;
    std::string transfer_encoding;
    // Decoded by Python's mail reader.
    std::string text;
};

// One accepted mail: the session, the raw message and what Python's mail
// reader made of it (headers decoded, parts decoded, defects found).
struct ReceivedMail {
    std::string ehlo;
    bool tls = false;
    std::string auth_user;
    std::string mail_from;
    std::vector<std::string> rcpt_to;
    std::string raw;
    int bare_line_feeds = 0;
    std::string from;
    std::string to;
    // From and To as RFC 2047 reads them, where the white space between two
    // encoded words is no part of the text (Python's default reader keeps a
    // space there in addresses).
    std::string from_rfc2047;
    std::string to_rfc2047;
    std::string subject;
    std::string date;
    std::string message_id;
    std::string content_type;
    std::vector<MailPart> parts;
    std::vector<std::string> defects;
};

// tests/net/smtp_stand_in.py: aiosmtpd on 127.0.0.1.
class SmtpStandIn {
public:
    explicit SmtpStandIn(SmtpStandInOptions options = {});
    ~SmtpStandIn();

    std::uint16_t port() const { return m_port; }
    // Accepted mails, oldest first.
    std::vector<ReceivedMail> mails() const;

private:
    std::string m_dir;
    std::optional<ChildProcess> m_process;
    std::uint16_t m_port = 0;
};

} // namespace hv::test
