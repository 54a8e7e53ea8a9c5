// libcurl behind the outgoing HTTP client and the SMTP sender: the only file
// that sees curl.
#include "net/http_client.h"
#include "net/name_lookup.h"
#include "net/smtp_client.h"

#include "base/ascii.h"
#include "base/clock.h"
#include "base/uuid.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace hv::net {

namespace {

using Clock = std::chrono::steady_clock;

// unique_ptr skips its deleter on null, so a handle libcurl failed to create can be held and
// tested like any other pointer.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Holds a string that curl_url_get allocates, which must go back through curl_free. An unset text
// is fine, since curl_free ignores null. Keep it as a local and don't copy it: two copies would
// free the same string.
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

// curl_global_init is not safe to race with itself or with a first easy
// handle; every entry point passes through here first.
Result<Easy> new_easy()
{
    // The outcome of the one initialisation is kept, so a failure is reported again to later
    // callers and not retried. call_once makes other threads wait until `init` has its final
    // value.
    static std::once_flag once;
    static CURLcode init = CURLE_OK;
    std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init != CURLE_OK)
        return Error { std::string("libcurl could not start: ") + curl_easy_strerror(init), ErrorKind::internal };
    Easy easy { curl_easy_init() };
    if (!easy)
        return Error { "libcurl could not start", ErrorKind::internal };
    return easy;
}

// Adds a copy of `item` to the list, so a temporary string may be passed. On failure the list
// keeps what it held and still owns it.
bool append(List& list, std::string const& item)
{
    auto* grown = curl_slist_append(list.get(), item.c_str());
    if (!grown)
        return false;
    // libcurl returns the head of the list, which for a non-empty list is the pointer already
    // held. Without the release, reset would free the very list it is about to keep.
    list.release();
    list.reset(grown);
    return true;
}

// Collects the first failure of a series of curl_easy_setopt calls, which
// fail only for an option this libcurl lacks or for want of memory.
class Setter {
public:
    explicit Setter(CURL* easy)
        : m_easy(easy)
    {
    }
    // curl_easy_setopt is variadic, so the value travels with exactly the type it has here.
    // Callers must pass what the option expects: 1L and not 1 for a long, curl_off_t for the
    // _LARGE options, a typed null pointer for a string.
    template<class T>
    void operator()(CURLoption option, T value)
    {
        // Later options are still set after a failure; callers look at failure() once, before they
        // start the transfer.
        auto code = curl_easy_setopt(m_easy, option, value);
        if (code != CURLE_OK && m_failure == CURLE_OK)
            m_failure = code;
    }
    CURLcode failure() const { return m_failure; }

private:
    // Borrowed: the Easy that owns the handle must outlive the Setter.
    CURL* m_easy;
    CURLcode m_failure = CURLE_OK;
};

// Never below 1, because libcurl takes 0 for something else: no limit at all for the whole
// transfer, and its own default for the connect time-out.
long milliseconds(std::chrono::milliseconds duration) { return std::max<long>(1, static_cast<long>(duration.count())); }

// The address as error texts show it: user name and password taken out.
std::string shown_url(std::string const& url)
{
    Url parsed { curl_url() };
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return url;
    // Declared after `parsed`, but independent of it: curl_url_get hands out copies, which these
    // free on every way out.
    CurlText user, password;
    bool has_user = curl_url_get(parsed.get(), CURLUPART_USER, &user.text, 0) == CURLUE_OK;
    bool has_password = curl_url_get(parsed.get(), CURLUPART_PASSWORD, &password.text, 0) == CURLUE_OK;
    // With nothing to hide, the text goes back as it was given rather than as libcurl would write
    // it anew.
    if (!has_user && !has_password)
        return url;
    curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
    CurlText shown;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &shown.text, 0) != CURLUE_OK)
        return "(address not shown)";
    return shown.text;
}

// The parts that two addresses must share for a redirect between them to be followed. The port is
// kept as text, with the scheme's default filled in.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
};

// Splits an address into its origin, or gives nothing if libcurl can't parse it or a part is
// absent. An IPv6 host keeps its brackets, which is the form pin_addresses takes.
std::optional<Origin> origin_of(std::string const& url)
{
    Url parsed { curl_url() };
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    // CURLU_DEFAULT_PORT supplies the port an address leaves out: an https address without one
    // yields "443", and so compares equal to the same address with 443 written out.
    CurlText scheme, host, port;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK
        || curl_url_get(parsed.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK
        || curl_url_get(parsed.get(), CURLUPART_PORT, &port.text, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return std::nullopt;
    return Origin { scheme.text, host.text, port.text };
}

// Looks the host of a connection up within `bound` and pins libcurl to the
// addresses found (CURLOPT_RESOLVE), so that libcurl's own resolver, which
// is waited for past every time-out, is never asked. `host` as it stands in
// the address (an IPv6 literal in brackets); an address literal needs no
// look-up and is left to libcurl.
Result<Done> pin_addresses(CURL* easy, List& pinned, std::string const& host, std::uint16_t port,
    std::chrono::milliseconds bound)
{
    // The look-up wants the bare address, libcurl's entry the bracketed one: "[::1]" becomes "::1"
    // here, while `host` stays as it is for the entry below. The size test leaves "[]" alone.
    auto bare = host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
    HV_TRY(auto addresses, look_up_name(bare, port, bound));
    // A single result equal to the name asked for marks an address literal, which needs no
    // pinning.
    if (addresses.size() == 1 && addresses.front() == bare)
        return Done {};
    std::string entry = host + ":" + std::to_string(port) + ":";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0)
            entry += ',';
        // A colon occurs only in IPv6 addresses; the brackets keep it apart from the colons that
        // divide the entry.
        entry += addresses[i].find(':') == std::string::npos ? addresses[i] : "[" + addresses[i] + "]";
    }
    if (!append(pinned, entry))
        return Error { "out of memory", ErrorKind::internal };
    // libcurl keeps the pointer and doesn't copy the list. That is why the list belongs to the
    // caller, who must hold it until the transfer is over.
    auto code = curl_easy_setopt(easy, CURLOPT_RESOLVE, pinned.get());
    if (code != CURLE_OK)
        return Error { curl_easy_strerror(code), ErrorKind::internal };
    return Done {};
}

