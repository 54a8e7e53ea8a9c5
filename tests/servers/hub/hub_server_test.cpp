// The class hub server on loopback: the page, the session's information, the
// check-in with its PIN, the join token that every pupil route requires, and
// each route's answers and refusals over the real cores.
#include "servers/hub/hub_server.h"

#include "base/clock.h"
#include "base/text.h"
#include "servers/hub/pupil_storage.h"
#include "base/uuid.h"
#include "fixtures/analytics_builders.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/numbered.h"
#include "fixtures/recovering_program.h"
#include "fixtures/standing_throttle.h"
#include "fixtures/test_app.h"
#include "http/test_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using hv::HubServerOptions;
using hv::HubSession;
using hv::HubState;
using hv::SessionEnd;
using hv::TokenThrottle;
using hv::hub_token_header;
using hv::new_uuid;
using hv::now_rfc3339;
using hv::spawn_hub_server;
using hv::stop_hub_server;
namespace db = hv::db;
namespace http = hv::http;
using nlohmann::json;
using hv::test::ClientResponse;
using hv::test::fetch;
namespace fixtures = hv::fixtures;

namespace {

// Kept as text because the leading zero counts: as a JSON number it would be 42517, which the
// check-in refuses with 422. Several tests below spell the same digits out inside raw JSON bodies,
// so a change here has to be made there too.
constexpr char const* pin = "042517";

// Finds the id by the course's code, so tests depend on the fixture's seed containing SCI-101 and
// not on the id it was given.
std::string seeded_course(fixtures::TestApp& app)
{
    return fixtures::query_text(app, "SELECT id FROM courses WHERE code = 'SCI-101'");
}

// A live session of the seeded course served on a port of the system's
// choice. Wrong PINs are counted by the throttle but answered at once; a
// page that waits for the session's end is told "not yet" after `patience`.
struct Hub {
    // Declared first because the initialisers of the course and the session below query it.
    // Members are destroyed in reverse order, so the database also outlives the hub state that
    // works on it.
    fixtures::TestApp app;
    std::string course = seeded_course(app);
    std::string session = fixtures::add_session(app, course, "Live: Introduction to Science", "2026-03-02T09:00:00+00:00");
    HubState state;
    // Counts the wrong PINs that reached the throttle's wait. It is shared and not a plain member
    // because the throttle's callback holds its own copy, and atomic because the count goes up
    // while the server handles a request and is read on the test's thread.
    std::shared_ptr<std::atomic<int>> waits = std::make_shared<std::atomic<int>>(0);
    // The same object is handed to the server, so a test can see how many pages are waiting on it
    // and announce the end itself.
    std::shared_ptr<SessionEnd> end;
    std::uint16_t port = 0;

    // `throttle`: one of the test's own, whose refusals really wait.
    explicit Hub(std::shared_ptr<TokenThrottle> throttle = nullptr,
        std::chrono::milliseconds patience = std::chrono::milliseconds(20))
        : end(std::make_shared<SessionEnd>(patience))
    {
        // The session's row is made live and given the PIN before the server starts, so the
        // database and the HubSession passed below agree. The parameters are bound by number: ?1
        // is the session and ?2 the PIN, although ?2 stands first in the statement.
        fixtures::exec(app, "UPDATE class_sessions SET status = 'live', pin = ?2 WHERE id = ?1", { session, pin });
        // Zero asks the system for a free port, so several hubs can run side by side; the port
        // really taken is what the start returns.
        state.port = 0;
        HubServerOptions options;
        options.address = "127.0.0.1";
        // Without a throttle of the test's own, the callback adds one to the count and returns a
        // zero delay, so a wrong PIN costs the test no time. It captures a copy of the shared
        // counter and not this object.
        options.throttle = throttle ? std::move(throttle)
                                    : std::make_shared<TokenThrottle>(TokenThrottle::Options {}, nullptr,
                                        [waits = waits](TokenThrottle::Delay) {
                                            ++*waits;
                                            return TokenThrottle::Delay {};
                                        });
        options.end = end;
        auto started = spawn_hub_server(state, app.state().db,
            HubSession { session, course, "Introduction to Science", pin, std::nullopt }, options);
        // Thrown and not asserted, because the fatal assertions of GoogleTest return from the
        // function and cannot be used in a constructor. A throw here fails the test before it
        // sends requests to port 0.
        if (!started.ok())
            throw std::runtime_error(started.error());
        port = started.value();
    }
    // The body of a destructor runs before the members are destroyed, so the shutdown handle is
    // let go while the database and the throttle's counter still exist.
    ~Hub() { state.shutdown.reset(); }

    // An empty token sends no token header, which is a different request from one whose header
    // holds a wrong token.
    ClientResponse get(std::string const& path, std::string const& token = {})
    {
        std::vector<http::Header> headers;
        if (!token.empty())
            headers.push_back({ hub_token_header, token });
        return fetch(port, "GET", path, headers);
    }
    // Sends the text exactly as given, so a test can send broken JSON or keys in an order of its
    // own choosing. Here too an empty token means no header.
    ClientResponse post(std::string const& path, std::string const& body, std::string const& token = {})
    {
        std::vector<http::Header> headers { { "Content-Type", "application/json" } };
        if (!token.empty())
            headers.push_back({ hub_token_header, token });
        return fetch(port, "POST", path, headers, body);
    }
    // Takes a JSON value and serialises it. The token has no default here, so a call with two
    // arguments can only mean the text form. With three arguments a plain string literal would fit
    // both forms equally well, which is why such callers wrap it in std::string.
    ClientResponse post(std::string const& path, json const& body, std::string const& token)
    {
        return post(path, body.dump(), token);
    }
    // Checks in and hands back the pupil's token.
    std::string join(std::string const& name)
    {
        // Throws on a refusal, since a refused check-in may have an empty body and parsing that
        // would hide the status. The helper is for set-up; tests about refusals post the check-in
        // themselves.
        auto answer = post("/api/hub/join", json { { "pin", pin }, { "name", name } }.dump());
        if (answer.status != 200)
            throw std::runtime_error("join refused: " + std::to_string(answer.status));
        return json::parse(answer.body).at("token").get<std::string>();
    }
    // Wraps the statement as a subquery cast to text, so it must yield a single value. Numbers
    // come back as text too: a count of two compares equal to "2". That also lets the same helper
    // read ids and joined names.
    std::string count(std::string const& sql, db::Params const& params = {})
    {
        return fixtures::query_text(app, "SELECT CAST((" + sql + ") AS TEXT)", params);
    }
};

// A pupil route and a body it may be asked with.
struct Route {
    // The method is either GET or POST; loops over routes compare it with "GET" and send anything
    // else as a POST with the body.
    char const* method;
    std::string path;
    std::string body;
};

// The statement has no order and expects one quiz in the course, so ask for the id before adding
// another quiz to it.
std::string seeded_quiz(Hub& hub) { return hub.count("SELECT id FROM quizzes WHERE course_id = ?1", { hub.course }); }
std::string seeded_assignment(Hub& hub)
{
    // Counts on the course holding a single assignment. Tests that need a second one put it in
    // another course.
    return hub.count("SELECT id FROM assignments WHERE course_id = ?1", { hub.course });
}

// Writes the row straight into the table, so a test can also have polls that are closed or belong
// to another session. With the default three options the valid choices are 0, 1 and 2.
std::string add_poll(Hub& hub, std::string const& session, std::string const& status = "open",
    std::string const& options = R"(["Red","Green","Blue"])")
{
    auto id = new_uuid();
    fixtures::exec(hub.app,
        "INSERT INTO session_polls (id, session_id, question, options_json, status, created_at) "
        "VALUES (?1, ?2, 'Favourite colour?', ?3, ?4, ?5)",
        { id, session, options, status, now_rfc3339() });
    return id;
}

// A file of `bytes` zeros as standard base64.
std::string base64_of_zeros(std::size_t bytes)
{
    // Three zero bytes become four letters A, and one or two bytes left over become a padded
    // group. For 2 MiB, 2,097,152 bytes are 699,050 groups of three and two bytes over: 2,796,200
    // letters and "AAA=", 2,796,204 characters in all.
    std::string text((bytes / 3) * 4, 'A');
    if (bytes % 3 == 1)
        text += "AA==";
    else if (bytes % 3 == 2)
        text += "AAA=";
    return text;
}

} // namespace

