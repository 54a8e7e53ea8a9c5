// halvorn-invoke DATA_DIR: drives the command interface from standard input.
// Each line holds one call, {"cmd": name, "args": {...}}; each call answers
// one line, {"ok": <reply>} or {"error": "<message>"}. All calls of a run
// share one state (one session), over DATA_DIR/halvorn.db.
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "app/data_directory.h"
#include "base/allocator.h"
#include "base/text.h"
#include "db/database.h"
#include "db/schema.h"
#include "json/json.h"

#include <nlohmann/json.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Standard input line by line, each line held once in one mapping that
// grows by remapping its pages, never by copying them, so a call that carries
// a whole backup document costs its own size.
class LineReader {
public:
    LineReader() = default;
    LineReader(LineReader const&) = delete;
    LineReader& operator=(LineReader const&) = delete;
    ~LineReader()
    {
        if (m_data)
            ::munmap(m_data, m_capacity);
    }

    // The next line without its line feed, valid until the next call; none
    // once the input has ended.
    std::optional<std::string_view> next()
    {
        for (;;) {
            auto* feed = m_scanned < m_size ? static_cast<char*>(std::memchr(m_data + m_scanned, '\n', m_size - m_scanned)) : nullptr;
            if (feed) {
                std::string_view line(m_data + m_start, std::size_t(feed - (m_data + m_start)));
                m_start = m_scanned = std::size_t(feed - m_data) + 1;
                return line;
            }
            m_scanned = m_size;
            if (m_ended) {
                if (m_start == m_size)
                    return std::nullopt;
                std::string_view line(m_data + m_start, m_size - m_start);
                m_start = m_scanned = m_size;
                return line;
            }
            fill();
        }
    }

private:
    void fill()
    {
        if (m_start > 0) {
            std::memmove(m_data, m_data + m_start, m_size - m_start);
            m_size -= m_start;
            m_scanned -= m_start;
            m_start = 0;
        }
        if (m_size == m_capacity) {
            auto capacity = m_capacity ? m_capacity * 2 : std::size_t(1) << 20;
            void* grown = m_data ? ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE)
                                 : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (grown == MAP_FAILED) {
                std::fprintf(stderr, "halvorn-invoke: out of memory\n");
                std::exit(1);
            }
            m_data = static_cast<char*>(grown);
            m_capacity = capacity;
            hv::advise_huge_pages(m_data, m_capacity);
        }
        for (;;) {
            auto got = ::read(0, m_data + m_size, m_capacity - m_size);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                m_ended = true;
            else
                m_size += std::size_t(got);
            return;
        }
    }

    char* m_data = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;
    // Unread bytes are [m_start, m_size); those before m_scanned hold no line
    // feed.
    std::size_t m_start = 0;
    std::size_t m_scanned = 0;
    bool m_ended = false;
};

std::string error_line(std::string const& message)
{
    hv::json::Writer w;
    w.begin_object().key("error").string(message).end_object();
    return w.take();
}

// The answer's line: the reply is written once, straight after its framing.
std::string answer(hv::AppState& app, hv::AppHandle const& handle, std::string_view line)
{
    // The backup document of an import is read from the line where it
    // stands, never as a tree.
    hv::json::KeptMember kept { { { hv::json::KeptMember::Step::member, "args" } }, hv::text_read_arg, {} };
    auto call = hv::json::parse(line, kept);
    if (!call.ok())
        return error_line(call.error());
    auto const& value = call.value();
    auto cmd = value.find("cmd");
    if (cmd == value.end() || !cmd->is_string())
        return error_line("A call is a JSON object with \"cmd\" (text) and \"args\"");
    static hv::json::Value const no_args = hv::json::Value::object();
    auto args = value.find("args");
    hv::CallArgs call_args(args == value.end() ? no_args : *args);
    call_args.kept_key = hv::text_read_arg;
    call_args.kept = kept.text;
    call_args.text.dropped_after_call = true;
    std::string reply = "{\"ok\":";
    auto answered = hv::invoke_command_into(reply, app, handle, cmd->get_ref<std::string const&>(), call_args);
    if (!answered.ok())
        return error_line(answered.error());
    reply += '}';
    return reply;
}

void write_line(std::string& line)
{
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

char const usage[] = "usage: halvorn-invoke DATA_DIR\n"
                     "Runs the calls on standard input, one JSON object a line ({\"cmd\": name, \"args\": {...}}),\n"
                     "against DATA_DIR/halvorn.db (made when missing), and answers each with one line,\n"
                     "{\"ok\": reply} or {\"error\": \"message\"}. Standard error names the data directory\n"
                     "opened, as an absolute path, and says when a new database was made there. A directory\n"
                     "whose name begins with '-' is given as ./-name.\n";

} // namespace

int main(int argc, char** argv)
{
    // An option is never taken for a directory: `--help` would otherwise
    // leave a data directory of that name behind.
    std::string dir = argc == 2 ? argv[1] : "";
    if (dir == "--help" || dir == "-h") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 2 || dir.empty() || dir.front() == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    if (auto demo = hv::db::check_demo_passwords(); !demo.ok()) {
        std::fprintf(stderr, "%s\n", demo.error().c_str());
        return 1;
    }
    auto absolute = hv::absolute_data_directory(dir);
    if (!absolute.ok()) {
        std::fprintf(stderr, "%s\n", absolute.error().c_str());
        return 1;
    }
    auto temp_dir = hv::prepare_data_directory(absolute.value());
    if (!temp_dir.ok()) {
        std::fprintf(stderr, "%s\n", temp_dir.error().c_str());
        return 1;
    }
    auto opened = hv::open_data_database(absolute.value());
    if (!opened.ok()) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    auto connection = std::move(opened.value().conn);
    hv::AppState app(hv::Database(std::move(connection)));
    app.temp_dir = std::move(temp_dir).value();
    hv::AppHandle const handle { absolute.value() };

    LineReader input;
    while (auto line = input.next()) {
        if (!line->empty() && line->back() == '\r')
            line->remove_suffix(1);
        if (hv::trim(*line).empty())
            continue;
        auto reply = answer(app, handle, *line);
        write_line(reply);
    }
    return 0;
}
