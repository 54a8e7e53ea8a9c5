// The SQLite connection wrapper, its statement cache and the shared handle.
// This is the only file that talks to SQLiteCpp.
#include "db/database.h"
#include "db/opening.h"

#include "base/text.h"
#include "db/schema.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace hv::db {

// What kind of failure an engine's result code is: the system's own (the
// file, its disk, its locks, memory), or a refusal of the statement or its
// data. A busy, locked or full database may serve a later try; the rest
// will not mend by itself.
static ErrorKind kind_of(int code)
{
    // A second row with a key that must be unique clashes with what is
    // stored; any other constraint refuses the data itself.
    if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY)
        return ErrorKind::conflict;
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
        return ErrorKind::unavailable;
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
    case SQLITE_NOLFS:
        return ErrorKind::internal;
    default:
        return ErrorKind::refused;
    }
}

// The connection's last failure, as the engine tells it.
static Error engine_error(sqlite3* handle)
{
    return Error { sqlite3_errmsg(handle), kind_of(sqlite3_extended_errcode(handle)) };
}

bool Row::is_null(std::size_t i) const { return std::holds_alternative<Null>(values.at(i)); }

std::string Row::text(std::size_t i) const { return opt_text(i).value_or(std::string()); }

std::optional<std::string> Row::opt_text(std::size_t i) const
{
    auto const& v = values.at(i);
    if (auto s = std::get_if<std::string>(&v))
        return *s;
    if (auto n = std::get_if<std::int64_t>(&v))
        return std::to_string(*n);
    if (auto d = std::get_if<double>(&v)) {
        // SQLite's own text form of a REAL.
        char buf[64];
        sqlite3_snprintf(sizeof buf, buf, "%!.15g", *d);
        return std::string(buf);
    }
    return std::nullopt;
}

std::int64_t Row::integer(std::size_t i) const { return opt_integer(i).value_or(0); }

std::optional<std::int64_t> Row::opt_integer(std::size_t i) const
{
    auto const& v = values.at(i);
    if (auto n = std::get_if<std::int64_t>(&v))
        return *n;
    if (auto d = std::get_if<double>(&v))
        return static_cast<std::int64_t>(*d);
    if (auto s = std::get_if<std::string>(&v))
        return std::strtoll(s->c_str(), nullptr, 10);
    return std::nullopt;
}

double Row::real(std::size_t i) const { return opt_real(i).value_or(0.0); }

std::optional<double> Row::opt_real(std::size_t i) const
{
    auto const& v = values.at(i);
    if (auto d = std::get_if<double>(&v))
        return *d;
    if (auto n = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*n);
    if (auto s = std::get_if<std::string>(&v))
        return std::strtod(s->c_str(), nullptr);
    return std::nullopt;
}

int RowCursor::size() const { return sqlite3_column_count(m_statement); }

ColumnType RowCursor::type(int i) const
{
    switch (sqlite3_column_type(m_statement, i)) {
    case SQLITE_INTEGER:
        return ColumnType::integer;
    case SQLITE_FLOAT:
        return ColumnType::real;
    case SQLITE_TEXT:
        return ColumnType::text;
    case SQLITE_BLOB:
        return ColumnType::blob;
    default:
        return ColumnType::null;
    }
}

std::int64_t RowCursor::integer(int i) const { return sqlite3_column_int64(m_statement, i); }

double RowCursor::real(int i) const { return sqlite3_column_double(m_statement, i); }

std::string_view RowCursor::text(int i) const
{
    // The pointer first, then the length, as SQLite asks.
    auto const* bytes = static_cast<char const*>(sqlite3_column_blob(m_statement, i));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_statement, i));
    return bytes ? std::string_view(bytes, size) : std::string_view();
}

std::string_view RowCursor::name(int i) const
{
    auto const* name = sqlite3_column_name(m_statement, i);
    return name ? std::string_view(name) : std::string_view();
}

Statement::Statement(Statement&& other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(m_statement); }

void Statement::bind_null(int index) { sqlite3_bind_null(m_statement, index); }

void Statement::bind_integer(int index, std::int64_t v) { sqlite3_bind_int64(m_statement, index, v); }

void Statement::bind_real(int index, double v) { sqlite3_bind_double(m_statement, index, v); }

