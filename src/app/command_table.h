// The command interface of the desktop application: the 189 command names,
// the table of wired command arms and the dispatcher that runs one call.
//
// A feature wires its commands in its own register function (declared in
// its header, called from programs/registry.cpp), one row per command: the name, the body, and the
// body's keyed arguments in the order of its parameters.
//     void register_course_commands(CommandTable& t)
//     {
//         t.add("list_courses", list_courses_command);
//         t.add("create_course", create_course_command, arg<CreateCourseInput>("input"));
//     }
// A body takes `AppState&` first when it needs the state, then
// `AppHandle const&` when it needs the application handle, then the keyed
// arguments, and returns `Result<T>` (or a T when it cannot fail). The arm
// reads the arguments in order, answers the first refusal without running
// the body, and writes a success with `write_json` (a `Result<Done>` answers
// null) into the caller's reply buffer, after what the caller put there.
// A body whose result is too large to hold twice (a whole backup document)
// takes the reply's `json::Writer&` after the state, writes its success
// there itself and returns `Result<Written>`.
#pragma once

#include "json/json.h"
#include "app/app_handle.h"
#include "records/args.h"
#include "records/shape.h"
#include "base/result.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace hv {

struct AppState;

inline constexpr std::array<std::string_view, 189> command_names { {
    // Core and database.
    "login", "logout", "get_session", "list_users", "create_user", "get_setting", "set_setting",
    "list_settings", "list_setting_keys", "update_user_phone", "set_user_password", "get_tenancy_context",
    "set_active_school", "create_school", "update_school", "list_school_members", "add_school_member", "remove_school_member",
    // Courses and enrolment.
    "get_dashboard_stats", "list_courses", "create_course", "list_enrollments", "enroll_student",
    "unenroll_student", "list_students", "import_oneroster_csv", "list_lti_tools", "create_lti_tool",
    "delete_lti_tool", "get_lti_launch_url", "get_student_dashboard", "get_my_course",
    "submit_my_assignment",
    // Assessment.
    "list_assignments", "create_assignment", "get_gradebook", "save_grade", "export_gradebook_csv",
    "list_quizzes", "create_quiz", "add_quiz_question", "publish_quiz", "get_quiz_detail",
    "list_quiz_attempts", "get_quiz_attempt_detail", "grade_quiz_attempt", "submit_quiz",
    "list_submissions", "submit_assignment", "grade_submission", "get_assignment_rubric",
    "save_assignment_rubric",
    // Learning content.
    "list_materials", "create_material", "delete_material", "list_openstax_books", "get_tessivo_config",
    "save_tessivo_base_url", "resolve_material_ai_lab", "list_ai_labs", "list_course_lectures",
    "create_capture_session", "get_capture_session", "update_capture_ink", "attach_capture_session",
    "get_capture_pad_url", "mark_material_lab_complete",
    // Classroom activities.
    "list_announcements", "create_announcement", "delete_announcement", "list_forum_topics",
    "list_forum_posts", "create_forum_topic", "create_forum_post", "issue_certificate",
    "list_certificates", "get_video_status", "start_video", "stop_video", "list_schedule",
    "create_schedule_slot", "delete_schedule_slot", "create_session_poll", "close_session_poll",
    "get_active_session_poll", "get_session_poll_results", "vote_session_poll", "list_class_sessions",
    "get_attendance_count",
    // Parents, analytics and e-mail.
    "link_parent_student", "get_parent_dashboard", "get_analytics", "export_attendance_csv",
    "generate_parent_digest", "list_parent_grades", "get_smtp_settings", "save_smtp_settings",
    "test_smtp_connection", "send_parent_digest_email", "list_email_log", "get_digest_email_status",
    "set_digest_email_settings", "run_scheduled_digest_now",
    // Backups and peer sync.
    "export_backup", "import_backup", "get_ui_preferences", "set_ui_preferences", "get_sync_status",
    "get_help_info", "start_sync_server", "stop_sync_server", "set_sync_token", "pull_from_peer",
    "push_to_peer", "get_auto_backup_status", "set_auto_backup_settings", "run_auto_backup_now",
    "list_auto_backups", "restore_auto_backup", "push_backup_to_cloud",
    // Class hub.
    "get_hub_status", "start_class_hub", "stop_class_hub", "list_hub_check_ins",
    // WhatsApp groups and broadcasts.
    "list_whatsapp_groups", "create_whatsapp_group", "delete_whatsapp_group",
    "list_whatsapp_group_members", "add_whatsapp_group_member", "remove_whatsapp_group_member",
    "sync_whatsapp_group_members", "build_whatsapp_share", "get_whatsapp_business_settings",
    "save_whatsapp_business_settings", "test_whatsapp_business_connection", "link_whatsapp_group",
    "unlink_whatsapp_group", "get_whatsapp_group_link", "create_native_whatsapp_group",
    "refresh_native_whatsapp_group", "send_whatsapp_group_invites", "get_whatsapp_group_roster_diff",
    "sync_native_whatsapp_group_roster", "list_whatsapp_group_join_requests",
    "approve_whatsapp_group_join_requests", "reject_whatsapp_group_join_requests",
    "send_whatsapp_broadcast", "list_whatsapp_outbound_messages", "list_whatsapp_broadcast_summaries",
    "get_whatsapp_template_settings", "save_whatsapp_template_settings",
    "preview_whatsapp_assignment_template", "send_whatsapp_template_broadcast",
    "create_whatsapp_scheduled_broadcast", "list_whatsapp_scheduled_broadcasts",
    "cancel_whatsapp_scheduled_broadcast", "run_due_whatsapp_scheduled_broadcasts",
    // WhatsApp webhook and compliance.
    "list_whatsapp_group_participant_events", "list_whatsapp_group_settings_events",
    "set_whatsapp_consent", "list_whatsapp_message_status_events",
    "get_whatsapp_inbound_routing_settings", "set_whatsapp_inbound_routing_settings",
    "list_whatsapp_inbound_messages", "route_whatsapp_inbound_message",
    "ignore_whatsapp_inbound_message", "get_whatsapp_compliance_settings",
    "save_whatsapp_compliance_settings", "export_whatsapp_gdpr", "list_whatsapp_consent_log",
    // Push notifications.
    "get_push_settings", "save_push_settings", "get_push_reminder_status", "set_push_reminder_settings",
    "run_push_reminders_now", "test_push_notification", "register_push_device",
    "unregister_push_device", "list_my_push_devices", "send_push_notification", "list_push_log",
    // Cashbook.
    "get_cashbook_settings", "save_cashbook_settings", "test_invoice_ninja_connection",
    "list_cashbook_entries", "create_cashbook_entry", "delete_cashbook_entry", "get_cashbook_summary",
    "export_cashbook_csv",
} };

