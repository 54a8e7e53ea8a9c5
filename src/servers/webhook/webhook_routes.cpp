// The two webhook routes.
#include "servers/webhook/webhook_routes.h"

#include "base/clock.h"
#include "base/unicode.h"
#include "base/work_pool.h"
#include "features/messaging/db_access.h"
#include "features/messaging/roster.h"
#include "features/webhook/webhook.h"

#include <utility>

namespace hv {

// Refreshes waiting besides the one running.
static constexpr std::size_t refresh_queue_limit = 64;

// A single worker keeps the refreshes from overlapping. The pool sits behind a shared pointer, so
// the header gets by with WorkPool only declared: the deleter is fixed here, where the type is
// complete.
WebhookRouteState::WebhookRouteState(Database database)
    : db(std::move(database))
    , refreshes(std::make_shared<WorkPool>(1, refresh_queue_limit))
{
}

static http::Response handle_webhook_verify(Database const& database, WebhookVerifyQuery const& query)
{
    if (query.mode != "subscribe")
        return http::Response::empty(400);
    auto db = database.lock();
    if (!db.ok())
        return http::Response::empty(500);
    bool matches = webhook_verify_token_matches(db->conn(), query.verify_token.value_or(""));
    // Only the bool is needed from here on, so the lock is let go before the answer is built.
    db->unlock();
    if (!matches)
        return http::Response::empty(403);
    return http::Response::text(200, query.challenge.value_or(""));
}

http::Response handle_webhook_event(WebhookRouteState const& state, http::Request const& request)
{
    if (!is_valid_utf8(request.body))
        return http::Response::empty(400);
    // The guard lives only inside this lambda and ends with its return. A failed lock and a failed
    // read of the secret both leave as an error and become the same 500.
    auto secret = [&]() -> Result<std::optional<std::string>> {
        HV_TRY(auto db, state.db.read());
        return read_webhook_app_secret(db.conn());
    }();
    if (!secret.ok())
        return http::Response::empty(500);
    // The HMAC of a body of up to 2 MiB is worked out without the lock.
    if (!webhook_signature_accepted(*secret, request.body, request.header("x-hub-signature-256")))
        return http::Response::empty(401);
    auto db = state.db.lock();
    if (!db.ok())
        return http::Response::empty(500);
    auto outcome = process_whatsapp_webhook(db->conn(), request.body, now());
    // Released before the jobs are queued, since each refresh takes the database for itself.
    db->unlock();
    if (!outcome.ok())
        return http::Response::empty(400);
    // A job may run after this request has been answered, so it owns its database handle and its
    // group; a reference into state or outcome could dangle. The clock goes in as the function
    // now, uncalled, and is read when the refresh runs.
    for (auto& group : outcome->roster_refreshes) {
        // The outcome of a refresh is no part of the answer.
        (void)state.refreshes->try_submit([database = state.db, group = std::move(group)] {
            (void)refresh_cached_roster(lock_for_each_step(database), group, now);
        });
    }
    return http::Response::empty(200);
}

void add_webhook_routes(http::Router& router, WebhookRouteState state)
{
    // Both handlers outlive this call, so they share ownership of one constant state.
    auto shared = std::make_shared<WebhookRouteState const>(std::move(state));
    router.get_query<WebhookVerifyQuery>("/api/whatsapp/webhook",
        [shared](http::Request const&, WebhookVerifyQuery const& query) {
            return handle_webhook_verify(shared->db, query);
        });
    router.post("/api/whatsapp/webhook",
        [shared](http::Request const& request) { return handle_webhook_event(*shared, request); });
}

} // namespace hv
