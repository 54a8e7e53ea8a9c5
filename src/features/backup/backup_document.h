// The backup document: the record that carries a full copy of the data, its
// two written forms and its readers.
#pragma once

#include "json/json.h"
#include "base/result.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hv {

struct CallText;

// Fields in document order: every writer emits them in this order. On
// reading, `version` to `settings` are required and the 29 later tables read
// as empty when absent. A table holds JSON values as they came; the export
// puts one object per row there (column name to value), and the import
// decides what a usable row is.
struct BackupPayload {
    BackupPayload();
    ~BackupPayload();
    BackupPayload(BackupPayload&&) noexcept;
    BackupPayload& operator=(BackupPayload&&) noexcept;
    BackupPayload(BackupPayload const&);
    BackupPayload& operator=(BackupPayload const&);

    std::string version;
    std::string exported_at;
    std::vector<json::Value> users;
    std::vector<json::Value> courses;
    std::vector<json::Value> enrollments;
    std::vector<json::Value> assignments;
    std::vector<json::Value> grades;
    std::vector<json::Value> materials; // rows of course_materials
    std::vector<json::Value> announcements;
    std::vector<json::Value> settings;
    std::vector<json::Value> schools;
    std::vector<json::Value> school_members;
    std::vector<json::Value> class_sessions;
    std::vector<json::Value> attendance;
    std::vector<json::Value> forum_topics;
    std::vector<json::Value> forum_posts;
    std::vector<json::Value> parent_links;
    std::vector<json::Value> lti_tools;
    std::vector<json::Value> certificates;
    std::vector<json::Value> quizzes;
    std::vector<json::Value> quiz_questions;
    std::vector<json::Value> quiz_attempts;
    std::vector<json::Value> schedule_slots;
    std::vector<json::Value> session_polls;
    std::vector<json::Value> session_poll_votes;
    std::vector<json::Value> assignment_submissions;
    std::vector<json::Value> assignment_rubrics;
    std::vector<json::Value> whatsapp_groups;
    std::vector<json::Value> whatsapp_group_members;
    std::vector<json::Value> whatsapp_group_links;
    std::vector<json::Value> whatsapp_consent;
    std::vector<json::Value> whatsapp_outbound_messages;
    std::vector<json::Value> whatsapp_inbound_messages;
    std::vector<json::Value> whatsapp_scheduled_broadcasts;
    std::vector<json::Value> whatsapp_consent_log;
    std::vector<json::Value> email_log;
    std::vector<json::Value> push_devices;
    std::vector<json::Value> push_log;
    std::vector<json::Value> whatsapp_message_status_events;

    bool operator==(BackupPayload const&) const;

    // Reads the document from JSON text (a backup file), whose strings must
    // be valid UTF-8. The message of a failure ends with " at line L column
    // C".
    static Result<BackupPayload> from_json_text(std::string_view text);
    // Reads an already-parsed value: an object by key, an array by position.
    // Messages carry no position; the value is not changed.
    static Result<BackupPayload> from_json_value(json::Value const& value);
};

// One table of the document: its key, the database table it mirrors and the
// field that holds its rows, in document order.
struct BackupTable {
    std::string_view key;
    std::string_view table;
    std::vector<json::Value> BackupPayload::*rows;
};

inline constexpr std::array<BackupTable, 37> backup_tables { {
    { "users", "users", &BackupPayload::users },
    { "courses", "courses", &BackupPayload::courses },
    { "enrollments", "enrollments", &BackupPayload::enrollments },
    { "assignments", "assignments", &BackupPayload::assignments },
    { "grades", "grades", &BackupPayload::grades },
    { "materials", "course_materials", &BackupPayload::materials },
    { "announcements", "announcements", &BackupPayload::announcements },
    { "settings", "settings", &BackupPayload::settings },
    { "schools", "schools", &BackupPayload::schools },
    { "school_members", "school_members", &BackupPayload::school_members },
    { "class_sessions", "class_sessions", &BackupPayload::class_sessions },
    { "attendance", "attendance", &BackupPayload::attendance },
    { "forum_topics", "forum_topics", &BackupPayload::forum_topics },
    { "forum_posts", "forum_posts", &BackupPayload::forum_posts },
    { "parent_links", "parent_links", &BackupPayload::parent_links },
    { "lti_tools", "lti_tools", &BackupPayload::lti_tools },
    { "certificates", "certificates", &BackupPayload::certificates },
    { "quizzes", "quizzes", &BackupPayload::quizzes },
    { "quiz_questions", "quiz_questions", &BackupPayload::quiz_questions },
    { "quiz_attempts", "quiz_attempts", &BackupPayload::quiz_attempts },
    { "schedule_slots", "schedule_slots", &BackupPayload::schedule_slots },
    { "session_polls", "session_polls", &BackupPayload::session_polls },
    { "session_poll_votes", "session_poll_votes", &BackupPayload::session_poll_votes },
    { "assignment_submissions", "assignment_submissions", &BackupPayload::assignment_submissions },
    { "assignment_rubrics", "assignment_rubrics", &BackupPayload::assignment_rubrics },
    { "whatsapp_groups", "whatsapp_groups", &BackupPayload::whatsapp_groups },
    { "whatsapp_group_members", "whatsapp_group_members", &BackupPayload::whatsapp_group_members },
    { "whatsapp_group_links", "whatsapp_group_links", &BackupPayload::whatsapp_group_links },
    { "whatsapp_consent", "whatsapp_consent", &BackupPayload::whatsapp_consent },
    { "whatsapp_outbound_messages", "whatsapp_outbound_messages", &BackupPayload::whatsapp_outbound_messages },
    { "whatsapp_inbound_messages", "whatsapp_inbound_messages", &BackupPayload::whatsapp_inbound_messages },
    { "whatsapp_scheduled_broadcasts", "whatsapp_scheduled_broadcasts", &BackupPayload::whatsapp_scheduled_broadcasts },
    { "whatsapp_consent_log", "whatsapp_consent_log", &BackupPayload::whatsapp_consent_log },
    { "email_log", "email_log", &BackupPayload::email_log },
    { "push_devices", "push_devices", &BackupPayload::push_devices },
    { "push_log", "push_log", &BackupPayload::push_log },
    { "whatsapp_message_status_events", "whatsapp_message_status_events", &BackupPayload::whatsapp_message_status_events },
} };