// None of the requests here carries a token or a PIN, so what they get is what any device on the
// network gets.
TEST(HubServer, ServesThePageTheWorkerAndTheSessionWithoutAPin)
{
    Hub hub;
    auto root = hub.get("/");
    auto student = hub.get("/student");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(root.body, student.body);
    EXPECT_NE(root.body.find("<title>Halvorn Student</title>"), std::string::npos);
    // Relative addresses only, so the page also works behind a public path.
    EXPECT_EQ(root.body.find("'/api/"), std::string::npos);
    // The quote directly before "api" matters: together with the check above it shows that the
    // script's address has no leading slash and is resolved against the page's own address.
    EXPECT_NE(root.body.find("'api/hub/info'"), std::string::npos);

    // The page runs its own inline script and style alone, by their hashes
    // (headless Chromium runs it under this policy: tests/ui), and may be
    // framed by no other page (the router's rule for every server's pages).
    auto policy = std::string(root.header("Content-Security-Policy").value_or(""));
    // The first directive refuses whatever a later one does not allow, so the checks pin the start
    // and the end of the header and look for the allowances in between. A change in the order of
    // the directives will fail here even if its meaning stays the same.
    EXPECT_TRUE(policy.starts_with("default-src 'none'; script-src 'sha256-")) << policy;
    EXPECT_NE(policy.find("; style-src 'sha256-"), std::string::npos) << policy;
    EXPECT_NE(policy.find("; connect-src 'self'; manifest-src data:; worker-src 'self'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    EXPECT_TRUE(policy.ends_with("; frame-ancestors 'none'")) << policy;
    // Both addresses serve one page, so the hashes in the policy must fit both.
    EXPECT_EQ(student.header("Content-Security-Policy"), policy);
    // Says the same as frame-ancestors to browsers that know only the older header.
    EXPECT_EQ(root.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(root.header("X-Content-Type-Options"), "nosniff");

    // A service worker by default governs the directory it is served from, so its place at the
    // root lets it cover the whole page.
    auto worker = hub.get("/sw.js");
    EXPECT_EQ(worker.status, 200);
    EXPECT_EQ(worker.header("Content-Type"), "text/javascript");
    EXPECT_NE(worker.body.find("halvorn-v1"), std::string::npos);

    auto info = hub.get("/api/hub/info");
    EXPECT_EQ(info.status, 200);
    // Compared as text, so the order of the keys counts as well as the values. The null is the
    // session's last field, which the fixture leaves as nullopt.
    EXPECT_EQ(info.body, R"({"course_title":"Introduction to Science","session_id":")" + hub.session
            + R"(","requires_pin":true,"video_url":null})");
    EXPECT_EQ(info.header("Access-Control-Allow-Origin"), "*");

    // An unknown path is 404, while a known path asked with the wrong method is 405.
    EXPECT_EQ(hub.get("/nothing").status, 404);
    EXPECT_EQ(hub.post("/api/hub/info", std::string("{}")).status, 405);

    // The content type tells the browser that the icon is a PNG, whatever the ending of its
    // address suggests.
    auto icon = hub.get("/favicon.ico");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header("Content-Type"), "image/png");
}

namespace {

// With the default name, wrong guesses and right check-ins from different addresses all claim to
// be the same pupil, which lets a test tell counting by address from counting by name.
std::string join_body(std::string const& pin_sent, std::string const& name = "Eve")
{
    return json { { "pin", pin_sent }, { "name", name } }.dump();
}

// A check-in sent from a chosen loopback address, its answer read later.
struct Pending {
    hv::test::TestConnection connection;
    // Connects from the given source address, since that is what the throttle tells callers apart
    // by, and sends at once without reading. Several of these can therefore wait at the server
    // together while one test thread goes on.
    Pending(std::uint16_t port, char const* from, std::string const& body)
        : connection(port, from)
    {
        connection.send(
            hv::test::request_text("POST", "/api/hub/join", { { "Content-Type", "application/json" } }, body));
    }
    // Blocks until the answer arrives. One request was sent, so call this once: a second call
    // would wait for an answer that nobody asked for.
    int status() { return connection.read_response().status; }
};

} // namespace

