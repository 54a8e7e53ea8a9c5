// How much one pupil may keep in the database through the class hub in one
// session: hand-ins with their attachments, forum posts, quiz answers and
// devices for push notifications together. The caller holds the Database
// lock, and writes in the same hold, so that two writes at once never pass
// the bound together.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace hv::db {
class Connection;
}

namespace hv {

struct HubSession;

// Three attachments of the full 2 MiB (as base64, as they are kept) and text
// besides: more than a lesson's work, and still a bounded share of the disk
// for a class of hundreds.
inline constexpr std::int64_t max_pupil_stored_bytes = 10 * 1024 * 1024;

// The reason a write past the bound is refused with, which the pupil page
// shows in its language.
inline constexpr char const* pupil_storage_full = "This class keeps at most 10 MB of work from each pupil";

// The bytes the database holds of what `pupil_name` (as checked in) has
// written through the hub since `session` began: the texts and attachments
// of the hand-ins, posts and quiz answers of the session's course under
// that name, and the tokens and names of the devices of the course's pupil
// of that name seen since.
Result<std::int64_t> pupil_stored_bytes(db::Connection&, HubSession const&, std::string const& pupil_name);

// Refuses, with `pupil_storage_full` (`ErrorKind::refused`), a write of at
// most `adding` bytes that could take the pupil past the bound.
Result<Done> check_pupil_storage(db::Connection&, HubSession const&, std::string const& pupil_name,
    std::size_t adding);

} // namespace hv
