// Database export and import through the backup document, and the backup
// commands.
#include "features/backup/backup.h"

#include "app/app_state.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "base/clock.h"
#include "base/temp_file.h"
#include "features/backup/sync_token.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <utility>

namespace hv {

namespace {

// The export hands its text on in pieces of this size, so a document of
// any size passes through one buffer.
constexpr std::size_t export_piece_bytes = std::size_t(1) << 20;

// The document version that the export writes.
constexpr char const* backup_version = "2.0";

std::string sql_name(std::string_view name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string base64(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8)
            | std::uint8_t(bytes[i + 2]);
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (i + 1 == bytes.size()) {
        auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// A TEXT value that is not UTF-8 is kept as it is: the writers put U+FFFD
// for such bytes, so the document still reads back.
json::Value cell_to_json(db::RowCursor const& row, int i)
{
    switch (row.type(i)) {
    case db::ColumnType::integer:
        return row.integer(i);
    case db::ColumnType::real:
        return std::isfinite(row.real(i)) ? json::Value(row.real(i)) : json::Value(nullptr);
    case db::ColumnType::text:
        return std::string(row.text(i));
    case db::ColumnType::blob:
        return base64(row.text(i));
    default:
        return nullptr;
    }
}

void write_cell(json::Writer& w, db::RowCursor const& row, int i)
{
    switch (row.type(i)) {
    case db::ColumnType::integer:
        w.integer(row.integer(i));
        return;
    case db::ColumnType::real:
        w.floating(row.real(i));
        return;
    case db::ColumnType::text:
        w.string(row.text(i));
        return;
    case db::ColumnType::blob:
        w.string(base64(row.text(i)));
        return;
    default:
        w.null();
        return;
    }
}

Result<std::vector<std::string>> column_names(db::ReadConnection& conn, std::string_view table)
{
    HV_TRY(auto rows, conn.query("SELECT name FROM pragma_table_info(?1) ORDER BY cid", { std::string(table) }));
    std::vector<std::string> names;
    for (auto const& row : rows)
        names.push_back(row.text(0));
    return names;
}

// Delete and insert orders of the full import: every table is emptied before
// the tables it points to and filled after them.
constexpr std::string_view full_delete_order[] = {
    "whatsapp_consent_log", "whatsapp_message_status_events", "whatsapp_scheduled_broadcasts",
    "whatsapp_inbound_messages", "email_log", "push_log", "push_devices", "whatsapp_outbound_messages",
    "whatsapp_consent", "whatsapp_group_links", "whatsapp_group_members", "whatsapp_groups",
    "session_poll_votes", "session_polls", "assignment_submissions", "assignment_rubrics", "quiz_attempts",
    "quiz_questions", "quizzes", "attendance", "class_sessions", "schedule_slots", "forum_posts", "forum_topics",
    "certificates", "parent_links", "grades", "enrollments", "announcements", "assignments", "course_materials",
    "lti_tools", "courses", "school_members", "users", "schools", "settings",
};
constexpr std::string_view full_insert_order[] = {
    "schools", "users", "school_members", "courses", "enrollments", "assignments", "grades", "course_materials",
    "announcements", "forum_topics", "forum_posts", "parent_links", "lti_tools", "certificates", "class_sessions",
    "attendance", "schedule_slots", "quizzes", "quiz_questions", "quiz_attempts", "session_polls",
    "session_poll_votes", "assignment_submissions", "assignment_rubrics", "whatsapp_groups",
    "whatsapp_group_members", "whatsapp_group_links", "whatsapp_consent", "whatsapp_outbound_messages",
    "whatsapp_inbound_messages", "whatsapp_scheduled_broadcasts", "whatsapp_consent_log", "email_log",
    "push_devices", "push_log", "whatsapp_message_status_events", "settings",
};

// Documents older than version 2 carried these eight tables only.
constexpr std::string_view legacy_delete_order[] = {
    "grades", "assignments", "enrollments", "course_materials", "announcements", "courses", "users", "settings",
};
constexpr std::string_view legacy_insert_order[] = {
    "users", "courses", "enrollments", "assignments", "grades", "course_materials", "announcements", "settings",
};

} // namespace

std::span<std::string_view const> full_import_delete_order() { return full_delete_order; }
std::span<std::string_view const> full_import_insert_order() { return full_insert_order; }

namespace {

std::size_t table_index(std::string_view table)
{
    auto it = std::find_if(backup_tables.begin(), backup_tables.end(),
        [&](BackupTable const& t) { return t.table == table; });
    return std::size_t(it - backup_tables.begin());
}

// The tables of the file that the import does not refill, parents before
// the tables that point to them: carried tables in their insert order, then
// the tables no document carries by name.
Result<std::vector<std::string>> kept_tables(db::Connection& conn, std::span<std::string_view const> refilled)
{
    HV_TRY(auto rows, conn.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
    std::set<std::string> present;
    for (auto const& row : rows)
        present.insert(row.text(0));
    auto is_refilled = [&](std::string_view name) {
        return std::find(refilled.begin(), refilled.end(), name) != refilled.end();
    };
    std::vector<std::string> names;
    for (auto table : full_insert_order) {
        if (!is_refilled(table) && present.erase(std::string(table)))
            names.emplace_back(table);
    }
    for (auto const& name : present) {
        if (table_index(name) == backup_tables.size())
            names.push_back(name);
    }
    return names;
}

std::string kept_copy(std::string_view table) { return "temp." + sql_name("hv_kept_" + std::string(table)); }

// Puts the saved rows of an uncarried table back: a row whose required
// parent is gone stays out (as the cascade would have removed it), a
// reference with ON DELETE SET NULL to a row that is gone becomes NULL.
Result<Done> restore_kept_rows(db::Connection& conn, std::string const& table)
{
    HV_TRY(auto columns, column_names(conn, table));
    HV_TRY(auto keys, conn.query(
        "SELECT f.id, f.\"table\", f.\"from\", "
        "COALESCE(f.\"to\", (SELECT name FROM pragma_table_info(f.\"table\") WHERE pk = f.seq + 1)), f.on_delete "
        "FROM pragma_foreign_key_list(?1) AS f ORDER BY f.id, f.seq",
        { table }));

    // One condition per foreign key (a key may span several columns): its
    // child value is NULL, or the parent row exists.
    struct Key {
        std::string parent;
        std::vector<std::pair<std::string, std::string>> columns; // child, parent
        bool set_null = false;
    };
    std::vector<Key> fks;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i == 0 || keys[i].integer(0) != keys[i - 1].integer(0))
            fks.push_back({ keys[i].text(1), {}, keys[i].text(4) == "SET NULL" });
        fks.back().columns.emplace_back(keys[i].text(2), keys[i].text(3));
    }
    auto satisfied = [](Key const& key) {
        std::string any_null, match;
        for (auto const& [child, parent] : key.columns) {
            any_null += (any_null.empty() ? "" : " OR ") + ("k." + sql_name(child)) + " IS NULL";
            match += (match.empty() ? "" : " AND ") + ("p." + sql_name(parent)) + " = k." + sql_name(child);
        }
        return "(" + any_null + " OR EXISTS (SELECT 1 FROM " + sql_name(key.parent) + " AS p WHERE " + match + "))";
    };

    std::string names, values, where;
    for (auto const& column : columns) {
        names += (names.empty() ? "" : ", ") + sql_name(column);
        std::string value = "k." + sql_name(column);
        for (auto const& key : fks) {
            bool in_key = std::any_of(key.columns.begin(), key.columns.end(),
                [&](auto const& pair) { return pair.first == column; });
            if (key.set_null && in_key)
                value = "CASE WHEN " + satisfied(key) + " THEN " + value + " END";
        }
        values += (values.empty() ? "" : ", ") + value;
    }
    for (auto const& key : fks) {
        if (!key.set_null)
            where += (where.empty() ? " WHERE " : " AND ") + satisfied(key);
    }
    HV_CHECK(conn.exec_batch("INSERT INTO " + sql_name(table) + " (" + names + ") SELECT " + values + " FROM "
        + kept_copy(table) + " AS k" + where + "; DROP TABLE " + kept_copy(table) + ";"));
    return Done {};
}

bool is_full_version(std::string const& version) { return !version.empty() && version[0] == '2'; }

// The SELECT of a table's columns in ascending byte order of their names, the
// order of a row object's members, with each name escaped once.
struct SortedSelect {
    std::string sql;
    std::vector<std::string> names;
    std::vector<std::string> quoted;
};

Result<SortedSelect> sorted_select(db::ReadConnection& conn, std::string_view table)
{
    HV_TRY(auto names, column_names(conn, table));
    std::sort(names.begin(), names.end());
    SortedSelect select;
    select.sql = "SELECT ";
    for (auto const& name : names) {
        select.sql += (select.quoted.empty() ? "" : ", ") + sql_name(name);
        json::append_string(select.quoted.emplace_back(), name);
    }
    if (names.empty())
        select.sql += "NULL";
    // Every row, the lowest rowid included.
    select.sql += " FROM " + sql_name(table) + " ORDER BY rowid";
    select.names = std::move(names);
    return select;
}

// One cell of a row to be inserted: a text is a stretch of its batch's text.
struct Cell {
    enum class Kind { null, integer, real, text } kind = Kind::null;
    std::int64_t integer = 0;
    double real = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
};

// As many rows to a statement of `width` columns as keep it under the 999
// values that every build of the engine takes.
std::size_t batch_rows(std::size_t width) { return std::clamp<std::size_t>(999 / std::max<std::size_t>(width, 1), 1, 256); }

// Rows of one table with the same columns, in document order: a whole batch
// (`batch_rows` of them) goes in by one statement, fewer one by one. A fault
// of the document met after them travels behind them, so that a fault among
// the rows is the one told.
struct RowBatch {
    std::string table;
    std::shared_ptr<std::vector<std::string> const> columns;
    std::size_t rows = 0;
    std::vector<Cell> cells;
    std::string text;
    std::optional<Error> fault;
};

// Takes the rows of one table member by member into batches. Only the
// table's own columns are accepted (not rowid and its other names). A batch
// is handed on when it is whole, when the columns change and at `finish`.
class RowBatcher final : public BackupRowSink {
public:
    using Out = std::function<Result<Done>(RowBatch)>;

    RowBatcher(std::string_view table, std::vector<std::string> columns, Out out)
        : m_table(table)
        , m_columns(std::move(columns))
        , m_out(std::move(out))
    {
    }

    // The rows waiting go first, so a fault among them is the one told.
    Result<Done> non_object() override
    {
        HV_CHECK(finish());
        return Error { "Invalid row", ErrorKind::refused };
    }

    void begin_row() override
    {
        m_count = 0;
        m_row_text = m_text.size();
        m_as_statement = m_statement_keys != nullptr;
    }

    void text_member(std::string_view key, std::string_view text) override
    {
        auto& cell = slot(key);
        cell = { Cell::Kind::text, 0, 0, m_text.size(), text.size() };
        m_text += text;
    }

    void value_member(std::string_view key, json::Value const& value) override
    {
        auto& cell = slot(key);
        switch (value.type()) {
        case json::Value::value_t::boolean:
            cell = { Cell::Kind::integer, value.get<bool>() ? 1 : 0 };
            return;
        case json::Value::value_t::number_integer:
            cell = { Cell::Kind::integer, value.get<std::int64_t>() };
            return;
        case json::Value::value_t::number_unsigned: {
            auto u = value.get<std::uint64_t>();
            if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                cell = { Cell::Kind::integer, std::int64_t(u) };
            else
                cell = { Cell::Kind::real, 0, double(u) };
            return;
        }
        case json::Value::value_t::number_float:
            cell = { Cell::Kind::real, 0, value.get<double>() };
            return;
        case json::Value::value_t::string:
            text_member(key, *value.get_ptr<std::string const*>());
            return;
        case json::Value::value_t::array:
        case json::Value::value_t::object: {
            auto start = m_text.size();
            json::append_compact(m_text, value);
            cell = { Cell::Kind::text, 0, 0, start, m_text.size() - start };
            return;
        }
        default:
            cell = { Cell::Kind::null };
            return;
        }
    }

    Result<Done> end_row() override
    {
        if (m_count == 0) {
            m_text.resize(m_row_text);
            return Done {};
        }
        if (!m_as_statement || m_count != m_statement_keys->size()) {
            // Other columns: the rows waiting go on with the old ones, and
            // this row's texts move to the front.
            if (m_as_statement)
                leave_statement_keys();
            if (m_waiting > 0) {
                auto row_text = m_text.substr(m_row_text);
                HV_CHECK(finish());
                m_text = std::move(row_text);
                for (std::size_t i = 0; i < m_count; ++i)
                    m_cells[i].offset -= m_row_text;
            }
            HV_CHECK(take_columns());
        }
        m_batch.insert(m_batch.end(), m_cells.begin(), m_cells.begin() + std::ptrdiff_t(m_count));
        if (++m_waiting < batch_rows(m_statement_keys->size()))
            return Done {};
        return hand_on();
    }

    // Hands on the rows still waiting.
    Result<Done> finish()
    {
        if (m_waiting == 0)
            return Done {};
        return hand_on();
    }

private:
    Result<Done> hand_on()
    {
        RowBatch batch { m_table, m_statement_keys, m_waiting, std::move(m_batch), std::move(m_text), std::nullopt };
        m_batch = {};
        m_text = {};
        m_waiting = 0;
        return m_out(std::move(batch));
    }

    // The cell of a key in the present row; a key given twice keeps its
    // last value, as the reader does for objects.
    Cell& slot(std::string_view key)
    {
        // The rows of a table list their keys alike. While this row's keys
        // are those of the last row's, in its order, the next one is
        // expected, and it cannot have come before: those keys are all
        // different.
        if (m_as_statement) {
            if (m_count < m_statement_keys->size() && (*m_statement_keys)[m_count] == key)
                return m_cells[m_count++];
            leave_statement_keys();
        }
        for (std::size_t i = 0; i < m_count; ++i) {
            if (m_keys[i] == key)
                return m_cells[i];
        }
        if (m_count == m_keys.size()) {
            m_keys.emplace_back();
            m_cells.emplace_back();
        }
        m_keys[m_count].assign(key);
        return m_cells[m_count++];
    }

    // The keys met so far, which were the last row's, as keys of their own.
    void leave_statement_keys()
    {
        m_as_statement = false;
        for (std::size_t i = 0; i < m_count; ++i)
            m_keys[i] = (*m_statement_keys)[i];
    }

    // The present row's keys, which differ from the last row's, as the
    // columns of the rows that follow.
    Result<Done> take_columns()
    {
        bool same = m_statement_keys && m_statement_keys->size() == m_count
            && std::equal(m_statement_keys->begin(), m_statement_keys->end(), m_keys.begin());
        if (same)
            return Done {};
        // Of several keys that are no columns, the engine would name the
        // first of the row's members in byte order, whatever order they came in.
        std::string const* unknown = nullptr;
        for (std::size_t i = 0; i < m_count; ++i) {
            bool column = std::find(m_columns.begin(), m_columns.end(), m_keys[i]) != m_columns.end();
            if (!column && (!unknown || m_keys[i] < *unknown))
                unknown = &m_keys[i];
        }
        if (unknown)
            return Error { "table " + m_table + " has no column named " + *unknown, ErrorKind::refused };
        m_statement_keys = std::make_shared<std::vector<std::string> const>(m_keys.begin(), m_keys.begin() + std::ptrdiff_t(m_count));
        return Done {};
    }

    std::string m_table;
    std::vector<std::string> m_columns;
    Out m_out;
    // The present row: its first m_count keys and cells; its texts are the
    // end of m_text, from m_row_text.
    std::vector<std::string> m_keys;
    std::vector<Cell> m_cells;
    std::size_t m_count = 0;
    std::size_t m_row_text = 0;
    // The rows waiting, with the columns of m_statement_keys: their cells
    // one row after the other, their texts in m_text.
    std::vector<Cell> m_batch;
    std::size_t m_waiting = 0;
    std::string m_text;
    std::shared_ptr<std::vector<std::string> const> m_statement_keys;
    // Whether the present row's keys so far are the last row's first ones;
    // their names are not copied into m_keys then.
    bool m_as_statement = false;
};

// Puts batches in, one INSERT per table and set of columns. The statements
// are prepared outside the connection's cache and replaced when the columns
// change, so a document cannot fill memory with statements.
class BatchInserter {
public:
    explicit BatchInserter(db::Connection& conn)
        : m_conn(conn)
    {
    }

    Result<Done> insert(RowBatch const& batch)
    {
        if (batch.table != m_table || batch.columns != m_columns) {
            m_statement.reset();
            m_batch_statement.reset();
            m_table = batch.table;
            m_columns = batch.columns;
        }
        auto width = m_columns->size();
        if (batch.rows == batch_rows(width)) {
            if (!m_batch_statement) {
                HV_TRY(auto statement, prepare_insert(batch.rows));
                m_batch_statement.emplace(std::move(statement));
            }
            return run(*m_batch_statement, batch, 0, batch.rows);
        }
        if (!m_statement) {
            HV_TRY(auto statement, prepare_insert(1));
            m_statement.emplace(std::move(statement));
        }
        for (std::size_t row = 0; row < batch.rows; ++row)
            HV_CHECK(run(*m_statement, batch, row, 1));
        return Done {};
    }

private:
    // A fault in any row fails the whole import, whose transaction is then
    // rolled back: FAIL rather than the default ABORT spares each statement
    // of several rows the journal that would undo its own rows first. No
    // table of the schema names a conflict clause of its own.
    Result<db::Statement> prepare_insert(std::size_t rows)
    {
        std::string names, values;
        std::size_t width = m_columns->size();
        for (std::size_t i = 0; i < width; ++i)
            names += (i ? ", " : "") + sql_name((*m_columns)[i]);
        for (std::size_t row = 0; row < rows; ++row) {
            values += row ? ", (" : "(";
            for (std::size_t i = 0; i < width; ++i)
                values += (i ? ", ?" : "?") + std::to_string(row * width + i + 1);
            values += ')';
        }
        return m_conn.prepare_uncached("INSERT OR FAIL INTO " + sql_name(m_table) + " (" + names + ") VALUES " + values);
    }

    // Binds `rows` rows of the batch from `first` into the statement and runs it.
    static Result<Done> run(db::Statement& statement, RowBatch const& batch, std::size_t first, std::size_t rows)
    {
        std::size_t width = batch.columns->size();
        for (std::size_t i = 0; i < rows * width; ++i) {
            auto const& cell = batch.cells[first * width + i];
            int index = int(i + 1);
            switch (cell.kind) {
            case Cell::Kind::null:
                statement.bind_null(index);
                break;
            case Cell::Kind::integer:
                statement.bind_integer(index, cell.integer);
                break;
            case Cell::Kind::real:
                statement.bind_real(index, cell.real);
                break;
            case Cell::Kind::text:
                statement.bind_text(index, std::string_view(batch.text).substr(cell.offset, cell.size));
                break;
            }
        }
        HV_CHECK(statement.run());
        return Done {};
    }

    db::Connection& m_conn;
    std::string m_table;
    std::shared_ptr<std::vector<std::string> const> m_columns;
    // One row, and a whole batch, for m_columns.
    std::optional<db::Statement> m_statement;
    std::optional<db::Statement> m_batch_statement;
};

// The batches between the thread that reads the document and the one that
// puts them in: a few at a time, so the reading runs beside SQLite's work
// and memory stays at a few batches.
class BatchLine {
public:
    // False once the taker has stopped.
    bool put(RowBatch batch)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_batches.size() < room || m_stopped; });
        if (m_stopped)
            return false;
        m_batches.push_back(std::move(batch));
        m_changed.notify_all();
        return true;
    }
    // None once the giver has closed the line and every batch is taken.
    std::optional<RowBatch> take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_batches.empty() || m_closed; });
        if (m_batches.empty())
            return std::nullopt;
        auto batch = std::move(m_batches.front());
        m_batches.pop_front();
        m_changed.notify_all();
        return batch;
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    void stop()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_batches.clear();
        m_changed.notify_all();
    }

