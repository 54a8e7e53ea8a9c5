// The pupils' routes of the class hub ("/api/student/..."): the course's
// materials, assignments, announcements and forum, its quizzes, the live
// poll, hand-ins and push registration. Each is a few lines over the shared
// core of the feature that owns the work.
#pragma once

#include "servers/hub/hub_server.h"
#include "http/router.h"

namespace hv {

// Adds the twelve routes to `router` over `state`. Every one first requires
// a join token of this instance (401 without one), then reads its body, and
// refuses a name in the body that is not the token's pupil's (403).
void add_pupil_routes(http::Router& router, HubServerState const& state);

} // namespace hv
