// Guessing the system's secrets from many loopback addresses (127.0.0.0/8
// is all loopback on Linux) beside the people who hold them, and what the
// portal's sessions do under sign-ins and account changes. Each run prints
// what the guesses were answered and how the right holders fared. Run by
// hand on a release build:
//
//     bench_credential_floods pin [addresses=300] [seconds=40] [connections=1]
//     bench_credential_floods token [addresses=300] [seconds=40] [connections=1]
//     bench_credential_floods sign-in-rate [addresses=1] [seconds=60] [connections=8]
//     bench_credential_floods sign-in-burst [parallel=100]
//     bench_credential_floods session-cap [sign-ins=25000]
//     bench_credential_floods session-end
//     bench_credential_floods bell [pupils=40] [runs=3]
//     bench_credential_floods sign-in-flood [addresses=300] [seconds=20]
//     bench_credential_floods classmates [classmates=10] [in-flight=8]
//     bench_credential_floods tokenless-pushes [connections=60] [pulls=3]
//
// `pin`: every address sends wrong PINs on `connections` connections, each
// guess after the answer to the one before, while a pupil from an address
// of their own checks in every half second with the PIN the teacher's
// status shows, and ten seconds in a class behind one shared address has
// one pupil try four wrong PINs at once before five others check in.
// `token`: the same with wrong sync tokens while the peer pulls and pushes
// back with the right one. `sign-in-rate`: wrong passwords against one
// account. `sign-in-burst`: that many sign-ins at once from one address
// while a pupil elsewhere signs in. `session-cap`: fifty accounts signed in,
// then one account signing in again and again. `session-end`: the old
// cookie after each change of an account. `bell`: a class of `pupils`
// signing in at once from one address, then from as many addresses, beside
// the time that many bcrypt checks take on the password pool's threads.
// `sign-in-flood`: every address sends wrong passwords for the demo
// accounts, each after the answer to the one before, while every half
// second someone signs in with the right one from an address of their own.
// `classmates`: one pupil keeps wrong sign-ins in flight from a shared
// address while classmates sign in from it at once. `tokenless-pushes`:
// that many connections push a backup document without a token, again and
// again, while the peer with the token pulls. Each prints its figure beside
// the one it must reach.
//
// Everything runs in this process on a real database file in a temporary
// folder, on ports of the system's choice.
#include "app/app_state.h"
#include "base/clock.h"
#include "base/uuid.h"
#include "bench_support.h"
#include "db/database.h"
#include "db/schema.h"
#include "features/accounts/accounts.h"
#include "features/accounts/records.h"
#include "base/password.h"
#include "servers/portal/portal.h"
#include "servers/hub/hub_server.h"
#include "servers/sync/sync_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::Client;
using bench::must;
using bench::percentile;
using namespace std::chrono_literals;