private:
    static constexpr std::size_t room = 8;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<RowBatch> m_batches;
    bool m_closed = false;
    bool m_stopped = false;
};

using RowSource = std::function<Result<Done>(std::size_t table, BackupRowSink&)>;

// Foreign keys left unenforced on a connection for as long as the guard
// lives, where they were enforced; only outside a transaction does the
// setting change at all. Enforced again by `restore`, or at the latest when
// the guard goes.
class UnenforcedForeignKeys {
public:
    static Result<UnenforcedForeignKeys> begin(db::Connection& conn)
    {
        HV_TRY(auto keys, conn.query_row("PRAGMA foreign_keys"));
        bool enforced = keys && keys->integer(0) != 0;
        if (enforced)
            HV_CHECK(conn.exec_batch("PRAGMA foreign_keys = OFF"));
        return UnenforcedForeignKeys(conn, enforced);
    }
    UnenforcedForeignKeys(UnenforcedForeignKeys&& other) noexcept
        : m_conn(other.m_conn)
        , m_enforced(std::exchange(other.m_enforced, false))
    {
    }
    UnenforcedForeignKeys& operator=(UnenforcedForeignKeys&&) = delete;
    ~UnenforcedForeignKeys() { (void)restore(); }

    Result<Done> restore()
    {
        if (!std::exchange(m_enforced, false))
            return Done {};
        return m_conn.exec_batch("PRAGMA foreign_keys = ON");
    }

private:
    UnenforcedForeignKeys(db::Connection& conn, bool enforced)
        : m_conn(conn)
        , m_enforced(enforced)
    {
    }
    db::Connection& m_conn;
    bool m_enforced;
};