void Statement::bind_text(int index, std::string_view v)
{
    sqlite3_bind_text64(m_statement, index, v.empty() ? "" : v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
}

Result<std::int64_t> Statement::run()
{
    int rc;
    while ((rc = sqlite3_step(m_statement)) == SQLITE_ROW) { }
    auto* handle = sqlite3_db_handle(m_statement);
    Result<std::int64_t> result = rc == SQLITE_DONE ? Result<std::int64_t>(std::int64_t(sqlite3_changes(handle)))
                                                    : Result<std::int64_t>(engine_error(handle));
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    return result;
}

struct ReadConnection::Cache {
    // Looked up by the caller's text as it stands, without a copy.
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>, TextHash, std::equal_to<>> statements;
};

ReadConnection::ReadConnection(std::unique_ptr<SQLite::Database> db)
    : m_db(std::move(db))
    , m_cache(std::make_unique<Cache>())
{
}

Connection::Connection(std::unique_ptr<SQLite::Database> db)
    : ReadConnection(std::move(db))
{
}

ReadConnection::~ReadConnection()
{
    // Statements must be finalised before the connection closes.
    m_cache.reset();
}

static Error error_of(std::exception const& e)
{
    auto const* engine = dynamic_cast<SQLite::Exception const*>(&e);
    return Error { e.what(), engine ? kind_of(engine->getExtendedErrorCode()) : ErrorKind::refused };
}

// Whether `path` names a file on disk: URIs, ":memory:" and "" (a private
// temporary database) do not.
static bool names_database_file(std::string const& path)
{
    return path.rfind("file:", 0) != 0 && path != ":memory:" && !path.empty();
}

static std::optional<Error> nul_in(std::string const& path)
{
    if (path.find('\0') == std::string::npos)
        return std::nullopt;
    return Error { "path contains a NUL character: " + path, ErrorKind::refused };
}

// How long a statement waits for another connection's lock.
static constexpr std::chrono::milliseconds lock_wait { 5000 };

void Connection::set_lock_wait(std::chrono::milliseconds wait)
{
    m_db->setBusyTimeout(static_cast<int>(wait.count()));
}

Result<std::unique_ptr<Connection>> Connection::open_raw(std::string const& path)
{
    if (auto refused = nul_in(path))
        return *refused;
    // SQLite counts every allocation under one process-wide mutex unless told
    // not to, and with readers on every thread that mutex is where they
    // queue; nothing here reads those counts. Said once, before the first open
    // starts SQLite; said later it would change nothing.
    static bool const uncounted = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)uncounted;
    // Only SQLite opens the file. A descriptor of it opened and closed beside
    // SQLite's would, when closed, drop every lock this process holds on the
    // file, and another program would take this one's connections for gone.
    try {
        auto db = std::make_unique<SQLite::Database>(path,
            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX,
            static_cast<int>(lock_wait.count()));
        return std::unique_ptr<Connection>(new Connection(std::move(db)));
    } catch (std::exception const& e) {
        auto failure = error_of(e);
        failure.message += ": " + path;
        return failure;
    }
}

Result<SQLite::Statement*> ReadConnection::prepare(std::string_view sql)
{
    auto it = m_cache->statements.find(sql);
    if (it != m_cache->statements.end()) {
        auto* st = it->second.get();
        st->tryReset();
        st->clearBindings();
        return st;
    }
    std::string key(sql);
    try {
        auto st = std::make_unique<SQLite::Statement>(*m_db, key);
        auto* raw = st.get();
        m_cache->statements.emplace(std::move(key), std::move(st));
        return raw;
    } catch (std::exception const& e) {
        return error_of(e);
    }
}

static void bind_all(SQLite::Statement& st, Params const& params)
{
    int index = 1;
    for (auto const& p : params) {
        std::visit([&](auto const& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>)
                st.bind(index);
            else if constexpr (std::is_same_v<T, std::string>)
                st.bind(index, v);
            else
                st.bind(index, v);
        },
            p);
        ++index;
    }
}