namespace {

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

std::string post(std::string const& path, std::string const& body, std::string const& extra = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

std::string get(std::string const& path, std::string const& extra = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: bench\r\n" + extra + "\r\n";
}

std::string join_request(std::string const& pin, std::string const& name)
{
    return post("/api/hub/join", "{\"pin\":\"" + pin + "\",\"name\":\"" + name + "\"}");
}

std::string login_request(std::string const& email, std::string const& password)
{
    return post("/api/web/login", "{\"email\":\"" + email + "\",\"password\":\"" + password + "\"}");
}

std::string flood_address(int i) { return "127.0." + std::to_string(10 + i / 250) + "." + std::to_string(1 + i % 250); }

struct Tally {
    std::mutex mutex;
    std::map<std::string, int> outcomes;
    std::vector<double> ms;

    // The status of `exchange()`, counted with how long it took.
    template<class F>
    std::optional<int> time(F exchange)
    {
        auto start = Clock::now();
        auto status = exchange();
        add(status, ms_since(start));
        return status;
    }
    void add(std::optional<int> status, double took)
    {
        std::lock_guard lock(mutex);
        ++outcomes[status ? std::to_string(*status) : "no answer"];
        ms.push_back(took);
    }
    void print(char const* label)
    {
        std::lock_guard lock(mutex);
        std::printf("%-34s", label);
        for (auto const& [outcome, count] : outcomes)
            std::printf(" %s x%d", outcome.c_str(), count);
        std::printf("  (ms: p50 %.0f, p95 %.0f, p99 %.0f, max %.0f)\n", percentile(ms, 0.5), percentile(ms, 0.95),
            percentile(ms, 0.99), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
    }
};

// `addresses` x `connections` threads, each sending `request(i)` after the
// answer to the one before until `stop`, a fresh connection each time the
// server closes one.
class Flood {
public:
    Flood(std::uint16_t port, int addresses, int connections, std::function<std::string(int)> request, Tally& tally)
    {
        for (int a = 0; a < addresses; ++a) {
            for (int c = 0; c < connections; ++c) {
                m_threads.emplace_back([this, port, a, c, connections, request, &tally] {
                    auto from = flood_address(a);
                    int sent = 0;
                    while (!m_stop) {
                        try {
                            Client client(from.c_str(), port);
                            while (!m_stop) {
                                auto start = Clock::now();
                                auto status = client.exchange(request(a * 1000 * connections + c * 1000 + sent++), 90s);
                                tally.add(status, ms_since(start));
                                if (!status)
                                    break;
                            }
                        } catch (std::exception const&) {
                            std::this_thread::sleep_for(50ms);
                        }
                    }
                });
            }
        }
    }
    void stop()
    {
        m_stop = true;
        for (auto& t : m_threads)
            t.join();
        m_threads.clear();
    }
    ~Flood()
    {
        if (!m_threads.empty())
            stop();
    }

private:
    std::atomic<bool> m_stop = false;
    std::vector<std::thread> m_threads;
};

struct Folder {
    fs::path path = fs::temp_directory_path() / ("halvorn-credential-floods-" + hv::new_uuid());
    Folder() { fs::create_directories(path); }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

int arg(int argc, char** argv, int index, int fallback) { return argc > index ? std::atoi(argv[index]) : fallback; }

void run_pin(int addresses, int seconds, int connections, hv::Database db)
{
    hv::HubState hub;
    auto port = bench::start_live_hub(hub, db, "Flood");
    auto pin = hub.pin;

    Tally guesses, pupils;
    auto start = Clock::now();
    Flood flood(port, addresses, connections, [](int i) { return join_request(std::to_string(100000 + i % 900000), "Eve"); },
        guesses);
    // Ten seconds in, a class behind one address: one pupil tries four wrong
    // PINs at once, then five others check in with the PIN shown. In the
    // first class two pupils had checked in before; the second is new.
    struct Classroom {
        char const* address;
        int joined_before;
        Tally before, wrong, right;
    };
    Classroom classes[] = { { "127.0.3.1", 2, {}, {}, {} }, { "127.0.3.2", 0, {}, {}, {} } };
    auto check_in = [&](Tally& tally, char const* from, std::string const& pin_sent, std::string const& name) {
        try {
            tally.time([&] {
                Client c(from, port);
                return c.exchange(join_request(pin_sent, name), 90s);
            });
        } catch (std::exception const&) {
            tally.add(std::nullopt, 0);
        }
    };
    std::thread shared([&] {
        std::this_thread::sleep_for(10s);
        for (auto& room : classes) {
            for (int i = 0; i < room.joined_before; ++i)
                check_in(room.before, room.address, pin->current(), "Early " + std::to_string(i));
            std::vector<std::thread> wrong;
            for (int i = 0; i < 4; ++i)
                wrong.emplace_back([&, i] { check_in(room.wrong, room.address, "00000" + std::to_string(i), "Eve"); });
            std::this_thread::sleep_for(100ms);
            for (int i = 0; i < 5; ++i)
                check_in(room.right, room.address, pin->current(), "Pupil " + std::to_string(i));
            for (auto& t : wrong)
                t.join();
        }
    });
    for (int i = 0; Clock::now() - start < std::chrono::seconds(seconds); ++i) {
        std::this_thread::sleep_for(500ms);
        auto from = "127.0.2." + std::to_string(1 + i % 250);
        check_in(pupils, from.c_str(), pin->current(), "Ada");
    }
    auto renewals = pin->renewals();
    auto wrong = renewals * hv::HubPin::max_wrong + pin->wrong();
    double flooded_s = ms_since(start) / 1000;
    shared.join();
    flood.stop();
    hv::stop_hub_server(hub);

    std::printf("%d addresses x %d connections guessing PINs for %.0f s\n", addresses, connections, flooded_s);
    std::printf("wrong PINs checked: %u; PIN changes: %u (to the end of the flood, %.0f s: %u and %u)\n", wrong,
        renewals, ms_since(start) / 1000, pin->renewals() * hv::HubPin::max_wrong + pin->wrong(), pin->renewals());
    guesses.print("guesses answered");
    pupils.print("pupils with the shown PIN");
    for (auto& room : classes) {
        std::printf("a class behind %s, %d checked in before:\n", room.address, room.joined_before);
        room.wrong.print("  one pupil's four wrong at once");
        room.right.print("  five others with the right PIN");
    }
}

void run_token(int addresses, int seconds, int connections, hv::Database db)
{
    hv::SyncServerState state;
    hv::SyncServerOptions options;
    options.address = "127.0.0.1";
    options.port = 0;
    auto port = must(hv::spawn_sync_server(state, db, "Right-token-1", options));
    Tally guesses, pulls, pushes;
    auto start = Clock::now();
    Flood flood(port, addresses, connections,
        [](int i) { return get("/api/sync/backup", "x-sync-token: guess-" + std::to_string(i) + "\r\n"); }, guesses);
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(500ms);
        try {
            Client peer("127.0.4.1", port);
            std::string document;
            auto pulled = pulls.time(
                [&] { return peer.exchange(get("/api/sync/backup", "x-sync-token: Right-token-1\r\n"), 90s, &document); });
            if (pulled != 200)
                continue;
            pushes.time([&] { return peer.exchange(post("/api/sync/backup", document, "x-sync-token: Right-token-1\r\n"), 90s); });
        } catch (std::exception const&) {
            pulls.add(std::nullopt, 0);
        }
    }
    double flooded_s = ms_since(start) / 1000;
    flood.stop();
    hv::stop_sync_instance(state);
    std::printf("%d addresses x %d connections sending wrong sync tokens for %.0f s\n", addresses, connections, flooded_s);
    guesses.print("wrong tokens answered");
    pulls.print("the peer's pulls");
    pushes.print("the peer's pushes");
}

std::uint16_t start_portal(hv::SyncServerState& state, hv::Database db)
{
    hv::SyncServerOptions options;
    options.address = "127.0.0.1";
    options.port = 0;
    return must(hv::spawn_sync_server(state, std::move(db), "Right-token-1", options));
}

void run_sign_in_rate(int addresses, int seconds, int connections, hv::Database db)
{
    hv::SyncServerState state;
    auto port = start_portal(state, db);
    auto teacher = hv::db::demo_accounts()[1];
    Tally guesses;
    auto start = Clock::now();
    Flood flood(port, addresses, connections,
        [&](int i) { return login_request(teacher.email, "guess-" + std::to_string(i)); }, guesses);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double flooded_s = ms_since(start) / 1000;
    flood.stop();
    hv::stop_sync_instance(state);
    int checked = guesses.outcomes["401"];
    std::printf("%d addresses x %d connections, wrong passwords for one account, %.0f s: %.0f checked a minute\n",
        addresses, connections, flooded_s, checked * 60 / flooded_s);
    guesses.print("sign-ins answered");
}

void run_sign_in_burst(int parallel, hv::Database db)
{
    hv::SyncServerState state;
    auto port = start_portal(state, db);
    auto accounts = hv::db::demo_accounts();
    Tally burst, pupil;
    std::atomic<int> ready = 0;
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < parallel; ++i) {
        threads.emplace_back([&, i] {
            Client c("127.0.5.1", port);
            ++ready;
            while (!go)
                std::this_thread::yield();
            burst.time([&] { return c.exchange(login_request(accounts[1].email, "guess-" + std::to_string(i)), 90s); });
        });
    }
    while (ready < parallel)
        std::this_thread::sleep_for(1ms);
    go = true;
    std::this_thread::sleep_for(20ms);
    {
        Client c("127.0.5.2", port);
        pupil.time([&] { return c.exchange(login_request(accounts[2].email, accounts[2].password), 90s); });
    }
    for (auto& t : threads)
        t.join();
    hv::stop_sync_instance(state);
    std::printf("%d sign-ins at once from one address, a pupil elsewhere 20 ms later\n", parallel);
    burst.print("the burst");
    pupil.print("the pupil");
}

// Accounts whose bcrypt cost is 4, so that thousands of sign-ins measure
// the sessions rather than the hashing. The password is "quick-pass".
constexpr char const* quick_hash = "$2b$04$Li9sQLhgpixN1MtvTCGPhOSOSYAQZfZJ54JKijLOskv1yv62EyP.y";

// "halvorn_web_session=<token>" from a sign-in's head.
std::string session_cookie(std::string const& head)
{
    auto at = head.find("halvorn_web_session=");
    if (at == std::string::npos)
        throw std::runtime_error("no session cookie");
    return head.substr(at, head.find(';', at) - at);
}

std::string sign_in(std::uint16_t port, char const* from, std::string const& email, std::string const& password)
{
    Client c(from, port);
    std::string head;
    if (c.exchange(login_request(email, password), 30s, nullptr, &head) != 200)
        throw std::runtime_error("sign-in of " + email + " refused");
    return session_cookie(head);
}

int me(std::uint16_t port, std::string const& cookie)
{
    Client c("127.0.0.1", port);
    return c.exchange(get("/api/web/me", "Cookie: " + cookie + "\r\n"), 30s).value_or(0);
}

void run_session_cap(int sign_ins, hv::Database db)
{
    std::vector<std::string> emails;
    {
        auto g = must(db.lock());
        for (int i = 0; i < 51; ++i) {
            emails.push_back("bench" + std::to_string(i) + "@example.org");
            must(g->execute("INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) "
                            "VALUES (?1, ?2, 'Bench', 'student', ?3, ?4, ?4)",
                { hv::new_uuid(), emails.back(), std::string(quick_hash), hv::now_rfc3339() }));
        }
    }
    hv::SyncServerState state;
    auto port = start_portal(state, db);
    // Fifty others sign in once each, from addresses of their own.
    std::vector<std::string> cookies;
    for (int i = 1; i < 51; ++i)
        cookies.push_back(sign_in(port, flood_address(i).c_str(), emails[i], "quick-pass"));
    auto start = Clock::now();
    Tally again;
    std::vector<std::string> own;
    {
        Client c("127.0.6.1", port);
        for (int i = 0; i < sign_ins; ++i) {
            std::string head;
            auto status = again.time([&] { return c.exchange(login_request(emails[0], "quick-pass"), 30s, nullptr, &head); });
            if (status == 200 && (i == 0 || i >= sign_ins - 20))
                own.push_back(session_cookie(head));
        }
    }
    double took = ms_since(start) / 1000;
    int others = 0, first = me(port, own.front()) == 200, last = 0;
    for (auto const& cookie : cookies)
        others += me(port, cookie) == 200;
    for (std::size_t i = 1; i < own.size(); ++i)
        last += me(port, own[i]) == 200;
    hv::stop_sync_instance(state);
    std::printf("one account signed in %d times in %.0f s beside 50 others signed in once\n", sign_ins, took);
    again.print("its sign-ins");
    std::printf("sessions of the others still valid: %d of 50; its first: %s; its last 20: %d valid\n", others,
        first ? "valid" : "ended", last);
}

void run_session_end(hv::Database db)
{
    hv::SyncServerState state;
    auto port = start_portal(state, db);
    auto accounts = hv::db::demo_accounts();
    auto const& admin = accounts[0];
    auto const& parent = accounts[3];
    hv::AppState app(db);
    auto user_of = [&](std::string const& email) {
        auto g = must(db.lock());
        auto account = must(hv::find_sign_in_account(g.conn(), email));
        if (!account)
            throw std::runtime_error("no account " + email);
        return account->user;
    };
    auto act_as = [&](hv::User const& user) {
        auto g = must(db.lock());
        auto hash = must(g->query_row("SELECT password_hash FROM users WHERE id = ?1", { user.id }))->text(0);
        g.unlock();
        *must(app.session.lock()) = hv::DesktopSession { user, hash };
    };
    {
        auto g = must(db.lock());
        *must(app.active_school_id.lock()) = must(g->query_row("SELECT id FROM schools WHERE code = 'MAIN'"))->text(0);
    }
    auto parent_user = user_of(parent.email);
    std::string password = parent.password;
    struct Change {
        char const* what;
        std::function<void()> make;
    };
    auto set_password = [&](hv::User const& by, std::optional<std::string> current) {
        act_as(by);
        hv::SetUserPasswordInput input { parent_user.id, password + "x", std::move(current) };
        must(hv::set_user_password(app, input));
        password += "x";
    };
    Change const changes[] = {
        { "its own new password (set_user_password)", [&] { set_password(parent_user, password); } },
        { "a new password by an administrator", [&] { set_password(user_of(admin.email), std::nullopt); } },
        { "another role", [&] {
             auto g = must(db.lock());
             must(g->execute("UPDATE users SET role = 'student' WHERE id = ?1", { parent_user.id }));
         } },
        { "its removal", [&] {
             auto g = must(db.lock());
             must(g->execute("DELETE FROM users WHERE id = ?1", { parent_user.id }));
         } },
    };
    for (auto const& change : changes) {
        auto cookie = sign_in(port, "127.0.7.1", parent.email, password);
        int before = me(port, cookie);
        change.make();
        auto t = Clock::now();
        int after = me(port, cookie);
        std::printf("%-44s old cookie: %d before, %d at once after (%.1f ms)\n", change.what, before, after, ms_since(t));
        if (std::string(change.what) == "another role") {
            auto g = must(db.lock());
            must(g->execute("UPDATE users SET role = 'parent' WHERE id = ?1", { parent_user.id }));
        }
    }
    hv::stop_sync_instance(state);
}

// `count` accounts "<prefix><i>@example.org" with one bcrypt hash of
// `password` at the cost every account has; their e-mails.
std::vector<std::string> add_accounts(hv::Database& db, std::string const& prefix, int count, std::string const& password)
{
    auto hash = must(hv::hash_password(password));
    std::vector<std::string> emails;
    auto g = must(db.lock());
    for (int i = 0; i < count; ++i) {
        emails.push_back(prefix + std::to_string(i) + "@example.org");
        must(g->execute("INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) "
                        "VALUES (?1, ?2, 'Bench', 'student', ?3, ?4, ?4)",
            { hv::new_uuid(), emails.back(), hash, hv::now_rfc3339() }));
    }
    return emails;
}

// Runs `each(i)` for i in [0, count) on threads of their own, all let go at
// once; the seconds until the last has returned.
double at_once(int count, std::function<void(int)> const& each)
{
    std::atomic<int> ready = 0;
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go)
                std::this_thread::yield();
            each(i);
        });
    }
    while (ready < count)
        std::this_thread::sleep_for(1ms);
    auto start = Clock::now();
    go = true;
    for (auto& t : threads)
        t.join();
    return ms_since(start) / 1000;
}

