// Live polls: their cores and their desktop commands.
#include "features/classroom/polls.h"

#include "app/app_state.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/classroom/records.h"
#include "features/classroom/sessions.h"
#include "json/json.h"

#include <nlohmann/json.hpp>

namespace hv {

// Runs the polls of a class session: staff open a poll, voters answer by name, and the counts are
// worked out from the vote rows on each read. The load, find and record functions use the
// connection they are given and do not check the caller. The commands do that first: under the
// lock they resolve the caller and check that the session behind the poll is within reach. A poll
// starts as "open" and becomes "closed" either by command or when the next one is launched in its
// session; nothing here opens it again.
void write_json(json::Writer& w, SessionPoll const& p)
{
    w.begin_object();
    json::field(w, "id", p.id);
    json::field(w, "session_id", p.session_id);
    json::field(w, "question", p.question);
    json::field(w, "options", p.options);
    json::field(w, "status", p.status);
    json::field(w, "created_at", p.created_at);
    w.end_object();
}

void write_json(json::Writer& w, PollResults const& r)
{
    w.begin_object();
    json::field(w, "poll", r.poll);
    json::field(w, "vote_counts", r.vote_counts);
    json::field(w, "total_votes", r.total_votes);
    w.end_object();
}

// Shared by each query that ends in `poll_of`, which reads the columns by position, so the two
// change together. The trailing space lets a WHERE clause be appended directly.
static constexpr char const* poll_columns = "SELECT id, session_id, question, options_json, status, created_at "
                                            "FROM session_polls ";

// The options are stored as JSON text in one column and parsed here. When that gives an empty
// list, the results have no counts and `record_poll_vote` refuses each index as invalid.
static SessionPoll poll_of(db::Row const& r)
{
    return { r.text(0), r.text(1), r.text(2), json::read_text_list(r.text(3)), r.text(4), r.text(5) };
}

Result<SessionPoll> load_session_poll(db::Connection& conn, std::string const& poll_id)
{
    auto row = conn.query_row(std::string(poll_columns) + "WHERE id = ?1", { poll_id });
    if (!row.ok())
        return row.failure();
    if (!row.value())
        return Error { "Poll not found", ErrorKind::not_found };
    return poll_of(*row.value());
}

Result<PollResults> load_poll_results(db::ReadConnection& conn, SessionPoll const& poll)
{
    // The grouping returns a row only for options that have votes, which is why the counts start
    // as zeros. With three options, four votes for index 0 and one for index 2, the result is 4,
    // 0, 1 and a total of 5.
    HV_TRY(auto rows, conn.query("SELECT option_index, COUNT(*) FROM session_poll_votes WHERE poll_id = ?1 "
                                 "GROUP BY option_index",
                          { poll.id }));
    PollResults results { poll, std::vector<std::int64_t>(poll.options.size(), 0), 0 };
    for (auto const& r : rows) {
        auto index = r.integer(0);
        // Checked before the cast to an unsigned index, where a negative value would become a huge
        // one and write outside the vector. A skipped row is left out of the total as well, so the
        // total stays the sum of the counts.
        if (index < 0 || index >= static_cast<std::int64_t>(poll.options.size()))
            continue;
        results.vote_counts[static_cast<std::size_t>(index)] = r.integer(1);
        results.total_votes += r.integer(1);
    }
    return results;
}

Result<PollResults> record_poll_vote(db::Connection& conn, VotePollInput const& input)
{
    // The trimmed name together with the poll id identifies the vote, so " Ana " and "Ana" are one
    // voter.
    auto name = std::string(trim(input.student_name));
    if (name.empty())
        return Error { "Student name is required", ErrorKind::refused };
    HV_TRY(auto poll, load_session_poll(conn, input.poll_id));
    if (poll.status != "open")
        return Error { "Poll is closed", ErrorKind::refused };
    // Indexes count from zero: a poll with three options takes 0, 1 and 2. The size is cast to a
    // signed type so that a negative index is not compared as a large unsigned number.
    if (input.option_index < 0 || input.option_index >= static_cast<std::int64_t>(poll.options.size()))
        return Error { "Invalid option", ErrorKind::refused };
    // One statement, so a voter who changes their mind keeps one row (and
    // its first id) even when two of their votes race.
    HV_CHECK(conn.execute("INSERT INTO session_poll_votes (id, poll_id, student_name, option_index, voted_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5) "
                          "ON CONFLICT(poll_id, student_name) DO UPDATE SET option_index = excluded.option_index, "
                          "voted_at = excluded.voted_at",
        { new_uuid(), input.poll_id, name, input.option_index, now_rfc3339() }));
    // Counted after the write, so the answer includes this vote. The poll loaded above can be
    // reused because voting does not change its row.
    return load_poll_results(conn, poll);
}

// Having no open poll is a success with an empty optional; only a failed read is an error.
// Launching a poll closes the earlier ones of its session, and should several still be open, the
// newest is taken.
Result<std::optional<SessionPoll>> find_open_session_poll(db::ReadConnection& conn, std::string const& session_id)
{
    HV_TRY(auto row, conn.query_row(std::string(poll_columns)
                             + "WHERE session_id = ?1 AND status = 'open' ORDER BY created_at DESC LIMIT 1",
                         { session_id }));
    if (!row)
        return std::optional<SessionPoll> {};
    return std::optional<SessionPoll> { poll_of(*row) };
}

// The poll's course when the poll is in the caller's reach: "Poll not found"
// otherwise, as for an unknown poll.
static Result<std::string> check_poll_access(db::Connection& conn, Caller const& caller, std::string const& poll_id)
{
    // A poll has no course or school of its own here, so it is loaded for its session id and the
    // session decides who may reach it.
    HV_TRY(auto poll, load_session_poll(conn, poll_id));
    return check_session_access(conn, caller, poll.session_id, "Poll not found");
}

// Polls are opened, closed and watched from the class hub page, which is for
// administrators and teachers.
static Result<Caller> staff_caller(AppState& app, db::Connection& conn)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    return desktop_caller(app, conn, std::move(user));
}