// Refuses, as the engine refuses a commit, while any row points to a row that
// is not there.
Result<Done> check_foreign_keys(db::Connection& conn)
{
    HV_TRY(auto broken, conn.query_row("SELECT 1 FROM pragma_foreign_key_check LIMIT 1"));
    if (broken)
        return Error { "FOREIGN KEY constraint failed", ErrorKind::refused };
    return Done {};
}

// Puts in the rows each table's source gives, in the order of `inserts`. The
// document is read on a thread of its own while this one binds and steps
// the statements; a fault of either ends both, and the first in document
// order is the one told.
Result<Done> insert_rows(db::Connection& conn, std::span<std::string_view const> inserts, RowSource const& rows)
{
    std::vector<std::vector<std::string>> columns;
    for (auto table : inserts) {
        HV_TRY(auto names, column_names(conn, table));
        columns.push_back(std::move(names));
    }
    BatchLine line;
    std::exception_ptr thrown;
    std::thread reader([&] {
        try {
            auto put = [&](RowBatch batch) -> Result<Done> {
                if (!line.put(std::move(batch)))
                    return Error { "The import stopped", ErrorKind::internal };
                return Done {};
            };
            for (std::size_t i = 0; i < inserts.size(); ++i) {
                RowBatcher batcher(inserts[i], std::move(columns[i]), put);
                auto read = rows(table_index(inserts[i]), batcher);
                if (read.ok())
                    read = batcher.finish();
                if (!read.ok()) {
                    RowBatch fault;
                    fault.fault = std::move(read).take_error();
                    line.put(std::move(fault));
                    break;
                }
            }
        } catch (...) {
            thrown = std::current_exception();
        }
        line.close();
    });
    Result<Done> inserted = Done {};
    BatchInserter inserter(conn);
    try {
        while (auto batch = line.take()) {
            inserted = batch->fault ? Result<Done>(*batch->fault) : inserter.insert(*batch);
            if (!inserted.ok())
                break;
        }
    } catch (...) {
        line.stop();
        reader.join();
        throw;
    }
    line.stop();
    reader.join();
    if (thrown)
        std::rethrow_exception(thrown);
    return inserted;
}