void run_bell(int pupils, int runs, hv::Database db)
{
    auto emails = add_accounts(db, "bell", pupils, "bell-pass");
    // What the checks take on the pool's threads, side by side.
    std::string hash;
    {
        auto g = must(db.lock());
        hash = must(g->query_row("SELECT password_hash FROM users WHERE email = ?1", { emails[0] }))->text(0);
    }
    unsigned threads = hv::password_threads();
    std::atomic<int> next = 0;
    auto checks = at_once(int(threads), [&](int) {
        while (next++ < pupils)
            hv::verify_password("bell-pass", hash);
    });
    hv::SyncServerState state;
    auto port = start_portal(state, db);
    std::printf("%d bcrypt checks on the pool's %u threads: %.2f s; the bound: 1.3 x that = %.2f s\n", pupils, threads,
        checks, 1.3 * checks);
    for (int run = 1; run <= runs; ++run) {
        for (bool one_address : { true, false }) {
            Tally tally;
            auto took = at_once(pupils, [&](int i) {
                auto from = one_address ? std::string("127.0.8.1") : flood_address(2000 + i);
                try {
                    Client c(from.c_str(), port);
                    tally.time([&] { return c.exchange(login_request(emails[std::size_t(i)], "bell-pass"), 90s); });
                } catch (std::exception const&) {
                    tally.add(std::nullopt, 0);
                }
            });
            auto label = std::to_string(pupils) + (one_address ? " at once, one address" : " at once, as many addresses");
            std::printf("run %d: ", run);
            tally.print(label.c_str());
            std::printf("       all answered in %.2f s (must: %d of %d answered 200, within %.2f s): %d of %d\n", took,
                pupils, pupils, 1.3 * checks, tally.outcomes["200"], pupils);
        }
    }
    hv::stop_sync_instance(state);
}

