// The pupils' routes of the class hub ("/api/student/..."): the course's
// materials, assignments, announcements and forum, its quizzes, the live
// poll, hand-ins and push registration, and the session's end, which a
// pupil's page waits for. Each is a few lines over the shared core of the
// feature that owns the work.
#pragma once

#include "servers/hub/hub_server.h"
#include "http/router.h"

namespace hv {

// Adds the thirteen routes to `router` over `state`, every one through one
// gate: a join token of this instance (401 without one), the session still
// running (410 once it has ended), then the body, whose name must be the
// token's pupil's (403). A refused hand-in, and a write past what a pupil
// may keep (`check_pupil_storage`), is answered 400 with the reason as
// {"error": message}; every other refusal is a bare status.
void add_pupil_routes(http::Router& router, HubServerState const& state);

} // namespace hv