TEST(HubServer, TheRightPinIsAdmittedWhateverOtherAddressesGuess)
{
    // At most two refusals may wait before an address that failed lately is
    // busy.
    auto throttle = fixtures::standing_throttle({ .max_waiting = 2 });
    // The hub gets a copy of the shared pointer, and the test keeps its own to ask how many
    // refusals are waiting.
    Hub hub(throttle);
    // A classroom behind one address where a pupil has checked in.
    ASSERT_EQ(Pending(hub.port, "127.0.0.7", join_body(pin, "Ada")).status(), 200);
    // Held by pointer so that the connections stay open and in place while the vector grows and
    // the cases below run.
    std::vector<std::unique_ptr<Pending>> guesses;
    for (char const* from : { "127.0.0.2", "127.0.0.3", "127.0.0.4" })
        guesses.push_back(std::make_unique<Pending>(hub.port, from, join_body("111111")));
    // The cases mean something only once the three guesses are counted; without this wait the
    // first of them could overtake a guess. Three waiting refusals are already more than the bound
    // of two.
    ASSERT_TRUE(fixtures::counted_waiting(*throttle, 3));

    struct Case {
        char const* why;
        char const* from;
        std::string pin;
        int status;
    };
    // The cases share one server and run in this order. The second relies on the check-in of the
    // first, and the last on the mistyped PIN just before it, so they cannot be shuffled or run
    // alone.
    Case const cases[] = {
        { "the right PIN from an address that never guessed", "127.0.0.9", pin, 200 },
        { "the right PIN again, from an address that checked in", "127.0.0.9", pin, 200 },
        // Its PIN is not looked at: the answer cannot tell it right or wrong.
        { "the right PIN from a guessing address, past the bound", "127.0.0.2", pin, 429 },
        { "a wrong PIN from a new address is looked at all the same", "127.0.0.10", "222222", 401 },
        { "a pupil of the classroom mistypes", "127.0.0.7", "333333", 401 },
        // Only its own refusal counts against the classroom's address.
        { "the next pupil there, with the right PIN", "127.0.0.7", pin, 200 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        Pending sent(hub.port, c.from, join_body(c.pin));
        EXPECT_EQ(sent.status(), c.status);
    }
    // Read last on purpose: the guesses had to stay unanswered by the test while the table ran.
    // They end as plain wrong PINs with 401 and not as 429, although together they exceeded the
    // bound.
    for (auto& guess : guesses)
        EXPECT_EQ(guess->status(), 401);
    // Ada, and Eve once however often she checked in.
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM attendance"), "2");
}

// The counterpart of the test above: here the right PIN comes from the very address that is
// guessing, and is admitted because that address has few wrong tries of its own.
TEST(HubServer, OnePupilsWrongTriesKeepNobodyOutBehindTheSameAddress)
{
    // A classroom behind one address, where nobody has checked in yet: one
    // pupil tries four wrong PINs at once, each waiting, while a flood from
    // elsewhere fills the bound of everyone's waiting refusals. The others,
    // with the PIN the teacher shows, are admitted meanwhile.
    auto options = hv::pin_throttle_options();
    // Starts from the options the hub uses for PINs and lowers one bound, so the limits for a
    // single address stay as they are and five connections are enough to fill the shared one.
    options.max_waiting = 5;
    auto throttle = fixtures::standing_throttle(options);
    Hub hub(throttle);
    std::vector<std::unique_ptr<Pending>> tries;
    // Five different addresses with one guess each fill the bound of five without using up any
    // single address's share.
    for (char const* from : { "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.6", "127.0.0.7" })
        tries.push_back(std::make_unique<Pending>(hub.port, from, join_body("111111")));
    ASSERT_TRUE(fixtures::counted_waiting(*throttle, 5));
    // The guesses are "000000" to "000003", six digits like a real PIN and none of them the right
    // one. They come on top of the five already waiting, hence the nine awaited below.
    for (int i = 0; i < 4; ++i)
        tries.push_back(std::make_unique<Pending>(hub.port, "127.0.0.5", join_body("00000" + std::to_string(i), "Eve")));
    ASSERT_TRUE(fixtures::counted_waiting(*throttle, 9));
    // Three pupils and not one, so that a first success which merely opened the way for the next
    // would be noticed as well as a refusal.
    for (char const* name : { "Ada", "Grace", "Alan" }) {
        SCOPED_TRACE(name);
        Pending sent(hub.port, "127.0.0.5", join_body(pin, name));
        EXPECT_EQ(sent.status(), 200);
    }
    // Holds both groups, the five from elsewhere and the four from the classroom; none of them may
    // have been turned into a 429 or an admission.
    for (auto& wrong : tries)
        EXPECT_EQ(wrong->status(), 401);
}

TEST(HubServer, AThousandWrongPinsGiveTheSessionANewPin)
{
    Hub hub;
    ASSERT_TRUE(hub.state.pin);
    EXPECT_EQ(hub.state.pin->current(), pin);
    // One guessing client, its answers not held back here.
    hv::test::TestConnection guesser(hub.port, "127.0.0.6");
    // Built once and sent again for each guess over the same connection, so the loop costs neither
    // a new connection nor new text per round.
    auto guess = hv::test::request_text("POST", "/api/hub/join", { { "Content-Type", "application/json" } },
        join_body("999999"));
    // Starts at 1 and so sends one guess fewer than the limit. The checks after the loop show that
    // the PIN still stands at that point, and the next wrong guess is the one that changes it.
    for (unsigned i = 1; i < hv::HubPin::max_wrong; ++i) {
        guesser.send(guess);
        ASSERT_EQ(guesser.read_response().status, 401) << i;
    }
    EXPECT_EQ(hub.state.pin->current(), pin);
    // A right PIN in between does not set the count back: the single wrong guess that follows
    // still reaches the limit.
    EXPECT_EQ(hub.post("/api/hub/join", join_body(pin, "Ada")).status, 200);
    guesser.send(guess);
    EXPECT_EQ(guesser.read_response().status, 401);

    // The thousandth made a new PIN: the server checks against it, the
    // desktop's hub state holds the same one, and so does the session's row.
    auto fresh = hub.state.pin->current();
    // The number of renewals is checked and not just the PIN, because a new PIN drawn at random
    // could by chance be the same digits.
    EXPECT_EQ(hub.state.pin->renewals(), 1u);
    EXPECT_EQ(hub.count("SELECT pin FROM class_sessions WHERE id = ?1", { hub.session }), fresh);
    // If the new PIN happens to equal the old one, the old one is still right, and expecting a
    // refusal would fail the test by chance.
    if (fresh != pin) {
        EXPECT_EQ(hub.post("/api/hub/join", join_body(pin, "Grace")).status, 401);
    }
    EXPECT_EQ(hub.post("/api/hub/join", join_body(fresh, "Grace")).status, 200);
}

TEST(HubServer, JoinChecksTheNameThenThePinAndHandsOutOneTokenPerPupil)
{
    Hub hub;
    struct Case {
        char const* why;
        std::string body;
        int status;
    };
    // The two names refused with 400 come with a wrong PIN on purpose: were the PIN checked first,
    // they would be 401. Fields of the wrong type are 422, text that is no JSON is 400, and the
    // huge body is 413 although its PIN is right.
    Case const cases[] = {
        { "a blank name is refused before the PIN", R"({"pin":"999999","name":"   "})", 400 },
        { "a name of 101 characters, before the PIN",
            json { { "pin", "999999" }, { "name", std::string(101, 'n') } }.dump(), 400 },
        { "a wrong PIN", R"({"pin":"999999","name":"Ada"})", 401 },
        { "the PIN with a space around it", R"({"pin":" 042517","name":"Ada"})", 401 },
        { "the PIN as a number", R"({"pin":42517,"name":"Ada"})", 422 },
        { "a name that is no text", R"({"pin":"042517","name":5})", 422 },
        { "not JSON", R"({"pin":)", 400 },
        { "a name of a mebibyte", json { { "pin", pin }, { "name", std::string(1 << 20, 'n') } }.dump(), 413 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto answer = hub.post("/api/hub/join", c.body);
        EXPECT_EQ(answer.status, c.status);
        // The refusal says nothing about what was wrong with the PIN, so the body must be empty.
        if (c.status == 401) {
            EXPECT_EQ(answer.body, "");
        }
    }
    // Two of the cases count: "999999" with a valid name, and the PIN with a space before it. The
    // blank and the overlong name also carried a wrong PIN but were refused before it was looked
    // at.
    EXPECT_EQ(*hub.waits, 2) << "each wrong PIN waits";
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM attendance"), "0");

    // Shows at once that spaces around the name are dropped and that an unknown field is ignored.
    auto first = hub.post("/api/hub/join", R"({"pin":"042517","name":"  Ada Lovelace  ","extra":1})");
    ASSERT_EQ(first.status, 200);
    // It carries the pupil's token: no cache keeps it.
    EXPECT_EQ(first.header("Cache-Control"), "no-store");
    auto answer = json::parse(first.body);
    EXPECT_EQ(answer.at("session_id"), hub.session);
    EXPECT_EQ(answer.at("course_title"), "Introduction to Science");
    EXPECT_EQ(answer.at("message"), "Welcome, Ada Lovelace! You are checked in.");
    auto token = answer.at("token").get<std::string>();
    EXPECT_EQ(token.size(), 64u);
    // Searching backwards from position 0 is a test for a prefix. The raw text is needed because
    // the parsed object sorts its keys and no longer shows which came first.
    EXPECT_EQ(first.body.rfind(R"({"session_id":)", 0), 0u);

    // The same pupil again (a reload of the page, another device) is handed
    // the same place, whatever the case and spaces; another name is another.
    auto again = hub.post("/api/hub/join", R"({"pin":"042517","name":" ada LOVELACE"})");
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(json::parse(again.body).at("token"), token);
    EXPECT_EQ(json::parse(again.body).at("name"), "Ada Lovelace");
    EXPECT_EQ(json::parse(again.body).at("message"), "Welcome, Ada Lovelace! You are checked in.");
    // Shares the first name with the pupil before, so a match on part of the name would hand out
    // the same token and fail here.
    EXPECT_NE(hub.join("Ada Byron"), token);
    // Two rows for three check-ins: the repeated one added none, and the name is kept as it was
    // first typed, without its spaces.
    EXPECT_EQ(hub.count("SELECT group_concat(student_name, '|') FROM attendance WHERE session_id = ?1", { hub.session }),
        "Ada Lovelace|Ada Byron");
}

TEST(HubServer, AFloodOfCheckInsUnderOneNameTakesOnePlace)
{
    Hub hub;
    // One pupil who knows the PIN, on one kept-open connection, and every
    // reload of the page besides.
    hv::test::TestConnection prankster(hub.port, "127.0.0.5");
    std::set<std::string> tokens;
    for (int i = 0; i < 520; ++i) {
        // Cycles through three spellings that differ in letter case and surrounding spaces, so
        // that the single place is shown to depend on the compared name and not on the exact text.
        auto name = i % 3 == 0 ? "Demo Student" : i % 3 == 1 ? " demo student " : "DEMO STUDENT";
        prankster.send(hv::test::request_text("POST", "/api/hub/join", { { "Content-Type", "application/json" } },
            join_body(pin, name)));
        auto answer = prankster.read_response();
        ASSERT_EQ(answer.status, 200) << i;
        // A set keeps one copy of equal tokens, so its size at the end is the number of places
        // handed out.
        tokens.insert(json::parse(answer.body).at("token").get<std::string>());
    }
    EXPECT_EQ(tokens.size(), 1u);
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM attendance WHERE session_id = ?1", { hub.session }), "1");
    // Checks that the flood did not bring the server down, before the classmates' check-ins are
    // judged.
    ASSERT_TRUE(hub.state.running);

    // The classmates still check in, behind the same address and from others.
    for (char const* from : { "127.0.0.5", "127.0.0.6" }) {
        SCOPED_TRACE(from);
        Pending sent(hub.port, from, join_body(pin, std::string("Pupil at ") + from));
        EXPECT_EQ(sent.status(), 200);
    }
    // One row for the pupil who flooded and one for each of the two classmates.
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM attendance WHERE session_id = ?1", { hub.session }), "3");
    // The pupil's place is the one it was.
    auto again = hub.post("/api/hub/join", join_body(pin, "demo student"));
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(json::parse(again.body).at("token"), *tokens.begin());
}

// Being full is treated differently depending on who asks: the address that filled the hub is
// refused, while another address is given a place taken from it.
TEST(HubServer, OneAddressThatTakesEveryPlaceGivesUpItsIdlestToOthers)
{
    Hub hub;
    hv::test::TestConnection prankster(hub.port, "127.0.0.5");
    auto join_from_prankster = [&](std::string const& name) {
        prankster.send(hv::test::request_text("POST", "/api/hub/join", { { "Content-Type", "application/json" } },
            join_body(pin, name)));
        return prankster.read_response();
    };
    std::vector<std::string> tokens;
    // Each name is new and so takes a place of its own; a repeated name would be given its old
    // place and the hub would not fill up.
    for (std::size_t i = 0; i < hv::max_check_ins; ++i) {
        auto answer = join_from_prankster("Prank " + std::to_string(i));
        ASSERT_EQ(answer.status, 200) << i;
        tokens.push_back(json::parse(answer.body).at("token").get<std::string>());
    }
    // The address holds every place: it takes none from itself.
    EXPECT_EQ(join_from_prankster("One more").status, 403);
    // Besides showing that the refusal cost nobody a place, this uses the last token, so that it
    // is not the idle one when a place must be given up.
    EXPECT_EQ(hub.get("/api/student/assignments", tokens.back()).status, 200);

    // A classmate elsewhere gets the place its first, unused, check-in held.
    Pending classmate(hub.port, "127.0.0.6", join_body(pin, "Ada"));
    EXPECT_EQ(classmate.status(), 200);
    EXPECT_EQ(hub.get("/api/student/assignments", tokens.front()).status, 401);
    EXPECT_EQ(hub.get("/api/student/assignments", tokens.back()).status, 200);
    // One row more than there are places: the row of the pupil who lost the place stays as a
    // record of attendance, and the refused "One more" wrote none.
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM attendance WHERE session_id = ?1", { hub.session }),
        std::to_string(hv::max_check_ins + 1));
}

// The list of pupils is asked for with the check-in request itself, by leaving the name out or
// sending null; the PIN is checked for it just as for a check-in.
TEST(HubServer, TheCourseListIsShownOnlyToWhoeverTypedThePin)
{
    Hub hub;
    // Three people besides the seeded pupil: one whose enrolment is inactive, one enrolled as a
    // teacher, and one active pupil. The first two must not appear in the list, for two different
    // reasons.
    auto left = fixtures::add_user(hub.app, "Carl Left", "student");
    fixtures::enrol(hub.app, hub.course, left, "inactive");
    fixtures::enrol(hub.app, hub.course, fixtures::add_user(hub.app, "Tess Teacher", "teacher"));
    fixtures::enrol(hub.app, hub.course, fixtures::add_user(hub.app, "Ada Lovelace", "student"));
    struct Case {
        char const* why;
        std::string body;
        int status;
    };
    // The last case is a JSON list where an object is expected; it is refused for its shape with
    // 422, although it contains the right PIN.
    Case const refused[] = {
        { "a wrong PIN", R"({"pin":"999999"})", 401 },
        { "a wrong PIN and a null name", R"({"pin":"999999","name":null})", 401 },
        { "no PIN at all", R"({"pin":""})", 401 },
        { "the PIN as a list", R"(["042517"])", 422 },
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.why);
        auto answer = hub.post("/api/hub/join", c.body);
        EXPECT_EQ(answer.status, c.status);
        // Looks for the name of a pupil who is on the list, so a refusal that let the list slip
        // out in any form would be noticed.
        EXPECT_EQ(answer.body.find("Demo Student"), std::string::npos) << answer.body;
    }
    // Only active pupils, by name; nothing is checked in.
    auto listed = hub.post("/api/hub/join", R"({"pin":"042517"})");
    ASSERT_EQ(listed.status, 200);
    // Ada was enrolled after the seeded pupil but stands first, so the order is by name and not by
    // enrolment.
    EXPECT_EQ(listed.body, R"({"course_title":"Introduction to Science","pupils":["Ada Lovelace","Demo Student"]})");
    EXPECT_EQ(hub.post("/api/hub/join", R"({"pin":"042517","name":null})").body, listed.body);
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM attendance"), "0");
}