// Scheme and host are compared without regard to case, ports as text. If either address can't be
// parsed the answer is false, so that send refuses the redirect.
bool same_origin(std::string const& a, std::string const& b)
{
    auto x = origin_of(a);
    auto y = origin_of(b);
    return x && y && ascii_iequals(x->scheme, y->scheme) && ascii_iequals(x->host, y->host) && x->port == y->port;
}

// Accepts a non-empty run of visible ASCII without HTTP's separators, the form of a method or
// header name. The range test comes before strchr for a reason: strchr would also find a zero
// byte, as the end of its set.
bool is_token(std::string_view text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text) {
        if (c <= 32 || c >= 127 || std::strchr("\"(),/:;<=>?@[\\]{}", c))
            return false;
    }
    return true;
}

// Runs in send before any connection is made. Method, headers and content type are written into
// the request as they stand, so a space or line break in the wrong place would change its
// structure.
Result<Done> check_request(HttpRequest const& request)
{
    if (!is_token(request.method))
        return Error { "method \"" + request.method + "\" is not valid", ErrorKind::refused };
    for (auto const& header : request.headers) {
        if (!is_token(header.name))
            return Error { "header name \"" + header.name + "\" is not valid", ErrorKind::refused };
        // The view is given its length of 3 so that the zero byte counts as a character to look
        // for. A zero byte is refused along with line breaks because the header later reaches
        // libcurl as a C string, which would end there.
        if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return Error { "header \"" + header.name + "\" holds a line break", ErrorKind::refused };
    }
    // The content type is kept outside `headers` but ends up as a header line too, so it gets the
    // same test.
    if (request.content_type.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return Error { "header \"Content-Type\" holds a line break", ErrorKind::refused };
    return Done {};
}

// Lets perform leave out its own Content-Type and Expect lines where the caller has supplied one,
// in whatever case.
bool has_header(HttpRequest const& request, std::string_view name)
{
    return std::any_of(request.headers.begin(), request.headers.end(),
        [&](Header const& header) { return ascii_iequals(header.name, name); });
}

// A file descriptor closed when dropped.
struct FileHandle {
    // -1 stands for no file; the destructor then does nothing.
    int fd = -1;
    FileHandle() = default;
    explicit FileHandle(int descriptor)
        : fd(descriptor)
    {
    }
    // A copy would close the same descriptor twice, and the second close could hit an unrelated
    // file opened in between.
    FileHandle(FileHandle const&) = delete;
    FileHandle& operator=(FileHandle const&) = delete;
    ~FileHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A reply body into memory, or into the request's reply file.
struct BodySink {
    // With `fd` below 0 the bytes collect in `body`; otherwise they go to the file and `body`
    // stays empty. `received` counts both ways against `limit`. `overflow` and `write_errno` carry
    // the real cause of a stop to perform, since libcurl itself reports just a write error.
    std::string body;
    int fd = -1;
    std::size_t received = 0;
    std::size_t limit = 0;
    bool overflow = false;
    int write_errno = 0;
};

// Writes the whole range, however many calls that takes: write may accept only part of it, and a
// signal may interrupt it before anything is written.
bool write_all(int fd, char const* data, std::size_t length)
{
    while (length > 0) {
        auto n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure as well, or the loop could spin without progress.
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// libcurl's write callback. Returning anything but `length` ends the transfer, which is how the
// limit and a failed write take effect.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& sink = *static_cast<BodySink*>(user);
    auto length = size * count;
    // Tested before the bytes are stored, so the sink never holds more than `limit`. With a limit
    // of 10 and 8 received, a chunk of 2 still fits, while a chunk of 3 sets `overflow` and none
    // of it is kept.
    if (sink.received + length > sink.limit) {
        sink.overflow = true;
        return 0;
    }
    sink.received += length;
    if (sink.fd < 0) {
        sink.body.append(data, length);
    } else if (!write_all(sink.fd, data, length)) {
        // write may return 0 without setting errno. EIO then stands in, because perform takes a
        // `write_errno` of 0 to mean that nothing failed.
        sink.write_errno = errno ? errno : EIO;
        return 0;
    }
    return length;
}

// A request body read from its file as curl asks for it.
struct BodyFileSource {
    int fd = -1;
    int read_errno = 0;
};

// libcurl's read callback. A short read is fine, as libcurl asks again, and 0 at the end of the
// file tells it that the body is complete.
std::size_t on_read_body(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto& source = *static_cast<BodyFileSource*>(user);
    while (true) {
        auto n = ::read(source.fd, buffer, size * count);
        if (n < 0 && errno == EINTR)
            continue;
        // The abort code ends the transfer; errno is stored at once so that perform can name the
        // file and the cause.
        if (n < 0) {
            source.read_errno = errno;
            return CURL_READFUNC_ABORT;
        }
        return static_cast<std::size_t>(n);
    }
}

// curl rewinds the body when it must send it again on the same hop.
int on_seek_body(void* user, curl_off_t offset, int origin)
{
    auto& source = *static_cast<BodyFileSource*>(user);
    // Only offsets from the start are supported. CANTSEEK tells libcurl that it may try another
    // way, whereas FAIL below makes the transfer fail.
    if (origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    return ::lseek(source.fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

// The cause is a parameter so that callers hand over errno as it was at the failure, before
// building the text can change it.
std::string file_error(char const* what, std::filesystem::path const& path, int cause)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(cause);
}

// libcurl's header callback, called with one complete line at a time, line end included and
// without a terminating zero. It returns the full length even for lines it skips, since any other
// count would end the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& headers = *static_cast<std::vector<Header>*>(user);
    auto length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    // Each status line (an interim 100, a redirect's) starts a new set.
    if (line.starts_with("HTTP/")) {
        headers.clear();
        return length;
    }
    // The split is at the first colon, so a value may contain more of them. Lines without one,
    // such as the blank line that closes the headers, are passed over.
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return length;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    headers.push_back({ std::string(line.substr(0, colon)), std::string(value) });
    return length;
}

// What send needs from one exchange to either answer the caller or go on to the next address.
// `location` is empty unless the reply names a redirect, and `body` stays empty when the request
// has a reply file.
struct Hop {
    int status = 0;
    std::vector<Header> headers;
    std::string body;
    std::string location;
    long http_version = 0;
};

// One request and its reply, without following anything.
Result<Hop> perform(HttpRequest const& request, std::string const& method, std::string const& url, bool with_body,
    Clock::time_point deadline)
{
    // `deadline` is shared by all hops of a request, so each gets just the time the earlier ones
    // left. The cast drops fractions, so less than a whole millisecond already counts as timed
    // out.
    auto const& options = request.options;
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0)
        return Error { "Operation timed out after " + std::to_string(options.total_timeout.count()) + " milliseconds", ErrorKind::unavailable };
    // Every hop has a handle of its own, so no option set for one exchange, such as its method or
    // body, lingers in the next.
    HV_TRY(auto easy, new_easy());
    Hop hop;
    BodySink sink;
    sink.limit = options.max_response_bytes;
    // Zero-filled, so that an empty first character later shows that libcurl wrote no message.
    char error_text[CURL_ERROR_SIZE] = {};

    // Each hop starts the body file and the reply file afresh, so a
    // redirect that repeats the request sends the whole body again and
    // only the final reply's body remains.
    FileHandle reply;
    if (!request.reply_file.empty()) {
        reply.fd = ::open(request.reply_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (reply.fd < 0)
            return Error { file_error("Failed to write", request.reply_file, errno), ErrorKind::internal };
        // A file that was there before keeps its own mode otherwise.
        ::fchmod(reply.fd, 0600);
        // The sink borrows the descriptor; `reply` closes it when perform returns, whichever way
        // that happens.
        sink.fd = reply.fd;
    }
    FileHandle upload;
    BodyFileSource source;
    curl_off_t upload_size = 0;
    // After a redirect has turned the request into a GET, `with_body` is false and the body file
    // isn't opened again.
    if (with_body && !request.body_file.empty()) {
        upload.fd = ::open(request.body_file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (upload.fd < 0 || ::fstat(upload.fd, &info) != 0)
            return Error { file_error("Failed to read", request.body_file, errno), ErrorKind::internal };
        source.fd = upload.fd;
        // The size is taken once, here, and announced to the server before the content is read.
        upload_size = static_cast<curl_off_t>(info.st_size);
    }

    // `listed` turns false at the first append that fails, and the && then skips the others, so
    // one test after the last line is enough.
    List headers;
    bool listed = true;
    // libcurl reads "Name:" as an order to drop that header. A header with an empty value must be
    // written "Name;" instead, which goes out as "Name:" with nothing after it.
    for (auto const& header : request.headers)
        listed = listed && append(headers, header.name + (header.value.empty() ? ";" : ": " + header.value));
    // A body without a stated type goes out without a Content-Type. The bare "Content-Type:"
    // suppresses the form type that libcurl would otherwise add to a POST.
    if (with_body && !request.content_type.empty())
        listed = listed && append(headers, "Content-Type: " + request.content_type);
    else if (with_body && !has_header(request, "Content-Type"))
        listed = listed && append(headers, "Content-Type:");
    // Waiting for "100 Continue" only costs a round trip or a second against
    // servers that never send it.
    if (!has_header(request, "Expect"))
        listed = listed && append(headers, "Expect:");
    if (!listed)
        return Error { "out of memory", ErrorKind::internal };

    // The look-up has the connection's bound, and what it took is gone from
    // the rest.
    List pinned;
    // An address that can't be split is left to libcurl, whose own error then explains what is
    // wrong with it.
    if (auto origin = origin_of(url)) {
        int port = std::atoi(origin->port.c_str());
        // Checked before the port is narrowed to 16 bits, where 65536 would turn into 0.
        if (port > 0 && port <= 65535) {
            HV_CHECK(pin_addresses(easy.get(), pinned, origin->host, static_cast<std::uint16_t>(port),
                std::min(options.connect_timeout, remaining)));
            // If 5000 ms remained and the look-up took 1200, the transfer below gets 3800.
            remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (remaining.count() <= 0)
                return Error { "Operation timed out after " + std::to_string(options.total_timeout.count())
                    + " milliseconds", ErrorKind::unavailable };
        }
    }

    // libcurl copies option strings such as the URL, but keeps bare pointers to the error buffer,
    // header list, sink, source and request body, so all of these must live until
    // curl_easy_perform returns. Redirects are switched off here because send follows them itself,
    // after checking where they lead. VERIFYHOST at 2 demands that the certificate names the host.
    Setter set(easy.get());
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_CONNECTTIMEOUT_MS, milliseconds(std::min(options.connect_timeout, remaining)));
    set(CURLOPT_TIMEOUT_MS, milliseconds(remaining));
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // The given file takes the place of libcurl's default bundle. Clearing the directory keeps the
    // certificates of a default directory from counting as well.
    if (!options.ca_file.empty()) {
        set(CURLOPT_CAINFO, options.ca_file.c_str());
        set(CURLOPT_CAPATH, static_cast<char const*>(nullptr));
    }
    // Prior knowledge only for cleartext: over TLS, a server that names no
    // protocol in ALPN would otherwise be spoken to in HTTP/2 regardless.
    long version = CURL_HTTP_VERSION_2TLS;
    // The starting value offers HTTP/2 over TLS and uses HTTP/1.1 for cleartext. An https request
    // that asks for http2 stays with it too, and the check after the transfer then turns down a
    // server that chose 1.1.
    if (options.version == HttpVersion::http1_1)
        version = CURL_HTTP_VERSION_1_1;
    else if (options.version == HttpVersion::http2 && !ascii_istarts_with(url, "https:"))
        version = CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE;
    set(CURLOPT_HTTP_VERSION, version);
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_USERAGENT, "Halvorn");
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &sink);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &hop.headers);
    // HEAD needs NOBODY. As a mere custom method name, libcurl would wait for the body that
    // Content-Length announces and a HEAD reply never carries.
    if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (with_body && upload.fd >= 0) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, upload_size);
        set(CURLOPT_READFUNCTION, &on_read_body);
        set(CURLOPT_READDATA, &source);
        set(CURLOPT_SEEKFUNCTION, &on_seek_body);
        set(CURLOPT_SEEKDATA, &source);
        // CUSTOMREQUEST replaces only the word in the request line; how the body is sent still
        // follows from CURLOPT_POST above.
        if (method != "POST")
            set(CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (with_body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(CURLOPT_POSTFIELDS, request.body.data());
        // POSTFIELDS already implies POST. The size is set explicitly, so the body may contain
        // zero bytes, and the body isn't copied, so `request` must stay unchanged during the
        // transfer.
        if (method != "POST")
            set(CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        set(CURLOPT_HTTPGET, 1L);
        // A DELETE without a body, for example, is sent as a GET with the method name exchanged.
        if (method != "GET")
            set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (set.failure() != CURLE_OK)
        return Error { curl_easy_strerror(set.failure()), ErrorKind::internal };

    auto code = curl_easy_perform(easy.get());
    // The callbacks' own findings come before `code`. When a callback stops the transfer, libcurl
    // reports only a general write or abort error, which would hide the limit or the file at
    // fault.
    if (sink.overflow)
        return Error { "response body exceeds the limit of " + std::to_string(options.max_response_bytes) + " bytes", ErrorKind::refused };
    if (sink.write_errno)
        return Error { file_error("Failed to write", request.reply_file, sink.write_errno), ErrorKind::internal };
    if (source.read_errno)
        return Error { file_error("Failed to read", request.body_file, source.read_errno), ErrorKind::internal };
    // The error buffer names details such as host and port; the general text for the code is used
    // when the buffer was left empty.
    if (code != CURLE_OK)
        return Error { error_text[0] ? error_text : curl_easy_strerror(code), ErrorKind::unavailable };

    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // libcurl has already resolved this against the current address, so a relative Location
    // arrives as a complete one. The string belongs to the handle and is null without a redirect,
    // hence the copy into `hop.location` before the handle goes.
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location);
    curl_easy_getinfo(easy.get(), CURLINFO_HTTP_VERSION, &hop.http_version);
    hop.status = static_cast<int>(status);
    hop.location = location ? location : "";
    hop.body = std::move(sink.body);
    // Asking for HTTP/2 over TLS still lets the server settle on 1.1, so what was really spoken
    // can be checked only now.
    if (options.version == HttpVersion::http2 && hop.http_version != CURL_HTTP_VERSION_2_0)
        return Error { "the server did not agree to HTTP/2", ErrorKind::refused };
    return hop;
}

// Other 3xx codes, such as 304, are not followed and reach the caller as ordinary replies.
bool is_followed_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// POST, PUT and PATCH count as having a body even when it is empty, so that a length of 0 is sent.
// Other methods, DELETE for one, have a body only if the request supplies it. For GET and HEAD a
// supplied body is left out.
bool method_has_body(HttpRequest const& request)
{
    auto const& m = request.method;
    if (m == "GET" || m == "HEAD")
        return false;
    return !request.body.empty() || !request.body_file.empty() || m == "POST" || m == "PUT" || m == "PATCH";
}

} // namespace

// Gives the first match without regard to case. Where a header occurs several times, as Set-Cookie
// may, the others can be read only from `headers`.
std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    for (auto const& h : headers) {
        if (ascii_iequals(h.name, name))
            return h.value;
    }
    return std::nullopt;
}