// Replaces the data of the refilled tables in one transaction, with the rows
// each table's source gives.
Result<Done> import_rows(db::Connection& conn, std::string const& version, RowSource const& rows)
{
    bool full = is_full_version(version);
    using Order = std::span<std::string_view const>;
    Order deletes = full ? Order(full_delete_order) : Order(legacy_delete_order);
    Order inserts = full ? Order(full_insert_order) : Order(legacy_insert_order);

    // The keys are checked once, over all the new data, before the commit:
    // a document is accepted whatever the order of its rows, and a broken
    // one fails whole. Enforced row by row, every row emptied or refilled
    // would be looked up in the tables it points to, and no table could be
    // emptied at once. Should the connection already be inside a
    // transaction, they stay enforced and deferred to its commit.
    HV_TRY(auto unenforced, UnenforcedForeignKeys::begin(conn));

    // Refilling every index of a large file thrashes SQLite's small default
    // page cache; a larger one for the import, then the old, with nothing
    // between them that could return early. The pages the emptied tables
    // give up are taken again for the new rows, and each one the cache no
    // longer holds is read in again first, so the cache is as large while
    // the tables are emptied as while they are refilled: 32 MiB, which keeps
    // the peak of an import whose document is held in memory (whole while
    // the tables are emptied) under the document and 64 MiB.
    HV_TRY(auto cache, conn.query_row("PRAGMA cache_size"));
    auto old_cache = cache ? cache->integer(0) : -2000;
    HV_CHECK(conn.exec_batch("PRAGMA cache_size = -32768"));
    auto imported = db::in_transaction(conn, [&]() -> Result<Done> {
        HV_CHECK(conn.exec_batch("PRAGMA defer_foreign_keys = ON"));

        // The installation's own sync token outlives the document's: it is
        // what this installation's peers present, and what its running
        // server answers to, while the document's is another
        // installation's (or an older one of its own).
        db::Params const token_key { std::string(sync_token_key) };
        HV_TRY(auto own_token, conn.query_row("SELECT value FROM settings WHERE key = ?1", token_key));

        // Every table is emptied: the tables that are not refilled have
        // their rows set aside first and put back against the new data.
        HV_TRY(auto kept, kept_tables(conn, inserts));
        for (auto const& table : kept) {
            HV_CHECK(conn.exec_batch("DROP TABLE IF EXISTS " + kept_copy(table) + "; CREATE TABLE "
                + kept_copy(table) + " AS SELECT * FROM " + sql_name(table) + ";"));
        }
        for (auto it = kept.rbegin(); it != kept.rend(); ++it)
            HV_CHECK(conn.execute("DELETE FROM " + sql_name(*it)));
        for (auto table : deletes)
            HV_CHECK(conn.execute("DELETE FROM " + sql_name(table)));
        HV_CHECK(insert_rows(conn, inserts, rows));
        // In the document's row where it has one, so that two installations
        // of one token hold the same rows in the same order.
        if (own_token) {
            HV_CHECK(conn.execute("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                                  "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                { token_key[0], own_token->values.at(0) }));
        } else {
            HV_CHECK(conn.execute("DELETE FROM settings WHERE key = ?1", token_key));
        }
        for (auto const& table : kept)
            HV_CHECK(restore_kept_rows(conn, table));
        return check_foreign_keys(conn);
    });
    (void)conn.exec_batch("PRAGMA cache_size = " + std::to_string(old_cache));
    auto enforced = unenforced.restore();
    if (imported.ok() && !enforced.ok())
        return enforced;
    return imported;
}

} // namespace