TEST(HubServer, ANameOnTheCourseListIsCheckedInAsTheListSpellsIt)
{
    Hub hub;
    // Uses EXPECT and not a throw, because an ASSERT cannot be used in a lambda that returns a
    // value. It returns the whole answer, whose name, list mark and token are needed below.
    auto join = [&](std::string const& name) {
        auto answer = hub.post("/api/hub/join", json { { "pin", pin }, { "name", name } }.dump());
        EXPECT_EQ(answer.status, 200) << name;
        return json::parse(answer.body);
    };
    auto listed = join("  demo STUDENT ");
    EXPECT_EQ(listed.at("name"), "Demo Student");
    EXPECT_EQ(listed.at("on_course_list"), true);
    EXPECT_EQ(listed.at("message"), "Welcome, Demo Student! You are checked in.");
    // Two letters swapped are enough to make it another name: the pupil is admitted all the same,
    // but as someone not on the list.
    auto typo = join("Demo Studnet");
    EXPECT_EQ(typo.at("name"), "Demo Studnet");
    EXPECT_EQ(typo.at("on_course_list"), false);
    EXPECT_EQ(hub.count("SELECT group_concat(student_name, '|') FROM attendance"), "Demo Student|Demo Studnet");

    // The listed pupil's hand-in reaches their account; the typo's reaches none.
    auto assignment = seeded_assignment(hub);
    // Hands in under the name the server gave back and with that pupil's token, then returns the
    // account the hand-in was stored for, or null.
    auto hand_in = [&](json const& joined) {
        auto answer = hub.post("/api/student/submit",
            json { { "assignment_id", assignment }, { "student_name", joined.at("name") }, { "body", "My report" } },
            joined.at("token").get<std::string>());
        EXPECT_EQ(answer.status, 200);
        return json::parse(answer.body).at("student_id");
    };
    EXPECT_EQ(hand_in(listed), fixtures::demo_user(hub.app, "student"));
    EXPECT_TRUE(hand_in(typo).is_null());
}

TEST(HubServer, CheckInsAreBoundedInLengthAndInNumber)
{
    Hub hub;
    std::string accented;
    // One hundred letters of two bytes each in UTF-8 make 200 bytes. That this is accepted, and
    // one plain letter more refused, shows that the limit of 100 counts characters and not bytes.
    for (int i = 0; i < 100; ++i)
        accented += "\u00e9";
    EXPECT_EQ(hub.post("/api/hub/join", json { { "pin", pin }, { "name", accented } }.dump()).status, 200);
    EXPECT_EQ(hub.post("/api/hub/join", json { { "pin", pin }, { "name", accented + "e" } }.dump()).status, 400);
    // Starts at 1 because the accented name already holds a place; the refused name of 101
    // characters holds none. After the loop the hub is exactly full.
    for (std::size_t i = 1; i < hv::max_check_ins; ++i)
        ASSERT_EQ(hub.post("/api/hub/join", json { { "pin", pin }, { "name", "Pupil " + std::to_string(i) } }.dump()).status,
            200)
            << i;
    // These check-ins come from the same address that holds the places, so no other address's
    // place can be given up for it and the answer is 403.
    auto over = hub.post("/api/hub/join", json { { "pin", pin }, { "name", "One too many" } }.dump());
    EXPECT_EQ(over.status, 403);
    EXPECT_EQ(over.body, "");
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM attendance"), std::to_string(hv::max_check_ins));
    // The list still answers whoever has the PIN.
    EXPECT_EQ(hub.post("/api/hub/join", R"({"pin":"042517"})").status, 200);
}

TEST(HubServer, EveryPupilRouteNeedsAJoinTokenOfThisServer)
{
    Hub hub;
    // A second server with its own database: the token from it is well formed and valid there,
    // which makes it a harder case than mere nonsense.
    Hub other;
    auto foreign = other.join("Ada");
    auto quiz = seeded_quiz(hub);
    // The ids in the bodies are made up, since the test asks whether a request passes the token
    // check and not what the route then does. A new pupil route must be added here, or the
    // comparison with the router's table below fails.
    Route const routes[] = {
        { "GET", "/api/student/session", "" },
        { "GET", "/api/student/materials", "" },
        { "GET", "/api/student/assignments", "" },
        { "GET", "/api/student/announcements", "" },
        { "GET", "/api/student/forum", "" },
        { "POST", "/api/student/forum/post", R"({"topic_id":"t","author_name":"Ada","body":"Hi"})" },
        { "GET", "/api/student/quizzes", "" },
        { "GET", "/api/student/quiz/" + quiz, "" },
        { "POST", "/api/student/quiz/submit", R"({"quiz_id":"q","student_name":"Ada","answers":[]})" },
        { "GET", "/api/student/poll", "" },
        { "POST", "/api/student/poll/vote", R"({"poll_id":"p","student_name":"Ada","option_index":0})" },
        { "POST", "/api/student/submit", R"({"assignment_id":"a","student_name":"Ada","body":"x"})" },
        { "POST", "/api/student/push/register", R"({"student_name":"Ada","platform":"fcm","token":"12345678"})" },
    };
    auto own = hub.join("Ada");
    for (auto const& r : routes) {
        SCOPED_TRACE(r.path);
        for (std::string const& token : { std::string(), std::string("not-a-token"), foreign }) {
            auto answer = std::string(r.method) == "GET" ? hub.get(r.path, token) : hub.post(r.path, r.body, token);
            EXPECT_EQ(answer.status, 401) << "token '" << token << "'";
            EXPECT_EQ(answer.body, "");
        }
        // Even a body that is not JSON is not looked at without a token.
        if (std::string(r.method) == "POST") {
            // The body is wrapped in std::string because a bare literal would fit both forms of
            // post. An answer of 400 here would mean that the body was parsed before the token was
            // checked.
            EXPECT_EQ(hub.post(r.path, std::string("{"), "").status, 401);
        }
        // Anything but 401 will do: with made-up ids a route may well answer 404 or 400. The
        // session route waits first, but only for the fixture's patience of 20 milliseconds.
        auto answer = std::string(r.method) == "GET" ? hub.get(r.path, own) : hub.post(r.path, r.body, own);
        EXPECT_NE(answer.status, 401);
    }

    // Every other route of the hub is one that anyone on the network may
    // call: a new route must pass the pupils' gate or be added here.
    std::set<std::pair<std::string, std::string>> open = {
        { "GET", "/" }, { "GET", "/student" }, { "GET", "/sw.js" }, { "GET", "/favicon.ico" },
        { "GET", "/api/hub/info" }, { "POST", "/api/hub/join" },
    };
    std::set<std::pair<std::string, std::string>> listed;
    // The routes above hold a real quiz id, while the router lists the pattern, so that one path
    // is put back into its pattern before comparing.
    for (auto const& r : routes)
        listed.insert({ r.method, r.path == "/api/student/quiz/" + quiz ? "/api/student/quiz/{quiz_id}" : r.path });
    // Built just to read the routing table; it is not started and no request reaches it.
    hv::HubServerState served(HubSession { hub.session, hub.course, "x", pin, std::nullopt }, hub.app.state().db);
    // Erasing a match ticks the route off. A route in neither set fails at once, and so does one
    // listed twice, since the second erase finds nothing. What is left over afterwards would be a
    // route this test expects but the hub does not have.
    for (auto const& entry : hv::hub_router(served).table()) {
        std::pair<std::string, std::string> route { entry.method, entry.pattern };
        EXPECT_TRUE(open.erase(route) == 1 || listed.erase(route) == 1) << entry.method << " " << entry.pattern;
    }
    EXPECT_TRUE(open.empty() && listed.empty());
}