void run_sign_in_flood(int addresses, int seconds, hv::Database db)
{
    hv::SyncServerState state;
    auto port = start_portal(state, db);
    auto accounts = hv::db::demo_accounts();
    // The right ones of the flood's first round (every address's first
    // guess, none of which has failed yet) and of the rest.
    Tally guesses, right, first_round, later;
    auto start = Clock::now();
    Flood flood(port, addresses, 1,
        [&](int i) { return login_request(accounts[std::size_t(i) % accounts.size()].email, "guess-" + std::to_string(i)); },
        guesses);
    std::vector<std::thread> signing_in;
    for (int i = 0; Clock::now() - start < std::chrono::seconds(seconds); ++i) {
        std::this_thread::sleep_for(500ms);
        signing_in.emplace_back([&, i] {
            auto from = "127.0.9." + std::to_string(1 + i % 250);
            auto const& account = accounts[std::size_t(i) % accounts.size()];
            bool in_first_round = [&] {
                std::lock_guard lock(guesses.mutex);
                return guesses.ms.size() < std::size_t(addresses);
            }();
            try {
                Client c(from.c_str(), port);
                auto began = Clock::now();
                auto status = c.exchange(login_request(account.email, account.password), 90s);
                right.add(status, ms_since(began));
                (in_first_round ? first_round : later).add(status, ms_since(began));
            } catch (std::exception const&) {
                right.add(std::nullopt, 0);
            }
        });
    }
    for (auto& t : signing_in)
        t.join();
    double flooded_s = ms_since(start) / 1000;
    flood.stop();
    hv::stop_sync_instance(state);
    std::printf("%d addresses sending wrong passwords for %.0f s\n", addresses, flooded_s);
    guesses.print("wrong passwords answered");
    right.print("right ones from clean addresses");
    first_round.print("  during the flood's first round");
    later.print("  after it");
    std::printf("(must: every right one 200 within 1000 ms, p99 <= 2000 ms): %d of %zu 200, p99 %.0f ms, max %.0f ms\n",
        right.outcomes["200"], right.ms.size(), percentile(right.ms, 0.99),
        right.ms.empty() ? 0.0 : *std::max_element(right.ms.begin(), right.ms.end()));
}

