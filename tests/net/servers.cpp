// Loopback servers for tests: child processes, certificates, and the HTTP,
// HTTP/2 and SMTP stand-ins.
#include "net/servers.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace hv::test {

namespace {

namespace fs = std::filesystem;

// Runs servers on the loopback address as child processes and reads back what they received. A
// child either prints its port as its first line of output, or, for nghttpx and nginx, is given a
// free port and probed until it accepts connections. Each server object has a temporary directory
// through which it talks to its child: routes and clock are files written here, and requests and
// mails are files parsed anew at each call. The certificates come from openssl, run through the
// same process class. Destroying a server object stops its child, while the directories stay until
// the test process exits.
std::string read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened adds no characters, so the result is an empty string and not an
    // error. json_lines() then gives an empty list, and an error text that quotes a log just lacks
    // it.
    out << in.rdbuf();
    return out.str();
}

void write_file(std::string const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open leaves the stream in a failed state, so this reports that case as well.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Written beside and renamed into place, for a server that reads the file
// at every request: it never sees it half written.
void replace_file(std::string const& path, std::string const& text)
{
    write_file(path + ".tmp", text);
    // Both names are in one directory and so on one file system, where a rename swaps the file in
    // a single step.
    fs::rename(path + ".tmp", path);
}

// The JSON values of a file of one a line, as the stand-ins log requests.
std::vector<nlohmann::json> json_lines(std::string const& path)
{
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(path));
    std::string line;
    // The line feed that ends the file adds no empty value. A line that is not complete JSON makes
    // the parser throw.
    while (std::getline(lines, line))
        out.push_back(nlohmann::json::parse(line));
    return out;
}