// Returns the final reply whatever its status: a 404 is a successful result here, and
// require_success is what turns it into an error. Errors are left for requests that are invalid,
// exchanges that fail and redirects that may not be followed.
Result<HttpResponse> send(HttpRequest const& request)
{
    auto refused = [](std::string const& url, Error const& why) { return prefixed(shown_url(url) + ": ", why); };
    auto checked = check_request(request);
    if (!checked)
        return refused(request.url, checked.failure());

    // Fixed once before the loop, so that a chain of redirects can't extend the total time-out.
    auto deadline = Clock::now() + request.options.total_timeout;
    // Method, address and body flag change along the redirects, while `request` keeps what the
    // caller asked for.
    std::string method = request.method;
    std::string url = request.url;
    bool with_body = method_has_body(request);
    for (int redirects = 0;; ++redirects) {
        auto hop = perform(request, method, url, with_body, deadline);
        if (!hop)
            return refused(url, hop.failure());
        // A redirect status without a Location can't be followed and is returned like any other
        // reply.
        bool follow = request.options.redirects == Redirects::same_origin && is_followed_redirect(hop->status)
            && !hop->location.empty();
        if (!follow) {
            HttpResponse response;
            response.status = hop->status;
            response.headers = std::move(hop->headers);
            response.body = std::move(hop->body);
            response.url = url;
            response.redirected_from = redirects > 0 ? request.url : "";
            response.http_version = hop->http_version == CURL_HTTP_VERSION_2_0 ? 2 : 1;
            return response;
        }
        // `redirects` counts those already followed. With a maximum of 3, the first three pass at
        // counts 0, 1 and 2, and a fourth is refused. The result is then an error, not the
        // redirect reply.
        if (redirects >= request.options.max_redirects)
            return refused(url, Error { "more than " + std::to_string(request.options.max_redirects) + " redirects", ErrorKind::refused });
        // perform sends the caller's headers again on every hop, so the target must lie in the
        // same origin. Each hop is compared with the one before it, which ties the whole chain to
        // the origin of the first address.
        if (!same_origin(url, hop->location))
            return refused(url, Error { "redirect to " + shown_url(hop->location)
                    + " refused: it leaves the scheme, host and port of the request", ErrorKind::refused });
        // As browsers do: 303 always, and 301 and 302 after a POST, go on
        // as GET without the body; 307 and 308 repeat the request as it was.
        bool to_get = (hop->status == 303 && method != "HEAD")
            || ((hop->status == 301 || hop->status == 302) && method == "POST");
        // A HEAD remains a HEAD, and a PUT answered with 301 is repeated as a PUT with its body.
        // Clearing `with_body` also makes perform leave out `request.content_type`; the entries in
        // `request.headers` are sent as before.
        if (to_get) {
            method = "GET";
            with_body = false;
        }
        url = hop->location;
    }
}

