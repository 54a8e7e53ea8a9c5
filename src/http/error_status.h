// The one map from what kind of failure an error is to the HTTP status a
// server answers it with. Every route that turns an `Error` into an answer
// asks here, so the portal, the hub and the sync server cannot come to
// answer one failure three ways.
#pragma once

#include "base/result.h"
#include "http/response.h"

namespace hv::http {

// The request's own faults (refused, not found, denied, conflict) are 400:
// the pages show the reason whatever it is, and 404 and 405 stay the
// router's, for a path or method that no route carries. 403 is the role
// gate's, which answers before any rule of a route runs. The system's own
// failures are 503 when a later try may pass (the database busy, locked or
// its disk full) and 500 otherwise.
int status_of(ErrorKind);

// {"error": message} with the status of the error's kind.
Response error_answer(Error const&);

} // namespace hv::http