namespace {

// One table's rows; only whole exports call it, inside their read
// transaction.
Result<std::vector<json::Value>> export_table_rows(db::Connection& conn, std::string_view table)
{
    HV_TRY(auto select, sorted_select(conn, table));
    std::vector<json::Value> out;
    HV_CHECK(conn.each_row(select.sql, {}, [&](db::RowCursor const& row) -> Result<Done> {
        // Members go into each object in key order, so every insert lands at the end.
        json::Value object = json::Value::object();
        auto& members = object.get_ref<json::Value::object_t&>();
        for (std::size_t i = 0; i < select.names.size(); ++i)
            members.emplace_hint(members.end(), select.names[i], cell_to_json(row, int(i)));
        out.push_back(std::move(object));
        return Done {};
    }));
    return out;
}

} // namespace

Result<BackupPayload> export_database(db::Connection& conn) { return export_database(conn, now()); }

Result<BackupPayload> export_database(db::Connection& conn, TimePoint exported_at)
{
    return db::in_read_transaction(conn, [&]() -> Result<BackupPayload> {
        BackupPayload payload;
        payload.version = backup_version;
        payload.exported_at = format_rfc3339(exported_at);
        for (auto const& table : backup_tables) {
            HV_TRY(auto rows, export_table_rows(conn, table.table));
            payload.*(table.rows) = std::move(rows);
        }
        return payload;
    });
}