TEST(HubServer, ContentRoutesServeTheSessionsCourse)
{
    Hub hub;
    auto token = hub.join("Demo Student");
    auto other_course = fixtures::add_course(hub.app, "Other");
    // Set to NULL so that the answer can be compared as exact text below and shows that absent
    // values are sent as null and not left out.
    fixtures::exec(hub.app, "UPDATE assignments SET description = NULL, due_at = NULL WHERE course_id = ?1",
        { hub.course });

    auto materials = hub.get("/api/student/materials", token);
    ASSERT_EQ(materials.status, 200);
    auto list = json::parse(materials.body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("title"), "Safety guidelines");
    EXPECT_EQ(list[0].at("kind"), "note");
    EXPECT_TRUE(list[0].at("ai_lab").is_object());
    // The number of fields is checked, so that a new column in the query does not reach pupils
    // unnoticed.
    EXPECT_EQ(list[0].size(), 5u);

    auto assignments = hub.get("/api/student/assignments", token);
    ASSERT_EQ(assignments.status, 200);
    EXPECT_EQ(assignments.body, R"([{"id":")" + seeded_assignment(hub)
            + R"(","title":"Lab Report 1","description":null,"due_at":null,"max_points":100.0}])");

    // 25 of the course, 5 general, 3 of another course: the 20 newest of the 30.
    for (int i = 0; i < 33; ++i) {
        // Rows 0 to 24 belong to the course, 25 to 29 to no course, and 30 to 32 to another one.
        // The last three are the newest, so they would head the list if the course were not looked
        // at.
        db::Value course = i < 25 ? db::Value(hub.course) : i < 30 ? db::Value(db::Null {}) : db::Value(other_course);
        char at[40];
        // The row's number becomes the minute, padded to two digits, so a later row is newer and
        // the times sort correctly even when compared as text.
        std::snprintf(at, sizeof at, "2026-03-02T10:%02d:00+00:00", i);
        fixtures::exec(hub.app, "INSERT INTO announcements (id, course_id, title, body, created_at) "
                                "VALUES (?1, ?2, ?3, 'b', ?4)",
            { new_uuid(), course, fixtures::numbered("A", i), std::string(at) });
    }
    auto announcements = json::parse(hub.get("/api/student/announcements", token).body);
    ASSERT_EQ(announcements.size(), 20u);
    // Of the 30 that count, A29 is the newest and comes from the general ones; twenty rows down
    // from there end at A10.
    EXPECT_EQ(announcements[0].at("title"), "A29");
    EXPECT_EQ(announcements[19].at("title"), "A10");
    EXPECT_EQ(announcements[0].size(), 3u);

    // One topic more than the route returns: T0 is the oldest and falls away, leaving T30 down to
    // T1.
    for (int i = 0; i < 31; ++i) {
        char at[40];
        std::snprintf(at, sizeof at, "2026-03-02T11:%02d:00+00:00", i);
        fixtures::exec(hub.app, "INSERT INTO forum_topics (id, course_id, title, author_name, created_at) "
                                "VALUES (?1, ?2, ?3, 'Teacher', ?4)",
            { std::string("topic-") + std::to_string(i), hub.course, std::string("T") + std::to_string(i), std::string(at) });
    }
    // Newer than the 31 topics above, so it would come first in the list if topics of other
    // courses were let through. Its id also serves the refused post below.
    fixtures::exec(hub.app, "INSERT INTO forum_topics (id, course_id, title, author_name, created_at) "
                            "VALUES ('elsewhere', ?1, 'Other', 'Teacher', '2026-03-02T12:00:00+00:00')",
        { other_course });
    auto topics = json::parse(hub.get("/api/student/forum", token).body);
    ASSERT_EQ(topics.size(), 30u);
    EXPECT_EQ(topics[0].at("title"), "T30");
    EXPECT_EQ(topics[0].size(), 4u);

    struct Case {
        char const* why;
        json body;
        int status;
    };
    // The author's name and the body are trimmed, but the topic's id is not: " topic-1" with its
    // space is an unknown topic. A blank field is 400, a name other than the token's is 403, and a
    // topic outside the course is 404 just like one that does not exist.
    Case const posts[] = {
        { "a blank author", { { "topic_id", "topic-1" }, { "author_name", "  " }, { "body", "Hi" } }, 400 },
        { "a body of line breaks", { { "topic_id", "topic-1" }, { "author_name", "Demo Student" }, { "body", "\n\n" } }, 400 },
        { "another pupil's name", { { "topic_id", "topic-1" }, { "author_name", "Ada" }, { "body", "Hi" } }, 403 },
        { "a topic of another course", { { "topic_id", "elsewhere" }, { "author_name", "Demo Student" }, { "body", "Hi" } }, 404 },
        { "an unknown topic", { { "topic_id", " topic-1" }, { "author_name", "Demo Student" }, { "body", "Hi" } }, 404 },
        { "the pupil's own name, spaced", { { "topic_id", "topic-1" }, { "author_name", " Demo Student " }, { "body", " Hi " } }, 201 },
    };
    for (auto const& c : posts) {
        SCOPED_TRACE(c.why);
        auto answer = hub.post("/api/student/forum/post", c.body, token);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, "");
    }
    // Five of the six posts were refused and must have stored nothing; the one kept has lost the
    // spaces around its name and text.
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM forum_posts"), "1");
    EXPECT_EQ(hub.count("SELECT author_name || '|' || body FROM forum_posts WHERE topic_id = 'topic-1'"),
        "Demo Student|Hi");
}

// Relies on the seeded quiz having two questions with choices, where index 1 is right, and one
// with a short answer.
TEST(HubServer, QuizRoutesHideTheAnswersAndGradeThePupilsOwnAttempt)
{
    Hub hub;
    auto token = hub.join("Ada");
    auto quiz = seeded_quiz(hub);
    // Added after the seeded quiz's id was read, because seeded_quiz expects a single quiz in the
    // course.
    auto draft = new_uuid();
    fixtures::exec(hub.app, "INSERT INTO quizzes (id, course_id, title, max_points, status, created_at) "
                            "VALUES (?1, ?2, 'Draft', 0, 'draft', '2026-01-01T00:00:00+00:00')",
        { draft, hub.course });

    auto quizzes = json::parse(hub.get("/api/student/quizzes", token).body);
    ASSERT_EQ(quizzes.size(), 1u);
    EXPECT_EQ(quizzes[0].at("id"), quiz);
    EXPECT_EQ(quizzes[0].at("question_count"), 3);
    EXPECT_EQ(quizzes[0].at("max_points"), 3.0);
    EXPECT_EQ(quizzes[0].at("time_limit_minutes"), 15);

    auto detail = hub.get("/api/student/quiz/" + quiz, token);
    ASSERT_EQ(detail.status, 200);
    // Looks for the word anywhere in the raw text, so it catches a field that names the right
    // answer whatever the exact name or depth. A question whose own wording contained it would
    // fail too.
    EXPECT_EQ(detail.body.find("correct"), std::string::npos);
    auto questions = json::parse(detail.body).at("questions");
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[0].at("options")[1], "Safety goggles");
    EXPECT_EQ(questions[2].at("kind"), "short_answer");
    EXPECT_EQ(hub.get("/api/student/quiz/" + draft, token).status, 404);
    EXPECT_EQ(hub.get("/api/student/quiz/unknown", token).status, 404);
    // The submit route's own path, never a quiz called "submit".
    EXPECT_EQ(hub.get("/api/student/quiz/submit", token).status, 405);

    // Built from the questions as the route returned them, so the ids are those a pupil's page
    // would use. The short answer has spaces around it and still earns its point.
    json right = json::array();
    for (auto const& q : questions) {
        if (q.at("kind") == "short_answer")
            right.push_back({ { "question_id", q.at("id") }, { "text_answer", " observation " } });
        else
            right.push_back({ { "question_id", q.at("id") }, { "selected_index", 1 } });
    }
    struct Case {
        char const* why;
        json body;
        int status;
    };
    // The first case pairs a blank name with an unknown quiz: 400 shows that the name is checked
    // first, since the quiz alone would give 404. A draft answers just as an unknown quiz does, so
    // a pupil cannot tell that it exists.
    Case const cases[] = {
        { "a blank name before the quiz is looked up", { { "quiz_id", "unknown" }, { "student_name", " " }, { "answers", json::array() } }, 400 },
        { "another pupil's name", { { "quiz_id", quiz }, { "student_name", "Grace" }, { "answers", right } }, 403 },
        { "a draft quiz", { { "quiz_id", draft }, { "student_name", "Ada" }, { "answers", json::array() } }, 404 },
        { "an unknown quiz", { { "quiz_id", "unknown" }, { "student_name", "Ada" }, { "answers", json::array() } }, 404 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(hub.post("/api/student/quiz/submit", c.body, token).status, c.status);
    }
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM quiz_attempts"), "0");

    auto graded = hub.post("/api/student/quiz/submit",
        json { { "quiz_id", quiz }, { "student_name", "Ada" }, { "answers", right } }, token);
    ASSERT_EQ(graded.status, 200);
    auto result = json::parse(graded.body);
    EXPECT_EQ(result.at("score"), 3.0);
    EXPECT_EQ(result.at("max_score"), 3.0);
    // No answers at all is a valid attempt worth zero points. It is also the pupil's second, and
    // the count below shows that it is stored beside the first and does not replace it.
    auto empty = hub.post("/api/student/quiz/submit",
        json { { "quiz_id", quiz }, { "student_name", "Ada" }, { "answers", json::array() } }, token);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(json::parse(empty.body).at("score"), 0.0);
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM quiz_attempts WHERE student_name = 'Ada'"), "2");
}

// A read of the database that fails is the database's failure, by its
// kind, on a route that looks a row up and on a write that checks its row
// first; only a row that is not there is 404.
TEST(HubServer, AFailedReadIs503AndOnlyAMissingRowIs404)
{
    Hub hub;
    auto token = hub.join("Ada");
    auto unknown_quiz = json { { "quiz_id", "unknown" }, { "student_name", "Ada" }, { "answers", json::array() } };
    struct Case {
        char const* why;
        // A function and not a stored answer, because the same request is sent twice: while reads
        // fail and again afterwards.
        std::function<ClientResponse()> ask;
    };
    Case const cases[] = {
        { "a quiz looked up", [&] { return hub.get("/api/student/quiz/unknown", token); } },
        { "the quiz of an attempt", [&] { return hub.post("/api/student/quiz/submit", unknown_quiz, token); } },
    };
    // The lock is a temporary that ends with this statement, so it is no longer held when the
    // server needs the database for the requests below.
    auto path = hub.app.state().db.lock().value().conn().file_path();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        {
            // The failure lasts as long as this object, hence the inner braces. Once it is gone
            // the same request must find the database working and answer 404.
            fixtures::RecoveringProgram held(path);
            EXPECT_EQ(c.ask().status, 503);
        }
        EXPECT_EQ(c.ask().status, 404);
    }
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM quiz_attempts"), "0");
}