// Meant to wrap the result of send. An error passes through untouched, as does any status below
// 400, including a redirect that wasn't followed. From 400 up the reply, body included, is
// replaced by an error with the address and the status.
Result<HttpResponse> require_success(Result<HttpResponse> response)
{
    if (!response || response->status < 400)
        return response;
    auto text = shown_url(response->url) + ": status code " + std::to_string(response->status);
    if (!response->redirected_from.empty())
        text += " (redirected from " + shown_url(response->redirected_from) + ")";
    return Error { std::move(text), ErrorKind::refused };
}

// The returned view points at string literals, so it stays valid for the life of the program. A
// status not in the table, 299 for example, gives an empty view.
std::string_view reason_phrase(int status)
{
    struct Phrase {
        int status;
        char const* text;
    };
    static constexpr Phrase phrases[] = {
        { 100, "Continue" }, { 101, "Switching Protocols" }, { 102, "Processing" }, { 103, "Early Hints" },
        { 200, "OK" }, { 201, "Created" }, { 202, "Accepted" }, { 203, "Non-Authoritative Information" },
        { 204, "No Content" }, { 205, "Reset Content" }, { 206, "Partial Content" }, { 207, "Multi-Status" },
        { 208, "Already Reported" }, { 226, "IM Used" }, { 300, "Multiple Choices" }, { 301, "Moved Permanently" },
        { 302, "Found" }, { 303, "See Other" }, { 304, "Not Modified" }, { 305, "Use Proxy" },
        { 307, "Temporary Redirect" }, { 308, "Permanent Redirect" }, { 400, "Bad Request" },
        { 401, "Unauthorized" }, { 402, "Payment Required" }, { 403, "Forbidden" }, { 404, "Not Found" },
        { 405, "Method Not Allowed" }, { 406, "Not Acceptable" }, { 407, "Proxy Authentication Required" },
        { 408, "Request Timeout" }, { 409, "Conflict" }, { 410, "Gone" }, { 411, "Length Required" },
        { 412, "Precondition Failed" }, { 413, "Payload Too Large" }, { 414, "URI Too Long" },
        { 415, "Unsupported Media Type" }, { 416, "Range Not Satisfiable" }, { 417, "Expectation Failed" },
        { 418, "I'm a teapot" }, { 421, "Misdirected Request" }, { 422, "Unprocessable Entity" },
        { 423, "Locked" }, { 424, "Failed Dependency" }, { 425, "Too Early" }, { 426, "Upgrade Required" },
        { 428, "Precondition Required" }, { 429, "Too Many Requests" },
        { 431, "Request Header Fields Too Large" }, { 451, "Unavailable For Legal Reasons" },
        { 500, "Internal Server Error" }, { 501, "Not Implemented" }, { 502, "Bad Gateway" },
        { 503, "Service Unavailable" }, { 504, "Gateway Timeout" }, { 505, "HTTP Version Not Supported" },
        { 506, "Variant Also Negotiates" }, { 507, "Insufficient Storage" }, { 508, "Loop Detected" },
        { 510, "Not Extended" }, { 511, "Network Authentication Required" },
    };
    for (auto const& phrase : phrases) {
        if (phrase.status == status)
            return phrase.text;
    }
    return {};
}

