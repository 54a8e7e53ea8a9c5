// One pupil who knows the PIN tries to take the class hub's check-in
// places, and the class checks in after. First 520 check-ins under one name
// (its spelling varied as a reload or a prankster might) from 127.0.0.5 on
// one kept-alive connection, then a class of 40 from addresses of their own
// (127.0.2.1 to 127.0.2.40, all loopback on Linux); then 520 check-ins under
// 520 names from 127.0.0.5, more than there are places, and another class
// of 40 from 127.0.3.1 to 127.0.3.40. Prints what each wave was answered
// beside what it must be. Run by hand (release build):
//
//     bench_check_in_places [joins=520] [class=40]
//
// The hub runs in this process on a real database file in a temporary
// folder, on a port of the system's choice.
#include "bench_support.h"
#include "db/database.h"
#include "http/server.h"
#include "servers/hub/hub_server.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace fs = std::filesystem;

using bench::Client;
using bench::must;

namespace {

std::string join_request(std::string const& name)
{
    auto body = nlohmann::json { { "pin", "123456" }, { "name", name } }.dump();
    return "POST /api/hub/join HTTP/1.1\r\nHost: hub\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Tally {
    std::map<std::string, int> statuses;
    std::set<std::string> tokens;
    int admitted = 0;

    void add(std::optional<int> status, std::string const& body)
    {
        ++statuses[status ? std::to_string(*status) : "no answer"];
        if (status != 200)
            return;
        ++admitted;
        tokens.insert(nlohmann::json::parse(body).at("token").get<std::string>());
    }
    std::string text() const
    {
        std::string out;
        for (auto const& [status, n] : statuses)
            out += (out.empty() ? "" : ", ") + std::to_string(n) + " x " + status;
        return out;
    }
};

// `count` check-ins from `from` on one connection, the name of each made by
// `name`.
template<class Name>
Tally flood(std::uint16_t port, char const* from, int count, Name name)
{
    Tally tally;
    Client client(from, port);
    for (int i = 0; i < count; ++i) {
        std::string body;
        auto status = client.exchange(join_request(name(i)), std::chrono::seconds(30), &body);
        tally.add(status, body);
    }
    return tally;
}

// A class of `size`, each pupil from an address of their own in `network`
// ("127.0.2.").
Tally a_class(std::uint16_t port, int size, char const* network, char const* wave)
{
    Tally tally;
    for (int i = 0; i < size; ++i) {
        auto from = network + std::to_string(i + 1);
        Client client(from.c_str(), port);
        std::string body;
        auto status = client.exchange(join_request(std::string(wave) + " pupil " + std::to_string(i)),
            std::chrono::seconds(30), &body);
        tally.add(status, body);
    }
    return tally;
}

} // namespace

int main(int argc, char** argv)
{
    int const joins = argc > 1 ? std::atoi(argv[1]) : 520;
    int const size = argc > 2 ? std::atoi(argv[2]) : 40;
    auto dir = fs::temp_directory_path() / ("halvorn-check-in-places-" + hv::new_uuid());
    fs::create_directories(dir);
    int status = 0;
    try {
        hv::Database db(must(hv::open_database((dir / "halvorn.db").string())));
        hv::HubState hub;
        auto port = bench::start_live_hub(hub, db, "Places");
        auto rows = [&] {
            auto g = must(db.lock());
            return must(g->query_row("SELECT COUNT(*) FROM attendance WHERE session_id = ?1", { *hub.session_id }))
                ->integer(0);
        };

        char const* spellings[] = { "Eve Prank", " eve prank ", "EVE PRANK", "\teVe PrAnK" };
        auto same = flood(port, "127.0.0.5", joins, [&](int i) { return std::string(spellings[i % 4]); });
        std::printf("%d check-ins under one name from one address: %s\n", joins, same.text().c_str());
        std::printf("  places taken: %lld, tokens handed out: %zu   (must: 1 place)\n",
            static_cast<long long>(rows()), same.tokens.size());
        auto first = a_class(port, size, "127.0.2.", "First");
        std::printf("then a class of %d from %d addresses: %d of %d checked in   (must: %d of %d)\n", size, size,
            first.admitted, size, size, size);

        auto names = flood(port, "127.0.0.5", joins, [](int i) { return "Prank " + std::to_string(i); });
        std::printf("%d check-ins under %d names from one address: %s\n", joins, joins, names.text().c_str());
        auto second = a_class(port, size, "127.0.3.", "Second");
        std::printf("then a class of %d from %d addresses: %d of %d checked in   (must: %d of %d)\n", size, size,
            second.admitted, size, size, size);
        std::printf("attendance rows: %lld\n", static_cast<long long>(rows()));
        hv::stop_hub_server(hub);
        // As the programs do: no worker thread outlives the clean-up at exit.
        hv::http::wait_for_fired_stops();
    } catch (std::exception const& e) {
        std::fprintf(stderr, "check-in places: %s\n", e.what());
        status = 2;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