// The position of `name` in `command_names`: exact, case-sensitive, and
// without allocating (by length first, then among the few names of that
// length). None for every other text.
std::optional<std::size_t> command_id(std::string_view name);

// A keyed argument of a table row: `arg<std::string>("courseId")`.
template<class T>
struct ArgKey {
    std::string_view key;
};
template<class T>
constexpr ArgKey<T> arg(std::string_view key)
{
    return { key };
}

// One call as the arm sees it.
struct CommandCall {
    AppState& state;
    AppHandle const& app;
    std::string_view name;
    CallArgs const& args;
};

// The result of a body that has written its success into the reply itself.
struct Written { };

// The argument that a call's reader leaves as text (json::KeptMember), so
// that its reader takes it from there: the backup document of
// `import_backup`.
inline constexpr std::string_view text_read_arg = "payload";

// What a row of the table reads and answers: each keyed argument with the
// shape its reader takes, in the order of the body's parameters, and the
// shape of the success.
struct CommandSignature {
    struct Arg {
        std::string_view key;
        ValueShape shape;
    };
    std::vector<Arg> args;
    ValueShape answer;
};

// Writes into `reply` through a json::Writer; whatever happens, `reply`
// keeps what the writer holds.
template<class Write>
decltype(auto) write_reply(std::string& reply, Write&& write)
{
    json::Writer w(std::move(reply));
    struct GiveBack {
        std::string& reply;
        json::Writer& w;
        ~GiveBack() { reply = w.take(); }
    } give_back { reply, w };
    return std::forward<Write>(write)(w);
}

// The reply body of a success, the value's JSON text, appended to `reply`.
template<class T>
void command_reply_body(std::string& reply, T const& value)
{
    write_reply(reply, [&](json::Writer& w) { write_json(w, value); });
}

class CommandTable {
public:
    using Arm = std::function<Result<Done>(CommandCall const&, std::string& reply)>;

    template<class Body, class... A>
    void add(std::string_view name, Body body, ArgKey<A>... keys);

    // Runs the arm of `name` and appends the reply body's JSON text to
    // `reply`, or answers the message to reply with and leaves `reply` as it
    // was. A name that is no command, or whose arm is not wired, answers
    // "Command {name} not found". A body that throws answers with the
    // exception's text; the locks it held are poisoned on the way out.
    Result<Done> invoke_into(std::string& reply, AppState& state, AppHandle const& app, std::string_view name,
        CallArgs const& args) const;
    // The same with the reply body as a text of its own.
    Result<std::string> invoke(AppState& state, AppHandle const& app, std::string_view name, json::Value const& args) const;

