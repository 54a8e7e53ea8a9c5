// Database export and import through the backup document, and the backup
// commands.
#include "features/backup/backup.h"

#include "app/caller.h"
#include "app/app_state.h"
#include "app/command_table.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace hv {

namespace {

// Rows are read in slices by rowid, so the export holds one slice of engine
// rows beside the document instead of a second copy of the whole table.
constexpr std::int64_t export_slice_rows = 4096;

// One mask column flags the BLOB values of up to this many columns.
constexpr std::size_t columns_per_mask = 62;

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
json::Value sql_value_to_json(db::Value value, bool is_blob)
{
    if (auto n = std::get_if<std::int64_t>(&value))
        return *n;
    if (auto d = std::get_if<double>(&value))
        return std::isfinite(*d) ? json::Value(*d) : json::Value(nullptr);
    if (auto s = std::get_if<std::string>(&value))
        return is_blob ? json::Value(base64(*s)) : json::Value(std::move(*s));
    return nullptr;
}

db::Value json_to_sql_value(json::Value const& value)
{
    switch (value.type()) {
    case json::Value::value_t::boolean:
        return std::int64_t(value.get<bool>() ? 1 : 0);
    case json::Value::value_t::number_integer:
        return value.get<std::int64_t>();
    case json::Value::value_t::number_unsigned: {
        auto u = value.get<std::uint64_t>();
        if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::int64_t(u);
        return double(u);
    }
    case json::Value::value_t::number_float:
        return value.get<double>();
    case json::Value::value_t::string:
        return value.get<std::string>();
    case json::Value::value_t::array:
    case json::Value::value_t::object:
        return json::write_compact(value);
    default:
        return db::Null {};
    }
}

Result<std::vector<std::string>> column_names(db::Connection& conn, std::string_view table)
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

std::vector<json::Value> const& rows_for_table(BackupPayload const& payload, std::string_view table)
{
    auto it = std::find_if(backup_tables.begin(), backup_tables.end(),
        [&](BackupTable const& t) { return t.table == table; });
    return payload.*(it->rows);
}

// The tables of the file that no document carries.
Result<std::vector<std::string>> uncarried_tables(db::Connection& conn)
{
    HV_TRY(auto rows, conn.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
    std::vector<std::string> names;
    for (auto const& row : rows) {
        auto name = row.text(0);
        bool carried = std::any_of(backup_tables.begin(), backup_tables.end(),
            [&](BackupTable const& t) { return t.table == name; });
        if (!carried)
            names.push_back(std::move(name));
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

} // namespace

Result<std::vector<json::Value>> export_table_rows(db::Connection& conn, std::string_view table)
{
    HV_TRY(auto columns, column_names(conn, table));

    // The engine's rows say nothing about BLOBs, which travel as base64: a
    // mask column per group of columns carries one bit per BLOB value.
    std::size_t masks = (columns.size() + columns_per_mask - 1) / columns_per_mask;
    std::string select = "SELECT rowid";
    for (std::size_t m = 0; m < masks; ++m) {
        select += ", 0";
        for (std::size_t i = m * columns_per_mask; i < std::min(columns.size(), (m + 1) * columns_per_mask); ++i)
            select += " + (typeof(" + sql_name(columns[i]) + ") = 'blob') * " + std::to_string(std::int64_t(1) << (i % columns_per_mask));
    }
    select += ", * FROM " + sql_name(table) + " WHERE rowid > ?1 ORDER BY rowid LIMIT ?2";

    // Members go into each object in key order, so every insert lands at the end.
    std::vector<std::size_t> order(columns.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return columns[a] < columns[b]; });

    std::vector<json::Value> out;
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    while (true) {
        HV_TRY(auto rows, conn.query(select, { after, export_slice_rows }));
        for (auto& row : rows) {
            json::Value object = json::Value::object();
            auto& members = object.get_ref<json::Value::object_t&>();
            for (auto i : order) {
                auto mask = std::get<std::int64_t>(row.values[1 + i / columns_per_mask]);
                bool is_blob = (mask >> (i % columns_per_mask)) & 1;
                members.emplace_hint(members.end(), columns[i],
                    sql_value_to_json(std::move(row.values[1 + masks + i]), is_blob));
            }
            out.push_back(std::move(object));
        }
        if (rows.size() < std::size_t(export_slice_rows))
            break;
        after = std::get<std::int64_t>(rows.back().values[0]);
    }
    return out;
}

Result<BackupPayload> export_database(db::Connection& conn) { return export_database(conn, now()); }

Result<BackupPayload> export_database(db::Connection& conn, TimePoint exported_at)
{
    BackupPayload payload;
    payload.version = "2.0";
    payload.exported_at = format_rfc3339(exported_at);
    for (auto const& table : backup_tables) {
        HV_TRY(auto rows, export_table_rows(conn, table.table));
        payload.*(table.rows) = std::move(rows);
    }
    return payload;
}

Result<Done> import_table_rows(db::Connection& conn, std::string_view table, std::vector<json::Value> const& rows)
{
    std::string sql;
    std::vector<std::string> sql_keys;
    db::Params params;
    for (auto const& row : rows) {
        if (!row.is_object())
            return Error { "Invalid row" };
        if (row.empty())
            continue;
        // Rows of one table mostly name the same members: reuse the text.
        bool same_keys = sql_keys.size() == row.size();
        std::size_t i = 0;
        for (auto it = row.begin(); same_keys && it != row.end(); ++it, ++i)
            same_keys = sql_keys[i] == it.key();
        if (!same_keys) {
            sql_keys.clear();
            std::string names, values;
            for (auto it = row.begin(); it != row.end(); ++it) {
                sql_keys.push_back(it.key());
                names += (names.empty() ? "" : ", ") + sql_name(it.key());
                values += (values.empty() ? "?" : ", ?") + std::to_string(sql_keys.size());
            }
            sql = "INSERT INTO " + sql_name(table) + " (" + names + ") VALUES (" + values + ")";
        }
        params.clear();
        for (auto const& [key, value] : row.items())
            params.push_back(json_to_sql_value(value));
        HV_CHECK(conn.execute(sql, params));
    }
    return Done {};
}

Result<Done> import_database(db::Connection& conn, BackupPayload payload)
{
    bool full = is_full_version(payload.version);
    using Order = std::span<std::string_view const>;
    Order deletes = full ? Order(full_delete_order) : Order(legacy_delete_order);
    Order inserts = full ? Order(full_insert_order) : Order(legacy_insert_order);

    // Refilling every index of a large file thrashes SQLite's small default
    // page cache; a larger one for the length of the import, then the old.
    HV_TRY(auto cache, conn.query_row("PRAGMA cache_size"));
    auto old_cache = cache ? cache->integer(0) : -2000;
    HV_CHECK(conn.exec_batch("PRAGMA cache_size = -65536"));
    auto imported = db::in_transaction(conn, [&]() -> Result<Done> {
        // Checked once at the commit: a document is accepted whatever the
        // order of its rows, and a broken one still fails whole. The pragma
        // ends with the transaction.
        HV_CHECK(conn.exec_batch("PRAGMA defer_foreign_keys = ON"));

        // The deletes would cascade into tables that no document refills;
        // their rows are set aside and put back against the new data.
        HV_TRY(auto kept, uncarried_tables(conn));
        for (auto const& table : kept) {
            HV_CHECK(conn.exec_batch("DROP TABLE IF EXISTS " + kept_copy(table) + "; CREATE TABLE "
                + kept_copy(table) + " AS SELECT * FROM " + sql_name(table) + "; DELETE FROM " + sql_name(table) + ";"));
        }
        for (auto table : deletes)
            HV_CHECK(conn.execute("DELETE FROM " + sql_name(table)));
        for (auto table : inserts)
            HV_CHECK(import_table_rows(conn, table, rows_for_table(payload, table)));
        for (auto const& table : kept)
            HV_CHECK(restore_kept_rows(conn, table));
        return Done {};
    });
    (void)conn.exec_batch("PRAGMA cache_size = " + std::to_string(old_cache));
    return imported;
}

// The whole database, every school's data and every account's password hash
// with it: for administrators only, or a teacher could export, make their own
// account an administrator and import it again.
Result<BackupPayload> export_backup(AppState& app)
{
    HV_CHECK(require_role(app, { "admin" }));
    HV_TRY(auto guard, app.db.lock());
    return export_database(guard.conn());
}

Result<Done> import_backup(AppState& app, BackupPayload payload)
{
    HV_CHECK(require_role(app, { "admin" }));
    HV_TRY(auto guard, app.db.lock());
    return import_database(guard.conn(), std::move(payload));
}

void register_backup_commands(CommandTable& table)
{
    table.add("export_backup", export_backup);
    table.add("import_backup", import_backup, arg<BackupPayload>("payload"));
}

} // namespace hv