// The first eight tables are required on reading, like the two texts.
inline constexpr std::size_t required_backup_tables = 8;

// Compact form: no white space outside texts. Written whole into memory.
std::string serialize_backup_payload(BackupPayload const&);
// Indented form of the automatic backup files: two spaces per level, no line
// feed after the closing brace.
std::string serialize_backup_payload_pretty(BackupPayload const&);
void write_json(json::Writer&, BackupPayload const&);

// What POST "/api/sync/backup" answers for a body that is no readable
// document: 422 "Failed to deserialize the JSON body into the target type: "
// for the document's own faults, 400 "Failed to parse the request body as
// JSON: " for syntax faults and bytes after the document; either followed by
// the key path of the fault ("users[2].email: ") when it has one.
struct BackupBodyRefusal {
    int status;
    std::string text;
};

// A document checked whole by the strict reader without being built: its two
// texts and where each table's rows stand, so that the rows can be read one
// at a time afterwards (see `read_backup_table`). `bytes` belong to the
// caller (a text) or to `keep` (a mapped file).
struct CheckedBackup {
    static constexpr std::size_t absent = std::size_t(-1);
    std::string version;
    std::string exported_at;
    std::string_view bytes;
    // By the index in `backup_tables`: the place of the table's "[", or
    // `absent` for a table the document leaves out (read as empty).
    std::array<std::size_t, backup_tables.size()> table_offsets {};
    std::shared_ptr<void const> keep;
    // Whether the pages of `bytes` that the import has read may be handed
    // back, so that its resident size stays near the stretch being read
    // instead of the whole document: a file mapped read-only (pages are read
    // in again if touched), or a command call's text that its caller drops
    // after the call (the import reads each stretch once).
    bool release_read = false;
};

// The same refusals as `from_json_text`, with line and column.
Result<CheckedBackup> check_backup_text(std::string_view text);
// The file mapped read-only; "Failed to open <path>: <cause>" when it cannot be.
Result<CheckedBackup> check_backup_file(std::string const& path);
// A request body held whole: the refusals of `BackupBodyRefusal`.
std::variant<CheckedBackup, BackupBodyRefusal> check_backup_body_text(std::string_view body);
// A request body received into a file: the refusals of `BackupBodyRefusal`;
// a file that cannot be read is refused with 500 and the cause.
std::variant<CheckedBackup, BackupBodyRefusal> check_backup_body_file(std::string const& path);

// The document of `import_backup`. A call read from its text hands over the
// document's text, which is checked where it stands and read row by row by
// the import, without a tree of it; an argument already parsed is read
// whole. The reading and its refusals are those of
// `BackupPayload::from_json_value` either way: where the text's own checks
// and the parsed value's part (a repeated key, elements after the 39th,
// which of two faults comes first), the parsed value decides.
struct ImportDocument {
    ImportDocument(CheckedBackup checked);
    ImportDocument(BackupPayload payload);
    std::variant<CheckedBackup, BackupPayload> document;

    static Result<ImportDocument> from_json_value(json::Value const& value);
    static Result<ImportDocument> from_json_call_text(std::string_view text, CallText const& call);
};

// Takes the rows of one table member by member: texts as they stand, every
// other value (numbers, literals, nested arrays and objects) whole.
class BackupRowSink {
public:
    virtual ~BackupRowSink() = default;
    // An element that is no object.
    virtual Result<Done> non_object() = 0;
    virtual void begin_row() = 0;
    virtual void text_member(std::string_view key, std::string_view text) = 0;
    virtual void value_member(std::string_view key, json::Value const& value) = 0;
    virtual Result<Done> end_row() = 0;
};
// The rows of the table at `table` (an index in `backup_tables`) of a checked
// document, in document order; the sink's first error ends the read.
Result<Done> read_backup_table(CheckedBackup const&, std::size_t table, BackupRowSink&);
// The same over rows already in memory.
Result<Done> read_backup_rows(std::vector<json::Value> const& rows, BackupRowSink&);

} // namespace hv
