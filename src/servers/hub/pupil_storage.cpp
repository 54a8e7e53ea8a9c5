// How much one pupil may keep in the database through the class hub.
#include "servers/hub/pupil_storage.h"

#include "db/database.h"
#include "servers/hub/hub_server.h"

namespace hv {

Result<std::int64_t> pupil_stored_bytes(db::Connection& conn, HubSession const& session, std::string const& pupil_name)
{
    // Bytes, not characters: a text is measured as the blob of its UTF-8.
    // What the session's rows were written since is its start; a session
    // whose row has gone has nothing of its own.
    HV_TRY(auto row, conn.query_row(
        "WITH since AS (SELECT COALESCE(started_at, created_at) AS at FROM class_sessions WHERE id = ?1)\n"
        "SELECT\n"
        "(SELECT COALESCE(SUM(LENGTH(CAST(s.body AS BLOB)) + COALESCE(LENGTH(CAST(s.file_name AS BLOB)), 0)\n"
        "    + COALESCE(LENGTH(CAST(s.file_data AS BLOB)), 0)), 0)\n"
        "  FROM assignment_submissions s JOIN assignments a ON a.id = s.assignment_id\n"
        "  WHERE a.course_id = ?2 AND s.student_name = ?3 AND s.submitted_at >= (SELECT at FROM since))\n"
        "+ (SELECT COALESCE(SUM(LENGTH(CAST(p.body AS BLOB))), 0)\n"
        "  FROM forum_posts p JOIN forum_topics t ON t.id = p.topic_id\n"
        "  WHERE t.course_id = ?2 AND p.author_name = ?3 AND p.created_at >= (SELECT at FROM since))\n"
        "+ (SELECT COALESCE(SUM(LENGTH(CAST(q.answers_json AS BLOB))), 0)\n"
        "  FROM quiz_attempts q JOIN quizzes z ON z.id = q.quiz_id\n"
        "  WHERE z.course_id = ?2 AND q.student_name = ?3 AND q.submitted_at >= (SELECT at FROM since))\n"
        "+ (SELECT COALESCE(SUM(LENGTH(CAST(d.token AS BLOB)) + COALESCE(LENGTH(CAST(d.device_name AS BLOB)), 0)), 0)\n"
        "  FROM push_devices d JOIN users u ON u.id = d.user_id\n"
        "  JOIN enrollments e ON e.student_id = u.id AND e.course_id = ?2 AND e.status = 'active'\n"
        "  WHERE u.name = ?3 AND d.last_seen_at >= (SELECT at FROM since))",
        { session.session_id, session.course_id, pupil_name }));
    if (!row)
        return std::int64_t { 0 };
    return row->integer(0);
}

Result<Done> check_pupil_storage(db::Connection& conn, HubSession const& session, std::string const& pupil_name,
    std::size_t adding)
{
    HV_TRY(auto stored, pupil_stored_bytes(conn, session, pupil_name));
    if (adding > std::size_t(max_pupil_stored_bytes) || stored > max_pupil_stored_bytes - std::int64_t(adding))
        return Error { pupil_storage_full, ErrorKind::refused };
    return Done {};
}

} // namespace hv
