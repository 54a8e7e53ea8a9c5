// Push notifications: the module's settings, the registered devices, the
// sender for both providers, the push log and the assignment reminders.
// Functions that take a connection expect the caller to hold the Database
// lock; the sender holds it across its network requests, as every caller
// of it does.
#pragma once

#include "app/batch_send.h"
#include "base/clock.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
}

namespace hv {

class CommandTable;

// Settings.

struct PushSettingsView {
    bool enabled = false;
    bool fcm_configured = false;
    std::string fcm_project_id;
    bool fcm_service_account_set = false;
    bool apns_configured = false;
    std::string apns_key_id;
    std::string apns_team_id;
    std::string apns_bundle_id;
    bool apns_private_key_set = false;
    bool apns_use_sandbox = false;
};
void write_json(json::Writer&, PushSettingsView const&);

// A switch is on only when its stored text is exactly "true".
bool push_setting_on(db::Connection&, std::string const& key);
// Stored and not blank after trimming.
bool push_setting_set(db::Connection&, std::string const& key);
bool fcm_configured(db::Connection&);
bool apns_configured(db::Connection&);
PushSettingsView load_push_settings_view(db::Connection&);

// Devices.

struct PushDevice {
    std::string id;
    std::string user_id;
    std::string platform;
    std::string token;
    std::optional<std::string> device_name;
    std::string created_at;
    std::string last_seen_at;
};
void write_json(json::Writer&, PushDevice const&);

// "Platform must be fcm or apns", "Invalid device token"; the answer is built
// from this call's values, so a second registration shows its own time as
// `created_at` while the row keeps the first.
Result<PushDevice> upsert_push_device(db::Connection&, std::string const& user_id, std::string const& platform,
    std::string const& token, std::optional<std::string> const& device_name);
// Most recently registered first.
Result<std::vector<PushDevice>> list_push_devices_of_user(db::Connection&, std::string const& user_id);
// A pupil on the course's list by name (`find_enrolled_pupil`): "Student
// not found in this course".
Result<PushDevice> register_student_push_device(db::Connection&, std::string const& course_id,
    std::string const& student_name, std::string const& platform, std::string const& token,
    std::optional<std::string> const& device_name);

// Sender.

// Where the providers are reached. The published addresses by default; tests
// point them at loopback stand-ins with a private CA.
struct PushEndpoints {
    std::string oauth_token_url = "https://oauth2.googleapis.com/token";
    std::string fcm_origin = "https://fcm.googleapis.com";
    std::string apns_production_origin = "https://api.push.apple.com";
    std::string apns_sandbox_origin = "https://api.sandbox.push.apple.com";
    // A PEM bundle trusted instead of the system's authorities; empty: the system's.
    std::string ca_file;
};
PushEndpoints push_endpoints();
void set_push_endpoints(PushEndpoints endpoints);
// Forgets the cached OAuth access tokens and APNs provider tokens (after a
// test changes the endpoints).
void clear_push_token_cache();

// One notification to one device. The provider's answer text (APNs: "ok" for
// an empty body), or the error text; every attempt but the disabled switch
// and the "not configured" refusals leaves one `push_log` row. FCM access
// tokens are kept until shortly before they expire; an APNs provider token
// serves every send with its key for 40 minutes (Apple refuses one renewed
// within 20 minutes and one older than an hour).
Result<std::string> send_push_to_device(db::Connection&, std::optional<std::string> const& user_id,
    std::string const& platform, std::string const& token, std::string const& title, std::string const& body);
Result<std::string> send_push_to_device(db::Connection&, std::optional<std::string> const& user_id,
    std::string const& platform, std::string const& token, std::string const& title, std::string const& body,
    TimePoint now);

// Commands and log.

struct PushSendResult {
    std::int64_t sent = 0;
    std::int64_t failed = 0;
    std::vector<std::string> errors;
};
void write_json(json::Writer&, PushSendResult const&);

struct PushLogEntry {
    std::string id;
    std::optional<std::string> user_id;
    std::string platform;
    std::string token;
    std::string title;
    std::string body;
    std::string status;
    std::optional<std::string> provider_response;
    std::string created_at;
};
void write_json(json::Writer&, PushLogEntry const&);

// Reminders.

struct PushReminderStatus {
    bool push_configured = false;
    bool enabled = false;
    std::optional<std::string> last_run_at;
    std::int64_t device_count = 0;
};
void write_json(json::Writer&, PushReminderStatus const&);

// Every pupil with a device and an ungraded assignment due between `now` and
// 48 hours later, reminded on every device; stores the run's end time.
Result<BatchSendResult> send_due_assignment_reminders(db::Connection&, TimePoint now);
// The start-up job: a run when push and the reminders are on and the last
// run is 24 hours old or more (or unreadable); none otherwise.
Result<std::optional<BatchSendResult>> run_due_push_reminders(db::Connection&, TimePoint now);

void register_push_commands(CommandTable&);

} // namespace hv