    std::vector<std::string_view> wired_names() const;
    // What the arm of `name` reads and answers; none when it is not wired.
    CommandSignature const* signature(std::string_view name) const;
    // Rows that could not be added: a name that is no command, or one wired
    // twice. Empty in a sound build.
    std::vector<std::string> const& faults() const { return m_faults; }

private:
    void add_arm(std::string_view name, Arm arm, CommandSignature signature);

    std::array<Arm, command_names.size()> m_arms;
    std::array<CommandSignature, command_names.size()> m_signatures;
    std::vector<std::string> m_faults;
};

// Adds the arms of every feature. Defined once, with the programs
// (programs/registry.cpp), so that this layer names no feature.
void register_all_commands(CommandTable& table);

// The table of every feature's commands, built on first use.
CommandTable const& command_table();

// The dispatcher: runs one call through `command_table()`, its reply body
// appended to `reply` (after the caller's own framing) or its message.
Result<Done> invoke_command_into(std::string& reply, AppState& state, AppHandle const& app, std::string_view name,
    CallArgs const& args);
// The same with the reply body as a text of its own.
Result<std::string> invoke_command(AppState& state, AppHandle const& app, std::string_view name, json::Value const& args);
// The same with the desktop application's handle.
Result<std::string> invoke_command(AppState& state, std::string_view name, json::Value const& args);

namespace command_detail {

template<class R>
Result<Done> reply(Result<R> result, std::string& out)
{
    if (!result.ok())
        return std::move(result).take_error();
    if constexpr (!std::is_same_v<R, Written>)
        command_reply_body(out, result.value());
    return Done {};
}

template<class R>
Result<Done> reply(R value, std::string& out)
{
    command_reply_body(out, value);
    return Done {};
}

template<class Body, class... V>
decltype(auto) call_body(Body const& body, CommandCall const& call, std::string& out, V&&... values)
{
    if constexpr (std::is_invocable_v<Body const&, AppState&, json::Writer&, V...>) {
        return write_reply(out, [&](json::Writer& w) { return std::invoke(body, call.state, w, std::forward<V>(values)...); });
    } else if constexpr (std::is_invocable_v<Body const&, AppState&, AppHandle const&, V...>) {
        return std::invoke(body, call.state, call.app, std::forward<V>(values)...);
    } else if constexpr (std::is_invocable_v<Body const&, AppState&, V...>) {
        return std::invoke(body, call.state, std::forward<V>(values)...);
    } else if constexpr (std::is_invocable_v<Body const&, AppHandle const&, V...>) {
        return std::invoke(body, call.app, std::forward<V>(values)...);
    } else {
        static_assert(std::is_invocable_v<Body const&, V...>,
            "a command body takes [AppState&] [json::Writer& | AppHandle const&] then its keyed arguments in order");
        return std::invoke(body, std::forward<V>(values)...);
    }
}

template<class R>
struct Answered {
    using type = R;
};
template<class R>
struct Answered<Result<R>> {
    using type = R;
};

// The success of a body taking the arguments A.
template<class Body, class... A>
using answer_t = typename Answered<std::remove_cvref_t<decltype(call_body(std::declval<Body const&>(),
    std::declval<CommandCall const&>(), std::declval<std::string&>(), std::declval<A>()...))>>::type;

template<class R>
ValueShape answer_shape()
{
    if constexpr (std::is_same_v<R, Written>)
        return { ValueShape::Kind::written };
    else
        return shape_of<R>();
}

template<class Body, class... A, std::size_t... I>
Result<Done> run_arm(Body const& body, CommandCall const& call, std::string& out,
    std::tuple<ArgKey<A>...> const& keys, std::index_sequence<I...>)
{
    std::tuple<std::optional<A>...> values;
    std::optional<Error> refusal;
    // Reads argument J; false once it is refused, so later ones are not read.
    [[maybe_unused]] auto read = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        using T = std::tuple_element_t<J, std::tuple<A...>>;
        auto value = read_command_arg<T>({ call.name, std::get<J>(keys).key, call.args });
        if (!value.ok()) {
            refusal = std::move(value).take_error();
            return false;
        }
        std::get<J>(values).emplace(std::move(value).value());
        return true;
    };
    if (!(read(std::integral_constant<std::size_t, I> {}) && ...))
        return std::move(*refusal);
    return reply(call_body(body, call, out, std::move(*std::get<I>(values))...), out);
}

} // namespace command_detail

template<class Body, class... A>
void CommandTable::add(std::string_view name, Body body, ArgKey<A>... keys)
{
    CommandSignature signature { { { keys.key, shape_of<A>() }... },
        command_detail::answer_shape<command_detail::answer_t<Body, A...>>() };
    add_arm(name, [body = std::move(body), keys = std::tuple<ArgKey<A>...> { keys... }](CommandCall const& call, std::string& reply) {
        return command_detail::run_arm(body, call, reply, keys, std::index_sequence_for<A...> {});
    }, std::move(signature));
}

} // namespace hv