// SMTP -----------------------------------------------------------------------

namespace {

// What the session showed of the server's replies, read from libcurl's
// trace. Only the verbs of our own commands are looked at: the AUTH line
// carries the credentials.
struct SmtpTrace {
    // Set by send_mail from the settings before the session starts; the callbacks only read it.
    bool credentials = false;
    // The last EHLO reply offered PLAIN or LOGIN.
    bool auth_usable = false;
    // Credentials were given but the server offers neither mechanism: the
    // mail must not go out unauthenticated.
    bool stop = false;
    // Text of the reply being read, gathered over its lines and cleared after the last one.
    std::string reply_text;
    // Code of the first reply of 400 or above, 0 while there is none. smtp_failure depends on that
    // 0 to know that the server itself refused nothing.
    int first_refusal = 0;
    std::string first_refusal_text;
};

// Takes one line without its line end. Lines that don't begin with three digits are ignored.
void read_reply_line(SmtpTrace& trace, std::string_view line)
{
    auto digit = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(line[i])) != 0; };
    // The length test must stay first: `digit` indexes the line without checking bounds.
    if (line.size() < 3 || !digit(0) || !digit(1) || !digit(2))
        return;
    int code = std::stoi(std::string(line.substr(0, 3)));
    // A hyphen after the code announces more lines: "250-SIZE 1000" is followed by another, "250
    // HELP" ends the reply.
    bool last = line.size() == 3 || line[3] != '-';
    auto text = line.size() > 4 ? line.substr(4) : std::string_view {};
    // Both "AUTH PLAIN LOGIN" and the older spelling "AUTH=LOGIN" are recognised; the mechanisms
    // begin after that one character.
    if (code == 250 && ascii_istarts_with(text, "AUTH") && text.size() > 4 && (text[4] == ' ' || text[4] == '=')) {
        // The added spaces make the search match whole words at either end too: "PLAIN LOGIN"
        // becomes " PLAIN LOGIN ", while a name that merely contains PLAIN isn't found.
        auto mechanisms = " " + std::string(text.substr(5)) + " ";
        for (auto& c : mechanisms)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (mechanisms.find(" PLAIN ") != std::string::npos || mechanisms.find(" LOGIN ") != std::string::npos)
            trace.auth_usable = true;
    }
    // Lines are joined by a space, so "550-No such" and "550 user" are reported as "No such user".
    if (!trace.reply_text.empty())
        trace.reply_text += ' ';
    trace.reply_text += text;
    if (!last)
        return;
    // Only the first refusal is kept, since it is the cause; refusals that follow from it must not
    // replace it.
    if (code >= 400 && trace.first_refusal == 0) {
        trace.first_refusal = code;
        trace.first_refusal_text = trace.reply_text;
    }
    trace.reply_text.clear();
}

