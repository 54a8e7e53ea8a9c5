// The messaging webhook under a burst of delivery reports: 1,000 status
// events, one body each, posted by 16 clients at once to the sync server's
// webhook route over loopback, each body signed with the app secret. Prints
// the events applied per second and the latencies (p50, p95, p99), then
// checks in the database that every event was stored exactly once and every
// message took its report; a second round posts the same bodies again and
// must store nothing more. Run by hand:
//
//     bench_webhook_load [events=1000] [clients=16]
//
// The server runs in this process on a real database file in a temporary
// folder, on a port of the system's choice; the clients are threads that
// speak HTTP through the system's one client.
#include "base/clock.h"
#include "base/uuid.h"
#include "bench_support.h"
#include "db/database.h"
#include "features/settings/settings.h"
#include "net/http_client.h"
#include "servers/sync/sync_server.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Keys the HMAC in signature() and is also what main stores as the setting whatsapp_app_secret, so
// both ends of the run take the one value from here.
constexpr char const* app_secret = "bench-app-secret";

using bench::must;

// Gives the X-Hub-Signature-256 value for `body`: "sha256=" and the HMAC-SHA256 in lower-case hex,
// 7 + 64 = 71 characters. The digest covers the exact bytes, so the string signed must be the
// string sent.
std::string signature(std::string const& body)
{
    // Room for the longest digest OpenSSL can give; HMAC sets `length` to what it wrote, 32 bytes
    // for SHA-256, and the loop below reads no further.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), app_secret, static_cast<int>(std::char_traits<char>::length(app_secret)),
        reinterpret_cast<unsigned char const*>(body.data()), body.size(), mac, &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "sha256=";
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: a byte 0x3f becomes "3", then "f". The bytes are unsigned, so both
        // indexes stay within 0 to 15.
        out += digits[mac[i] >> 4];
        out += digits[mac[i] & 0xf];
    }
    return out;
}

// One delivery report in the service's own format.
std::string status_body(int i)
{
    // Must match the wa_message_id that main inserts for the same `i`. The body depends on `i`
    // alone, so no two events share an id.
    auto id = "wamid.bench." + std::to_string(i);
    return R"({"object":"whatsapp_business_account","entry":[{"id":"102290129340398","changes":[{"field":"messages",)"
           R"("value":{"messaging_product":"whatsapp","metadata":{"display_phone_number":"15550100","phone_number_id":"1098765"},)"
           R"("statuses":[{"id":")"
        + id + R"(","status":"delivered","timestamp":")" + std::to_string(1700000000 + i)
        + R"(","recipient_id":"15551234567","pricing":{"billable":true,"category":"utility"}}]}}]}]})";
}

// Nearest rank on a sorted copy, taken by value so that the round's own list keeps its order. With
// 1,000 values and p = 0.95, 0.95 * 999 + 0.5 = 949.55, so index 949 is returned. No values give
// 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto index = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// The result of one post_all: `seconds` is the wall time of the whole round, `ms` has one latency
// for each body, failed ones included.
struct Round {
    double seconds = 0;
    std::vector<double> ms;
    int failures = 0;
};

// Posts each body once, shared out among the client threads: a client takes the next index as soon
// as its last answer is in, so at most `clients` requests are under way at a time.
Round post_all(std::uint16_t port, std::vector<std::string> const& bodies, int clients)
{
    Round round;
    std::mutex mutex;
    std::atomic<std::size_t> next { 0 };
    // One place more than there are clients, for this thread: with 16 clients the barrier opens at
    // the 17th arrival, so thread creation stays out of the measured time.
    std::barrier start(clients + 1);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            // fetch_add gives an index to one thread only. Each thread draws one index past the
            // end before it stops, so the bound is tested before bodies[i] is touched.
            for (std::size_t i; (i = next.fetch_add(1)) < bodies.size();) {
                hv::net::HttpRequest request;
                request.method = "POST";
                request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/whatsapp/webhook";
                request.options.connect_timeout = std::chrono::seconds(5);
                request.options.total_timeout = std::chrono::seconds(30);
                request.content_type = "application/json";
                request.headers.push_back({ "X-Hub-Signature-256", signature(bodies[i]) });
                request.body = bodies[i];
                // Starts after the request is built and signed, so the latency covers the send
                // alone; the signing still counts in the round's seconds.
                auto begun = SteadyClock::now();
                auto answer = hv::net::send(request);
                double elapsed = std::chrono::duration<double, std::milli>(SteadyClock::now() - begun).count();
                // Guards `ms` and `failures`, which the threads share. It is taken after `elapsed`
                // is fixed, so that waiting for it adds nothing to a latency.
                std::lock_guard lock(mutex);
                round.ms.push_back(elapsed);
                if (!answer.ok() || answer.value().status != 200)
                    ++round.failures;
            }
        });
    }
    start.arrive_and_wait();
    auto begun = SteadyClock::now();
    // Once all are joined, `round` has no other writer and can be used without the mutex.
    for (auto& t : threads)
        t.join();
    round.seconds = std::chrono::duration<double>(SteadyClock::now() - begun).count();
    return round;
}

