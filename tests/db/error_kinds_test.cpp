// The database tells its failures apart where they are met: a statement or
// its data refused, a database busy for now, a file that is no database.
#include "fixtures/temp_db.h"

#include "db/database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>

using namespace hv;

namespace {

// Reduces results of different value types, from execute and query alike, to one optional error so
// they fit one table. nullopt means the call succeeded, which the loop below reports as a missing
// failure.
template<class T>
std::optional<Error> failure_of(Result<T> result)
{
    if (result.ok())
        return std::nullopt;
    return std::move(result).take_error();
}

} // namespace

TEST(DatabaseErrors, CarryTheirKind)
{
    fixtures::TempDir dir;
    auto path = dir.file("kinds.db");
    auto opened = db::Connection::open_raw(path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto& conn = *opened.value();
    ASSERT_TRUE(conn.exec_batch("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER CHECK (n > 0))").ok());

    // A second connection holds the write lock; this one does not wait.
    auto other = db::Connection::open_raw(path);
    ASSERT_TRUE(other.ok()) << other.error();
    ASSERT_TRUE(other.value()->begin().ok());
    // With no wait the insert returns its busy error at once rather than retrying for the lock.
    conn.set_lock_wait(std::chrono::milliseconds { 0 });
    auto busy = failure_of(conn.execute("INSERT INTO t (k, n) VALUES ('b', 1)"));
    // The lock has to go before the table of cases is built: its inserts run on `conn` too and
    // would otherwise report busy instead of their own constraint.
    ASSERT_TRUE(other.value()->rollback().ok());

    auto not_a_database = dir.file("notes.txt");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // file is opened.
    std::ofstream(not_a_database) << "These are my notes, not a database, and long enough to have a header.\n";
    auto foreign = db::Connection::open_raw(not_a_database);
    // Opening succeeds even here, since SQLite does not read the header until the first statement
    // needs it.
    ASSERT_TRUE(foreign.ok()) << foreign.error();
    auto unreadable = failure_of(foreign.value()->query("SELECT * FROM sqlite_master"));

    struct Case {
        char const* why;
        std::optional<Error> failed;
        ErrorKind kind;
    };
    // The statements run while this array is being filled. The key 'c' collides within a single
    // INSERT, so that case needs no row stored beforehand.
    Case const cases[] = {
        { "a CHECK constraint", failure_of(conn.execute("INSERT INTO t (k, n) VALUES ('a', 0)")), ErrorKind::refused },
        { "a key already stored", failure_of(conn.execute("INSERT INTO t (k, n) VALUES ('c', 1), ('c', 2)")),
            ErrorKind::conflict },
        { "no such table", failure_of(conn.execute("DELETE FROM missing")), ErrorKind::refused },
        { "locked by another writer", busy, ErrorKind::unavailable },
        { "a file that is no database", unreadable, ErrorKind::internal },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(c.failed);
        EXPECT_EQ(c.failed->kind, c.kind) << c.failed->message;
        // Expected true for the locked and unreadable cases, false for the CHECK, the duplicate
        // key and the missing table.
        EXPECT_EQ(is_system_fault(*c.failed), c.kind == ErrorKind::unavailable || c.kind == ErrorKind::internal);
    }
}
