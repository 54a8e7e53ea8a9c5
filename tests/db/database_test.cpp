// The connection wrapper: failures come back as errors, never as exceptions,
// and leave the statement cache usable.
#include "fixtures/temp_db.h"

#include "db/database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

using namespace hv;

// Drives the connection layer against real SQLite databases, most in a temporary folder of the
// test's own. It goes from single statements to units of work, then to what the two connection
// types allow at compile time, and last to Database, which hands out one locked writer and
// separate readers. Outcomes are judged by what a later query finds, not by return values alone.
TEST(Connection, FailedStatementsReturnTheirErrorAndCanRunAgain)
{
    fixtures::TempDir dir;
    auto opened = db::Connection::open_raw(dir.file("plain.db"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto& conn = *opened.value();
    ASSERT_TRUE(conn.exec_batch("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER CHECK (n > 0))").ok());

    auto const* insert = "INSERT INTO t (k, n) VALUES (?1, ?2)";
    auto const* select = "SELECT n FROM t WHERE k = ?1 AND 1 / ?2";
    // The second round runs the same statement texts after they have failed once, so a cached
    // statement left in a bad state by the first round would show here.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto refused = conn.execute(insert, { std::string("a"), std::int64_t { 0 } });
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().find("CHECK constraint failed"), std::string::npos) << refused.error();
        auto bad = conn.query("SELECT n FROM no_such_table");
        ASSERT_FALSE(bad.ok());
        EXPECT_NE(bad.error().find("no such table"), std::string::npos) << bad.error();
        // The refused insert left the table empty. No matching row is a success holding an empty
        // optional, not an error.
        auto none = conn.query_row(select, { std::string("a"), std::int64_t { 1 } });
        ASSERT_TRUE(none.ok()) << none.error();
        EXPECT_FALSE(none.value().has_value());
    }
    // The text that was refused in both rounds now succeeds with a valid value, and the duplicate
    // after it must leave the stored 5 alone.
    ASSERT_TRUE(conn.execute(insert, { std::string("a"), std::int64_t { 5 } }).ok());
    auto duplicate = conn.execute(insert, { std::string("a"), std::int64_t { 6 } });
    ASSERT_FALSE(duplicate.ok());
    EXPECT_NE(duplicate.error().find("UNIQUE constraint failed"), std::string::npos) << duplicate.error();
    auto row = conn.query_row(select, { std::string("a"), std::int64_t { 1 } });
    ASSERT_TRUE(row.ok() && row.value());
    EXPECT_EQ(row.value()->integer(0), 5);
}

