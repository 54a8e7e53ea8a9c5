// Lists a database's schema and rows as text.
#include "db/schema_dump.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hv::db_test {

// Unwraps a result or throws its message, so the functions below can be written without error
// paths and a failed query never passes for an empty listing.
template<class T>
static T checked(Result<T> r)
{
    if (!r.ok())
        throw std::runtime_error(r.error());
    return std::move(r).value();
}

static std::string index_line(db::Connection& conn, std::string const& table, std::string const& index)
{
    // "unique" and "desc" are quoted because they are SQL keywords.
    auto listed = checked(conn.query_row("SELECT \"unique\" FROM pragma_index_list(?1) WHERE name = ?2", { table, index }));
    // index_xinfo is used because it reports the sort direction. It also lists the columns SQLite
    // appends to find the row, and key = 1 leaves those out.
    auto keys = checked(conn.query("SELECT name, \"desc\" FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno", { index }));
    std::string line = "  index " + index + (listed && listed->integer(0) ? " unique (" : " (");
    for (std::size_t i = 0; i < keys.size(); ++i) {
        line += (i ? ", " : "") + keys[i].text(0);
        if (keys[i].integer(1))
            line += " DESC";
    }
    return line + ")\n";
}

// Tables and indexes are sorted by name, so the order in which migrations created them makes no
// difference. Columns keep their stored position, so one added in another place does. CHECK
// constraints are not listed; tests must try those with data.
std::string schema_dump(db::Connection& conn)
{
    std::string out;
    auto tables = checked(conn.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    for (auto const& t : tables) {
        auto table = t.text(0);
        out += "table " + table + "\n";
        auto columns = checked(conn.query(
            "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid", { table }));
        for (auto const& c : columns) {
            out += "  column " + c.text(0) + " " + c.text(1) + " " + c.text(2);
            if (c.integer(3))
                out += " not null";
            if (!c.is_null(4))
                out += " default " + c.text(4);
            // pk is the column's place in the primary key counted from 1, and 0 outside it, so
            // each column of a composite key is marked.
            if (c.integer(5))
                out += " primary key";
            out += "\n";
        }
        auto keys = checked(conn.query(
            "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1) ORDER BY id, seq", { table }));
        for (auto const& k : keys)
            out += "  foreign key " + k.text(0) + " -> " + k.text(1) + "(" + k.text(2) + ") on delete " + k.text(3) + "\n";
        // sqlite_master also holds the indexes SQLite makes for UNIQUE and PRIMARY KEY
        // constraints, so those constraints show up here as index lines.
        auto indexes = checked(conn.query(
            "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 ORDER BY name", { table }));
        for (auto const& i : indexes)
            out += index_line(conn, table, i.text(0));
    }
    auto others = checked(conn.query(
        "SELECT type, name FROM sqlite_master WHERE type NOT IN ('table', 'index') ORDER BY type, name"));
    for (auto const& o : others)
        out += o.text(0) + " " + o.text(1) + "\n";
    return out;
}

std::vector<std::string> rows_of(db::Connection& conn, std::string const& sql)
{
    std::vector<std::string> out;
    // `checked` returns by value, so the loop keeps the rows alive until it ends.
    for (auto const& row : checked(conn.query(sql))) {
        std::string line;
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            if (i > 0)
                line += '|';
            // A stored text "NULL" looks the same as a real NULL, and a "|" inside a value is not
            // escaped, so test data should avoid both where it matters.
            line += row.is_null(i) ? std::string("NULL") : row.text(i);
        }
        out.push_back(line);
    }
    return out;
}

std::string expected_schema_dump()
{
    std::string path = std::string(HALVORN_SOURCE_DIR) + "/tests/fixtures/schema_expected.txt";
    std::ifstream in(path);
    // Without this check an unreadable file would give an empty string, and the tests would report
    // a schema difference instead of the missing listing.
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace hv::db_test
