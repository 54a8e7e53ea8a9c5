// Course analytics of a school (pupils at risk, course summaries, recent
// class sessions) and the check-ins of one class session as CSV text.
#pragma once

#include "app/app_state.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

// Percentages are means of per-grade percentages (points * 100 / max_points),
// every graded assignment weighing the same; only grades with points, on
// assignments worth more than 0 points, count.

// A pupil whose average in a course is below `at_risk_below`.
struct AtRiskStudent {
    std::string student_id;
    std::string student_name;
    std::string course_id;
    std::string course_title;
    double average_percent = 0;
};
void write_json(json::Writer&, AtRiskStudent const&);

struct CourseAnalytics {
    std::string course_id;
    std::string course_title;
    std::int64_t student_count = 0;        // distinct users actively enrolled, any role
    std::optional<double> average_percent; // over those users' grades; none without a usable one
    std::optional<double> attendance_rate; // check-ins per session * 100; none without sessions
};
void write_json(json::Writer&, CourseAnalytics const&);

struct RecentSession {
    std::string session_id;
    std::string course_title;
    std::string title;
    std::int64_t attendance_count = 0;
    std::optional<std::string> started_at;
};
void write_json(json::Writer&, RecentSession const&);

struct AnalyticsReport {
    std::vector<AtRiskStudent> at_risk_students; // lowest average first, at most 20
    std::vector<CourseAnalytics> course_summaries; // every course of the school, by title (byte order)
    std::vector<RecentSession> recent_sessions;  // latest start first, never started last, at most 10
    std::int64_t total_quiz_attempts = 0;
};
void write_json(json::Writer&, AnalyticsReport const&);

inline constexpr double at_risk_below = 60;

// The caller holds the Database lock; no check of who asks. A database error
// ends it with its text, except in the attendance rate of a course (then
// none) and the quiz attempt count (then 0).
Result<AnalyticsReport> load_analytics(db::Connection&, std::string const& school_id);


// For administrators and teachers ("Not authenticated", "Access denied").
// The report of the active school (the refusals of `resolve_active_school`).
Result<AnalyticsReport> get_analytics(AppState&);
// "Course,Session,Student,Joined At", then one line per check-in of the
// session, earliest first; lines joined by "\n", none after the last.
// A session of the active school; "Session not found" for any other.
Result<std::string> export_attendance_csv(AppState&, std::string const& session_id);

class CommandTable;
void register_analytics_commands(CommandTable&);

} // namespace hv