TEST(Connection, InMemoryDatabaseLeavesNoFileBehind)
{
    fixtures::TempDir dir;
    auto cwd = std::filesystem::current_path();
    // A name wrongly taken as a file path would create a file in the working directory, so that is
    // pointed at the empty folder while opening. It belongs to the whole process and is put back
    // before the first ASSERT, which could leave the test early.
    std::filesystem::current_path(dir.path());
    auto conn = db::Connection::open_raw(":memory:");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(conn.ok()) << conn.error();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Both units of work keep `work`'s statements only when it returns a value
// and the unit ends cleanly: an error, an exception or a commit the database
// refuses leaves the table as it was and hands back the error.
TEST(Connection, UnitsOfWorkKeepStatementsOnlyWhenAllGoesWell)
{
    using Run = Result<Done> (*)(db::Connection&, std::function<Result<Done>()>);
    struct Unit {
        char const* name;
        Run run;
    };
    // The lambdas capture nothing, so they convert to plain function pointers, and both units can
    // run through the same cases.
    Unit const units[] = {
        { "transaction", [](db::Connection& c, std::function<Result<Done>()> w) { return db::in_transaction(c, w); } },
        { "savepoint", [](db::Connection& c, std::function<Result<Done>()> w) { return db::in_savepoint(c, w); } },
    };
    enum class End { value, error, exception, refused_commit };
    struct Case {
        End end;
        std::int64_t rows_after;
        char const* error;
    };
    // An exception has no error text because it passes through to the caller instead of becoming a
    // result.
    Case const cases[] = {
        { End::value, 1, nullptr },
        { End::error, 0, "work failed" },
        { End::exception, 0, nullptr },
        { End::refused_commit, 0, "FOREIGN KEY constraint failed" },
    };

    for (auto const& unit : units) {
        for (auto const& c : cases) {
            // The number is the position in End, so "savepoint 3" is the refused commit.
            SCOPED_TRACE(std::string(unit.name) + " " + std::to_string(static_cast<int>(c.end)));
            fixtures::TempDir dir;
            auto opened = db::Connection::open_raw(dir.file("plain.db"));
            ASSERT_TRUE(opened.ok()) << opened.error();
            auto& conn = *opened.value();
            ASSERT_TRUE(conn.exec_batch("PRAGMA foreign_keys = ON; CREATE TABLE p (id INTEGER PRIMARY KEY);\n"
                                        "CREATE TABLE t (n INTEGER, p INTEGER REFERENCES p (id)\n"
                                        "    DEFERRABLE INITIALLY DEFERRED)")
                            .ok());
            auto work = [&]() -> Result<Done> {
                // No row 7 exists in p, which breaks the reference; the other cases store NULL,
                // which a foreign key permits.
                HV_CHECK(conn.execute("INSERT INTO t (n, p) VALUES (1, ?1)",
                    { c.end == End::refused_commit ? db::Value { std::int64_t { 7 } } : db::Value {} }));
                // By now the row is inserted, so a count of 0 afterwards shows that it was rolled
                // back rather than never written.
                if (c.end == End::error)
                    return Error { "work failed", ErrorKind::refused };
                if (c.end == End::exception)
                    throw std::runtime_error("thrown");
                return Done {};
            };
            if (c.end == End::exception) {
                EXPECT_THROW((void)unit.run(conn, work), std::runtime_error);
            } else {
                auto done = unit.run(conn, work);
                if (c.error) {
                    ASSERT_FALSE(done.ok());
                    EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
                } else {
                    EXPECT_TRUE(done.ok()) << done.error();
                }
            }
            // SQLite keeps a transaction open when its commit fails on a deferred key, so the unit
            // has to roll back there as well, or the next one on this connection would start
            // inside it.
            EXPECT_FALSE(conn.in_open_transaction());
            auto rows = conn.query_row("SELECT count(*) FROM t");
            ASSERT_TRUE(rows.ok() && rows.value());
            EXPECT_EQ(rows.value()->integer(0), c.rows_after);
        }
    }
}

// The connection a reader hands out offers reads only, so a write added to a
// core that takes one does not compile; the writable connection is one too,
// so the same core runs under the lock.
namespace {
// Named only inside the concepts below, which check types without running anything.
Result<Done> no_work() { return Done {}; }
// An expression that does not compile makes a concept false instead of stopping the build, which
// is what lets the assertions below state that an operation is absent.
template<class C>
concept reads = requires(C& conn, db::Params params, std::function<Result<Done>(db::RowCursor const&)> on_row) {
    conn.query("SELECT 1", params);
    conn.query_row("SELECT 1", params);
    conn.each_row("SELECT 1", params, on_row);
    db::in_read_transaction(conn, no_work);
};
template<class C>
concept executes = requires(C& conn) { conn.execute("DELETE FROM t"); };
template<class C>
concept runs_batches = requires(C& conn) { conn.exec_batch("DELETE FROM t"); };
template<class C>
concept prepares_apart = requires(C& conn) { conn.prepare_uncached("INSERT INTO t VALUES (1)"); };
template<class C>
concept begins_writes = requires(C& conn) { conn.begin(); };
template<class C>
concept commits = requires(C& conn) { conn.commit(); };
template<class C>
concept writes_in_a_transaction = requires(C& conn) { db::in_transaction(conn, no_work); };
template<class C>
concept writes_in_a_savepoint = requires(C& conn) { db::in_savepoint(conn, no_work); };
}
static_assert(reads<db::ReadConnection> && reads<db::Connection>);
// Each refusal is paired with the same check on the writable connection. Without that half, a
// renamed method or changed signature would make the concept false for both types and the refusal
// would pass for the wrong reason.
static_assert(!executes<db::ReadConnection> && executes<db::Connection>);
static_assert(!runs_batches<db::ReadConnection> && runs_batches<db::Connection>);
static_assert(!prepares_apart<db::ReadConnection> && prepares_apart<db::Connection>);
static_assert(!begins_writes<db::ReadConnection> && begins_writes<db::Connection>);
static_assert(!commits<db::ReadConnection> && commits<db::Connection>);
static_assert(!writes_in_a_transaction<db::ReadConnection> && writes_in_a_transaction<db::Connection>);
static_assert(!writes_in_a_savepoint<db::ReadConnection> && writes_in_a_savepoint<db::Connection>);
// Pins the exact return type, so that a reader cannot start handing out the writable connection
// unnoticed.
static_assert(std::is_same_v<decltype(std::declval<Database::Reader const&>().conn()), db::ReadConnection&>);

// Readers go beside the lock: they never wait for its holder, see only what
// was committed, cannot write, and inside a transaction keep one state.
TEST(Database, ReadersOfAFileSeeCommittedStateBesideTheLock)
{
    fixtures::TempDir dir;
    auto opened = db::Connection::open_raw(dir.file("plain.db"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    // Write-ahead logging lets readers go on while a write is open, and the mode is stored in the
    // file, so connections opened later use it too.
    ASSERT_TRUE(opened.value()->exec_batch("PRAGMA journal_mode = WAL; CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1);").ok());
    Database db(std::move(opened).value());
    auto count = [](db::ReadConnection& conn) {
        auto row = conn.query_row("SELECT count(*) FROM t");
        // A failed query gives -1, which no expected count equals.
        return row.ok() && row.value() ? row.value()->integer(0) : -1;
    };

    auto held = db.lock();
    ASSERT_TRUE(held.ok()) << held.error();
    // Left uncommitted, so the reader below must still count one row. The lock stays held to the
    // end of the test; a reader that waited for it would hang here.
    ASSERT_TRUE(held->conn().exec_batch("BEGIN; INSERT INTO t VALUES (2);").ok());
    {
        auto reader = db.read();
        ASSERT_TRUE(reader.ok()) << reader.error();
        EXPECT_EQ(count(reader->conn()), 1);
        // A write's text passed as a query is refused by the engine.
        auto write = reader->conn().query("INSERT INTO t VALUES (3)");
        EXPECT_FALSE(write.ok());
    }
    ASSERT_TRUE(held->conn().exec_batch("COMMIT").ok());

    auto reader = db.read();
    ASSERT_TRUE(reader.ok()) << reader.error();
    // The first count fixes what the transaction sees. The insert between the counts has no BEGIN
    // and commits at once, yet the second count stays 2; the new row appears only after the
    // transaction ends, as 3.
    auto seen = db::in_read_transaction(reader->conn(), [&]() -> Result<std::pair<std::int64_t, std::int64_t>> {
        auto before = count(reader->conn());
        EXPECT_TRUE(held->conn().exec_batch("INSERT INTO t VALUES (4)").ok());
        return std::pair { before, count(reader->conn()) };
    });
    ASSERT_TRUE(seen.ok()) << seen.error();
    EXPECT_EQ(seen->first, 2);
    EXPECT_EQ(seen->second, 2);
    EXPECT_EQ(count(reader->conn()), 3);
}

// Every reader out at one time has a connection of its own, more of them
// than are kept idle too, and threads taking and giving back readers at once
// never share one.
TEST(Database, ReadersAtOnceEachHaveTheirOwnConnection)
{
    fixtures::TempDir dir;
    auto opened = db::Connection::open_raw(dir.file("plain.db"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_TRUE(opened.value()->exec_batch("PRAGMA journal_mode = WAL; CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (5);").ok());
    Database db(std::move(opened).value());

    // Readers are kept here so that all 20 are out together. One given back early could have its
    // connection handed out again, and the set of addresses would come out smaller.
    std::vector<Database::Reader> out;
    std::set<db::ReadConnection*> distinct;
    for (int i = 0; i < 20; ++i) {
        auto reader = db.read();
        ASSERT_TRUE(reader.ok()) << reader.error();
        distinct.insert(&reader->conn());
        out.push_back(std::move(reader).value());
    }
    EXPECT_EQ(distinct.size(), 20u);
    // Gives all the connections back before the threads start taking them.
    out.clear();

    // The threads only count failures, as an ASSERT would leave just the lambda; the test judges
    // the total once they have ended.
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                auto reader = db.read();
                if (!reader.ok()) {
                    ++wrong;
                    continue;
                }
                auto row = reader->conn().query_row("SELECT sum(n) FROM t");
                // The table holds the single value 5 and nobody writes, so any other sum, or a
                // failed query, points to a connection disturbed by another thread.
                if (!row.ok() || !row.value() || row.value()->integer(0) != 5)
                    ++wrong;
            }
        });
    }
    // The threads use db and the counter by reference, so they must end before either is read or
    // destroyed.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A database in memory has only its one connection: its reader reads there.
TEST(Database, ReaderOfADatabaseInMemoryUsesTheOneConnection)
{
    // A second plain connection to ":memory:" would open another, empty database without table t,
    // so reading 7 shows that the reader uses the first one.
    auto opened = db::Connection::open_raw(":memory:");
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_TRUE(opened.value()->exec_batch("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (7);").ok());
    Database db(std::move(opened).value());
    auto reader = db.read();
    ASSERT_TRUE(reader.ok()) << reader.error();
    auto row = reader->conn().query_row("SELECT n FROM t");
    ASSERT_TRUE(row.ok() && row.value());
    EXPECT_EQ(row.value()->integer(0), 7);
}
