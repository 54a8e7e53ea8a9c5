// Handing a writer's text on in pieces.
#include "json/pieces.h"

namespace hv::json {

Result<Done> hand_on(Writer& w, PieceSink const& send, bool at_end)
{
    if (!send || w.text().empty() || (!at_end && w.text().size() < piece_bytes))
        return Done {};
    HV_CHECK(send(w.text()));
    w.clear_text();
    return Done {};
}

} // namespace hv::json
