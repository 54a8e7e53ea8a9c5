// The answer helpers every route uses.
#include "http/response.h"

#include "json/json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace hv::http {

// Every other member keeps its default.
static Response answer(int status, std::string_view content_type, std::string body)
{
    Response r;
    r.status = status;
    r.content_type = content_type;
    r.body = std::move(body);
    return r;
}

Response Response::json(int status, std::string json_text)
{
    return answer(status, json_content_type, std::move(json_text));
}

Response Response::text(int status, std::string body)
{
    return answer(status, text_content_type, std::move(body));
}

Response Response::html(int status, std::string page)
{
    return answer(status, html_content_type, std::move(page));
}

Response Response::empty(int status)
{
    return answer(status, {}, {});
}

Response Response::json_error(int status, std::string_view message)
{
    json::Writer w;
    w.begin_object().key("error").string(message).end_object();
    return json(status, w.take());
}

namespace {

// The open file of a file reply; closed with the last copy of its source.
struct OpenFile {
    // -1 stands for no file, so a failed open leaves the destructor nothing to close.
    int fd = -1;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::optional<Response> Response::file(int status, std::string content_type, std::filesystem::path const& path)
{
    // A std::function has to be copyable, so the descriptor is shared: each copy of the source
    // reads on from the same position, and the early return below closes it too.
    auto file = std::make_shared<OpenFile>();
    file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // The check asks the open descriptor, not the path, so type and size belong to the very file
    // that will be read, even if the path is renamed meanwhile.
    if (file->fd < 0 || ::fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    auto size = static_cast<std::uint64_t>(info.st_size);
    // The length was promised in the head: a file that shrinks meanwhile
    // ends the reply short (cut), one that grows is sent as it was.
    auto left = std::make_shared<std::uint64_t>(size);
    BodySource source { size, [file, left](std::span<char> out) -> std::optional<std::size_t> {
                           // An empty file ends here on the first call, without a read.
                           if (*left == 0)
                               return 0;
                           // The smaller value is taken in 64 bits before narrowing. With 100000
                           // bytes left and a 65536-byte `out`, the calls ask for 65536, then
                           // 34464, and the next returns 0.
                           auto want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), *left));
                           ssize_t n;
                           // A signal may interrupt the read before any byte arrives; that is no
                           // failure, so it is tried again.
                           do {
                               n = ::read(file->fd, out.data(), want);
                           } while (n < 0 && errno == EINTR);
                           // Bytes are still owed here, so a read of 0 means the file ended early
                           // and counts as a failure. `out` must not be empty, since that would
                           // read 0 as well.
                           if (n <= 0)
                               return std::nullopt;
                           *left -= static_cast<std::uint64_t>(n);
                           return static_cast<std::size_t>(n);
                       } };
    return streamed(status, std::move(content_type), std::move(source));
}

Response Response::streamed(int status, std::string content_type, BodySource source)
{
    Response response = empty(status);
    response.content_type = std::move(content_type);
    response.stream = std::move(source);
    return response;
}

Response& Response::with_header(std::string name, std::string value)
{
    // Appends without replacing: a second header of the same name is kept, but `header` still
    // finds the first.
    headers.push_back({ std::move(name), std::move(value) });
    return *this;
}

Response& Response::delayed_by(std::chrono::milliseconds wait)
{
    delay = wait;
    return *this;
}

Response Response::later(std::function<void(Reply)> start)
{
    Response r;
    r.pending = std::move(start);
    return r;
}

Response Response::from_work_pool(std::function<Response()> work)
{
    Response r;
    r.on_pool = std::move(work);
    return r;
}

} // namespace hv::http
