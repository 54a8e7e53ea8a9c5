/*
 * Writes a batch run's counts and failure texts as one JSON object through the shared field
 * writer.
 */
#include "app/batch_send.h"

#include "json/json.h"

namespace hv {

void write_json(json::Writer& w, BatchSendResult const& r)
{
    w.begin_object();
    json::field(w, "sent", r.sent);
    json::field(w, "failed", r.failed);
    json::field(w, "skipped", r.skipped);
    json::field(w, "errors", r.errors);
    w.end_object();
}

} // namespace hv