namespace {

void write_row(json::Writer& w, SortedSelect const& select, db::RowCursor const& row)
{
    w.begin_object();
    for (std::size_t i = 0; i < select.quoted.size(); ++i) {
        w.quoted_key(select.quoted[i]);
        write_cell(w, row, int(i));
    }
    w.end_object();
}

} // namespace

Result<std::string> write_backup_document(db::ReadConnection& conn, json::Writer& w, TimePoint exported_at,
    std::function<Result<Done>(std::string_view)> const& send)
{
    auto pass_on = [&]() -> Result<Done> {
        if (!send)
            return Done {};
        HV_CHECK(send(w.text()));
        w.clear_text();
        return Done {};
    };
    if (send)
        w.reserve(export_piece_bytes + export_piece_bytes / 4);
    auto exported_text = format_rfc3339(exported_at);
    // The tables as of one moment: a row is never written without the rows
    // it points to, whatever other programs commit while the export runs.
    HV_CHECK(db::in_read_transaction(conn, [&]() -> Result<Done> {
        w.begin_object();
        w.key("version").string(backup_version);
        w.key("exported_at").string(exported_text);
        for (auto const& table : backup_tables) {
            HV_TRY(auto select, sorted_select(conn, table.table));
            w.key(table.key).begin_array();
            HV_CHECK(conn.each_row(select.sql, {}, [&](db::RowCursor const& row) -> Result<Done> {
                write_row(w, select, row);
                if (send && w.text().size() >= export_piece_bytes)
                    return pass_on();
                return Done {};
            }));
            w.end_array();
        }
        w.end_object();
        return Done {};
    }));
    HV_CHECK(pass_on());
    return exported_text;
}