// libcurl's debug callback. Its return value must be 0 and can't end the session, so it only sets
// `stop`, on which on_smtp_progress and on_smtp_read then act.
int on_smtp_trace(CURL*, curl_infotype type, char* data, std::size_t size, void* user)
{
    auto& trace = *static_cast<SmtpTrace*>(user);
    std::string_view chunk(data, size);
    if (type == CURLINFO_HEADER_OUT) {
        // After STARTTLS a second EHLO follows, and what the server offered before encryption no
        // longer counts.
        if (ascii_istarts_with(chunk, "EHLO "))
            trace.auth_usable = false;
        // MAIL FROM comes after any login. Seeing it with credentials given but no usable
        // mechanism means that libcurl went on without logging in.
        if (ascii_istarts_with(chunk, "MAIL FROM:") && trace.credentials && !trace.auth_usable)
            trace.stop = true;
        return 0;
    }
    if (type != CURLINFO_HEADER_IN)
        return 0;
    // One chunk may hold several lines. A last piece without a line feed is read as a line of its
    // own.
    while (!chunk.empty()) {
        auto end = chunk.find('\n');
        auto line = chunk.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        read_reply_line(trace, line);
        if (end == std::string_view::npos)
            break;
        chunk.remove_prefix(end + 1);
    }
    return 0;
}

// A value other than 0 makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK, which
// smtp_failure looks for.
int on_smtp_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<SmtpTrace*>(user)->stop ? 1 : 0;
}

// `data` is the part of the message not yet sent and shrinks from the front. It only views the
// text, which send_mail must keep until the session ends.
struct Upload {
    std::string_view data;
    SmtpTrace* trace;
};

