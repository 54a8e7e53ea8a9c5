// The one SQLite connection of a program and the shared, locked handle that
// every command, start-up job and HTTP handler uses to reach it.
#pragma once

#include "base/locked.h"
#include "base/result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace SQLite {
class Database;
class Statement;
}
struct sqlite3_stmt;

namespace hv::db {

// A column value as SQLite stores it: NULL, INTEGER, REAL or TEXT (BLOBs are
// never written by the system and read back as text).
struct Null { };
using Value = std::variant<Null, std::int64_t, double, std::string>;

// Makes optional fields bindable: none is NULL.
template<class T>
Value value_of(std::optional<T> const& v)
{
    if (!v)
        return Null {};
    return Value(*v);
}

// One result row. Accessors follow SQLite's own conversions, so a column
// declared REAL that holds an integer still reads as a double.
struct Row {
    std::vector<Value> values;

    bool is_null(std::size_t i) const;
    std::string text(std::size_t i) const;                   // NULL reads as ""
    std::optional<std::string> opt_text(std::size_t i) const;
    std::int64_t integer(std::size_t i) const;               // NULL reads as 0
    std::optional<std::int64_t> opt_integer(std::size_t i) const;
    double real(std::size_t i) const;                        // NULL reads as 0.0
    std::optional<double> opt_real(std::size_t i) const;
};

using Params = std::vector<Value>;

// The storage class of one value of a stepped row.
enum class ColumnType { null, integer, real, text, blob };

// The row a statement stands on while `ReadConnection::each_row` steps it: its
// values are read in place, without a copy, and are valid only inside the
// callback that received it. Accessors follow SQLite's own conversions.
class RowCursor {
public:
    int size() const;
    ColumnType type(int i) const;
    bool is_null(int i) const { return type(i) == ColumnType::null; }
    std::int64_t integer(int i) const;
    double real(int i) const;
    // TEXT as it is stored, a BLOB's bytes; NULL reads as "".
    std::string_view text(int i) const;
    // The name the statement gives the column.
    std::string_view name(int i) const;

private:
    friend class ReadConnection;
    explicit RowCursor(sqlite3_stmt* statement)
        : m_statement(statement)
    {
    }
    sqlite3_stmt* m_statement;
};

// A statement prepared outside the cache: for statements whose text comes
// from data (the column set of an imported row), which must not pile up for
// the life of the connection. Finalised when dropped. Texts bound with
// `bind_text` must stay where they are until `run` returns.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    void bind_null(int index);
    void bind_integer(int index, std::int64_t v);
    void bind_real(int index, double v);
    void bind_text(int index, std::string_view v);
    // Steps to the end, then resets and clears the bindings for the next
    // run; the number of rows changed.
    Result<std::int64_t> run();

private:
    friend class ReadConnection;
    explicit Statement(sqlite3_stmt* statement)
        : m_statement(statement)
    {
    }
    sqlite3_stmt* m_statement;
};

// The reads of an open connection: queries, their rows and read
// transactions. A read connection (`Database::read`) is handed out as this,
// and a core that only reads takes it, so a write added to such a core does
// not compile. Every `Connection` is one, so the desktop's faces call the
// same cores on the locked connection. Statements take numbered parameters
// (?1, ?2, ...) bound from `params` in order; prepared statements are cached
// by their text. Every failure carries SQLite's own message.
class ReadConnection {
public:
    ReadConnection(ReadConnection const&) = delete;
    ReadConnection& operator=(ReadConnection const&) = delete;

    Result<std::vector<Row>> query(std::string_view sql, Params const& params = {});
    // The first row, or none.
    Result<std::optional<Row>> query_row(std::string_view sql, Params const& params = {});
    // Steps the rows through `on_row` without collecting them; the first
    // error it returns ends the statement and is returned.
    Result<Done> each_row(std::string_view sql, Params const& params,
        std::function<Result<Done>(RowCursor const&)> const& on_row);

    // Lets go of what the connection keeps between statements: its cached
    // statements, which keep the room their longest values took (a few MB
    // after a list of long texts), and its page cache's unused pages. For
    // after a large piece of work on a connection that stays open; the
    // statements are prepared again when next run.
    void release_memory();

    // The statements prepared on the connection (the cache's and every live
    // `Statement`): for checks that none pile up.
    std::size_t prepared_statement_count() const;

