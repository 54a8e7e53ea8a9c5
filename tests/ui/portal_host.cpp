// A test-only host of the web portal: the sync server's router, portal
// included, over a fresh seeded database on loopback, exactly as the
// programs serve it, so that a browser signs in and works through it.
//
//     halvorn_portal_host   prints "http://127.0.0.1:<port>/" on one line,
//                           then serves until its standard input closes or
//                           it receives SIGTERM, SIGINT or SIGHUP.
//
// Beside the real routes it answers POST "/__test/sql" with
// {"sql": text, "params": [values]}: the statement's rows as arrays, so that
// a test can see what reached the database and set up what no page makes.
#include "fixtures/temp_db.h"
#include "http/server.h"
#include "servers/sync/sync_server.h"
#include "ui/host_lifetime.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <variant>

using namespace hv;

namespace {

db::Value value_of_json(nlohmann::json const& v)
{
    if (v.is_null())
        return db::Null {};
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_number())
        return v.get<double>();
    return v.is_string() ? v.get<std::string>() : v.dump();
}

nlohmann::json json_of_value(db::Value const& v)
{
    return std::visit(
        [](auto const& x) -> nlohmann::json {
            if constexpr (std::is_same_v<std::decay_t<decltype(x)>, db::Null>)
                return nullptr;
            else
                return x;
        },
        v);
}

http::Response run_sql(Database& database, http::Request const& request)
{
    auto call = nlohmann::json::parse(request.body, nullptr, false);
    if (call.is_discarded() || !call.contains("sql"))
        return http::Response::text(400, "expected {\"sql\": ..., \"params\": [...]}");
    db::Params params;
    for (auto const& p : call.value("params", nlohmann::json::array()))
        params.push_back(value_of_json(p));
    auto db = database.lock();
    if (!db.ok())
        return http::Response::text(500, db.error());
    auto rows = db->conn().query(call["sql"].get<std::string>(), params);
    if (!rows.ok())
        return http::Response::text(400, rows.error());
    auto out = nlohmann::json::array();
    for (auto const& row : rows.value()) {
        auto line = nlohmann::json::array();
        for (auto const& v : row.values)
            line.push_back(json_of_value(v));
        out.push_back(std::move(line));
    }
    return http::Response::json(200, out.dump());
}

} // namespace

int main()
{
    auto stop_signals = test_host::block_stop_signals();

    fixtures::TempDir dir;
    Database database(fixtures::open_seeded_database(dir));
    SyncHttpState state("portal-host-token", database);
    auto router = sync_router(state);
    router.post("/__test/sql", [&database](http::Request const& r) { return run_sql(database, r); });

    http::ServerOptions loopback;
    loopback.address = "127.0.0.1";
    loopback.port = 0;
    loopback.threads = 4;
    auto server = http::start_server(std::move(router), loopback);
    if (!server.ok()) {
        std::fprintf(stderr, "failed to start the portal host: %s\n", server.error().c_str());
        return 1;
    }
    test_host::announce_and_wait_for_stop(stop_signals, server.value().port());
    server.value().stop();
    return 0;
}
