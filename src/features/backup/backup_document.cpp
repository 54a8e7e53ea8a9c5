// The backup document: its record, its compact and indented writers, and its
// readers from text, bytes, a byte stream, a request body and a parsed value.
#include "features/backup/backup_document.h"

#include "json/reader.h"
#include "records/args.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <memory>

namespace hv {

BackupPayload::BackupPayload() = default;
BackupPayload::~BackupPayload() = default;
BackupPayload::BackupPayload(BackupPayload&&) noexcept = default;
BackupPayload& BackupPayload::operator=(BackupPayload&&) noexcept = default;
BackupPayload::BackupPayload(BackupPayload const&) = default;
BackupPayload& BackupPayload::operator=(BackupPayload const&) = default;

bool BackupPayload::operator==(BackupPayload const& other) const
{
    if (version != other.version || exported_at != other.exported_at)
        return false;
    for (auto const& table : backup_tables) {
        if (this->*(table.rows) != other.*(table.rows))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Writers

void write_json(json::Writer& w, BackupPayload const& payload)
{
    w.begin_object();
    w.key("version").string(payload.version);
    w.key("exported_at").string(payload.exported_at);
    for (auto const& table : backup_tables) {
        w.key(table.key).begin_array();
        for (auto const& row : payload.*(table.rows))
            w.value(row);
        w.end_array();
    }
    w.end_object();
}

namespace {

std::string serialize(BackupPayload const& payload, json::Writer::Layout layout)
{
    json::Writer w(layout);
    w.reserve(128);
    write_json(w, payload);
    return w.take();
}

} // namespace

std::string serialize_backup_payload(BackupPayload const& payload)
{
    return serialize(payload, json::Writer::Layout::compact);
}

std::string serialize_backup_payload_pretty(BackupPayload const& payload)
{
    return serialize(payload, json::Writer::Layout::indented);
}

// ---------------------------------------------------------------------------
// Shared by every reader

namespace {

constexpr std::size_t field_count = 2 + backup_tables.size();
constexpr std::size_t required_fields = 2 + required_backup_tables;
constexpr std::size_t unlisted_field = field_count;

std::string_view field_name(std::size_t field)
{
    if (field == 0)
        return "version";
    if (field == 1)
        return "exported_at";
    return backup_tables[field - 2].key;
}

// The field a member key fills, byte for byte; `unlisted_field` otherwise.
std::size_t field_index(std::string_view key)
{
    for (std::size_t field = 0; field < field_count; ++field) {
        if (field_name(field) == key)
            return field;
    }
    return unlisted_field;
}

std::vector<json::Value>& table_field(BackupPayload& payload, std::size_t field)
{
    return payload.*(backup_tables[field - 2].rows);
}

std::string& text_field(BackupPayload& payload, std::size_t field)
{
    return field == 0 ? payload.version : payload.exported_at;
}

std::string invalid_type(json::Value const& met, std::string_view expected)
{
    return "invalid type: " + json::describe(met) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t count, std::string_view expected)
{
    return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

std::string missing_field(std::size_t field) { return "missing field `" + std::string(field_name(field)) + "`"; }

constexpr std::string_view whole_document = "struct BackupPayload";
constexpr std::string_view short_array = "struct BackupPayload with 39 elements";

// ---------------------------------------------------------------------------
// Reading JSON bytes

// Where a request body's read stands, for the key path of a refusal.
struct Segment {
    enum class Kind { key, index, keyless } kind;
    std::string key;
    std::size_t index = 0;
};

std::string path_text(std::vector<Segment> const& path)
{
    bool only_keyless = std::all_of(path.begin(), path.end(),
        [](Segment const& s) { return s.kind == Segment::Kind::keyless; });
    if (only_keyless)
        return {};
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto const& s = path[i];
        if (s.kind == Segment::Kind::index) {
            out += "[" + std::to_string(s.index) + "]";
            continue;
        }
        if (i > 0)
            out += '.';
        out += s.kind == Segment::Kind::key ? s.key : "?";
    }
    return out;
}

using Kind = json::ReadError::Kind;
using At = json::Reader::At;
using Next = json::Reader::Next;

// Takes the document apart member by member over the shared JSON reader:
// each table element is read straight into its field, nothing else is kept.
// The reader keeps the first fault; every step here returns false once the
// read has failed. With `track_path` the place of that fault is kept too.
class DocumentReader {
public:
    DocumentReader(json::Reader& reader, bool track_path)
        : m_reader(reader)
        , m_track(track_path)
    {
    }
    // Checks every element as strictly as when collecting, but keeps none:
    // the place of each table's "[" goes into `offsets` instead.
    DocumentReader(json::Reader& reader, bool track_path, std::array<std::size_t, backup_tables.size()>& offsets)
        : m_reader(reader)
        , m_track(track_path)
        , m_offsets(&offsets)
    {
        offsets.fill(CheckedBackup::absent);
    }

    // The document, then nothing but white space.
    bool read(BackupPayload& payload)
    {
        int c = m_reader.begin();
        if (m_reader.failed())
            return false;
        bool ok = read_document(payload, c);
        if (!ok) {
            // Document messages stand where the read stopped, after the
            // closing check of the outer bracket.
            m_reader.place_failure();
            return false;
        }
        return m_reader.finish();
    }

    std::vector<Segment> const& failed_path() const { return m_failed_path; }

private:
    bool read_document(BackupPayload& payload, int c)
    {
        if (c == json::Reader::end_of_input)
            return fail(Kind::syntax, "EOF while parsing a value", At::looked_at);
        if (c != '{' && c != '[')
            return invalid_type_here(c, whole_document);
        if (!m_reader.enter())
            return failed();
        m_reader.take();
        bool ok = c == '{' ? read_object_form(payload) : read_array_form(payload);
        m_reader.leave();
        // The closing check runs after a failed form as well: what it takes
        // moves the place of a message that has none of its own.
        bool closed = c == '{' ? m_reader.end_object() : m_reader.end_array();
        return (ok && closed) || failed();
    }

    bool read_object_form(BackupPayload& payload)
    {
        std::bitset<field_count> filled;
        bool first = true;
        while (true) {
            auto next = next_key(first);
            if (next == Next::failed)
                return false;
            if (next == Next::end)
                break;
            auto field = field_index(m_key);
            // A repeated member is refused at its key: neither the colon nor
            // the value is looked at.
            if (field != unlisted_field && filled[field])
                return fail(Kind::data, "duplicate field `" + m_key + "`", At::nowhere);
            if (!m_reader.expect_colon())
                return failed();
            push(Segment::Kind::key, m_key);
            bool ok = field == unlisted_field ? (m_reader.skip_value() || failed()) : read_field(payload, field);
            if (!ok)
                return false;
            pop();
            if (field != unlisted_field)
                filled.set(field);
        }
        for (std::size_t field = 0; field < required_fields; ++field) {
            if (!filled[field])
                return fail(Kind::data, missing_field(field), At::nowhere);
        }
        return true;
    }

    // The fields by position; a missing tail of later tables reads as empty.
    bool read_array_form(BackupPayload& payload)
    {
        bool first = true;
        for (std::size_t field = 0; field < field_count; ++field) {
            auto next = m_reader.next_element(first);
            if (next == Next::failed)
                return failed();
            if (next == Next::end) {
                if (field < required_fields)
                    return fail(Kind::data, invalid_length(field, short_array), At::nowhere);
                continue;
            }
            push(Segment::Kind::index, {}, field);
            if (!read_field(payload, field))
                return false;
            pop();
        }
        return true;
    }

    bool read_field(BackupPayload& payload, std::size_t field)
    {
        if (field < 2)
            return read_text(text_field(payload, field));
        if (m_offsets)
            (*m_offsets)[field - 2] = m_reader.offset() + whitespace_ahead();
        return read_table(table_field(payload, field));
    }

    // The white space between the place and the next byte, taken.
    std::size_t whitespace_ahead()
    {
        auto before = m_reader.offset();
        m_reader.peek_past_whitespace();
        return m_reader.offset() - before;
    }

    bool read_text(std::string& out)
    {
        int c = m_reader.peek_past_whitespace();
        if (c == json::Reader::end_of_input)
            return fail(Kind::syntax, "EOF while parsing a value", At::looked_at);
        if (c != '"')
            return invalid_type_here(c, "a string");
        std::string_view text;
        if (!m_reader.read_string(text))
            return failed();
        out.assign(text);
        return true;
    }

    bool read_table(std::vector<json::Value>& out)
    {
        int c = m_reader.peek_past_whitespace();
        if (c == json::Reader::end_of_input)
            return fail(Kind::syntax, "EOF while parsing a value", At::looked_at);
        if (c != '[')
            return invalid_type_here(c, "a sequence");
        if (!m_reader.enter())
            return failed();
        m_reader.take();
        bool ok = read_elements(out);
        m_reader.leave();
        bool closed = m_reader.end_array();
        return (ok && closed) || failed();
    }

    bool read_elements(std::vector<json::Value>& out)
    {
        bool first = true;
        for (std::size_t i = 0;; ++i) {
            auto next = m_reader.next_element(first);
            if (next == Next::failed)
                return failed();
            if (next == Next::end)
                return true;
            push(Segment::Kind::index, {}, i);
            bool ok = m_offsets ? check_element() : read_element(out.emplace_back());
            if (!ok)
                return false;
            pop();
        }
    }

    // A row checked member by member without building it: what
    // read_element refuses, in the same words and places.
    bool check_element()
    {
        if (m_reader.peek_past_whitespace() != '{')
            return read_element(m_scratch);
        if (!m_reader.enter())
            return failed();
        m_reader.take();
        bool ok = true;
        bool first = true;
        while (ok) {
            auto next = next_key(first);
            if (next != Next::item) {
                ok = next == Next::end;
                break;
            }
            if (!m_reader.expect_colon()) {
                ok = failed();
                break;
            }
            push(Segment::Kind::key, m_key);
            int c = m_reader.peek_past_whitespace();
            if (c == '[' || c == '{') {
                ok = read_element(m_scratch);
            } else if (c == '"') {
                std::string_view text;
                ok = m_reader.read_string(text) || failed();
            } else {
                ok = m_reader.read_value(m_scratch) || failed();
            }
            if (ok)
                pop();
        }
        m_reader.leave();
        bool closed = m_reader.end_object();
        return (ok && closed) || failed();
    }

    // One JSON value. Only a request body needs the place of a fault inside
    // an element, so only then are its arrays and objects followed here.
    bool read_element(json::Value& out)
    {
        int c = m_track ? m_reader.peek_past_whitespace() : 0;
        if (c != '[' && c != '{')
            return m_reader.read_value(out) || failed();
        if (!m_reader.enter())
            return failed();
        m_reader.take();
        bool ok = true;
        bool first = true;
        if (c == '[') {
            out = json::Value::array();
            auto& items = out.get_ref<json::Value::array_t&>();
            for (std::size_t i = 0; ok; ++i) {
                auto next = m_reader.next_element(first);
                if (next != Next::item) {
                    ok = next == Next::end || failed();
                    break;
                }
                push(Segment::Kind::index, {}, i);
                ok = read_element(items.emplace_back());
                if (ok)
                    pop();
            }
        } else {
            out = json::Value::object();
            auto& members = out.get_ref<json::Value::object_t&>();
            while (ok) {
                auto next = next_key(first);
                if (next != Next::item) {
                    ok = next == Next::end;
                    break;
                }
                if (!m_reader.expect_colon()) {
                    ok = failed();
                    break;
                }
                push(Segment::Kind::key, m_key);
                // A key given twice keeps its last value.
                auto& slot = members[m_key];
                slot = json::Value();
                ok = read_element(slot);
                if (ok)
                    pop();
            }
        }
        m_reader.leave();
        bool closed = c == '[' ? m_reader.end_array() : m_reader.end_object();
        return (ok && closed) || failed();
    }

    // The next member's key into m_key. A fault while finding or reading it
    // stands at a keyless place inside the object.
    Next next_key(bool& first)
    {
        push(Segment::Kind::keyless);
        auto next = m_reader.next_key(first);
        if (next == Next::item) {
            std::string_view key;
            if (!m_reader.read_string(key))
                return failed(), Next::failed;
            m_key.assign(key);
        }
        if (next == Next::failed)
            return failed(), Next::failed;
        pop();
        return next;
    }

    // The value met where another kind was expected, read as far as needed
    // to name it; the message stands after it.
    bool invalid_type_here(int c, std::string_view expected)
    {
        json::Value met;
        if (c == '[')
            met = json::Value::array();
        else if (c == '{')
            met = json::Value::object();
        else if (!m_reader.read_value(met))
            return failed();
        return fail(Kind::data, invalid_type(met, expected), At::taken);
    }

    bool fail(Kind kind, std::string message, At at)
    {
        m_reader.fail(kind, std::move(message), at);
        return failed();
    }

    // Called where a fault is first seen: the innermost place keeps it.
    bool failed()
    {
        if (m_track && !m_path_kept) {
            m_failed_path = m_path;
            m_path_kept = true;
        }
        return false;
    }

    void push(Segment::Kind kind, std::string const& key = {}, std::size_t index = 0)
    {
        if (m_track)
            m_path.push_back({ kind, key, index });
    }
    void pop()
    {
        if (m_track)
            m_path.pop_back();
    }

    json::Reader& m_reader;
    bool m_track;
    std::array<std::size_t, backup_tables.size()>* m_offsets = nullptr;
    json::Value m_scratch;
    std::string m_key;
    std::vector<Segment> m_path;
    std::vector<Segment> m_failed_path;
    bool m_path_kept = false;
};

Result<BackupPayload> read_bytes(json::Reader& reader)
{
    DocumentReader document(reader, false);
    BackupPayload payload;
    if (!document.read(payload))
        return Error { reader.failure().text(), ErrorKind::refused };
    return payload;
}

// ---------------------------------------------------------------------------
// Reading a parsed value

Result<std::string> text_from_value(json::Value const& value)
{
    if (!value.is_string())
        return Error { invalid_type(value, "a string"), ErrorKind::refused };
    return value.get<std::string>();
}

Result<std::vector<json::Value>> table_from_value(json::Value const& value)
{
    if (!value.is_array())
        return Error { invalid_type(value, "a sequence"), ErrorKind::refused };
    return value.get<std::vector<json::Value>>();
}

Result<Done> field_from_value(BackupPayload& payload, std::size_t field, json::Value const& value)
{
    if (field < 2) {
        HV_TRY(text_field(payload, field), text_from_value(value));
    } else {
        HV_TRY(table_field(payload, field), table_from_value(value));
    }
    return Done {};
}

} // namespace

Result<BackupPayload> BackupPayload::from_json_text(std::string_view text)
{
    json::Reader reader(text);
    return read_bytes(reader);
}

Result<BackupPayload> BackupPayload::from_json_bytes(std::span<std::uint8_t const> bytes)
{
    json::Reader reader(bytes);
    return read_bytes(reader);
}

Result<BackupPayload> BackupPayload::from_json_reader(json::ByteSource& body)
{
    json::Reader reader(body);
    auto read = read_bytes(reader);
    // A failing transfer (a time-out among them) speaks for itself.
    if (read.ok() || reader.failure().kind == Kind::io)
        return read;
    return prefixed("Failed to read JSON: ", read.failure());
}

Result<BackupPayload> BackupPayload::from_json_value(json::Value const& value)
{
    BackupPayload payload;
    if (value.is_object()) {
        // Members come in key order; the first fault met wins.
        std::bitset<field_count> filled;
        for (auto const& [key, member] : value.items()) {
            auto field = field_index(key);
            if (field == unlisted_field)
                continue;
            HV_CHECK(field_from_value(payload, field, member));
            filled.set(field);
        }
        for (std::size_t field = 0; field < required_fields; ++field) {
            if (!filled[field])
                return Error { missing_field(field), ErrorKind::refused };
        }
        return payload;
    }
    if (value.is_array()) {
        // Elements are read first, so a fault in one comes before the count.
        for (std::size_t field = 0; field < field_count && field < value.size(); ++field)
            HV_CHECK(field_from_value(payload, field, value[field]));
        if (value.size() < required_fields)
            return Error { invalid_length(value.size(), short_array), ErrorKind::refused };
        if (value.size() > field_count)
            return Error { invalid_length(value.size(), "fewer elements in array"), ErrorKind::refused };
        return payload;
    }
    return Error { invalid_type(value, whole_document), ErrorKind::refused };
}

namespace {

template<class Refusal>
std::variant<CheckedBackup, Refusal> check(std::string_view bytes, bool track, Refusal (*refuse)(DocumentReader const&, json::Reader const&))
{
    json::Reader reader(bytes);
    CheckedBackup checked;
    DocumentReader document(reader, track, checked.table_offsets);
    BackupPayload texts;
    if (!document.read(texts))
        return refuse(document, reader);
    checked.version = std::move(texts.version);
    checked.exported_at = std::move(texts.exported_at);
    checked.bytes = bytes;
    return checked;
}

Error plain_refusal(DocumentReader const&, json::Reader const& reader) { return Error { reader.failure().text(), ErrorKind::refused }; }

BackupBodyRefusal body_refusal(DocumentReader const& document, json::Reader const& reader)
{
    auto path = path_text(document.failed_path());
    auto text = (path.empty() ? "" : path + ": ") + reader.failure().text();
    if (reader.failure().kind == Kind::data)
        return BackupBodyRefusal { 422, "Failed to deserialize the JSON body into the target type: " + text };
    return BackupBodyRefusal { 400, "Failed to parse the request body as JSON: " + text };
}

// The bytes of a file, mapped read-only for as long as a check refers to them.
struct Mapping {
    void const* data = nullptr;
    std::size_t size = 0;
    ~Mapping()
    {
        if (data)
            ::munmap(const_cast<void*>(data), size);
    }
};

Result<std::shared_ptr<Mapping const>> map_file(std::string const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error { "Failed to open " + path + ": " + std::strerror(errno), ErrorKind::internal };
    struct stat info {};
    auto mapping = std::make_shared<Mapping>();
    if (::fstat(fd, &info) != 0) {
        auto cause = std::strerror(errno);
        ::close(fd);
        return Error { "Failed to read " + path + ": " + cause, ErrorKind::internal };
    }
    mapping->size = static_cast<std::size_t>(info.st_size);
    if (mapping->size > 0) {
        void* data = ::mmap(nullptr, mapping->size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            auto cause = std::strerror(errno);
            ::close(fd);
            return Error { "Failed to read " + path + ": " + cause, ErrorKind::internal };
        }
        // Each pass reads front to back once.
        ::madvise(data, mapping->size, MADV_SEQUENTIAL);
        mapping->data = data;
    }
    ::close(fd);
    return std::shared_ptr<Mapping const>(std::move(mapping));
}

std::string_view bytes_of(Mapping const& mapping)
{
    return mapping.data ? std::string_view(static_cast<char const*>(mapping.data), mapping.size) : std::string_view();
}

// Drops the whole pages of bytes[begin, end) of a mapped document from the
// resident set. They stay in the page cache and are read in again if touched,
// so the bytes never change; a text held in memory is left alone.
void release_read_pages(CheckedBackup const& checked, std::size_t begin, std::size_t end)
{
    if (!checked.release_read)
        return;
    static std::uintptr_t const page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Only pages wholly inside the stretch: the bytes around it may share
    // their pages with what is still to be read, or with other memory.
    auto base = reinterpret_cast<std::uintptr_t>(checked.bytes.data());
    auto first = (base + begin + page - 1) / page * page;
    auto last = (base + std::min(end, checked.bytes.size())) / page * page;
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// Read pages are handed back in steps of this many bytes.
constexpr std::size_t release_step = std::size_t(8) << 20;

CheckedBackup with_mapping(CheckedBackup checked, std::shared_ptr<Mapping const> mapping)
{
    checked.keep = std::move(mapping);
    checked.release_read = true;
    // The check read every byte; the import reads them again table by table.
    release_read_pages(checked, 0, checked.bytes.size());
    return checked;
}

} // namespace

Result<CheckedBackup> check_backup_text(std::string_view text)
{
    auto checked = check<Error>(text, false, plain_refusal);
    if (auto* error = std::get_if<Error>(&checked))
        return std::move(*error);
    return std::get<CheckedBackup>(std::move(checked));
}

Result<CheckedBackup> check_backup_file(std::string const& path)
{
    HV_TRY(auto mapping, map_file(path));
    HV_TRY(auto checked, check_backup_text(bytes_of(*mapping)));
    return with_mapping(std::move(checked), std::move(mapping));
}

std::variant<CheckedBackup, BackupBodyRefusal> check_backup_body_text(std::string_view body)
{
    return check<BackupBodyRefusal>(body, true, body_refusal);
}

std::variant<CheckedBackup, BackupBodyRefusal> check_backup_body_file(std::string const& path)
{
    auto mapping = map_file(path);
    if (!mapping.ok())
        return BackupBodyRefusal { 500, mapping.error() };
    auto checked = check_backup_body_text(bytes_of(*mapping.value()));
    if (auto* ok = std::get_if<CheckedBackup>(&checked))
        *ok = with_mapping(std::move(*ok), std::move(mapping).value());
    return checked;
}

ImportDocument::ImportDocument(CheckedBackup checked)
    : document(std::move(checked))
{
}

ImportDocument::ImportDocument(BackupPayload payload)
    : document(std::move(payload))
{
}

Result<ImportDocument> ImportDocument::from_json_value(json::Value const& value)
{
    HV_TRY(auto payload, BackupPayload::from_json_value(value));
    return ImportDocument(std::move(payload));
}

Result<ImportDocument> ImportDocument::from_json_call_text(std::string_view text, CallText const& call)
{
    auto checked = check_backup_text(text);
    if (checked.ok()) {
        checked->release_read = call.dropped_after_call;
        return ImportDocument(std::move(checked).value());
    }
    // Rare, and never on the way to an import: the call's reader has
    // checked the text, so it parses.
    HV_TRY(auto value, json::parse(text));
    return from_json_value(value);
}

Result<Done> read_backup_table(CheckedBackup const& checked, std::size_t table, BackupRowSink& sink)
{
    auto offset = checked.table_offsets.at(table);
    if (offset == CheckedBackup::absent)
        return Done {};
    // The table was checked whole: a fault met here means the bytes
    // changed since.
    json::Reader reader(checked.bytes.substr(offset));
    auto broken = [&]() -> Result<Done> {
        return Error { reader.failed() ? reader.failure().text() : "The backup document changed while it was read", ErrorKind::refused };
    };
    if (reader.peek_past_whitespace() != '[')
        return broken();
    reader.take();
    json::Value value;
    std::string key;
    bool first = true;
    std::size_t released = 0;
    while (true) {
        if (reader.offset() - released >= release_step) {
            release_read_pages(checked, offset + released, offset + reader.offset());
            released = reader.offset();
        }
        auto next = reader.next_element(first);
        if (next == Next::failed)
            return broken();
        if (next == Next::end) {
            release_read_pages(checked, offset + released, offset + reader.offset());
            return Done {};
        }
        if (reader.peek_past_whitespace() != '{') {
            if (!reader.read_value(value))
                return broken();
            HV_CHECK(sink.non_object());
            continue;
        }
        reader.take();
        sink.begin_row();
        bool first_key = true;
        while (true) {
            auto member = reader.next_key(first_key);
            if (member == Next::failed)
                return broken();
            if (member == Next::end)
                break;
            std::string_view text;
            if (!reader.read_string(text))
                return broken();
            key.assign(text);
            if (!reader.expect_colon())
                return broken();
            if (reader.peek_past_whitespace() == '"') {
                if (!reader.read_string(text))
                    return broken();
                sink.text_member(key, text);
                continue;
            }
            if (!reader.read_value(value))
                return broken();
            sink.value_member(key, value);
        }
        if (!reader.end_object())
            return broken();
        HV_CHECK(sink.end_row());
    }
}

Result<Done> read_backup_rows(std::vector<json::Value> const& rows, BackupRowSink& sink)
{
    for (auto const& row : rows) {
        if (!row.is_object()) {
            HV_CHECK(sink.non_object());
            continue;
        }
        sink.begin_row();
        for (auto const& [key, value] : row.items()) {
            if (value.is_string())
                sink.text_member(key, *value.get_ptr<std::string const*>());
            else
                sink.value_member(key, value);
        }
        HV_CHECK(sink.end_row());
    }
    return Done {};
}

std::variant<BackupPayload, BackupBodyRefusal> read_backup_body(std::span<std::uint8_t const> body)
{
    json::Reader reader(body);
    DocumentReader document(reader, true);
    BackupPayload payload;
    if (document.read(payload))
        return payload;
    auto path = path_text(document.failed_path());
    auto text = (path.empty() ? "" : path + ": ") + reader.failure().text();
    if (reader.failure().kind == Kind::data)
        return BackupBodyRefusal { 422, "Failed to deserialize the JSON body into the target type: " + text };
    return BackupBodyRefusal { 400, "Failed to parse the request body as JSON: " + text };
}

} // namespace hv