void run_classmates(int classmates, int in_flight, hv::Database db)
{
    auto emails = add_accounts(db, "classmate", classmates, "class-pass");
    hv::SyncServerState state;
    auto port = start_portal(state, db);
    auto pupil = hv::db::demo_accounts()[2];
    char const* shared = "127.0.10.1";
    Tally wrong, right;
    std::atomic<bool> stop = false;
    std::vector<std::thread> guessing;
    for (int k = 0; k < in_flight; ++k) {
        guessing.emplace_back([&, k] {
            for (int i = 0; !stop; ++i) {
                try {
                    Client c(shared, port);
                    wrong.time([&] { return c.exchange(login_request(pupil.email, "mistyped-" + std::to_string(k * 1000 + i)), 90s); });
                } catch (std::exception const&) {
                    std::this_thread::sleep_for(50ms);
                }
            }
        });
    }
    std::this_thread::sleep_for(3s);
    auto took = at_once(classmates, [&](int i) {
        try {
            Client c(shared, port);
            right.time([&] { return c.exchange(login_request(emails[std::size_t(i)], "class-pass"), 90s); });
        } catch (std::exception const&) {
            right.add(std::nullopt, 0);
        }
    });
    stop = true;
    for (auto& t : guessing)
        t.join();
    hv::stop_sync_instance(state);
    std::printf("one pupil keeps %d wrong sign-ins in flight from %s; %d classmates sign in from it at once\n", in_flight,
        shared, classmates);
    wrong.print("the pupil's wrong ones");
    right.print("the classmates'");
    std::printf("(must: %d of %d in within 5 s): %d of %d 200, all in %.2f s\n", classmates, classmates,
        right.outcomes["200"], classmates, took);
}

