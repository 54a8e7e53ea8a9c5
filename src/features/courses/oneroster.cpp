// The OneRoster users CSV import.
#include "features/courses/oneroster.h"

#include "app/caller.h"
#include "app/command_table.h"
#include "base/clock.h"
#include "base/csv.h"
#include "base/password.h"
#include "base/text.h"
#include "base/uuid.h"
#include "features/settings/settings.h"
#include "json/json.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>

namespace hv {

void write_json(json::Writer& w, OneRosterImportResult const& r)
{
    w.begin_object();
    json::field(w, "imported", r.imported);
    json::field(w, "skipped", r.skipped);
    json::field(w, "errors", r.errors);
    w.end_object();
}

namespace {

// The columns of the header row that the import reads, each when present.
struct Columns {
    std::optional<std::size_t> email;
    std::optional<std::size_t> given_name;
    std::optional<std::size_t> family_name;
    std::optional<std::size_t> role;
};

// One non-blank data line, read.
struct ImportRow {
    std::size_t line = 0; // in the file, the header being line 1
    std::string email;
    std::string name;
    Role role = Role::student;
    // Why the row creates no account, when that is known from the file alone.
    std::optional<std::string> refusal;
};

} // namespace

static bool equals_ascii_nocase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The leftmost column of the first name that any column has.
static std::optional<std::size_t> find_column(std::vector<std::string> const& header,
    std::initializer_list<std::string_view> names)
{
    for (auto name : names) {
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (equals_ascii_nocase(header[i], name))
                return i;
        }
    }
    return std::nullopt;
}

// The row's cell of a column; `fallback` when the column is absent or the
// row is too short to reach it. A present, empty cell stays empty.
static std::string cell(std::vector<std::string> const& cells, std::optional<std::size_t> column,
    std::string_view fallback)
{
    if (!column || *column >= cells.size())
        return std::string(fallback);
    return cells[*column];
}

// The role words are ASCII and the only character outside ASCII that lower-
// cases to an ASCII letter is the Kelvin sign, whose "k" is in none of them;
// comparing ASCII letters without case thus matches full Unicode
// lower-casing.
static Role imported_role(std::string_view text)
{
    if (equals_ascii_nocase(text, "admin") || equals_ascii_nocase(text, "administrator"))
        return Role::admin;
    if (equals_ascii_nocase(text, "teacher"))
        return Role::teacher;
    if (equals_ascii_nocase(text, "parent") || equals_ascii_nocase(text, "guardian"))
        return Role::parent;
    return Role::student;
}

// The file as RFC 4180 reads it (csv.h): a quoted cell keeps its commas, a
// byte-order mark in front of the header is no part of it, and a file
// without quotes reads line by line and comma by comma.
static std::vector<ImportRow> read_rows(std::vector<CsvRecord> const& records, bool caller_is_admin)
{
    auto const& header = records.front().cells;
    Columns const columns {
        find_column(header, { "email", "username" }),
        find_column(header, { "givenname", "given_name" }),
        find_column(header, { "familyname", "family_name" }),
        find_column(header, { "role" }),
    };
    std::vector<ImportRow> rows;
    for (std::size_t i = 1; i < records.size(); ++i) {
        auto const& record = records[i];
        // Blank lines count for the line numbers only.
        if (record.blank)
            continue;
        auto const& cells = record.cells;
        ImportRow row;
        row.line = record.line;
        row.email = cell(cells, columns.email, "");
        row.name = trim(cell(cells, columns.given_name, "Student") + " " + cell(cells, columns.family_name, ""));
        row.role = imported_role(cell(cells, columns.role, "student"));
        auto prefix = "Line " + std::to_string(row.line) + ": ";
        // Where such a cell ends is anybody's guess: no account from it.
        if (record.unclosed_quote)
            row.refusal = prefix + "a quoted cell has no closing quote";
        else if (row.email.empty())
            row.refusal = prefix + "missing email";
        else if (row.role == Role::admin && !caller_is_admin)
            row.refusal = prefix + "only an administrator can import administrator accounts";
        rows.push_back(std::move(row));
    }
    return rows;
}