void print(char const* name, Round const& round, std::size_t events)
{
    std::printf("%-12s %6zu bodies in %7.3f s: %8.1f events/s, p50 %6.2f ms, p95 %6.2f ms, p99 %6.2f ms, %d failed\n",
        name, events, round.seconds, double(events) / round.seconds, percentile(round.ms, 0.50),
        percentile(round.ms, 0.95), percentile(round.ms, 0.99), round.failures);
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is no number, which the check below turns into the usage line and
    // exit code 2.
    int events = argc > 1 ? std::atoi(argv[1]) : 1000;
    int clients = argc > 2 ? std::atoi(argv[2]) : 16;
    if (events < 1 || clients < 1) {
        std::fprintf(stderr, "usage: bench_webhook_load [events=1000] [clients=16]\n");
        return 2;
    }
    auto dir = fs::temp_directory_path() / ("halvorn-webhook-load-" + hv::new_uuid());
    fs::create_directories(dir);
    int status = 0;
    try {
        // Declared inside the try block so that it is destroyed before the folder is removed at
        // the end, on the failing path too.
        hv::Database db(must(hv::open_database((dir / "halvorn.db").string())));
        {
            auto held = must(db.lock());
            must(hv::upsert_setting(held.conn(), "whatsapp_app_secret", app_secret));
            // Nothing here inserts a course: the group needs one, and the query counts on the
            // newly opened database having it.
            auto course = must(held->query_row("SELECT id FROM courses"))->text(0);
            auto group = hv::new_uuid();
            must(held->execute("INSERT INTO whatsapp_groups (id, course_id, name, kind, created_at)\n"
                               "VALUES (?1, ?2, 'Bench', 'custom', ?3)",
                { group, course, hv::now_rfc3339() }));
            // One transaction for all the messages, in place of a commit for each row.
            must(held->begin());
            for (int i = 0; i < events; ++i) {
                // Stored as 'sent' and without a delivered_at, so a message counted as delivered
                // later has taken its report.
                must(held->execute("INSERT INTO whatsapp_outbound_messages (id, group_id, kind, phone, body, status,\n"
                                   "wa_message_id, created_at) VALUES (?1, ?2, 'custom', '15551234567', 'Hello', 'sent', ?3, ?4)",
                    { hv::new_uuid(), group, "wamid.bench." + std::to_string(i), hv::now_rfc3339() }));
            }
            must(held->commit());
        }
        hv::SyncServerState state;
        auto port = must(hv::spawn_sync_server(state, db, "bench-token", { .address = "127.0.0.1", .port = 0 }));

        std::vector<std::string> bodies;
        for (int i = 0; i < events; ++i)
            bodies.push_back(status_body(i));
        auto first = post_all(port, bodies, clients);
        print("first", first, bodies.size());
        auto again = post_all(port, bodies, clients);
        print("redelivered", again, bodies.size());
        state.shutdown.reset();

        auto held = must(db.lock());
        auto count = [&](char const* sql) { return must(held->query_row(sql))->integer(0); };
        // Both counts are needed: with one event lost and another stored twice, `stored` would
        // still be 1,000, but `distinct` 999.
        auto stored = count("SELECT COUNT(*) FROM whatsapp_message_status_events");
        auto distinct = count("SELECT COUNT(DISTINCT wa_message_id) FROM whatsapp_message_status_events");
        auto delivered = count("SELECT COUNT(*) FROM whatsapp_outbound_messages WHERE status = 'delivered'\n"
                               "AND delivered_at IS NOT NULL");
        std::printf("\nin the database: %lld status events (%lld messages), %lld messages delivered, of %d\n",
            (long long)stored, (long long)distinct, (long long)delivered, events);
        // Read after both rounds, so `stored` equal to `events` also shows that the second round
        // added no row.
        if (first.failures || again.failures || stored != events || distinct != events || delivered != events) {
            std::fprintf(stderr, "FAILED: every event must be answered 200 and stored exactly once\n");
            status = 1;
        }
    } catch (std::exception const& e) {
        std::fprintf(stderr, "bench_webhook_load: %s\n", e.what());
        status = 1;
    }
    fs::remove_all(dir);
    return status;
}