// Temporary directories removed when the process ends normally.
class TempDirs {
public:
    ~TempDirs()
    {
        // The error_code overload keeps a directory that cannot be removed from throwing out of
        // the destructor.
        std::error_code ignored;
        for (auto const& dir : m_dirs)
            fs::remove_all(dir, ignored);
    }
    std::string make()
    {
        std::string pattern = (fs::temp_directory_path() / "halvorn-net-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters, so from here on pattern is the
        // real path.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        // The lock is for the list alone, since mkdtemp already gives concurrent callers different
        // directories.
        std::lock_guard lock(m_mutex);
        m_dirs.push_back(pattern);
        return pattern;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_dirs;
};

std::string make_temp_dir()
{
    // Built at the first call and destroyed at normal exit, so a directory outlives a server
    // object that ends earlier.
    static TempDirs dirs;
    return dirs.make();
}

std::string script(char const* name) { return std::string(HALVORN_SOURCE_DIR) + "/tests/net/" + name; }

// Runs a command to its end; it prints nothing on standard output, so the
// first line is its exit.
void run(std::vector<std::string> const& argv, std::string const& log_file)
{
    // Waits for the command to close its output, and throws if that takes more than 20 seconds.
    // The exit status is not kept, so a caller has to judge success by the files the command
    // leaves.
    ChildProcess child(argv, log_file);
    (void)child.first_line();
    while (child.running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::uint16_t parse_port(std::string const& line, std::string const& what)
{
    try {
        // stoul throws on an empty line or on one that does not start with a number. That is
        // swallowed below, so "", "0" and "70000" all end in the same error, which quotes the
        // line.
        auto port = std::stoul(line);
        if (port > 0 && port < 65536)
            return static_cast<std::uint16_t>(port);
    } catch (std::exception const&) {
    }
    throw std::runtime_error(what + " did not report its port: " + line);
}

bool accepts_connections(std::uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // The connection is closed again without a byte sent, so the server sees a client that comes
    // and goes.
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// Whether the child accepts connections on `port` within 20 seconds; when it
// ends or does not, it is dropped (stopped).
bool started_accepting(std::optional<ChildProcess>& process, std::uint16_t port)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Asking running() in each round ends the wait at once when the child exits, instead of at the
    // deadline.
    while (process->running() && std::chrono::steady_clock::now() < deadline) {
        if (accepts_connections(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Destroying the object signals a child that still runs and reaps it, before the caller tries
    // another port.
    process.reset();
    return false;
}

HeaderList header_list(nlohmann::json const& pairs)
{
    HeaderList out;
    // A list of pairs keeps the order of the headers and repeated names, which a map would lose.
    for (auto const& pair : pairs)
        out.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    return out;
}

} // namespace

// Binds to port 0, which makes the kernel pick a free port, and reads the choice back with
// getsockname. The port is released before returning, so another process may take it before the
// caller's server does; callers have to be ready to try again.
std::uint16_t free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::string log_file)
    : m_log_file(std::move(log_file))
{
    int pipe_fds[2];
    // Close-on-exec keeps the pipe out of other children. One that held a copy of the write end
    // would keep the reader from seeing the end of output.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int log_fd = open(m_log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char*> args;
    // Points into argv's own strings, which must stay unchanged until exec. The list is built
    // before the fork because allocating memory is not allowed in the child.
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    // Taken before the fork, so that the child can tell whether its parent is still the same
    // process.
    auto parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls from here to exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come. The child then
        // has a new parent and ends itself here.
        if (getppid() != parent)
            _exit(127);
        // The copy made by dup2 does not inherit close-on-exec, so standard output survives the
        // exec while the pipe's own descriptors are closed by it.
        dup2(pipe_fds[1], STDOUT_FILENO);
        if (log_fd >= 0)
            dup2(log_fd, STDERR_FILENO);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips static destructors, so the child's copy of
        // TempDirs does not delete the directories the parent is using.
        _exit(127);
    }
    // The parent must drop its write end, or reading would not reach the end of output when the
    // child exits.
    close(pipe_fds[1]);
    if (log_fd >= 0)
        close(log_fd);
    m_stdout = pipe_fds[0];
    // The destructor does not run for a constructor that throws, so the read end is closed by
    // hand.
    if (m_pid < 0) {
        close(m_stdout);
        throw std::runtime_error("fork failed");
    }
}

// Asks the child to end with SIGTERM, polls for up to two seconds (200 times 10 ms), then kills it
// and waits. Each path for a live child reaps it, so no zombie stays behind.
ChildProcess::~ChildProcess()
{
    if (m_stdout >= 0)
        close(m_stdout);
    // running() sets the pid to -1 once it has reaped the child. Signalling the old number could
    // hit an unrelated process that was given it since.
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

bool ChildProcess::running()
{
    if (m_pid <= 0)
        return false;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended. The
    // second case also reaps it, so it can be seen only once and is remembered in m_pid.
    if (waitpid(m_pid, nullptr, WNOHANG) != m_pid)
        return true;
    m_pid = -1;
    return false;
}

// Returns the first line without its line feed, or whatever came before the child closed its
// output, which may be nothing. It throws if neither happens within 20 seconds, quoting the
// child's error log.
std::string ChildProcess::first_line()
{
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd { m_stdout, POLLIN, 0 };
        // Waits at most 100 ms at a time, so that the deadline is looked at even when the child
        // stays silent.
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        char c;
        // One byte at a time, so nothing after the line feed is taken from the pipe.
        auto n = read(m_stdout, &c, 1);
        if (n <= 0)
            return line; // the child closed its output, usually by exiting
        if (c == '\n')
            return line;
        line += c;
    }
    throw std::runtime_error("no output within 20 s: " + read_file(m_log_file));
}

TestCertificates make_certificates(std::vector<std::string> const& names)
{
    auto dir = make_temp_dir();
    std::string alt_names;
    for (auto const& name : names)
        alt_names += (alt_names.empty() ? "" : ",") + name;
    write_file(dir + "/ca.cnf",
        "[req]\ndistinguished_name = dn\nx509_extensions = ext\nprompt = no\n"
        "[dn]\nCN = Halvorn Test CA\n"
        "[ext]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
        "subjectKeyIdentifier = hash\n");
    write_file(dir + "/server.cnf", "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = halvorn-test-server\n");
    // Given to the signing step, because openssl x509 -req does not copy extensions from the
    // request by default.
    write_file(dir + "/server.ext",
        "basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\nextendedKeyUsage = serverAuth\n"
        "subjectAltName = " + alt_names + "\n");
    TestCertificates out { dir + "/ca.pem", dir + "/server.pem", dir + "/server.key" };
    std::string const openssl = "/usr/bin/openssl";
    // The order matters: the last step signs the request of the second with the key and
    // certificate of the first. -nodes leaves the keys without a passphrase, so nothing stops to
    // ask for one.
    std::vector<std::vector<std::string>> steps = {
        { openssl, "req", "-x509", "-config", dir + "/ca.cnf", "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", dir + "/ca.key", "-out", out.ca_file, "-days", "2" },
        { openssl, "req", "-new", "-config", dir + "/server.cnf", "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", out.key_file, "-out", dir + "/server.csr" },
        { openssl, "x509", "-req", "-in", dir + "/server.csr", "-CA", out.ca_file, "-CAkey", dir + "/ca.key",
            "-CAcreateserial", "-out", out.cert_file, "-days", "2", "-extfile", dir + "/server.ext" },
    };
    for (auto const& step : steps)
        run(step, dir + "/openssl.log");
    // run() does not report exit codes, so the two files from the later steps stand for success.
    if (!fs::exists(out.cert_file) || !fs::exists(out.key_file))
        throw std::runtime_error("openssl could not make the test certificates: " + read_file(dir + "/openssl.log"));
    return out;
}

TestCertificates const& loopback_certificates()
{
    static TestCertificates const certificates = make_certificates({ "DNS:localhost", "IP:127.0.0.1" });
    return certificates;
}

// Compares names without regard to case, as HTTP does, and gives the value of the first match when
// a header is repeated.
std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    auto lower = [](std::string_view s) {
        std::string out(s);
        // tolower is undefined for negative values, which a plain char can hold, hence the cast to
        // unsigned char.
        for (auto& c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    for (auto const& [key, value] : headers) {
        if (lower(key) == lower(name))
            return value;
    }
    return std::nullopt;
}

HttpStandIn::HttpStandIn(Scheme scheme, TestCertificates const& certificates)
    : m_scheme(scheme)
    , m_dir(make_temp_dir())
{
    // Writes an empty route list first, so the file exists before the child is started with its
    // path.
    write_routes();
    std::vector<std::string> argv = { "/usr/bin/python3", script("http_stand_in.py"), "--routes", m_dir + "/routes.json",
        "--log", m_dir + "/requests.jsonl" };
    if (scheme == Scheme::https) {
        argv.insert(argv.end(), { "--cert", certificates.cert_file, "--key", certificates.key_file });
    }
    m_process.emplace(argv, m_dir + "/stderr.log");
    m_port = parse_port(m_process->first_line(), "the HTTP stand-in: " + read_file(m_dir + "/stderr.log"));
}

HttpStandIn::~HttpStandIn() = default;

std::string HttpStandIn::origin() const
{
    return (m_scheme == Scheme::https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port);
}

void HttpStandIn::reply(StandInReply reply)
{
    // Method, path and body condition together are the key of a reply. A second reply for the same
    // three replaces the first, while one that differs only in when_body_contains stands beside
    // it. The new one goes to the end of the list.
    std::erase_if(m_replies, [&](StandInReply const& r) {
        return r.method == reply.method && r.path == reply.path && r.when_body_contains == reply.when_body_contains;
    });
    m_replies.push_back(std::move(reply));
    write_routes();
}

void HttpStandIn::write_routes() const
{
    auto routes = nlohmann::json::array();
    for (auto const& r : m_replies) {
        auto headers = nlohmann::json::array();
        // Each header becomes an array of two strings, not an object member, so repeated names and
        // their order survive.
        for (auto const& [name, value] : r.headers)
            headers.push_back({ name, value });
        routes.push_back({ { "method", r.method }, { "path", r.path }, { "status", r.status }, { "body", r.body },
            { "headers", headers }, { "delay_ms", r.delay_ms }, { "when_body_contains", r.when_body_contains } });
    }
    replace_file(m_dir + "/routes.json", nlohmann::json { { "routes", routes } }.dump());
}

std::vector<RecordedRequest> HttpStandIn::requests() const
{
    std::vector<RecordedRequest> out;
    for (auto const& j : json_lines(m_dir + "/requests.jsonl"))
        out.push_back({ j.at("method"), j.at("path"), j.at("query"), header_list(j.at("headers")), j.at("body") });
    return out;
}

void HttpStandIn::clear_requests() { write_file(m_dir + "/requests.jsonl", ""); }

Http2Front::Http2Front(HttpStandIn const& backend, Mode mode)
    : Http2Front(backend.port(), mode)
{
}

Http2Front::Http2Front(std::uint16_t backend_port, Mode mode)
    : m_mode(mode)
    , m_dir(make_temp_dir())
{
    auto const& certificates = loopback_certificates();
    // nghttpx cannot report a port it picked, so take a free one and try
    // again should another process win the race for it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The port changes with each attempt, so the argument list is built inside the loop.
        m_port = free_port();
        auto frontend = "-f127.0.0.1," + std::to_string(m_port) + (mode == Mode::cleartext ? ";no-tls" : "");
        std::vector<std::string> argv = { "/usr/sbin/nghttpx", "--conf=/dev/null", frontend,
            "-b127.0.0.1," + std::to_string(backend_port), "--single-process", "--no-ocsp",
            "--errorlog-file=" + m_dir + "/error.log" };
        // nghttpx takes the private key and the certificate as positional arguments, the key
        // first.
        if (mode == Mode::tls)
            argv.insert(argv.end(), { certificates.key_file, certificates.cert_file });
        m_process.emplace(argv, m_dir + "/stderr.log");
        if (started_accepting(m_process, m_port))
            return;
    }
    throw std::runtime_error("nghttpx did not start: " + read_file(m_dir + "/error.log") + read_file(m_dir + "/stderr.log"));
}

ApnsStandIn::ApnsStandIn(std::string const& public_key_pem, std::string const& key_id, std::string const& team_id)
    : m_dir(make_temp_dir())
{
    write_file(m_dir + "/key.pem", public_key_pem);
    // The clock and the log exist, both empty, before the child starts. The log can therefore be
    // read before the first delivery.
    write_file(m_dir + "/clock", "");
    write_file(m_dir + "/requests.jsonl", "");
    m_process.emplace(std::vector<std::string> { "/usr/bin/python3", script("apns_stand_in.py"), "--public-key",
                          m_dir + "/key.pem", "--key-id", key_id, "--team-id", team_id, "--clock", m_dir + "/clock",
                          "--log", m_dir + "/requests.jsonl" },
        m_dir + "/stderr.log");
    m_port = parse_port(m_process->first_line(), "the APNs stand-in: " + read_file(m_dir + "/stderr.log"));
    // The front needs the child's port, so it can be started only after the child has reported it.
    m_front.emplace(m_port, Http2Front::Mode::tls);
}

ApnsStandIn::~ApnsStandIn() = default;

std::string ApnsStandIn::origin() const { return m_front->url(""); }

void ApnsStandIn::set_clock(std::int64_t unix_seconds) { replace_file(m_dir + "/clock", std::to_string(unix_seconds)); }

std::vector<ApnsDelivery> ApnsStandIn::deliveries() const
{
    std::vector<ApnsDelivery> out;
    for (auto const& j : json_lines(m_dir + "/requests.jsonl")) {
        ApnsDelivery delivery { j.at("device"), j.at("token"), std::nullopt, j.at("status"), j.at("reason") };
        // A delivery whose log entry has no integer here keeps issued_at empty.
        if (j.at("iat").is_number_integer())
            delivery.issued_at = j.at("iat").get<std::int64_t>();
        out.push_back(std::move(delivery));
    }
    return out;
}

NginxFront::NginxFront(std::uint16_t backend_port, TestCertificates const& certificates)
    : m_dir(make_temp_dir())
{
    // Like nghttpx, nginx cannot report a port it picked.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = free_port();
        // Written again for each attempt because it holds the port. Turning off the daemon and the
        // master process keeps nginx in the one process whose pid is held here, so stopping that
        // pid stops the server. The temporary paths lie in the test's own directory, so no system
        // directory has to be writable, and a body size of 0 lifts the upload limit.
        write_file(m_dir + "/nginx.conf",
            "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            "pid " + m_dir + "/nginx.pid;\nerror_log " + m_dir + "/error.log;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  access_log off;\n"
            "  client_body_temp_path " + m_dir + "/body;\n"
            "  proxy_temp_path " + m_dir + "/proxy;\n"
            "  fastcgi_temp_path " + m_dir + "/fastcgi;\n"
            "  uwsgi_temp_path " + m_dir + "/uwsgi;\n"
            "  scgi_temp_path " + m_dir + "/scgi;\n"
            "  client_max_body_size 0;\n"
            "  server {\n"
            "    listen 127.0.0.1:" + std::to_string(m_port) + " ssl;\n"
            "    server_name localhost;\n"
            "    ssl_certificate " + certificates.cert_file + ";\n"
            "    ssl_certificate_key " + certificates.key_file + ";\n"
            "    location / {\n"
            "      proxy_pass http://127.0.0.1:" + std::to_string(backend_port) + ";\n"
            "      proxy_http_version 1.1;\n"
            "      proxy_set_header Host $host;\n"
            "    }\n"
            "  }\n"
            "}\n");
        // -e names the error log for the time before the configuration is read, so a mistake in it
        // is reported there as well.
        m_process.emplace(std::vector<std::string> { "/usr/sbin/nginx", "-p", m_dir, "-e", m_dir + "/error.log", "-c",
                              m_dir + "/nginx.conf" },
            m_dir + "/stderr.log");
        if (started_accepting(m_process, m_port))
            return;
    }
    throw std::runtime_error("nginx did not start: " + read_file(m_dir + "/error.log") + read_file(m_dir + "/stderr.log"));
}

NginxFront::~NginxFront() = default;

std::string NginxFront::origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }

Http2Front::~Http2Front() = default;

std::string Http2Front::url(std::string_view path) const
{
    // The path is appended as it is and needs its own leading slash. An empty path gives the bare
    // origin.
    return (m_mode == Mode::tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port)
        + std::string(path);
}

SmtpStandIn::SmtpStandIn(SmtpStandInOptions options)
    : m_dir(make_temp_dir())
{
    fs::create_directory(m_dir + "/mail");
    char const* tls = options.tls == SmtpStandInOptions::Tls::starttls ? "starttls"
        : options.tls == SmtpStandInOptions::Tls::implicit             ? "implicit"
                                                                       : "none";
    std::vector<std::string> argv = { "/usr/bin/python3", script("smtp_stand_in.py"), "--maildir", m_dir + "/mail",
        "--tls", tls, "--cert", options.certificates.cert_file, "--key", options.certificates.key_file, "--user",
        options.user, "--password", options.password, "--mechanisms", options.mechanisms };
    // Each refusal becomes its own --refuse option, in the order given.
    for (auto const& refusal : options.refuse)
        argv.insert(argv.end(), { "--refuse", refusal });
    if (options.greeting_delay_ms > 0)
        argv.insert(argv.end(), { "--greeting-delay-ms", std::to_string(options.greeting_delay_ms) });
    m_process.emplace(argv, m_dir + "/stderr.log");
    m_port = parse_port(m_process->first_line(), "the SMTP stand-in: " + read_file(m_dir + "/stderr.log"));
}

SmtpStandIn::~SmtpStandIn() = default;

std::vector<ReceivedMail> SmtpStandIn::mails() const
{
    std::vector<std::string> files;
    for (auto const& entry : fs::directory_iterator(m_dir + "/mail")) {
        if (entry.path().extension() == ".json")
            files.push_back(entry.path().string());
    }
    // A directory is listed in no particular order, so sorting by file name is what makes the
    // result repeatable.
    std::sort(files.begin(), files.end());
    std::vector<ReceivedMail> out;
    for (auto const& file : files) {
        // Parsed strictly: a missing field throws instead of leaving an empty value in the mail.
        auto j = nlohmann::json::parse(read_file(file));
        auto const& s = j.at("summary");
        ReceivedMail mail;
        mail.ehlo = j.at("ehlo");
        mail.tls = j.at("tls");
        mail.auth_user = j.at("auth_user");
        mail.mail_from = j.at("mail_from");
        mail.rcpt_to = j.at("rcpt_to").get<std::vector<std::string>>();
        mail.raw = j.at("raw");
        mail.bare_line_feeds = j.at("bare_line_feeds");
        mail.from = s.at("from");
        mail.to = s.at("to");
        mail.from_rfc2047 = s.at("from_rfc2047");
        mail.to_rfc2047 = s.at("to_rfc2047");
        mail.subject = s.at("subject");
        mail.date = s.at("date");
        mail.message_id = s.at("message_id");
        mail.content_type = s.at("content_type");
        for (auto const& p : s.at("parts"))
            mail.parts.push_back({ p.at("content_type"), p.at("charset"), p.at("transfer_encoding"), p.at("text") });
        mail.defects = s.at("defects").get<std::vector<std::string>>();
        out.push_back(std::move(mail));
    }
    return out;
}

} // namespace hv::test
