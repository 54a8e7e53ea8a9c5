// The messaging webhook on the sync server, in both programs: GET
// "/api/whatsapp/webhook" answers the service's verification handshake,
// POST "/api/whatsapp/webhook" takes its event bodies.
//
// Refusals are bare statuses. GET: 400 for a mode other than "subscribe"
// (before any lock) or a query key given twice, 403 for a token that is not
// the stored one, 500 for a poisoned lock; 200 with the challenge as plain
// text. POST: 400 for a body that is not UTF-8 or does not apply (nothing of
// it stays), 401 for a missing or wrong signature while the app secret is
// set, 500 for a poisoned lock; else 200, also for a redelivered body.
#pragma once

#include "db/database.h"
#include "http/router.h"

#include <memory>

namespace hv {

class WorkPool;

struct WebhookRouteState {
    explicit WebhookRouteState(Database database);

    Database db;
    // Where the roster refreshes that a body asks for run, after its answer
    // and with the lock released, one at a time; a burst beyond its queue is
    // dropped (the next participants event or the roster page refreshes).
    std::shared_ptr<WorkPool> refreshes;
};

http::Response handle_webhook_event(WebhookRouteState const& state, http::Request const& request);

// Adds both routes to the sync server's router.
void add_webhook_routes(http::Router& router, WebhookRouteState state);

} // namespace hv