static Row read_row(SQLite::Statement& st)
{
    Row row;
    int n = st.getColumnCount();
    row.values.reserve(n);
    for (int i = 0; i < n; ++i) {
        auto col = st.getColumn(i);
        switch (col.getType()) {
        case SQLITE_INTEGER:
            row.values.emplace_back(static_cast<std::int64_t>(col.getInt64()));
            break;
        case SQLITE_FLOAT:
            row.values.emplace_back(col.getDouble());
            break;
        case SQLITE_NULL:
            row.values.emplace_back(Null {});
            break;
        default:
            row.values.emplace_back(col.getString());
            break;
        }
    }
    return row;
}

// A batch of statements without parameters: the writer's `exec_batch`, and
// the statements that begin and end a read transaction.
static Result<Done> run_batch(SQLite::Database& db, std::string_view sql)
{
    try {
        db.exec(std::string(sql));
        return Done {};
    } catch (std::exception const& e) {
        return error_of(e);
    }
}

Result<Done> Connection::exec_batch(std::string_view sql) { return run_batch(*m_db, sql); }

Result<std::int64_t> Connection::execute(std::string_view sql, Params const& params)
{
    HV_TRY(auto* st, prepare(sql));
    try {
        bind_all(*st, params);
        while (st->executeStep()) { }
        auto changes = static_cast<std::int64_t>(sqlite3_changes(m_db->getHandle()));
        st->reset();
        return changes;
    } catch (std::exception const& e) {
        // reset() would throw the failed step's error a second time.
        st->tryReset();
        return error_of(e);
    }
}

Result<std::vector<Row>> ReadConnection::query(std::string_view sql, Params const& params)
{
    HV_TRY(auto* st, prepare(sql));
    try {
        bind_all(*st, params);
        std::vector<Row> rows;
        while (st->executeStep())
            rows.push_back(read_row(*st));
        st->reset();
        return rows;
    } catch (std::exception const& e) {
        st->tryReset();
        return error_of(e);
    }
}

Result<std::optional<Row>> ReadConnection::query_row(std::string_view sql, Params const& params)
{
    HV_TRY(auto* st, prepare(sql));
    try {
        bind_all(*st, params);
        std::optional<Row> row;
        if (st->executeStep())
            row = read_row(*st);
        st->reset();
        return row;
    } catch (std::exception const& e) {
        st->tryReset();
        return error_of(e);
    }
}

Result<Done> ReadConnection::each_row(std::string_view sql, Params const& params,
    std::function<Result<Done>(RowCursor const&)> const& on_row)
{
    // Prepared for the one walk: these are few and long, so the cache would
    // save nothing.
    HV_TRY(auto statement, prepare_uncached(sql));
    auto* st = statement.m_statement;
    int index = 1;
    for (auto const& p : params) {
        std::visit([&](auto const& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>)
                statement.bind_null(index);
            else if constexpr (std::is_same_v<T, std::string>)
                statement.bind_text(index, v);
            else if constexpr (std::is_same_v<T, double>)
                statement.bind_real(index, v);
            else
                statement.bind_integer(index, v);
        },
            p);
        ++index;
    }
    RowCursor cursor(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        HV_CHECK(on_row(cursor));
    if (rc != SQLITE_DONE)
        return engine_error(sqlite3_db_handle(st));
    return Done {};
}

Result<Statement> ReadConnection::prepare_uncached(std::string_view sql)
{
    sqlite3_stmt* statement = nullptr;
    auto* handle = m_db->getHandle();
    if (sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return engine_error(handle);
    }
    return Statement(statement);
}

Result<Done> Connection::begin() { return exec_batch("BEGIN IMMEDIATE"); }

Result<Done> ReadConnection::begin_read()
{
    HV_CHECK(run_batch(*m_db, "BEGIN"));
    // A deferred transaction reads nothing until its first statement does;
    // this one reads here, so its moment is the moment it began.
    auto first = query_row("SELECT 1 FROM sqlite_schema LIMIT 1");
    if (!first.ok()) {
        (void)rollback();
        return std::move(first).take_error();
    }
    return Done {};
}
Result<Done> ReadConnection::commit() { return run_batch(*m_db, "COMMIT"); }
Result<Done> ReadConnection::rollback() { return run_batch(*m_db, "ROLLBACK"); }

void ReadConnection::release_memory()
{
    m_cache->statements.clear();
    sqlite3_db_release_memory(m_db->getHandle());
}