Result<std::size_t> estimated_document_bytes(db::ReadConnection& conn)
{
    // Each table's rows judged by its first ones, written as the export
    // writes them, times its highest rowid: found at once, where a count
    // reads the whole table, and never below the number of rows. Rows of one
    // table look alike; where they do not (a few large texts further on),
    // the file's pages in use bound the texts.
    constexpr int sample = 32;
    HV_TRY(auto pages, conn.query_row("SELECT (SELECT page_count FROM pragma_page_count()) * (SELECT page_size FROM pragma_page_size())"));
    auto file_bytes = pages ? std::size_t(std::max<std::int64_t>(pages->integer(0), 0)) : 0;
    std::size_t bytes = (std::size_t(1) << 20) + file_bytes / 4;
    for (auto const& table : backup_tables) {
        HV_TRY(auto select, sorted_select(conn, table.table));
        HV_TRY(auto highest, conn.query_row("SELECT max(rowid) FROM " + sql_name(table.table)));
        auto rows = highest && !highest->is_null(0) ? std::size_t(std::max<std::int64_t>(highest->integer(0), 0)) : 0;
        if (rows == 0)
            continue;
        json::Writer w;
        int sampled = 0;
        auto first_rows = select.sql + " LIMIT " + std::to_string(sample);
        HV_CHECK(conn.each_row(first_rows, {}, [&](db::RowCursor const& row) -> Result<Done> {
            write_row(w, select, row);
            ++sampled;
            return Done {};
        }));
        if (sampled > 0)
            bytes += rows * (w.text().size() / std::size_t(sampled) + 1) * 5 / 4;
    }
    // Rowids far above the number of rows would ask for more than any
    // document of this file could take.
    return std::min(bytes, (std::size_t(1) << 20) + 16 * file_bytes);
}