// A failed look-up counts as free: the insert then reports what is wrong.
static bool email_taken(db::Connection& conn, std::string const& email)
{
    auto row = conn.query_row("SELECT 1 FROM users WHERE email = ?1", { email });
    return row.ok() && row.value();
}

using HashSlot = std::optional<Result<std::string>>;

// Fills `slots[i]` for each `i` of `wanted` with its own bcrypt hash (and
// salt) of `password`, on every core.
static void hash_passwords(std::string const& password, std::vector<std::size_t> const& wanted,
    std::vector<HashSlot>& slots)
{
    std::atomic<std::size_t> next { 0 };
    auto work = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < wanted.size();)
            slots[wanted[k]] = hash_password(password);
    };
    auto threads = std::min<std::size_t>(wanted.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
}

// Rows are done a batch at a time: the batch's e-mails are looked up under a
// short hold of the Database lock, the new accounts' passwords are hashed
// without it, and the batch is stored under a second hold, which looks every
// e-mail up again. A quarter of a second of bcrypt per account must not keep
// every other command and request waiting for the whole import.
static constexpr std::size_t batch_rows = 64;

Result<OneRosterImportResult> import_oneroster_csv(AppState& app, std::string const& csv)
{
    HV_TRY(auto caller, require_role(app, { Role::admin, Role::teacher }));
    // Every account of one import shares its creation time.
    auto created_at = now_rfc3339();
    std::string password;
    {
        HV_TRY(auto db, app.db.lock());
        password = read_setting(db.conn(), oneroster_password_key).value_or(oneroster_fallback_password);
    }
    if (csv.empty())
        return Error { "Empty CSV", ErrorKind::refused };
    // Only a byte-order mark: no header, no rows.
    auto records = read_csv(csv);
    auto rows = records.empty() ? std::vector<ImportRow> {} : read_rows(records, is_org_admin(caller));

    OneRosterImportResult result;
    std::size_t next = 0;
    // Set when a batch met a row it had no hash for (its e-mail was freed
    // between the two holds): the next batch starts there and hashes it.
    bool hash_first = false;
    while (next < rows.size()) {
        auto const start = next;
        auto const end = std::min(rows.size(), start + batch_rows);
        std::vector<HashSlot> hashes(end - start);
        std::vector<std::size_t> wanted;
        {
            HV_TRY(auto db, app.db.lock());
            // A file that names one e-mail twice needs one hash for it.
            std::unordered_set<std::string> claimed;
            for (auto i = start; i < end; ++i) {
                auto const& row = rows[i];
                if (row.refusal)
                    continue;
                bool free = (hash_first && i == start) || !email_taken(db.conn(), row.email);
                if (free && claimed.insert(row.email).second)
                    wanted.push_back(i - start);
            }
        }
        hash_passwords(password, wanted, hashes);

        hash_first = false;
        HV_TRY(auto db, app.db.lock());
        for (; next < end; ++next) {
            auto const& row = rows[next];
            if (row.refusal) {
                result.errors.push_back(*row.refusal);
                ++result.skipped;
                continue;
            }
            // Also catches a repeated e-mail whose first row was just stored.
            if (email_taken(db.conn(), row.email)) {
                ++result.skipped;
                continue;
            }
            auto& hash = hashes[next - start];
            if (!hash) {
                hash_first = true;
                break;
            }
            if (!hash->ok())
                return std::move(*hash).take_error();
            auto stored = db->execute("INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                { new_uuid(), row.email, row.name, std::string(role_name(row.role)), hash->value(), created_at, created_at });
            if (stored.ok()) {
                ++result.imported;
                continue;
            }
            result.errors.push_back("Line " + std::to_string(row.line) + ": " + stored.error());
            ++result.skipped;
        }
    }
    return result;
}

} // namespace hv

namespace hv {

void register_oneroster_commands(CommandTable& t)
{
    t.add("import_oneroster_csv", import_oneroster_csv, arg<std::string>("csv"));
}

} // namespace hv