std::size_t on_smtp_read(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto& upload = *static_cast<Upload*>(user);
    // Checked before a single byte of the message is handed over, in case libcurl asks for the
    // body before it next calls the progress callback.
    if (upload.trace->stop)
        return CURL_READFUNC_ABORT;
    // A message of 40000 bytes read into a buffer of 16384 goes out as 16384, 16384 and 7232; the
    // next call returns 0, which ends the mail.
    auto length = std::min(size * count, upload.data.size());
    std::memcpy(buffer, upload.data.data(), length);
    upload.data.remove_prefix(length);
    return length;
}

// Turns a failed session into the text for the caller, from the most specific cause to the least:
// no usable login, no STARTTLS, the server's own refusal, and last libcurl's code.
std::string smtp_failure(CURLcode code, char const* error_text, SmtpTrace const& trace)
{
    std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
    // Requires that the server refused nothing. If it did, its own words are reported further down
    // instead.
    if (trace.credentials && !trace.auth_usable
        && (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_LOGIN_DENIED) && trace.first_refusal == 0)
        return "internal client error: No compatible authentication mechanism was found";
    if (code == CURLE_USE_SSL_FAILED)
        return "internal client error: STARTTLS is not supported on this server";
    if (trace.first_refusal != 0) {
        // SMTP's 4xx replies are temporary and 5xx permanent: 450 gives "transient error (450):
        // ..." and 550 "permanent error (550): ...".
        auto kind = trace.first_refusal < 500 ? "transient error (" : "permanent error (";
        return kind + std::to_string(trace.first_refusal) + "): " + trace.first_refusal_text;
    }
    // No refusal was seen, so the code decides which stage is named: connecting, TLS, an
    // unreadable reply or the network.
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "Connection error: could not resolve to any address";
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
        return "Connection error: " + detail;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return "tls error: " + detail;
    case CURLE_WEIRD_SERVER_REPLY:
        return "response error: " + detail;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return "network error: " + detail;
    default:
        return "internal client error: " + detail;
    }
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// libcurl counts an SMTP server's greeting and the EHLO, STARTTLS and AUTH
// that follow as part of connecting, so its connect time-out would cut off a
// server that is slow to greet. This runs the session as curl_easy_perform
// does, with the connect time-out bounding only the reach of the server
// (name look-up and TCP connection); the conversation after that has the
// session's whole bound, which the handle carries.
struct SmtpOutcome {
    CURLcode code = CURLE_OK;
    bool connect_timed_out = false;
};

// The easy handle must be fully set up beforehand and stays the caller's. Read `connect_timed_out`
// before `code`, because after a connect time-out `code` merely holds its starting value.
SmtpOutcome perform_smtp(CURL* easy, std::chrono::milliseconds connect_timeout)
{
    std::unique_ptr<CURLM, MultiDeleter> multi { curl_multi_init() };
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
        return { CURLE_OUT_OF_MEMORY, false };
    auto connect_deadline = Clock::now() + connect_timeout;
    // GOT_NOTHING stands if the transfer stops running without ever reporting a result.
    SmtpOutcome outcome { CURLE_GOT_NOTHING, false };
    while (true) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            outcome.code = CURLE_OUT_OF_MEMORY;
            break;
        }
        int queued = 0;
        bool done = false;
        // CURLM_OK above says only that the multi handle works. Whether the mail went through is
        // known from the DONE message alone.
        while (auto* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                outcome.code = message->data.result;
                done = true;
            }
        }
        if (done || running == 0)
            break;
        // The time from the start to the TCP connection; 0 until it is made.
        curl_off_t connected = 0;
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
        // An upper bound on one wait: curl_multi_poll returns sooner when a socket is ready or one
        // of libcurl's own timers is due.
        auto wait = std::chrono::milliseconds { 1000 };
        if (connected == 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connect_deadline - Clock::now());
            if (left.count() <= 0) {
                outcome.connect_timed_out = true;
                break;
            }
            // With 300 ms left to connect the wait is 300 and not 1000, so the deadline isn't
            // overslept. Once connected, this limit no longer applies.
            wait = std::min(wait, left);
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK) {
            outcome.code = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    // Every way out of the loop comes through here, as the easy handle has to be detached before
    // `multi` is cleaned up on return.
    curl_multi_remove_handle(multi.get(), easy);
    return outcome;
}

// The address carries no user name or password; send_mail passes those as options. STARTTLS uses
// the plain "smtp" scheme as well, since the session begins unencrypted.
Result<std::string> smtp_url(SmtpSettings const& settings)
{
    Url url { curl_url() };
    if (!url)
        return Error { "internal client error: out of memory", ErrorKind::internal };
    auto host = settings.host;
    // A bare IPv6 address needs brackets to keep its colons apart from the port's. Searching for
    // the colon first also ensures that front() isn't called on an empty host.
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    auto port = std::to_string(settings.port);
    // The path is the name libcurl greets with: an address literal, so that
    // the machine's own name never leaves it.
    CURLUcode code = curl_url_set(url.get(), CURLUPART_SCHEME,
        settings.security == SmtpSecurity::implicit_tls ? "smtps" : "smtp", 0);
    // Each part is set only if the one before succeeded, so `code` still holds the first failure
    // at the end.
    if (code == CURLUE_OK)
        code = curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0);
    if (code == CURLUE_OK)
        code = curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0);
    if (code == CURLUE_OK)
        code = curl_url_set(url.get(), CURLUPART_PATH, "/%5B127.0.0.1%5D", 0);
    CurlText text;
    if (code == CURLUE_OK)
        code = curl_url_get(url.get(), CURLUPART_URL, &text.text, 0);
    if (code != CURLUE_OK)
        return Error { std::string("Connection error: ") + curl_url_strerror(code), ErrorKind::refused };
    return std::string(text.text);
}

} // namespace