    bool table_exists(std::string_view table);
    bool column_exists(std::string_view table, std::string_view column);
    // The file the connection has open; empty for a database in memory.
    std::string file_path() const;
    // Whether a transaction begun on the connection is still open.
    bool in_open_transaction() const;

protected:
    explicit ReadConnection(std::unique_ptr<SQLite::Database>);
    // Only ever ended as the `Connection` it is.
    ~ReadConnection();

    Result<SQLite::Statement*> prepare(std::string_view sql);
    Result<Statement> prepare_uncached(std::string_view sql);
    Result<Done> begin_read();
    Result<Done> commit();
    Result<Done> rollback();

    std::unique_ptr<SQLite::Database> m_db;
    struct Cache;
    std::unique_ptr<Cache> m_cache;

private:
    // A read transaction begins, commits and rolls back through these.
    friend class Transaction;
};

// The open connection, which also writes.
class Connection : public ReadConnection {
public:
    // Opens (creating when missing) without bringing the schema up to date;
    // `open_database` is what programs call.
    static Result<std::unique_ptr<Connection>> open_raw(std::string const& path);

    // Runs a batch of statements without parameters.
    Result<Done> exec_batch(std::string_view sql);
    // Runs one statement; the number of rows it changed.
    Result<std::int64_t> execute(std::string_view sql, Params const& params = {});
    // Prepares `sql` apart from the cache (see `Statement`).
    using ReadConnection::prepare_uncached;

    // How long a statement waits for a lock another connection holds before
    // it fails with "database is locked" (opened: five seconds).
    void set_lock_wait(std::chrono::milliseconds wait);

    // The statements of a transaction; see `in_transaction` and
    // `in_read_transaction` for the usual forms. `begin` opens one that will
    // write: it takes the write lock at once (BEGIN IMMEDIATE), so that a
    // writer of another connection or program is waited for by the busy
    // time-out, and none can commit between its first read and its first
    // write. `begin_read` opens one that only reads, and reads at once, so
    // that its statements see the database as of that moment.
    Result<Done> begin();
    using ReadConnection::begin_read;
    using ReadConnection::commit;
    using ReadConnection::rollback;

private:
    explicit Connection(std::unique_ptr<SQLite::Database>);
};

// A transaction that rolls back unless committed.
//     HV_TRY(auto tx, db::Transaction::begin(conn));
//     ... statements ...
//     HV_CHECK(tx.commit());
class Transaction {
public:
    // One that will write (`Connection::begin`).
    static Result<Transaction> begin(Connection&);
    // One that only reads (`Connection::begin_read`).
    static Result<Transaction> begin_read(ReadConnection&);
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<Done> commit();

private:
    explicit Transaction(ReadConnection& conn)
        : m_conn(&conn)
    {
    }
    ReadConnection* m_conn;
};

namespace detail {
// Runs `work` inside a `Unit` begun on `conn`: ended by `end` when `work`
// returns a value, undone by the unit's destructor when it returns an error
// (or throws).
template<class Unit, class F>
auto in_unit(Connection& conn, F&& work, Result<Done> (Unit::*end)()) -> decltype(work())
{
    HV_TRY(auto unit, Unit::begin(conn));
    auto result = work();
    if (!result.ok())
        return result;
    HV_CHECK((unit.*end)());
    return result;
}
} // namespace detail

// Runs `work` inside one transaction that will write, holding the write
// lock from its first statement: committed when it returns a value, rolled
// back when it returns an error (or throws). "database is locked" only once
// another writer has kept the lock for the whole busy time-out.
template<class F>
auto in_transaction(Connection& conn, F&& work) -> decltype(work())
{
    return detail::in_unit(conn, std::forward<F>(work), &Transaction::commit);
}

// Runs `work` inside one read transaction: all its statements see the
// database as of one moment, whatever other connections and programs commit
// meanwhile. Inside a transaction the caller has open, `work` runs in that
// one, which is one moment already.
template<class F>
auto in_read_transaction(ReadConnection& conn, F&& work) -> decltype(work())
{
    if (conn.in_open_transaction())
        return work();
    HV_TRY(auto transaction, Transaction::begin_read(conn));
    auto result = work();
    if (!result.ok())
        return result;
    HV_CHECK(transaction.commit());
    return result;
}

// A savepoint that rolls back to where it began unless released. Unlike
// `Transaction` it may open inside a transaction the caller holds: released
// there, its statements wait for the caller's commit; outside one it is a
// transaction that will write (`Connection::begin`), and releasing commits
// it.
class Savepoint {
public:
    static Result<Savepoint> begin(Connection&);
    Savepoint(Savepoint&& other) noexcept;
    Savepoint& operator=(Savepoint&&) = delete;
    ~Savepoint();
    Result<Done> release();

private:
    Savepoint(Connection& conn, bool outermost)
        : m_conn(&conn)
        , m_outermost(outermost)
    {
    }
    Connection* m_conn;
    bool m_outermost;
};