std::size_t ReadConnection::prepared_statement_count() const
{
    std::size_t count = 0;
    for (auto* st = sqlite3_next_stmt(m_db->getHandle(), nullptr); st; st = sqlite3_next_stmt(m_db->getHandle(), st))
        ++count;
    return count;
}

bool ReadConnection::table_exists(std::string_view table)
{
    auto row = query_row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", { std::string(table) });
    return row.ok() && row.value().has_value();
}

bool ReadConnection::column_exists(std::string_view table, std::string_view column)
{
    // PRAGMA arguments cannot be bound; the table-valued form can.
    auto row = query_row("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2",
        { std::string(table), std::string(column) });
    return row.ok() && row.value().has_value();
}

std::string ReadConnection::file_path() const
{
    char const* path = sqlite3_db_filename(m_db->getHandle(), "main");
    return path ? path : "";
}

bool ReadConnection::in_open_transaction() const { return sqlite3_get_autocommit(m_db->getHandle()) == 0; }

Result<Transaction> Transaction::begin(Connection& conn)
{
    HV_CHECK(conn.begin());
    return Transaction(conn);
}

Result<Transaction> Transaction::begin_read(ReadConnection& conn)
{
    HV_CHECK(conn.begin_read());
    return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept
    : m_conn(std::exchange(other.m_conn, nullptr))
{
}

Transaction::~Transaction()
{
    if (m_conn)
        (void)m_conn->rollback();
}

Result<Done> Transaction::commit()
{
    auto* conn = std::exchange(m_conn, nullptr);
    auto done = conn->commit();
    if (!done.ok())
        (void)conn->rollback();
    return done;
}

// One name serves every level: SQLite rolls back to and releases the
// innermost savepoint of a name. Outside a transaction a savepoint would
// open a deferred one, which cannot wait for the write lock once it has
// read: the outermost is a transaction that will write instead.
Result<Savepoint> Savepoint::begin(Connection& conn)
{
    if (!conn.in_open_transaction()) {
        HV_CHECK(conn.begin());
        return Savepoint(conn, true);
    }
    HV_CHECK(conn.exec_batch("SAVEPOINT hv_work"));
    return Savepoint(conn, false);
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : m_conn(std::exchange(other.m_conn, nullptr))
    , m_outermost(other.m_outermost)
{
}

Savepoint::~Savepoint()
{
    if (!m_conn)
        return;
    if (m_outermost)
        (void)m_conn->rollback();
    else
        (void)m_conn->exec_batch("ROLLBACK TO hv_work; RELEASE hv_work");
}

Result<Done> Savepoint::release()
{
    auto* conn = std::exchange(m_conn, nullptr);
    if (m_outermost) {
        auto done = conn->commit();
        if (!done.ok())
            (void)conn->rollback();
        return done;
    }
    auto done = conn->exec_batch("RELEASE hv_work");
    if (!done.ok())
        (void)conn->exec_batch("ROLLBACK TO hv_work; RELEASE hv_work");
    return done;
}

} // namespace hv::db

namespace hv {

// Idle readers kept open for the next read; more may be open at a busy
// moment and are closed when they come back.
static constexpr std::size_t idle_readers_kept = 16;

// Where this thread looks first for an idle reader and puts its own back, so
// that threads reading at once mostly touch slots of their own and never
// wait on one another.
static std::size_t first_idle_slot()
{
    static std::atomic<std::size_t> next { 0 };
    thread_local std::size_t const slot = next.fetch_add(1, std::memory_order_relaxed) % idle_readers_kept;
    return slot;
}

struct Database::Shared {
    // Declared first: it is read from the connection before that moves in.
    std::string path;
    Locked<std::unique_ptr<db::Connection>> locked;
    std::atomic<std::uint64_t> releases { 0 };
    // Each slot holds one idle reader or none; taking and giving back are one
    // atomic exchange each. A slot to a cache line, so that threads using
    // neighbouring slots do not slow each other.
    struct alignas(64) IdleSlot {
        std::atomic<db::Connection*> conn { nullptr };
    };
    std::array<IdleSlot, idle_readers_kept> idle;

    explicit Shared(std::unique_ptr<db::Connection> connection)
        : path(connection ? connection->file_path() : std::string())
        , locked(std::move(connection))
    {
    }
    ~Shared()
    {
        for (auto& slot : idle)
            delete slot.conn.exchange(nullptr);
    }

    std::unique_ptr<db::Connection> take_idle()
    {
        auto first = first_idle_slot();
        for (std::size_t i = 0; i < idle.size(); ++i) {
            auto& slot = idle[(first + i) % idle.size()].conn;
            if (slot.load(std::memory_order_relaxed) == nullptr)
                continue;
            if (auto* conn = slot.exchange(nullptr, std::memory_order_acquire))
                return std::unique_ptr<db::Connection>(conn);
        }
        return nullptr;
    }

    // Closes the reader when every slot is taken.
    void give_back(std::unique_ptr<db::Connection> conn)
    {
        auto first = first_idle_slot();
        for (std::size_t i = 0; i < idle.size(); ++i) {
            db::Connection* empty = nullptr;
            if (idle[(first + i) % idle.size()].conn.compare_exchange_strong(empty, conn.get(), std::memory_order_release,
                                                                              std::memory_order_relaxed)) {
                (void)conn.release();
                return;
            }
        }
    }
};

Database::Database(std::unique_ptr<db::Connection> connection)
    : m_shared(std::make_shared<Shared>(std::move(connection)))
{
}

Result<Database::Guard> Database::lock() const
{
    HV_TRY(auto guard, m_shared->locked.lock());
    return Guard(std::move(guard), &m_shared->releases);
}

std::uint64_t Database::lock_releases() const
{
    return m_shared->releases.load(std::memory_order_acquire);
}

Result<Database::Reader> Database::read() const
{
    if (m_shared->path.empty()) {
        HV_TRY(auto guard, lock());
        // A reader's hold writes nothing: its end changes no answer.
        guard.m_releases = nullptr;
        return Reader(std::move(guard));
    }
    // Once a holder has failed, reads refuse as the lock does.
    if (m_shared->locked.poisoned())
        return Error { poisoned_lock_message, ErrorKind::internal };
    if (auto conn = m_shared->take_idle())
        return Reader(m_shared, std::move(conn));
    HV_TRY(auto conn, db::Connection::open_raw(m_shared->path));
    HV_CHECK(conn->exec_batch("PRAGMA query_only = ON"));
    return Reader(m_shared, std::move(conn));
}

std::optional<Database::Reader> Database::read_at_once() const
{
    if (m_shared->path.empty() || m_shared->locked.poisoned())
        return std::nullopt;
    auto conn = m_shared->take_idle();
    if (!conn)
        return std::nullopt;
    conn->set_lock_wait(std::chrono::milliseconds(0));
    Reader reader(m_shared, std::move(conn));
    reader.m_at_once = true;
    return reader;
}

Database::Reader::Reader(std::shared_ptr<Shared> shared, std::unique_ptr<db::Connection> pooled)
    : m_shared(std::move(shared))
    , m_pooled(std::move(pooled))
{
}

Database::Reader::Reader(Guard guard)
    : m_guard(std::move(guard))
{
}

Database::Reader::Reader(Reader&& other) noexcept = default;

Database::Reader::~Reader()
{
    if (!m_pooled)
        return;
    // A reader left inside a transaction would keep its old state for good.
    if (m_pooled->in_open_transaction())
        (void)m_pooled->exec_batch("ROLLBACK");
    if (m_at_once)
        m_pooled->set_lock_wait(db::lock_wait);
    m_shared->give_back(std::move(m_pooled));
}

db::ReadConnection& Database::Reader::conn() const { return m_pooled ? *m_pooled : m_guard->conn(); }

static Result<std::unique_ptr<db::Connection>> open_and_prepare(std::string const& path, bool& seeded)
{
    HV_TRY(auto conn, db::Connection::open_raw(path));
    HV_CHECK(conn->exec_batch("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"));
    HV_CHECK(db::create_base_schema(*conn));
    HV_CHECK(db::run_migrations(*conn));
    // The seed's own test: a database without users gets the demo school.
    HV_TRY(auto users, conn->query_row("SELECT COUNT(*) FROM users"));
    bool const empty = !users || users->integer(0) == 0;
    HV_CHECK(db::seed_demo_data(*conn));
    seeded = empty;
    return conn;
}

static std::string unable_to_open(int cause)
{
    return "unable to open database file (" + std::string(std::strerror(cause)) + ")";
}

// Makes the database at `path`, which does not exist yet, so that no other
// program ever finds it half made and nothing of it has to be removed there
// when making it fails: it is built under a name of its own beside `path`
// and linked into place once complete. That name's file is owner-only from
// the start, whatever the process's umask (SQLite gives the -wal and -shm
// files the database's mode), and its one descriptor is closed before
// anybody else knows the name. When another program made `path` meanwhile,
// that database stays and is the one used.
static Result<Done> create_database(std::string const& path, OpenedDatabase& opened)
{
    auto building = path + ".new-XXXXXX";
    int fd = ::mkostemp(building.data(), O_CLOEXEC);
    if (fd < 0)
        return Error { unable_to_open(errno), ErrorKind::internal };
    ::fchmod(fd, 0600);
    ::close(fd);
    auto built = [&]() -> Result<Done> {
        HV_TRY(auto conn, open_and_prepare(building, opened.seeded));
        // Everything into the file itself: its -wal and -shm go with the
        // building name.
        return conn->exec_batch("PRAGMA wal_checkpoint(TRUNCATE)");
    }();
    if (built.ok() && ::link(building.c_str(), path.c_str()) != 0) {
        if (errno != EEXIST)
            built = Error { unable_to_open(errno), ErrorKind::internal };
        // Another program's database is the one used: not made, nor seeded, here.
        opened.seeded = false;
    } else if (built.ok()) {
        opened.created = true;
    }
    for (auto const* suffix : { "", "-wal", "-shm", "-journal" })
        ::unlink((building + suffix).c_str());
    if (built.ok())
        return Done {};
    // The error names the path the caller gave, never the building name.
    auto failure = std::move(built).take_error();
    if (failure.message.ends_with(": " + building))
        failure.message.resize(failure.message.size() - building.size() - 2);
    return failure;
}

// Why the database file at `path` cannot be opened for reading and writing
// (a directory in the way, a file this process may not write), in the
// system's words; none when it can, or when nothing is there. SQLite would
// say only "unable to open database file", or open a file it cannot write
// read-only and fail at the first write. Asked of the path alone: no
// descriptor of the file is opened.
static std::optional<std::string> unusable_because(std::string const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(unable_to_open(errno));
    if (S_ISDIR(info.st_mode))
        return unable_to_open(EISDIR);
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
        return unable_to_open(errno);
    return std::nullopt;
}

static Result<OpenedDatabase> open_database_file(std::string const& path)
{
    OpenedDatabase opened;
    auto prepared = [&]() -> Result<OpenedDatabase> {
        bool seeded = false;
        HV_TRY(opened.conn, open_and_prepare(path, seeded));
        // A database made complete under its building name was seeded there.
        opened.seeded = opened.seeded || seeded;
        return std::move(opened);
    };
    if (!db::names_database_file(path))
        return prepared();
    if (auto refused = db::nul_in(path))
        return *refused;
    if (auto reason = unusable_because(path))
        return Error { *reason, ErrorKind::internal };
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
        HV_CHECK(create_database(path, opened));
    } else {
        // The file holds every pupil's data: an existing one is tightened,
        // by name, with its companions.
        for (auto const* suffix : { "", "-wal", "-shm" })
            (void)::chmod((path + suffix).c_str(), 0600);
    }
    return prepared();
}

// A new database is made complete and owner-only under a name of its own and
// linked into place (`create_database`), an existing file is tightened by
// name, and no descriptor of the file is opened but SQLite's. Every failure
// names the file after its cause ("unable to open database file (Permission
// denied): /data/halvorn.db", "database or disk is full: /data/halvorn.db").
Result<OpenedDatabase> open_database_reporting(std::string const& path)
{
    auto opened = open_database_file(path);
    if (opened.ok())
        return opened;
    auto failure = std::move(opened).take_error();
    if (!failure.message.ends_with(path))
        failure.message += ": " + path;
    return failure;
}

Result<std::unique_ptr<db::Connection>> open_database(std::string const& path)
{
    HV_TRY(auto opened, open_database_reporting(path));
    return std::move(opened.conn);
}

} // namespace hv