// The role and the input are checked before the lock is taken, so a refused request does not wait
// for the database. The session is checked before anything is written.
static Result<PollResults> create_session_poll(AppState& app, CreateSessionPollInput const& input)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    auto question = std::string(trim(input.question));
    if (question.empty())
        return Error { "Question is required", ErrorKind::refused };
    // Counts the entries only. The option texts are stored as sent, while the question is trimmed.
    if (input.options.size() < 2)
        return Error { "At least two options required", ErrorKind::refused };
    HV_TRY(auto db, app.db.lock());
    auto& conn = db.conn();
    HV_TRY(auto caller, desktop_caller(app, conn, std::move(user)));
    HV_CHECK(check_session_access(conn, caller, input.session_id));
    SessionPoll poll { new_uuid(), input.session_id, std::move(question), input.options, "open", now_rfc3339() };
    // The earlier poll closes only when the new one is stored, so a failed
    // launch leaves the class its open question.
    HV_CHECK(db::in_transaction(conn, [&]() -> Result<Done> {
        // Must run before the insert: the new poll is open in the same session, so this update
        // would close it too if it came second. When no poll is open it changes no row.
        HV_CHECK(conn.execute("UPDATE session_polls SET status = 'closed' WHERE session_id = ?1 AND status = 'open'",
            { poll.session_id }));
        HV_CHECK(conn.execute("INSERT INTO session_polls (id, session_id, question, options_json, status, created_at) "
                              "VALUES (?1, ?2, ?3, ?4, 'open', ?5)",
            { poll.id, poll.session_id, poll.question, json::write_text_list(poll.options), poll.created_at }));
        return Done {};
    }));
    // Read back, so the answer shows the options as they come out of their stored JSON, the way
    // later reads will show them.
    HV_TRY(auto stored, load_session_poll(conn, poll.id));
    return load_poll_results(conn, stored);
}

// A pupil votes only under their own name, in a poll of one of their
// courses; staff may record any voter's answer.
static Result<PollResults> vote_session_poll(AppState& app, VotePollInput const& input)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher, Role::student }));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    auto name = trim(input.student_name);
    // `record_poll_vote` makes the same check, but it comes too late for this order: without this
    // one, a pupil sending a blank name would be told "Access denied", and other callers could get
    // "Poll not found" first.
    if (name.empty())
        return Error { "Student name is required", ErrorKind::refused };
    // Both sides are trimmed, so stray spaces in the account name do not lock a pupil out. Letter
    // case still has to match.
    if (caller.user.role == Role::student && name != trim(caller.user.name))
        return Error { "Access denied", ErrorKind::denied };
    HV_CHECK(check_poll_access(db.conn(), caller, input.poll_id));
    return record_poll_vote(db.conn(), input);
}

static Result<PollResults> close_session_poll(AppState& app, std::string const& poll_id)
{
    HV_TRY(auto db, app.db.lock());
    auto& conn = db.conn();
    HV_TRY(auto caller, staff_caller(app, conn));
    HV_CHECK(check_poll_access(conn, caller, poll_id));
    // Runs whatever the status is: closing a closed poll again changes nothing and still answers
    // its counts. The votes stay.
    HV_CHECK(conn.execute("UPDATE session_polls SET status = 'closed' WHERE id = ?1", { poll_id }));
    // Loaded after the update so that the answer carries the status "closed"; a copy read earlier
    // would still say "open".
    HV_TRY(auto poll, load_session_poll(conn, poll_id));
    return load_poll_results(conn, poll);
}

// Answers an empty optional both for a session out of reach and for one without an open poll. A
// failure while looking up the poll or its votes is passed on as an error.
static Result<std::optional<PollResults>> get_active_session_poll(AppState& app, std::string const& session_id)
{
    HV_TRY(auto db, app.db.lock());
    auto& conn = db.conn();
    HV_TRY(auto caller, staff_caller(app, conn));
    // A session of another school has no poll to show, like an unknown one.
    if (!check_session_access(conn, caller, session_id).ok())
        return std::optional<PollResults> {};
    HV_TRY(auto poll, find_open_session_poll(conn, session_id));
    if (!poll)
        return std::optional<PollResults> {};
    HV_TRY(auto results, load_poll_results(conn, *poll));
    return std::optional<PollResults> { std::move(results) };
}

static Result<PollResults> get_session_poll_results(AppState& app, std::string const& poll_id)
{
    HV_TRY(auto db, app.db.lock());
    auto& conn = db.conn();
    HV_TRY(auto caller, staff_caller(app, conn));
    HV_CHECK(check_poll_access(conn, caller, poll_id));
    // The access check loads the poll but hands back only the course id, so it is loaded again
    // here. The status is not looked at: a closed poll can still be asked for its results.
    HV_TRY(auto poll, load_session_poll(conn, poll_id));
    return load_poll_results(conn, poll);
}

void register_poll_commands(CommandTable& t)
{
    t.add("create_session_poll", create_session_poll, arg<CreateSessionPollInput>("input"));
    t.add("vote_session_poll", vote_session_poll, arg<VotePollInput>("input"));
    t.add("close_session_poll", close_session_poll, arg<std::string>("pollId"));
    t.add("get_active_session_poll", get_active_session_poll, arg<std::string>("sessionId"));
    t.add("get_session_poll_results", get_session_poll_results, arg<std::string>("pollId"));
}

} // namespace hv