// Addresses are parsed before anything is sent, so one invalid recipient refuses the whole mail
// instead of delivering it to the others.
Result<Done> send_mail(SmtpSettings const& settings, MailMessage const& message)
{
    auto from = parse_mailbox(settings.from);
    if (!from)
        return prefixed("Invalid from address: ", from.failure());
    if (message.to.empty())
        return Error { "Mail has no recipient", ErrorKind::refused };
    std::vector<Mailbox> to;
    for (auto const& text : message.to) {
        auto mailbox = parse_mailbox(text);
        if (!mailbox)
            return prefixed("Invalid recipient address: ", mailbox.failure());
        to.push_back(std::move(mailbox.value()));
    }
    // `upload` only views this text, so it must not be changed or dropped before perform_smtp
    // returns.
    auto text = build_mime_message(from.value(), to, message.subject, message.html_body, message.text_body, now(),
        new_uuid());
    HV_TRY(auto url, smtp_url(settings));
    HV_TRY(auto easy, new_easy());

    // libcurl doesn't copy the recipient list, so it has to outlive the session.
    List recipients;
    for (auto const& mailbox : to) {
        if (!append(recipients, "<" + mailbox.address + ">"))
            return Error { "internal client error: out of memory", ErrorKind::internal };
    }
    auto envelope_from = "<" + from->address + ">";
    SmtpTrace trace;
    // An empty user name means sending without a login, and `stop` can then never be set.
    trace.credentials = !settings.username.empty();
    Upload upload { text, &trace };
    char error_text[CURL_ERROR_SIZE] = {};

    // USE_SSL at ALL makes the session fail if the server offers no STARTTLS, rather than go on in
    // cleartext. VERBOSE must be on for the trace callback to be called at all, and NOPROGRESS off
    // for the progress callback; without them a missing login would go unnoticed.
    Setter set(easy.get());
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, error_text);
    // libcurl's own connect bound would cover the greeting too: the connect
    // time-out is kept by perform_smtp instead.
    set(CURLOPT_CONNECTTIMEOUT_MS, milliseconds(settings.total_timeout));
    set(CURLOPT_TIMEOUT_MS, milliseconds(settings.total_timeout));
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_USE_SSL, static_cast<long>(settings.security == SmtpSecurity::starttls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!settings.ca_file.empty()) {
        set(CURLOPT_CAINFO, settings.ca_file.c_str());
        set(CURLOPT_CAPATH, static_cast<char const*>(nullptr));
    }
    // Limits libcurl to the two mechanisms that read_reply_line looks for. The two must agree, or
    // `auth_usable` would misjudge what libcurl can use.
    if (trace.credentials) {
        set(CURLOPT_USERNAME, settings.username.c_str());
        set(CURLOPT_PASSWORD, settings.password.c_str());
        set(CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
    }
    set(CURLOPT_MAIL_FROM, envelope_from.c_str());
    set(CURLOPT_MAIL_RCPT, recipients.get());
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
    set(CURLOPT_READFUNCTION, &on_smtp_read);
    set(CURLOPT_READDATA, &upload);
    set(CURLOPT_VERBOSE, 1L);
    set(CURLOPT_DEBUGFUNCTION, &on_smtp_trace);
    set(CURLOPT_DEBUGDATA, &trace);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_smtp_progress);
    set(CURLOPT_XFERINFODATA, &trace);
    if (set.failure() != CURLE_OK)
        return Error { std::string("internal client error: ") + curl_easy_strerror(set.failure()), ErrorKind::internal };

    // Reaching the server, its name look-up first, has the connect bound.
    auto connect_timeout = std::min(settings.connect_timeout, settings.total_timeout);
    // Taken before the look-up, so that its time can be deducted from the connect bound.
    auto started = Clock::now();
    List pinned;
    // Must be bracketed just as smtp_url does it, or the pinned entry wouldn't match the host in
    // the address.
    auto host = settings.host.find(':') != std::string::npos && settings.host.front() != '['
        ? "[" + settings.host + "]"
        : settings.host;
    if (auto found = pin_addresses(easy.get(), pinned, host, settings.port, connect_timeout); !found.ok()) {
        // The failures are told apart by how their text begins, so a change to that wording must
        // be repeated here.
        if (found.error().starts_with("Could not resolve host"))
            return Error { "Connection error: could not resolve to any address", ErrorKind::unavailable };
        return prefixed((found.error().starts_with("Name look-up") ? "network error: " : "internal client error: "), found.failure());
    }
    // Of a bound of 10000 ms, a look-up of 2500 leaves 7500 for the TCP connection. If nothing is
    // left, 1 ms is passed on, never zero or less.
    auto left = connect_timeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    auto outcome = perform_smtp(easy.get(), std::max(left, std::chrono::milliseconds { 1 }));
    if (outcome.connect_timed_out)
        return Error { "network error: Connection timed out after " + std::to_string(connect_timeout.count())
            + " milliseconds", ErrorKind::unavailable };
    if (outcome.code != CURLE_OK)
        return Error { smtp_failure(outcome.code, error_text, trace), ErrorKind::refused };
    return Done {};
}

} // namespace hv::net