void run_tokenless_pushes(int connections, int pulls, hv::Database db)
{
    // A document of about 1.5 MiB, so that each push is read and checked
    // whole before it is refused.
    {
        auto g = must(db.lock());
        must(g->execute("INSERT INTO settings (key, value) VALUES ('bench_padding', ?1)",
            { std::string(1536 * 1024, 'x') }));
    }
    hv::SyncServerState state;
    hv::SyncServerOptions options;
    options.address = "127.0.0.1";
    options.port = 0;
    auto port = must(hv::spawn_sync_server(state, db, "Right-token-1", options));
    std::string document;
    {
        Client peer("127.0.11.1", port);
        if (peer.exchange(get("/api/sync/backup", "x-sync-token: Right-token-1\r\n"), 90s, &document) != 200)
            throw std::runtime_error("the first pull failed");
    }
    Tally pushes, pulled;
    auto push = post("/api/sync/backup", document);
    Flood flood(port, connections, 1, [&](int) { return push; }, pushes);
    std::this_thread::sleep_for(2s);
    for (int i = 0; i < pulls; ++i) {
        try {
            Client peer("127.0.11.1", port);
            std::string body;
            pulled.time([&] { return peer.exchange(get("/api/sync/backup", "x-sync-token: Right-token-1\r\n"), 90s, &body); });
        } catch (std::exception const&) {
            pulled.add(std::nullopt, 0);
        }
        std::this_thread::sleep_for(1s);
    }
    flood.stop();
    hv::stop_sync_instance(state);
    std::printf("%d connections pushing a %.1f MiB document without a token, again and again\n", connections,
        double(document.size()) / (1024 * 1024));
    pushes.print("the token-less pushes");
    pulled.print("the peer's pulls with the token");
    std::printf("(must: %d of %d pulls served): %d of %d 200\n", pulls, pulls, pulled.outcomes["200"], pulls);
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    Folder folder;
    try {
        hv::prepare_sign_in();
        hv::Database db(must(hv::open_database((folder.path / "halvorn.db").string())));
        if (mode == "pin")
            run_pin(arg(argc, argv, 2, 300), arg(argc, argv, 3, 40), arg(argc, argv, 4, 1), db);
        else if (mode == "token")
            run_token(arg(argc, argv, 2, 300), arg(argc, argv, 3, 40), arg(argc, argv, 4, 1), db);
        else if (mode == "sign-in-rate")
            run_sign_in_rate(arg(argc, argv, 2, 1), arg(argc, argv, 3, 60), arg(argc, argv, 4, 8), db);
        else if (mode == "sign-in-burst")
            run_sign_in_burst(arg(argc, argv, 2, 100), db);
        else if (mode == "session-cap")
            run_session_cap(arg(argc, argv, 2, 25000), db);
        else if (mode == "session-end")
            run_session_end(db);
        else if (mode == "bell")
            run_bell(arg(argc, argv, 2, 40), arg(argc, argv, 3, 3), db);
        else if (mode == "sign-in-flood")
            run_sign_in_flood(arg(argc, argv, 2, 300), arg(argc, argv, 3, 20), db);
        else if (mode == "classmates")
            run_classmates(arg(argc, argv, 2, 10), arg(argc, argv, 3, 8), db);
        else if (mode == "tokenless-pushes")
            run_tokenless_pushes(arg(argc, argv, 2, 60), arg(argc, argv, 3, 3), db);
        else {
            std::fprintf(stderr, "usage: bench_credential_floods pin|token|sign-in-rate|sign-in-burst|session-cap|session-end|bell|"
                                 "sign-in-flood|classmates|tokenless-pushes ...\n");
            return 2;
        }
    } catch (std::exception const& e) {
        std::fprintf(stderr, "credential floods: %s\n", e.what());
        return 2;
    }
    return 0;
}
