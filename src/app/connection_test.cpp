/*
 * Turns the outcome of a connection check into a JSON object with two fields.
 */
#include "app/connection_test.h"

#include "json/json.h"

namespace hv {

void write_json(json::Writer& w, ConnectionTestResult const& r)
{
    w.begin_object();
    json::field(w, "ok", r.ok);
    json::field(w, "message", r.message);
    w.end_object();
}

} // namespace hv