Result<ExportedBackup> export_backup_to_file(db::ReadConnection& conn, std::string const& path, BackupFileOptions const& options)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error { "Failed to create " + path + ": " + std::strerror(errno), ErrorKind::internal };
    // The document holds every pupil's data, whatever made the file first.
    ::fchmod(fd, 0600);
    std::uint64_t bytes = 0;
    auto write_all = [&](std::string_view piece) -> Result<Done> {
        auto written = write_whole(fd, piece);
        if (!written.ok())
            return prefixed("Failed to write " + path + ": ", written.failure());
        bytes += piece.size();
        return Done {};
    };
    json::Writer w(options.layout);
    auto written = write_backup_document(conn, w, options.exported_at.value_or(now()), write_all);
    if (written.ok() && options.flush_to_disk && ::fsync(fd) != 0)
        written = Error { "Failed to write " + path + ": " + std::strerror(errno), ErrorKind::internal };
    bool closed = ::close(fd) == 0;
    if (written.ok() && !closed)
        written = Error { "Failed to write " + path + ": " + std::strerror(errno), ErrorKind::internal };
    if (!written.ok()) {
        ::unlink(path.c_str());
        return std::move(written).take_error();
    }
    return ExportedBackup { std::move(written).value(), bytes };
}

Result<Done> import_table_rows(db::Connection& conn, std::string_view table, std::vector<json::Value> const& rows)
{
    HV_TRY(auto columns, column_names(conn, table));
    BatchInserter inserter(conn);
    RowBatcher batcher(table, std::move(columns), [&](RowBatch batch) { return inserter.insert(batch); });
    HV_CHECK(read_backup_rows(rows, batcher));
    return batcher.finish();
}

Result<Done> import_database(db::Connection& conn, BackupPayload payload)
{
    return import_rows(conn, payload.version, [&](std::size_t table, BackupRowSink& sink) {
        return read_backup_rows(payload.*(backup_tables[table].rows), sink);
    });
}

Result<Done> import_checked_backup(db::Connection& conn, CheckedBackup const& checked)
{
    return import_rows(conn, checked.version,
        [&](std::size_t table, BackupRowSink& sink) { return read_backup_table(checked, table, sink); });
}

Result<Done> import_backup_from_file(db::Connection& conn, std::string const& path)
{
    HV_TRY(auto checked, check_backup_file(path));
    return import_checked_backup(conn, checked);
}

Result<ExportedBackupFile> export_backup_file(Database const& db, std::string const& directory)
{
    HV_TRY(auto file, TempFile::create("halvorn-export-", directory));
    // Every table as of one moment, read beside the lock: other work goes on
    // while the document is written.
    HV_TRY(auto reader, db.read());
    HV_TRY(auto exported, export_backup_to_file(reader.conn(), file.path()));
    return ExportedBackupFile { std::move(file), std::move(exported) };
}

Result<Done> import_document(db::Connection& conn, ImportDocument document)
{
    if (auto* checked = std::get_if<CheckedBackup>(&document.document))
        return import_checked_backup(conn, *checked);
    return import_database(conn, std::get<BackupPayload>(std::move(document.document)));
}

// The whole database, every school's data and every account's password hash
// with it: for administrators only, or a teacher could export, make their own
// account an administrator and import it again.
Result<Written> export_backup(AppState& app, json::Writer& reply)
{
    HV_CHECK(require_whole_database_access(app));
    HV_TRY(auto reader, app.db.read());
    // The estimate and the document read the same moment.
    HV_CHECK(db::in_read_transaction(reader.conn(), [&]() -> Result<Done> {
        // One buffer for the whole reply: it is never copied as it grows.
        HV_TRY(auto bytes, estimated_document_bytes(reader.conn()));
        reply.reserve(reply.text().size() + bytes);
        HV_CHECK(write_backup_document(reader.conn(), reply, now(), {}));
        return Done {};
    }));
    return Written {};
}

Result<Done> import_backup(AppState& app, ImportDocument document)
{
    HV_CHECK(require_whole_database_access(app));
    HV_TRY(auto guard, app.db.lock());
    return import_document(guard.conn(), std::move(document));
}

void register_backup_commands(CommandTable& table)
{
    table.add("export_backup", export_backup);
    table.add("import_backup", import_backup, arg<ImportDocument>("payload"));
}

} // namespace hv