TEST(HubServer, PollRoutesCountOneVotePerPupil)
{
    Hub hub;
    auto ada = hub.join("Ada");
    EXPECT_EQ(hub.get("/api/student/poll", ada).status, 404);
    // Added while no poll is open: a closed poll alone must look to the pupil like no poll at all.
    auto closed = add_poll(hub, hub.session, "closed");
    EXPECT_EQ(hub.get("/api/student/poll", ada).status, 404);

    auto other_session = fixtures::add_session(hub.app, hub.course, "Earlier", "2026-03-01T09:00:00+00:00");
    auto elsewhere = add_poll(hub, other_session);
    auto poll = add_poll(hub, hub.session);
    auto shown = hub.get("/api/student/poll", ada);
    ASSERT_EQ(shown.status, 200);
    auto results = json::parse(shown.body);
    EXPECT_EQ(results.at("poll").at("id"), poll);
    // There is an entry for each option even before anyone has voted, so a page can match the
    // counts to the options by position.
    EXPECT_EQ(results.at("vote_counts"), json::array({ 0, 0, 0 }));

    auto vote = [&](std::string const& token, std::string const& poll_id, std::string const& name, int option) {
        return hub.post("/api/student/poll/vote",
            json { { "poll_id", poll_id }, { "student_name", name }, { "option_index", option } }, token);
    };
    struct Case {
        char const* why;
        std::string poll;
        std::string name;
        int option;
        int status;
    };
    // A poll of another session is 404 like an unknown one, whereas a closed poll of this session
    // is known and refused with 400. With three options, -1 and 3 are the nearest choices outside
    // the range.
    Case const cases[] = {
        { "a poll of another session", elsewhere, "Ada", 0, 404 },
        { "an unknown poll", "unknown", "Ada", 0, 404 },
        { "a closed poll of this session", closed, "Ada", 0, 400 },
        { "an option below the first", poll, "Ada", -1, 400 },
        { "an option past the last", poll, "Ada", 3, 400 },
        { "a blank name", poll, " ", 0, 400 },
        { "another pupil's name", poll, "Grace", 0, 403 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(vote(ada, c.poll, c.name, c.option).status, c.status);
    }
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM session_poll_votes"), "0");
    EXPECT_EQ(hub.post("/api/student/poll/vote", std::string(R"({"poll_id":"p","student_name":"Ada","option_index":1.5})"), ada).status, 422);

    // Several pupils at once, each voting twice: the second choice counts.
    std::vector<std::string> names;
    std::vector<std::string> tokens;
    // The pupils check in one after another before a thread starts, so the two vectors no longer
    // change while the threads read them.
    for (int i = 0; i < 12; ++i) {
        names.push_back("Pupil " + std::to_string(i));
        tokens.push_back(hub.join(names.back()));
    }
    std::vector<std::thread> voters;
    std::atomic<int> refused { 0 };
    for (int i = 0; i < 12; ++i) {
        // The index is captured by value because the loop goes on changing it. The threads count
        // refusals and leave the judging to the main thread, which does it after they have been
        // joined.
        voters.emplace_back([&, i] {
            if (vote(tokens[i], poll, names[i], 0).status != 200)
                ++refused;
            if (vote(tokens[i], poll, names[i], i % 3).status != 200)
                ++refused;
        });
    }
    for (auto& t : voters)
        t.join();
    EXPECT_EQ(refused, 0);
    auto tally = json::parse(hub.get("/api/student/poll", ada).body);
    // The second choices are i % 3 for i from 0 to 11, so each option gets four. Were first
    // choices kept, the result would be 12, 0, 0; were both counted, the total would be 24.
    EXPECT_EQ(tally.at("vote_counts"), json::array({ 4, 4, 4 }));
    EXPECT_EQ(tally.at("total_votes"), 12);
}

TEST(HubServer, HandInsAreThePupilsOwnWithAttachmentsUpTheLimit)
{
    Hub hub;
    // Checked in under the course list's spelling of the name.
    auto token = hub.join("demo student");
    auto assignment = seeded_assignment(hub);
    // Lives in a course of its own, so it exists but is out of reach for a pupil of this session.
    auto other_assignment = fixtures::add_assignment(hub.app, fixtures::add_course(hub.app, "Other"), "Elsewhere");
    auto submit = [&](json body) { return hub.post("/api/student/submit", body, token); };
    auto hand_in = [&](std::string const& id, std::string const& name, std::string const& text) {
        return json { { "assignment_id", id }, { "student_name", name }, { "body", text } };
    };
    struct Case {
        char const* why;
        json body;
        int status;
    };
    // The order of the next lines matters. The name-only body is copied before any data is set and
    // so keeps a null, while with_data holds a reference and copies the body as it is at the time
    // of the call, replacing its data.
    auto file_only = hand_in(assignment, "Demo Student", " ");
    file_only["file_name"] = "notes.txt";
    auto name_only = file_only;
    name_only["file_data"] = nullptr;
    auto with_data = [&](std::string data) {
        auto body = file_only;
        body["file_data"] = std::move(data);
        return body;
    };
    file_only["file_data"] = "aGVsbG8=";
    struct Refusal {
        char const* why;
        json body;
        int status;
        char const* reason; // the core's, sent with a 400
    };
    // The last two cases fix the order of the checks: data that is far too long is refused for its
    // size even though it is also malformed. The shorter malformed ones reach the decoder and are
    // refused for their encoding.
    Refusal const cases[] = {
        { "an assignment of another course", hand_in(other_assignment, "Demo Student", "x"), 404, nullptr },
        { "an unknown assignment", hand_in("unknown", "Demo Student", "x"), 404, nullptr },
        { "another pupil's name", hand_in(assignment, "Ada", "x"), 403, nullptr },
        { "a blank name", hand_in(assignment, "  ", "x"), 400, "Student name is required" },
        { "no text and no file", hand_in(assignment, "Demo Student", "  "), 400, "Enter text or attach a file" },
        { "a file name without data", name_only, 400, "File name and data are both required for attachments" },
        { "URL-safe base64", with_data("aGk-"), 400, "Invalid file encoding" },
        { "a line break that does not excuse letters after the padding", with_data("QQ==\r\nQUJD"), 400,
            "Invalid file encoding" },
        { "letters after the padding", with_data("QQ==QUJD"), 400, "Invalid file encoding" },
        { "a tiny file and three mebibytes after its padding", with_data("QQ==" + std::string(3 << 20, 'A')), 400,
            "Attached file exceeds 2 MB limit" },
        { "three mebibytes of what is no base64", with_data(std::string(3 << 20, '*')), 400,
            "Attached file exceeds 2 MB limit" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto answer = submit(c.body);
        EXPECT_EQ(answer.status, c.status);
        // A 400 carries its reason as JSON for the page to show, while 403 and 404 go out with an
        // empty body.
        if (c.reason)
            EXPECT_EQ(answer.body, (json { { "error", c.reason } }.dump()));
        else
            EXPECT_EQ(answer.body, "");
    }
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM assignment_submissions"), "0");

    auto stored = submit(file_only);
    ASSERT_EQ(stored.status, 200);
    auto row = json::parse(stored.body);
    // The text was a single space, which alone would have been refused as blank; with a file
    // attached it is accepted and stored empty.
    EXPECT_EQ(row.at("body"), "");
    EXPECT_EQ(row.at("file_data"), "aGVsbG8=");
    EXPECT_EQ(row.at("student_name"), "Demo Student");
    EXPECT_EQ(row.at("student_id"), fixtures::demo_user(hub.app, "student"));
    // Line breaks (as MIME writes them) and spaces inside the data decode as
    // without them, and are kept as sent.
    for (std::string data : { "aGVs\nbG8=", "aGVs bG8=", "aGVs\r\nbG8=\r\n" }) {
        SCOPED_TRACE(data);
        auto broken = submit(with_data(data));
        ASSERT_EQ(broken.status, 200) << broken.body;
        // Breaks and spaces inside the data stay, but those at its end are trimmed: of the third
        // example the first line break is kept and the last is not.
        EXPECT_EQ(json::parse(broken.body).at("file_data"), std::string(hv::trim(data)));
    }

    // The largest file the page allows, as base64 with room for the rest of
    // the body; one byte more is the core's refusal, not the body limit's.
    auto largest = hand_in(assignment, "Demo Student", std::string(100 * 1024, 'w'));
    largest["file_name"] = "scan.pdf";
    // Exactly 2 MiB once decoded, but 2,796,204 characters as sent, and 100 KiB of text beside it.
    // The server's limit for a body must leave room for both.
    largest["file_data"] = base64_of_zeros(2 * 1024 * 1024);
    EXPECT_EQ(submit(largest).status, 200);
    // One byte more fills up the last group of three, so the text is again 2,796,204 characters
    // long and just its padding is gone. The length of the text cannot tell the two apart; the
    // decoded size has to.
    largest["file_data"] = base64_of_zeros(2 * 1024 * 1024 + 1);
    EXPECT_EQ(submit(largest).status, 400);
    // The file without text, the three with breaks or spaces, and the largest; refused hand-ins
    // left nothing behind.
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM assignment_submissions"), "5");
}

// The allowance is shared by hand-ins, forum posts and quiz answers, so the test fills it with one
// kind and then tries the others against what remains.
TEST(HubServer, WhatOnePupilKeepsInASessionIsBounded)
{
    Hub hub;
    auto token = hub.join("Demo Student");
    auto classmate = hub.join("Ada");
    auto assignment = seeded_assignment(hub);
    auto quiz = seeded_quiz(hub);
    auto question = hub.count("SELECT id FROM quiz_questions WHERE quiz_id = ?1 LIMIT 1", { quiz });
    fixtures::exec(hub.app,
        "INSERT INTO forum_topics (id, course_id, title, author_name, created_at) VALUES ('talk', ?1, 'Talk', 'Teacher', ?2)",
        { hub.course, now_rfc3339() });
    // Each keeps 2,796,216 bytes: its text, the file's name and the file.
    auto largest_hand_in = [&](std::string const& name) {
        // The sum is 4 for "scan", 8 for "scan.pdf" and 2,796,204 for the file as base64. The file
        // counts at its encoded length, which is what is stored, and not at its 2 MiB.
        return json { { "assignment_id", assignment }, { "student_name", name }, { "body", "scan" },
            { "file_name", "scan.pdf" }, { "file_data", base64_of_zeros(hv::max_attachment_bytes) } };
    };
    auto post_of = [](std::size_t bytes, std::string const& name = "Demo Student") {
        return json { { "topic_id", "talk" }, { "author_name", name }, { "body", std::string(bytes, 'p') } };
    };
    json long_answer = { { "quiz_id", quiz }, { "student_name", "Demo Student" },
        { "answers", json::array({ { { "question_id", question }, { "text_answer", std::string(100'000, 'q') } } }) } };

    struct Case {
        char const* why;
        char const* path;
        json body;
        int status;
    };
    // Three of the largest hand-ins leave 2,097,112 of the 10 MiB.
    Case const cases[] = {
        { "a first file", "/api/student/submit", largest_hand_in("Demo Student"), 200 },
        { "a second", "/api/student/submit", largest_hand_in("Demo Student"), 200 },
        { "a third", "/api/student/submit", largest_hand_in("Demo Student"), 200 },
        { "a fourth", "/api/student/submit", largest_hand_in("Demo Student"), 400 },
        { "a post that fits in what is left", "/api/student/forum/post", post_of(2'000'000), 201 },
        { "a post past it", "/api/student/forum/post", post_of(100'000), 400 },
        { "quiz answers past it", "/api/student/quiz/submit", long_answer, 400 },
        { "a post that still fits", "/api/student/forum/post", post_of(1'000), 201 },
    };
    // The order carries the sums. After three files 2,097,112 bytes are left, and after the long
    // post 97,112, so 100,000 more is refused as a post and as quiz answers. The refusals use
    // nothing up, so 1,000 bytes still fit.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto answer = hub.post(c.path, c.body, token);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(answer.body, (json { { "error", hv::pupil_storage_full } }.dump()));
        }
    }
    // Asks the counting function directly, holding the database lock until it returns. On a
    // failure it gives -1, which no sum of bytes can equal.
    auto stored = [&](std::string const& name) {
        auto db = hub.app.state().db.lock();
        auto bytes = hv::pupil_stored_bytes(db->conn(),
            HubSession { hub.session, hub.course, "Introduction to Science", pin, std::nullopt }, name);
        EXPECT_TRUE(bytes.ok());
        return bytes.ok() ? bytes.value() : -1;
    };
    EXPECT_EQ(stored("Demo Student"), 3 * 2'796'216 + 2'001'000);
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM quiz_attempts WHERE student_name = 'Demo Student'"), "0");

    // A classmate keeps her own share, and checking in again gives the
    // pupil none back.
    EXPECT_EQ(hub.post("/api/student/forum/post", post_of(100'000, "Ada"), classmate).status, 201);
    // Checking in again, even in another letter case, leads to the same pupil, and the bytes are
    // counted by the pupil's name and not by token.
    EXPECT_EQ(hub.post("/api/student/forum/post", post_of(100'000), hub.join("demo student")).status, 400);

    // The next class begins with nothing kept.
    stop_hub_server(hub.state);
    // The count begins at the session's start, so a session that starts now leaves the earlier
    // work out although its rows remain in the table.
    auto next = fixtures::add_session(hub.app, hub.course, "Next", now_rfc3339());
    auto restarted = spawn_hub_server(hub.state, hub.app.state().db,
        HubSession { next, hub.course, "Introduction to Science", pin, std::nullopt }, { "127.0.0.1", {} });
    ASSERT_TRUE(restarted.ok()) << restarted.error();
    // The restarted server may have another port, and the fixture's helpers send to the one stored
    // here.
    hub.port = restarted.value();
    EXPECT_EQ(hub.post("/api/student/forum/post", post_of(100'000), hub.join("Demo Student")).status, 201);
}

// Works without a server: the rows are written directly, because the routes would not let a test
// choose the time of a hand-in or another pupil's name.
TEST(HubServer, APupilsKeptBytesAreTheirWorkInTheCourseSinceTheSessionBegan)
{
    fixtures::TestApp app;
    auto course = seeded_course(app);
    auto other = fixtures::add_course(app, "Other");
    auto session = fixtures::add_session(app, course, "Live", "2026-03-02T09:00:00+00:00");
    auto here = fixtures::add_assignment(app, course, "Here");
    auto there = fixtures::add_assignment(app, other, "There");
    auto quiz = fixtures::add_quiz(app, course);
    fixtures::exec(app, "INSERT INTO forum_topics (id, course_id, title, author_name, created_at) "
                        "VALUES ('talk', ?1, 'Talk', 'Teacher', '2026-01-01T00:00:00+00:00')",
        { course });
    // The text is two characters but three bytes, so a count of characters would come out one
    // short.
    auto hand_in = [&](std::string const& assignment, std::string const& name, std::string const& at) {
        fixtures::exec(app,
            "INSERT INTO assignment_submissions (id, assignment_id, student_name, body, file_name, file_data, submitted_at) "
            "VALUES (?1, ?2, ?3, 'h\u00e9', 'a.txt', 'QUJD', ?4)",
            { new_uuid(), assignment, name, at });
    };
    struct Case {
        char const* why;
        std::function<void()> write;
        std::int64_t adds;
    };
    auto const during = std::string("2026-03-02T09:30:00+00:00");
    // The total grows from case to case: 12 after the first, still 12 after the next three, then
    // 17 with the post and 19 with the quiz answers. A case that adds 0 therefore shows that its
    // row left the total alone. "Adam" begins with "Ada", so a match on a prefix would fail.
    Case const cases[] = {
        // Its text of two characters in three bytes, the file's name, the file.
        { "a hand-in during the session", [&] { hand_in(here, "Ada", during); }, 3 + 5 + 4 },
        { "one before it began", [&] { hand_in(here, "Ada", "2026-03-02T08:59:59+00:00"); }, 0 },
        { "one in another course", [&] { hand_in(there, "Ada", during); }, 0 },
        { "one of another pupil", [&] { hand_in(here, "Adam", during); }, 0 },
        { "a post",
            [&] {
                fixtures::exec(app, "INSERT INTO forum_posts (id, topic_id, author_name, body, created_at) "
                                    "VALUES (?1, 'talk', 'Ada', 'hello', ?2)",
                    { new_uuid(), during });
            },
            5 },
        { "quiz answers",
            [&] {
                fixtures::exec(app, "INSERT INTO quiz_attempts (id, quiz_id, student_name, score, max_score, answers_json, "
                                    "submitted_at) VALUES (?1, ?2, 'Ada', 1, 2, '[]', ?3)",
                    { new_uuid(), quiz, during });
            },
            2 },
    };
    hv::HubSession const live { session, course, "Science", pin, std::nullopt };
    std::int64_t expected = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        c.write();
        expected += c.adds;
        // Taken after the row has been written and released at the end of the round, before the
        // next case writes.
        auto db = app.state().db.lock();
        auto bytes = hv::pupil_stored_bytes(db->conn(), live, "Ada");
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(bytes.value(), expected);
    }
}

TEST(HubServer, PushRegistrationIsForTheEnrolledPupilWhoJoined)
{
    Hub hub;
    auto pupil = hub.join("Demo Student");
    auto stranger = hub.join("Ada");
    auto push = [&](std::string const& token, std::string const& name, std::string const& platform,
                    std::string const& device) {
        return hub.post("/api/student/push/register",
            json { { "student_name", name }, { "platform", platform }, { "token", device } }, token);
    };
    struct Case {
        char const* why;
        std::string token;
        std::string name;
        std::string platform;
        std::string device;
        int status;
    };
    // Seven and eight characters lie on either side of the shortest device token accepted. The
    // spaces around the last one are not part of it: it is stored without them, as the row below
    // shows. The platform must match in letter case, unlike a pupil's name.
    Case const cases[] = {
        { "a token of seven characters", pupil, "Demo Student", "fcm", "1234567", 400 },
        { "a blank name", pupil, " ", "fcm", "12345678", 400 },
        { "another pupil's name", pupil, "Ada", "fcm", "12345678", 403 },
        { "the platform in capitals", pupil, "Demo Student", "FCM", "12345678", 400 },
        { "a pupil not enrolled", stranger, "Ada", "fcm", "12345678", 400 },
        { "eight characters with spaces around", pupil, "Demo Student", "fcm", "  12345678  ", 200 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto answer = push(c.token, c.name, c.platform, c.device);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, "");
    }
    // The statement has to give a single value, and it does because the five refused cases stored
    // no device.
    EXPECT_EQ(hub.count("SELECT user_id || '|' || token FROM push_devices"),
        fixtures::demo_user(hub.app, "student") + "|12345678");
}

// A pupil checked in under the course list's spelling acts under the name
// as they typed it on every route that names them, by the rule that matched
// it at check-in; any other pupil's name is still refused.
TEST(HubServer, TheNameTypedAtCheckInIsThePupilsOwnOnEveryRoute)
{
    Hub hub;
    auto token = hub.join("demo STUDENT");
    auto assignment = seeded_assignment(hub);
    auto quiz = seeded_quiz(hub);
    auto poll = add_poll(hub, hub.session);
    fixtures::exec(hub.app,
        "INSERT INTO forum_topics (id, course_id, title, author_name, created_at) VALUES ('talk', ?1, 'Talk', 'Teacher', ?2)",
        { hub.course, now_rfc3339() });
    struct Route {
        char const* path;
        std::function<json(std::string const& name)> body;
        // The status for a name that is the pupil's own: a forum post is answered 201, the other
        // routes 200.
        int accepted;
    };
    // Goes up with each body built, so that the registrations carry different device tokens and
    // can be counted as separate rows.
    int device = 0;
    Route const routes[] = {
        { "/api/student/submit",
            [&](std::string const& name) {
                return json { { "assignment_id", assignment }, { "student_name", name }, { "body", "My answer" } };
            },
            200 },
        { "/api/student/poll/vote",
            [&](std::string const& name) { return json { { "poll_id", poll }, { "student_name", name }, { "option_index", 1 } }; },
            200 },
        { "/api/student/push/register",
            [&](std::string const& name) {
                return json { { "student_name", name }, { "platform", "fcm" }, { "token", "device-" + std::to_string(++device) } };
            },
            200 },
        { "/api/student/quiz/submit",
            [&](std::string const& name) { return json { { "quiz_id", quiz }, { "student_name", name }, { "answers", json::array() } }; },
            200 },
        { "/api/student/forum/post",
            [&](std::string const& name) { return json { { "topic_id", "talk" }, { "author_name", name }, { "body", "Hi" } }; },
            201 },
    };
    struct Name {
        char const* why;
        char const* name;
        bool own;
    };
    // Three of the five names are the pupil's own, which is where the threes in the counts below
    // come from. The last one is a prefix of the typed name and must not be enough.
    Name const names[] = {
        { "as typed at check-in", "demo STUDENT", true },
        { "in other letter case, with spaces around", "  DEMO student ", true },
        { "as the course list spells it", "Demo Student", true },
        { "another pupil's", "Ada", false },
        { "one letter short", "demo STUDEN", false },
    };
    for (auto const& route : routes) {
        for (auto const& n : names) {
            SCOPED_TRACE(std::string(route.path) + ": " + n.why);
            auto answer = hub.post(route.path, route.body(n.name), token);
            // The bodies are otherwise valid, so a 403 can be due to nothing but the name.
            EXPECT_EQ(answer.status, n.own ? route.accepted : 403) << answer.body;
        }
    }
    // Each write is stored under the checked-in spelling, as from any page.
    auto const pupil = fixtures::demo_user(hub.app, "student");
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM assignment_submissions WHERE student_name = 'Demo Student' AND student_id = ?1",
                  { pupil }),
        "3");
    // Three accepted votes but one row: a pupil's later vote takes the place of the earlier one,
    // whichever spelling it came under.
    EXPECT_EQ(hub.count("SELECT group_concat(student_name, '|') FROM session_poll_votes"), "Demo Student");
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM push_devices WHERE user_id = ?1", { pupil }), "3");
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM quiz_attempts WHERE student_name = 'Demo Student'"), "3");
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM forum_posts WHERE author_name = 'Demo Student'"), "3");
    EXPECT_EQ(hub.count("SELECT COUNT(*) FROM assignment_submissions WHERE student_name <> 'Demo Student'"), "0");
}

TEST(HubServer, AStoppedServerRefusesConnectionsAndItsTokensDieWithIt)
{
    Hub hub;
    auto token = hub.join("Ada");
    EXPECT_EQ(hub.get("/api/student/assignments", token).status, 200);
    // Kept aside to show that this very port no longer accepts connections after the stop.
    auto port = hub.port;
    stop_hub_server(hub.state);
    // The stop also clears the session and the PIN from the shared state, so nothing there still
    // describes a class that is over.
    EXPECT_FALSE(hub.state.running);
    EXPECT_FALSE(hub.state.session_id);
    EXPECT_FALSE(hub.state.pin);
    EXPECT_TRUE(hv::test::connection_refused(port));

    // The next session's server knows none of the earlier pupils.
    auto restarted = spawn_hub_server(hub.state, hub.app.state().db,
        HubSession { hub.session, hub.course, "Introduction to Science", pin, std::nullopt }, { "127.0.0.1", {} });
    ASSERT_TRUE(restarted.ok()) << restarted.error();
    hub.port = restarted.value();
    // The session, the course and the PIN are the same as before, yet the token is refused: it
    // belongs to the run of the server that issued it, and the pupil has to check in again.
    EXPECT_EQ(hub.get("/api/student/assignments", token).status, 401);
}

TEST(HubServer, TheEndOfTheSessionIsToldToWaitingPagesAndEndsEveryRoute)
{
    // A patience of 30 seconds keeps the waiting page from being told "not yet" before the test
    // announces the end.
    Hub hub(nullptr, std::chrono::seconds(30));
    auto token = hub.join("Ada");
    auto wait_request = hv::test::request_text("GET", "/api/student/session", { { hub_token_header, token } });
    hv::test::TestConnection waiting(hub.port);
    waiting.send(wait_request);
    // The end may be announced only once the page is known to be waiting. Were it to come first,
    // the request would find the session over and get 410, as the routes below do, and not the
    // message.
    while (hub.end->waiting() == 0)
        std::this_thread::yield();

    hub.end->come();
    auto told = waiting.read_response();
    EXPECT_EQ(told.status, 200);
    EXPECT_EQ(told.body, R"({"ended":true})");

    // From then on every pupil route, whatever it asks, and the check-in
    // answer 410; a request without a token of this server is still 401.
    Route const routes[] = {
        { "GET", "/api/student/session", "" },
        { "GET", "/api/student/assignments", "" },
        { "GET", "/api/student/poll", "" },
        { "POST", "/api/student/submit", R"({"assignment_id":"a","student_name":"Ada","body":"x"})" },
        { "POST", "/api/student/poll/vote", R"({"poll_id":"p","student_name":"Ada","option_index":0})" },
    };
    for (auto const& r : routes) {
        SCOPED_TRACE(r.path);
        auto ask = [&](std::string const& with) {
            return std::string(r.method) == "GET" ? hub.get(r.path, with) : hub.post(r.path, r.body, with);
        };
        // The token is checked before the end of the session: this server's own pupils learn that
        // the class is over, and a stranger still gets 401.
        EXPECT_EQ(ask(token).status, 410);
        EXPECT_EQ(ask("not-a-token").status, 401);
    }
    // The right PIN no longer helps once the session has ended, neither for a check-in nor, in the
    // next line, for the list of pupils.
    EXPECT_EQ(hub.post("/api/hub/join", json { { "pin", pin }, { "name", "Late" } }.dump()).status, 410);
    EXPECT_EQ(hub.post("/api/hub/join", R"({"pin":"042517"})").status, 410);
}

TEST(HubServer, AWaitingPageHearsOfTheTeachersStopAndOtherwiseOfNothingYet)
{
    {
        // Told "not yet" after the patience, and asked again.
        Hub hub;
        auto token = hub.join("Ada");
        // The second round shows that an answer of "not yet" changes nothing: the same token may
        // simply ask again.
        for (int i = 0; i < 2; ++i) {
            auto answer = hub.get("/api/student/session", token);
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(answer.body, R"({"ended":false})");
        }
    }
    // The long patience again, so that the answer read below can come from the stop and not from
    // the wait running out.
    Hub hub(nullptr, std::chrono::seconds(30));
    auto token = hub.join("Ada");
    hv::test::TestConnection waiting(hub.port);
    waiting.send(hv::test::request_text("GET", "/api/student/session", { { hub_token_header, token } }));
    // Waits until the server has the page's request in hand; a stop before that could close the
    // connection without an answer.
    while (hub.end->waiting() == 0)
        std::this_thread::yield();
    stop_hub_server(hub.state);
    // Read after the stop has returned: the waiting page must still get its answer, even though
    // new connections are refused from then on.
    auto told = waiting.read_response();
    EXPECT_EQ(told.status, 200);
    EXPECT_EQ(told.body, R"({"ended":true})");
    EXPECT_TRUE(hv::test::connection_refused(hub.port));
}

TEST(HubServer, APortThatIsTakenIsReportedAndLeavesTheHubStopped)
{
    fixtures::TestApp app;
    // Occupies a port for the length of the test, so the failure to bind is certain and does not
    // depend on what else runs on the machine.
    hv::test::HeldPort held;
    HubState state;
    state.port = held.port();
    auto started = spawn_hub_server(state, app.state().db, HubSession { "s", "c", "T", pin, std::nullopt });
    ASSERT_FALSE(started.ok());
    // Only the start of the message is compared, which leaves the wording of the cause after it
    // open.
    EXPECT_EQ(started.error().rfind("Failed to bind hub port: ", 0), 0u) << started.error();
    // A failed start must leave neither the running mark nor a shutdown handle behind, so that the
    // state does not pass for a live hub.
    EXPECT_FALSE(state.running);
    EXPECT_FALSE(state.shutdown);
}
