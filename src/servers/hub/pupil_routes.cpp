// The pupils' routes of the class hub. Refusals are bare statuses; the
// message of a refusing core is never sent.
#include "servers/hub/pupil_routes.h"

#include "app/access.h"
#include "base/text.h"
#include "features/assessment/quizzes.h"
#include "features/assessment/records.h"
#include "features/assessment/submissions.h"
#include "features/classroom/announcements.h"
#include "features/classroom/forums.h"
#include "features/classroom/polls.h"
#include "features/classroom/records.h"
#include "features/content/lectures.h"
#include "features/push/push.h"
#include "http/error_status.h"
#include "http/json_body.h"
#include "json/json.h"
#include "servers/hub/pupil_storage.h"
#include "servers/hub/records.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace hv {

namespace {

using http::Request;
using http::Response;

Response empty(int status) { return Response::empty(status); }

template<class T>
Response json_answer(T const& value)
{
    return Response::json(200, json::to_text(value));
}

// A name sent in a body may only be the pupil's own, by the rule that
// matched it at check-in (`pupil_name_key`: spaces around it and letter case
// play no part), so the name as the pupil typed it is theirs as much as the
// course list's spelling. A blank one is left to each route's own rule.
bool names_someone_else(std::string_view sent, HubPupil const& pupil)
{
    return !trim(sent).empty() && pupil_name_key(sent) != pupil_name_key(pupil.name);
}

// The routes' one gate: the token's pupil (401 without a token of this
// instance), the session still running (410 once it has ended), and for a
// body its record, whose name field must be the pupil's own (403); then the
// route's own work.
template<class F>
Response for_pupil(HubServerState const& state, Request const& request, F work)
{
    auto pupil = pupil_of_request(state, request);
    if (!pupil.ok())
        return empty(500);
    if (!pupil.value())
        return empty(401);
    if (state.end->has_come())
        return empty(410);
    return work(*pupil.value());
}

template<class F>
void pupil_get(http::Router& router, std::string_view pattern, HubServerState const& state, F work)
{
    router.get(pattern, [state, work = std::move(work)](Request const& request) -> Response {
        return for_pupil(state, request, [&](HubPupil const& pupil) { return work(state, pupil, request); });
    });
}

// `named`: the body's field that names the pupil it acts for.
template<class T, class F>
void pupil_post(http::Router& router, std::string_view pattern, HubServerState const& state,
    std::string T::*named, F work, std::optional<std::size_t> body_limit = std::nullopt)
{
    http::RouteOptions options;
    options.json_body = true;
    options.body_limit = body_limit;
    router.post(pattern,
        [state, named, work = std::move(work), reader = http::record_body_reader<T>()](
            Request const& request) -> Response {
            return for_pupil(state, request, [&](HubPupil const& pupil) {
                auto body = http::read_json_body<T>(request, reader);
                if (auto* refusal = std::get_if<http::BodyRefusal>(&body))
                    return refusal->response();
                auto& record = std::get<T>(body);
                if (names_someone_else(record.*named, pupil))
                    return empty(403);
                return work(state, pupil, std::move(record));
            });
        },
        std::move(options));
}

// The name a write is stored under: the checked-in one, or a blank one as
// sent, for the core to refuse.
std::string stored_name(std::string const& sent, HubPupil const& pupil)
{
    return trim(sent).empty() ? sent : pupil.name;
}

// Whether the row `sql` counts exists.
Result<bool> exists(db::Connection& conn, char const* sql, db::Params params)
{
    HV_TRY(auto row, conn.query_row(sql, params));
    return row && row->integer(0) > 0;
}

// The bare status of the database's own failure, by its kind.
Response failed(Error const& e) { return empty(http::status_of(e.kind)); }

// The row of the session's a pupil's write goes to, as `count_sql` counts
// it.
struct SessionRow {
    std::string count_sql;
    db::Params params;
};

// How a write the core refuses is answered: a bare status, or (for the
// pupil who must know what to change) 400 with the core's reason as
// {"error": message}. A failure of the database itself has the status of
// its kind (`http::status_of`).
struct Refused {
    int status;
    bool with_reason = false;
};
constexpr Refused saying_why { 400, true };

// What a write that keeps the pupil's work adds to it: at most `bytes`
// (the texts it stores, before they are trimmed).
struct Keeps {
    HubPupil const& pupil;
    std::size_t bytes;
};

// A pupil's write, under the lock: no lock is 500, a missing `row` is 404,
// a write past what the pupil may keep (`check_pupil_storage`) is 400 with
// the reason, whatever the route, for the page to show; a write the core
// refuses is answered as `refused` says; what it wrote is answered after the
// lock is given back.
template<class Write, class Answer>
Response session_write(HubServerState const& state, std::optional<SessionRow> const& row,
    std::optional<Keeps> const& keeps, Write write, Refused refused, Answer answer)
{
    auto db = state.db.lock();
    if (!db.ok())
        return empty(500);
    if (row) {
        auto found = exists(db->conn(), row->count_sql.c_str(), row->params);
        if (!found.ok())
            return failed(found.failure());
        if (!found.value())
            return empty(404);
    }
    if (keeps) {
        auto room = check_pupil_storage(db->conn(), state.session, keeps->pupil.name, keeps->bytes);
        if (!room.ok())
            return is_system_fault(room.failure()) ? failed(room.failure()) : http::error_answer(room.failure());
    }
    auto written = write(db->conn());
    db->unlock();
    if (!written.ok()) {
        // The system's own failure is answered as one, whatever the route
        // answers the core's refusals with.
        auto const& failure = written.failure();
        auto status = is_system_fault(failure) ? http::status_of(failure.kind) : refused.status;
        return refused.with_reason ? Response::json_error(status, failure.message) : empty(status);
    }
    return answer(written.value());
}

// The answers of a write: what it wrote as JSON, or a bare status.
constexpr auto written_json = [](auto const& value) { return json_answer(value); };

auto bare(int status)
{
    return [status](auto const&) { return empty(status); };
}

// The session's end, for the pupil's page that waits for it.
Response hub_student_session(HubServerState const& state, HubPupil const&, Request const&)
{
    return Response::later([end = state.end](http::Reply reply) { end->wait(std::move(reply)); });
}

// Content.

// A list read under the lock and answered after it as a JSON array of at
// most `limit` objects, each filled by `write_item`; a failed read is 500.
// `read` gets the connection as one that only reads.
template<class Read, class WriteItem>
Response list_answer(HubServerState const& state, Read read, WriteItem write_item,
    std::size_t limit = std::numeric_limits<std::size_t>::max())
{
    auto db = state.db.lock();
    if (!db.ok())
        return empty(500);
    db::ReadConnection& conn = db->conn();
    auto rows = read(conn);
    db->unlock();
    if (!rows.ok())
        return empty(500);
    auto const& list = rows.value();
    json::Writer w;
    w.begin_array();
    for (std::size_t i = 0; i < std::min(list.size(), limit); ++i) {
        w.begin_object();
        write_item(w, list[i]);
        w.end_object();
    }
    w.end_array();
    return Response::json(200, w.take());
}

Response hub_student_materials(HubServerState const& state, HubPupil const&, Request const&)
{
    return list_answer(
        state, [&](db::ReadConnection& conn) { return load_course_lectures(conn, state.session.course_id, std::nullopt); },
        [](json::Writer& w, auto const& entry) {
            json::field(w, "id", entry.material.id);
            json::field(w, "title", entry.material.title);
            json::field(w, "kind", entry.material.kind);
            json::field(w, "content", entry.material.content);
            json::field(w, "ai_lab", entry.ai_lab);
        });
}

Response hub_student_assignments(HubServerState const& state, HubPupil const&, Request const&)
{
    return list_answer(
        state,
        [&](db::ReadConnection& conn) {
            return conn.query("SELECT id, title, description, due_at, max_points FROM assignments "
                              "WHERE course_id = ?1 ORDER BY created_at ASC",
                { state.session.course_id });
        },
        [](json::Writer& w, auto const& r) {
            json::field(w, "id", r.text(0));
            json::field(w, "title", r.text(1));
            json::field(w, "description", r.opt_text(2));
            json::field(w, "due_at", r.opt_text(3));
            json::field(w, "max_points", r.real(4));
        });
}

constexpr std::size_t announcement_count = 20;
constexpr std::size_t topic_count = 30;

Response hub_student_announcements(HubServerState const& state, HubPupil const&, Request const&)
{
    return list_answer(
        state, [&](db::ReadConnection& conn) { return query_course_announcements(conn, state.session.course_id); },
        [](json::Writer& w, auto const& a) {
            json::field(w, "title", a.title);
            json::field(w, "body", a.body);
            json::field(w, "created_at", a.created_at);
        },
        announcement_count);
}

Response hub_student_forum(HubServerState const& state, HubPupil const&, Request const&)
{
    return list_answer(
        state, [&](db::ReadConnection& conn) { return query_forum_topics(conn, state.session.course_id); },
        [](json::Writer& w, auto const& t) {
            json::field(w, "id", t.id);
            json::field(w, "title", t.title);
            json::field(w, "author_name", t.author_name);
            json::field(w, "created_at", t.created_at);
        },
        topic_count);
}

// A post goes only to a topic of the session's course.
Response hub_student_forum_post(HubServerState const& state, HubPupil const& pupil, ForumPostBody body)
{
    if (trim(body.author_name).empty() || trim(body.body).empty())
        return empty(400);
    return session_write(state,
        SessionRow { "SELECT COUNT(*) FROM forum_topics WHERE id = ?1 AND course_id = ?2",
            { body.topic_id, state.session.course_id } },
        Keeps { pupil, body.body.size() },
        [&](db::Connection& conn) {
            return insert_forum_post(conn, CreateForumPostInput { body.topic_id, pupil.name, body.body });
        },
        { 500 }, bare(201));
}

// Quizzes.

// The quizzes a pupil of the class sees and answers: the published ones of
// its course (?1). The quiz is `q`.
constexpr char const* class_quiz = "q.course_id = ?1 AND q.status = 'published'";

Response hub_student_quizzes(HubServerState const& state, HubPupil const&, Request const&)
{
    return list_answer(
        state,
        [&](db::ReadConnection& conn) {
            return conn.query(
                std::string("SELECT q.id, q.title, q.description, COUNT(qq.id), q.max_points, q.time_limit_minutes\n"
                            "FROM quizzes q LEFT JOIN quiz_questions qq ON qq.quiz_id = q.id\n"
                            "WHERE ")
                    + class_quiz + "\nGROUP BY q.id ORDER BY q.created_at DESC",
                { state.session.course_id });
        },
        [](json::Writer& w, auto const& r) {
            json::field(w, "id", r.text(0));
            json::field(w, "title", r.text(1));
            json::field(w, "description", r.opt_text(2));
            json::field(w, "question_count", r.integer(3));
            json::field(w, "max_points", r.real(4));
            json::field(w, "time_limit_minutes", r.opt_integer(5));
        });
}

// The quiz as a pupil sees it: nothing that tells a right answer.
Response hub_student_quiz(HubServerState const& state, HubPupil const&, Request const& request)
{
    auto quiz_id = std::string(request.path_param("quiz_id").value_or(""));
    auto db = state.db.lock();
    if (!db.ok())
        return empty(500);
    db::ReadConnection& conn = db->conn();
    auto quiz = conn.query_row(
        std::string("SELECT q.id, q.title, q.description, q.time_limit_minutes FROM quizzes q WHERE q.id = ?2 AND ")
            + class_quiz,
        { state.session.course_id, quiz_id });
    if (!quiz.ok())
        return failed(quiz.failure());
    if (!quiz.value())
        return empty(404);
    auto questions = conn.query("SELECT id, prompt, kind, options_json, points FROM quiz_questions "
                                "WHERE quiz_id = ?1 ORDER BY sort_order ASC",
        { quiz_id });
    db->unlock();
    if (!questions.ok())
        return empty(500);
    auto const& q = *quiz.value();
    json::Writer w;
    w.begin_object();
    json::field(w, "id", q.text(0));
    json::field(w, "title", q.text(1));
    json::field(w, "description", q.opt_text(2));
    json::field(w, "time_limit_minutes", q.opt_integer(3));
    w.key("questions").begin_array();
    for (auto const& r : questions.value()) {
        w.begin_object();
        json::field(w, "id", r.text(0));
        json::field(w, "prompt", r.text(1));
        json::field(w, "kind", r.text(2));
        json::field(w, "options", json::read_text_list(r.text(3)));
        json::field(w, "points", r.real(4));
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return Response::json(200, w.take());
}

Response hub_student_quiz_submit(HubServerState const& state, HubPupil const& pupil, HubQuizSubmitBody body)
{
    if (trim(body.student_name).empty())
        return empty(400);
    return session_write(state,
        SessionRow { std::string("SELECT COUNT(*) FROM quizzes q WHERE q.id = ?2 AND ") + class_quiz,
            { state.session.course_id, body.quiz_id } },
        // The attempt keeps the answers as this text.
        Keeps { pupil, json::to_text(body.answers).size() },
        [&](db::Connection& conn) {
            return grade_quiz_submission(conn,
                SubmitQuizInput { body.quiz_id, pupil.name, std::move(body.answers) }, std::nullopt);
        },
        { 400 }, written_json);
}

// The live poll.

Response hub_student_poll(HubServerState const& state, HubPupil const&, Request const&)
{
    auto db = state.db.lock();
    if (!db.ok())
        return empty(500);
    db::ReadConnection& conn = db->conn();
    auto poll = find_open_session_poll(conn, state.session.session_id);
    if (!poll.ok())
        return empty(500);
    if (!poll.value())
        return empty(404);
    auto results = load_poll_results(conn, *poll.value());
    db->unlock();
    if (!results.ok())
        return empty(500);
    return json_answer(results.value());
}

Response hub_student_poll_vote(HubServerState const& state, HubPupil const& pupil, HubPollVoteBody body)
{
    return session_write(state,
        SessionRow { "SELECT COUNT(*) FROM session_polls WHERE id = ?1 AND session_id = ?2",
            { body.poll_id, state.session.session_id } },
        // A vote replaces the pupil's earlier one.
        std::nullopt,
        [&](db::Connection& conn) {
            return record_poll_vote(
                conn, VotePollInput { body.poll_id, stored_name(body.student_name, pupil), body.option_index });
        },
        { 400 }, written_json);
}

// Hand-ins and devices.

Response hub_student_submit(HubServerState const& state, HubPupil const& pupil, HubSubmitBody body)
{
    return session_write(state,
        SessionRow { "SELECT COUNT(*) FROM assignments WHERE id = ?1 AND course_id = ?2",
            { body.assignment_id, state.session.course_id } },
        Keeps { pupil, body.body.size() + body.file_name.value_or("").size() + body.file_data.value_or("").size() },
        [&](db::Connection& conn) {
            return record_submission(conn,
                SubmitAssignmentInput { body.assignment_id, stored_name(body.student_name, pupil),
                    std::move(body.body), std::move(body.file_name), std::move(body.file_data) },
                std::nullopt);
        },
        saying_why, written_json);
}

constexpr std::size_t min_device_token = 8;

Response hub_student_push_register(HubServerState const& state, HubPupil const& pupil, HubPushRegisterBody body)
{
    if (trim(body.student_name).empty() || trim(body.token).size() < min_device_token)
        return empty(400);
    return session_write(state, std::nullopt, Keeps { pupil, body.token.size() + body.device_name.value_or("").size() },
        [&](db::Connection& conn) {
            return register_student_push_device(
                conn, state.session.course_id, pupil.name, body.platform, body.token, body.device_name);
        },
        { 400 }, bare(200));
}

} // namespace

void add_pupil_routes(http::Router& router, HubServerState const& state)
{
    pupil_get(router, "/api/student/session", state, hub_student_session);
    pupil_get(router, "/api/student/materials", state, hub_student_materials);
    pupil_get(router, "/api/student/assignments", state, hub_student_assignments);
    pupil_get(router, "/api/student/announcements", state, hub_student_announcements);
    pupil_get(router, "/api/student/forum", state, hub_student_forum);
    pupil_post(router, "/api/student/forum/post", state, &ForumPostBody::author_name, hub_student_forum_post);
    pupil_get(router, "/api/student/quizzes", state, hub_student_quizzes);
    pupil_get(router, "/api/student/quiz/{quiz_id}", state, hub_student_quiz);
    pupil_post(router, "/api/student/quiz/submit", state, &HubQuizSubmitBody::student_name, hub_student_quiz_submit);
    pupil_get(router, "/api/student/poll", state, hub_student_poll);
    pupil_post(router, "/api/student/poll/vote", state, &HubPollVoteBody::student_name, hub_student_poll_vote);
    pupil_post(router, "/api/student/submit", state, &HubSubmitBody::student_name, hub_student_submit,
        hub_submit_body_limit);
    pupil_post(router, "/api/student/push/register", state, &HubPushRegisterBody::student_name,
        hub_student_push_register);
}

} // namespace hv
