// Note-capture sessions: a teacher opens one for a course, the handwriting
// pad stores its strokes and a preview into it while it is open, and
// attaching it turns the ink into a handwritten course material.
//
//     open ──ink at or before expires_at──▶ open
//     open ──ink after expires_at──▶ expired   ("Capture session expired")
//     open ──attach (at any time)──▶ attached
// Expired and attached are final. Reading never changes a session, so one
// past its expiry reads "open" until the next ink update.
#pragma once

#include "app/app_state.h"
#include "base/clock.h"
#include "base/result.h"
#include "features/content/materials.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace hv::json {
class Writer;
}

namespace hv {

struct CreateCaptureSessionInput;
struct UpdateCaptureInkInput;

struct CaptureSession {
    std::string id;
    std::string course_id;
    std::string created_by;
    std::string title;
    std::string ink_json; // as the pad sent it, never parsed; "[]" at first
    std::optional<std::string> preview_data_url; // a PNG data URL
    std::string status; // "open", "attached" or "expired"
    std::optional<std::string> material_id;
    std::string expires_at;
    std::string updated_at;
    std::string created_at;
    std::optional<std::string> pad_url;
};
void write_json(json::Writer&, CaptureSession const&);

inline constexpr std::chrono::seconds capture_session_lifetime { 7200 };
// The largest ink text and preview data URL an update may carry, in bytes.
inline constexpr std::size_t max_capture_ink_bytes = std::size_t { 2 } << 20;
inline constexpr std::size_t max_capture_preview_bytes = std::size_t { 2 } << 20;

// The caller holds the Database lock for these and has checked who asks.
// The pad's address: the public base address (else "http://127.0.0.1:8766")
// without trailing "/", then "/notes/pad?session=" and the id as given. The
// session is not looked up.
std::string capture_pad_url(db::ReadConnection&, std::string const& session_id);
// The session with its pad address, or "Capture session not found".
Result<CaptureSession> load_capture_session(db::ReadConnection&, std::string const& session_id);
// Opens a session with the trimmed title ("Title is required"); a course id
// that names no course fails with the database's foreign-key message.
Result<CaptureSession> insert_capture_session(db::Connection&, std::string const& course_id,
    std::string const& created_by, std::string const& title, Clock const& clock);
// Replaces ink and preview (none clears it) of an open session. Refusals, in
// this order: "Ink is larger than 2 MiB", "Preview is larger than 2 MiB",
// "Preview must be a PNG data URL", "Capture session not found", "Capture
// session is no longer open", "Capture session expired" (after marking it
// expired).
Result<CaptureSession> save_capture_ink(db::Connection&, UpdateCaptureInkInput const&, Clock const& clock);
// Makes the handwritten material of an open session ("Capture session is not
// open") under the given title, or the session's own when none or blank is
// given, and marks the session attached, both or neither.
Result<CourseMaterial> attach_capture_to_material(db::Connection&, std::string const& session_id,
    std::optional<std::string> const& title, Clock const& clock);

// "Not logged in", "Teacher access required" for any role but admin and
// teacher, "Course not found" for a course outside the active school.
Result<CaptureSession> create_capture_session(AppState&, CreateCaptureSessionInput const&);
// For administrators and teachers; a session of another school's course is
// "Capture session not found".
Result<CaptureSession> get_capture_session(AppState&, std::string const& session_id);
Result<std::string> get_capture_pad_url(AppState&, std::string const& session_id);
Result<CaptureSession> update_capture_ink(AppState&, UpdateCaptureInkInput const&);
Result<CourseMaterial> attach_capture_session(AppState&, std::string const& session_id,
    std::optional<std::string> const& title);

class CommandTable;
void register_capture_commands(CommandTable&);

} // namespace hv
