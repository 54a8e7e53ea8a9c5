// The backup document: its record, its compact and indented writers, its
// readers from text, a file, a request body and a parsed value, and the
// reading of a checked document's rows one at a time.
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
// Reading JSON text

using Kind = json::ReadError::Kind;
using At = json::Reader::At;

// Takes the document apart member by member over the shared JSON reader:
// each table element is read straight into its field, nothing else is kept.
// The reader keeps the first fault; every step here returns false once the
// read has failed.
class DocumentReader {
public:
    explicit DocumentReader(json::Reader& reader)
        : m_reader(reader)
    {
    }
    // Checks every element as strictly as when collecting, but keeps none:
    // the place of each table's "[" goes into `offsets` instead.
    DocumentReader(json::Reader& reader, std::array<std::size_t, backup_tables.size()>& offsets)
        : m_reader(reader)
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
        if (!read_document(payload, c)) {
            // Document messages stand where the read stopped, after the
            // closing check of the outer bracket.
            m_reader.place_failure();
            return false;
        }
        return m_reader.finish();
    }

private:
    bool read_document(BackupPayload& payload, int c)
    {
        if (c == json::Reader::end_of_input)
            return fail(Kind::syntax, "EOF while parsing a value", At::looked_at);
        if (c != '{' && c != '[')
            return invalid_type_here(c, whole_document);
        std::bitset<field_count> filled;
        bool read = c == '{' ? read_object_form(payload, filled) : read_array_form(payload, filled);
        if (!read) {
            // The closing check runs after a failed form as well: what it
            // takes moves the place of a message that has none of its own.
            c == '{' ? m_reader.end_object() : m_reader.end_array();
            return false;
        }
        for (std::size_t field = 0; field < required_fields; ++field) {
            if (!filled[field])
                return fail(Kind::data, c == '{' ? missing_field(field) : invalid_length(field, short_array), At::nowhere);
        }
        return true;
    }

    bool read_object_form(BackupPayload& payload, std::bitset<field_count>& filled)
    {
        std::size_t field = unlisted_field;
        auto claim = [&](std::string_view key) {
            field = field_index(key);
            // A repeated member is refused at its key: neither the colon nor
            // the value is looked at.
            if (field != unlisted_field && filled[field])
                return fail(Kind::data, "duplicate field `" + std::string(key) + "`", At::nowhere);
            return true;
        };
        return m_reader.read_members(claim, [&](std::string_view) {
            if (field == unlisted_field)
                return m_reader.skip_value();
            filled.set(field);
            return read_field(payload, field);
        });
    }

    // The fields by position; a missing tail of later tables reads as empty,
    // and a 40th element is the closing check's "trailing characters".
    bool read_array_form(BackupPayload& payload, std::bitset<field_count>& filled)
    {
        auto element = [&](std::size_t field) {
            filled.set(field);
            return read_field(payload, field);
        };
        return m_reader.read_elements(element, field_count);
    }

    bool read_field(BackupPayload& payload, std::size_t field)
    {
        int c = m_reader.peek_past_whitespace();
        if (c == json::Reader::end_of_input)
            return fail(Kind::syntax, "EOF while parsing a value", At::looked_at);
        if (field < 2) {
            if (c != '"')
                return invalid_type_here(c, "a string");
            std::string_view text;
            if (!m_reader.read_string(text))
                return false;
            text_field(payload, field).assign(text);
            return true;
        }
        if (c != '[')
            return invalid_type_here(c, "a sequence");
        if (m_offsets) {
            (*m_offsets)[field - 2] = m_reader.offset();
            return m_reader.read_elements([&](std::size_t) { return m_reader.check_value(); });
        }
        auto& rows = table_field(payload, field);
        return m_reader.read_elements([&](std::size_t) { return m_reader.read_value(rows.emplace_back()); });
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
            return false;
        return fail(Kind::data, invalid_type(met, expected), At::taken);
    }

    bool fail(Kind kind, std::string message, At at) { return m_reader.fail(kind, std::move(message), at); }

    json::Reader& m_reader;
    std::array<std::size_t, backup_tables.size()>* m_offsets = nullptr;
};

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
    DocumentReader document(reader);
    BackupPayload payload;
    if (!document.read(payload))
        return Error { reader.failure().text(), ErrorKind::refused };
    return payload;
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
std::variant<CheckedBackup, Refusal> check(std::string_view bytes, bool track_path, Refusal (*refuse)(json::ReadError const&))
{
    json::Reader reader(bytes);
    if (track_path)
        reader.track_path();
    CheckedBackup checked;
    DocumentReader document(reader, checked.table_offsets);
    BackupPayload texts;
    if (!document.read(texts))
        return refuse(reader.failure());
    checked.version = std::move(texts.version);
    checked.exported_at = std::move(texts.exported_at);
    checked.bytes = bytes;
    return checked;
}

Error plain_refusal(json::ReadError const& failure) { return Error { failure.text(), ErrorKind::refused }; }

BackupBodyRefusal body_refusal(json::ReadError const& failure)
{
    auto text = (failure.path.empty() ? "" : failure.path + ": ") + failure.text();
    if (failure.kind == Kind::data)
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
    // The sink's first error ends the read as a fault of the reader would.
    Result<Done> sunk = Done {};
    auto took = [&](Result<Done> step) {
        if (!step.ok())
            sunk = std::move(step);
        return sunk.ok();
    };
    json::Value value;
    std::string key;
    auto member = [&](std::string_view name) {
        key.assign(name);
        if (reader.peek_past_whitespace() == '"') {
            std::string_view text;
            if (!reader.read_string(text))
                return false;
            sink.text_member(key, text);
            return true;
        }
        if (!reader.read_value(value))
            return false;
        sink.value_member(key, value);
        return true;
    };
    std::size_t released = 0;
    bool read = reader.read_elements([&](std::size_t) {
        if (reader.offset() - released >= release_step) {
            release_read_pages(checked, offset + released, offset + reader.offset());
            released = reader.offset();
        }
        if (reader.peek_past_whitespace() != '{')
            return reader.read_value(value) && took(sink.non_object());
        sink.begin_row();
        return reader.read_members(member) && took(sink.end_row());
    });
    if (!sunk.ok())
        return sunk;
    if (!read)
        return broken();
    release_read_pages(checked, offset + released, offset + reader.offset());
    return Done {};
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

} // namespace hv