// Runs `work` so that its statements take effect together or not at all,
// whether or not the caller has a transaction open: for cores that write
// several statements and are called both on their own and from inside a
// larger unit of work. A failure undoes only `work`'s own statements.
template<class F>
auto in_savepoint(Connection& conn, F&& work) -> decltype(work())
{
    return detail::in_unit(conn, std::forward<F>(work), &Savepoint::release);
}

} // namespace hv::db

namespace hv {

// The shared handle: copying adds a reference; the connection closes with the
// last one. One lock serialises all database work of the program; reads that
// need no lock may go through `read()` instead.
class Database {
public:
    // The held lock; use the connection through it and let it go.
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : m_guard(std::move(other.m_guard))
            , m_releases(std::exchange(other.m_releases, nullptr))
        {
        }
        Guard& operator=(Guard&&) = delete;
        ~Guard()
        {
            if (m_releases)
                unlock();
        }

        db::Connection& conn() const { return **m_guard; }
        db::Connection* operator->() const { return m_guard->get(); }
        void unlock()
        {
            m_guard.unlock();
            count_release();
        }

    private:
        friend class Database;
        Guard(Locked<std::unique_ptr<db::Connection>>::Guard g, std::atomic<std::uint64_t>* releases)
            : m_guard(std::move(g))
            , m_releases(releases)
        {
        }
        // Counted once whatever the holder did, after its last commit and
        // once the lock is marked poisoned (by an exception under way) and
        // free: whoever sees the count sees both.
        void count_release()
        {
            if (auto* releases = std::exchange(m_releases, nullptr))
                releases->fetch_add(1, std::memory_order_release);
        }
        Locked<std::unique_ptr<db::Connection>>::Guard m_guard;
        // None for the hold of a reader, which only reads.
        std::atomic<std::uint64_t>* m_releases;
    };

    struct Shared;

    // A connection that only reads. On a database file it is one of a few
    // connections of its own beside the locked one, so a reader neither waits
    // for the lock nor holds up its holder, and sees what was committed when
    // its statement (or its transaction: `db::in_read_transaction` makes several
    // statements read one state) began. A database in memory has only the
    // one connection; its reader holds the lock.
    class Reader {
    public:
        Reader(Reader&&) noexcept;
        Reader& operator=(Reader&&) = delete;
        ~Reader();
        // Reads only: a write does not compile.
        db::ReadConnection& conn() const;

    private:
        friend class Database;
        Reader(std::shared_ptr<Shared> shared, std::unique_ptr<db::Connection> pooled);
        explicit Reader(Guard guard);
        std::shared_ptr<Shared> m_shared;
        std::unique_ptr<db::Connection> m_pooled;
        std::optional<Guard> m_guard;
        // Its statements fail at once rather than wait for a lock.
        bool m_at_once = false;
    };

    explicit Database(std::unique_ptr<db::Connection> connection);

    // Waits for the lock; fails with "poisoned lock: another task failed
    // inside" once a holder has ended by an exception.
    Result<Guard> lock() const;
    // Never waits for the lock on a database file; fails as `lock()` does
    // once the lock is poisoned. A caller that holds the lock must not ask
    // for a reader of a database in memory.
    Result<Reader> read() const;
    // A reader for a caller that must not wait at all (a server's thread
    // that moves bytes): an idle one of a database file, never one to be
    // opened, whose statements fail with "database is locked" at once where
    // they would wait. In WAL mode no writer holds a reader up, so that
    // happens only while SQLite recovers the file after a crash. None when
    // no idle reader is free, for a database in memory (read under the
    // lock) and once the lock is poisoned: the caller reads with `read()`
    // where it may wait.
    std::optional<Reader> read_at_once() const;
    // How many times a holder has let the lock go. This process writes only
    // under the lock, so a value read while the count stayed the same is
    // still the committed one, unless another program wrote the file since.
    // Taken before the read it vouches for.
    std::uint64_t lock_releases() const;

private:
    std::shared_ptr<Shared> m_shared;
};

// Opens `path` read-write (creating it, owner-only), switches on foreign keys
// and WAL, creates and migrates the schema and seeds an empty user table.
Result<std::unique_ptr<db::Connection>> open_database(std::string const& path);

} // namespace hv
