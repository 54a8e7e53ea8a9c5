// Statuses of the kinds of failure.
#include "http/error_status.h"

namespace hv::http {

// Groups the kinds by case and yields the status error_answer puts on its JSON body; with no
// default label, a value matching no case reaches the last 500.
int status_of(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::refused:
    case ErrorKind::not_found:
    case ErrorKind::denied:
    case ErrorKind::conflict:
        return 400;
    case ErrorKind::unavailable:
        return 503;
    case ErrorKind::internal:
        return 500;
    }
    return 500;
}

Response error_answer(Error const& error) { return Response::json_error(status_of(error.kind), error.message); }

} // namespace hv::http
