// Push notifications through the dispatcher and the sender, against loopback
// stand-ins of both providers (the HTTP/2 one over TLS behind nghttpx), with
// keys made here and the signed tokens verified here with OpenSSL.
#include "features/push/push.h"

#include "base/clock.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/settings/settings.h"
#include "fixtures/test_app.h"
#include "net/servers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

using nlohmann::json;
using hv::Result;
using hv::TimePoint;
using hv::now;
using hv::new_uuid;
using hv::parse_rfc3339;
using hv::PushEndpoints;
using hv::set_push_endpoints;
using hv::upsert_setting;
using hv::upsert_push_device;
using hv::send_push_to_device;
using hv::send_due_assignment_reminders;
using hv::run_due_push_reminders;
namespace db = hv::db;
namespace fixtures = hv::fixtures;
namespace test = hv::test;
using hv::test::HttpStandIn;

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Makes a fresh key on each call: P-256 for the ES256 tokens of APNs, or 2048-bit RSA for the
// RS256 assertions of FCM. The key length must be passed as size_t, because the function is
// variadic and nothing converts a plain int.
KeyPtr make_key(bool ec)
{
    return KeyPtr(ec ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256") : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t { 2048 }),
        EVP_PKEY_free);
}

// Writes the private key as unencrypted PEM, the form in which the settings hold it.
std::string pem_of(EVP_PKEY* key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer. The bytes are copied into the returned string
    // before the BIO is freed.
    auto size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size);
}

std::string public_pem_of(EVP_PKEY* key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key);
    char* data = nullptr;
    auto size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size);
}

// Turns the URL alphabet back into the standard one and restores the padding that a JWS leaves
// off, because EVP_DecodeBlock expects whole groups of four characters.
std::string base64url_decode(std::string text)
{
    for (auto& c : text)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4)
        text += '=';
    std::string out(text.size(), '\0');
    auto n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<unsigned char const*>(text.data()),
        int(text.size()));
    // EVP_DecodeBlock counts padding as zero bytes, so these are cut off again. A 64-byte
    // signature arrives as 86 characters, is padded to 88, decodes to 66 bytes and ends at 64.
    out.resize(n - std::count(text.end() - 2, text.end(), '='));
    return out;
}

// The signature's result is kept beside the parts, so a test can report a wrong claim and a wrong
// signature separately.
struct DecodedToken {
    json header;
    json claims;
    bool verified = false;
};

// Splits a compact JWS and checks its signature with `key`.
DecodedToken decode_token(std::string const& token, EVP_PKEY* key, bool ec)
{
    auto first = token.find('.');
    auto second = token.find('.', first + 1);
    DecodedToken decoded;
    decoded.header = json::parse(base64url_decode(token.substr(0, first)));
    decoded.claims = json::parse(base64url_decode(token.substr(first + 1, second - first - 1)));
    auto signature = base64url_decode(token.substr(second + 1));
    // A JWS carries an ES256 signature as two 32-byte numbers, r and then s, while OpenSSL
    // verifies the DER form. The signature is rebuilt as DER here; an RSA signature can be used as
    // it is.
    if (ec) {
        std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
        // ECDSA_SIG_set0 takes ownership of both numbers, so they are freed with sig and must not
        // be freed here.
        ECDSA_SIG_set0(sig.get(), BN_bin2bn(reinterpret_cast<unsigned char const*>(signature.data()), 32, nullptr),
            BN_bin2bn(reinterpret_cast<unsigned char const*>(signature.data()) + 32, 32, nullptr));
        unsigned char* der = nullptr;
        // With a null pointer passed in, OpenSSL allocates the output itself, so it has to be
        // released with OPENSSL_free after the copy.
        auto length = i2d_ECDSA_SIG(sig.get(), &der);
        signature.assign(reinterpret_cast<char*>(der), length);
        OPENSSL_free(der);
    }
    // The signature covers the header and claims in their encoded form with the dot between them,
    // not the decoded JSON.
    auto input = token.substr(0, second);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
    // Just 1 means a valid signature. A mismatch gives 0 and other errors may give a negative
    // number, which would count as true without the comparison.
    decoded.verified = EVP_DigestVerify(ctx.get(), reinterpret_cast<unsigned char const*>(signature.data()), signature.size(),
                           reinterpret_cast<unsigned char const*>(input.data()), input.size())
        == 1;
    return decoded;
}

// Stores a setting directly, without the trimming of the save command, so tests can place odd
// values. The lock is released on return. A failed assertion here marks the test as failed but
// leaves this function only; the caller goes on.
void set(fixtures::TestApp& app, std::string const& key, std::string const& value)
{
    auto db = app.state().db.lock().value();
    ASSERT_TRUE(upsert_setting(db.conn(), key, value).ok());
}

// Returns the first column of the first row as a number, so it is meant for COUNT queries, which
// give a row even when nothing matches.
std::int64_t count(fixtures::TestApp& app, std::string const& sql, db::Params const& params = {})
{
    auto db = app.state().db.lock().value();
    return db->query_row(sql, params).value()->integer(0);
}

// The email must belong to an existing user, because the row is used without a check.
std::string user_id(fixtures::TestApp& app, std::string const& email)
{
    auto db = app.state().db.lock().value();
    return db->query_row("SELECT id FROM users WHERE email = ?1", { email }).value()->text(0);
}

// Sends a fixed title and text at a time the caller may choose, so tests can age the cached tokens
// without waiting. The database stays locked until the send is over.
Result<std::string> send(fixtures::TestApp& app, std::string const& platform, std::string const& token,
    TimePoint at = now())
{
    auto db = app.state().db.lock().value();
    return send_push_to_device(db.conn(), std::nullopt, platform, token, "Hello", "World", at);
}

// Both providers on loopback: a token endpoint and an FCM host over TLS, and
// APNs over HTTP/2 with TLS.
struct Providers {
    HttpStandIn fcm { HttpStandIn::Scheme::https };
    HttpStandIn apns_backend;
    // Accepts HTTP/2 over TLS and passes requests on to apns_backend, where replies are set and
    // requests are read. It is built from the backend and so has to be declared after it.
    test::Http2Front apns { apns_backend, test::Http2Front::Mode::tls };
    KeyPtr rsa = make_key(false);
    KeyPtr ec = make_key(true);

    Providers()
    {
        PushEndpoints endpoints;
        endpoints.oauth_token_url = fcm.url("/token");
        endpoints.fcm_origin = fcm.origin();
        endpoints.apns_production_origin = apns.url("/production");
        endpoints.apns_sandbox_origin = apns.url("/sandbox");
        endpoints.ca_file = test::loopback_certificates().ca_file;
        set_push_endpoints(endpoints);
        // The answers for the good path. A test can set another reply for the same method and path
        // afterwards, and that one is then used.
        fcm.reply({ "POST", "/token", 200, R"({"access_token":"ya29.token","expires_in":3600,"token_type":"Bearer"})" });
        fcm.reply({ "POST", "/v1/projects/demo-project/messages:send", 200, R"({"name":"projects/demo-project/messages/1"})" });
    }
    ~Providers() { set_push_endpoints({}); }

    // Fills in every setting that both providers need. The keys are those of this object, so the
    // tests can verify the tokens signed with them.
    void configure(fixtures::TestApp& app)
    {
        set(app, "push_enabled", "true");
        set(app, "fcm_project_id", "demo-project");
        set(app, "fcm_service_account_json",
            json { { "client_email", "push@demo-project.iam.example" }, { "private_key", pem_of(rsa.get()) } }.dump());
        set(app, "apns_key_id", "KEY123");
        set(app, "apns_team_id", "TEAM456");
        set(app, "apns_bundle_id", "com.example.school");
        set(app, "apns_private_key", pem_of(ec.get()));
    }
};

} // namespace

TEST(PushSettings, SaveKeepsSecretsSentBlankAndNeverShowsThem)
{
    fixtures::TestApp app;
    app.sign_in("admin");
    // Compared as text, which fixes the order of the fields too. The two secrets are represented
    // by flags that say whether they are set.
    EXPECT_EQ(app.call_text("get_push_settings").value(), R"({"enabled":false,"fcm_configured":false,"fcm_project_id":"","fcm_service_account_set":false,)"
                            R"("apns_configured":false,"apns_key_id":"","apns_team_id":"","apns_bundle_id":"",)"
                            R"("apns_private_key_set":false,"apns_use_sandbox":false})");
    // The project id and the service account have spaces around them, which are removed before
    // they are stored.
    json input = { { "enabled", true }, { "fcm_project_id", "  p1 " }, { "fcm_service_account_json", " {\"a\":1} " },
        { "apns_key_id", "K" }, { "apns_team_id", "T" }, { "apns_bundle_id", "B" }, { "apns_private_key", "PEM" },
        { "apns_use_sandbox", true } };
    auto saved = app.call("save_push_settings", { { "input", input } }).value();
    EXPECT_EQ(saved["fcm_project_id"], "p1");
    EXPECT_TRUE(saved["fcm_configured"]);
    EXPECT_TRUE(saved["apns_configured"]);
    EXPECT_EQ(saved.dump().find("PEM"), std::string::npos);
    // Null, an empty text and bare spaces all mean that the secret is left as it is, so a form
    // that cannot show the secret can still be saved.
    for (auto blank : { json(nullptr), json(""), json("   ") }) {
        input["fcm_service_account_json"] = blank;
        input["apns_private_key"] = blank;
        auto again = app.call("save_push_settings", { { "input", input } }).value();
        EXPECT_TRUE(again["fcm_service_account_set"]);
        EXPECT_TRUE(again["apns_private_key_set"]);
    }
    // After the three blank saves the row still holds the first document, trimmed.
    EXPECT_EQ(count(app, "SELECT COUNT(*) FROM settings WHERE key = 'fcm_service_account_json' AND value = '{\"a\":1}'"), 1);
    // The general settings command must not reveal the key either.
    EXPECT_EQ(app.call("get_setting", { { "key", "apns_private_key" } }).value().dump().find("PEM"), std::string::npos);
}

TEST(PushSettings, OnlyAdministratorsChangeThemOrSendTests)
{
    // Both inputs are well formed, so a refusal can come from the caller's role alone.
    json settings_input = { { "enabled", true }, { "fcm_project_id", "" }, { "apns_key_id", "" }, { "apns_team_id", "" },
        { "apns_bundle_id", "" }, { "apns_use_sandbox", false } };
    json test_input = { { "platform", "fcm" }, { "token", "abcdefgh" }, { "title", "t" }, { "body", "b" } };
    struct Case {
        char const* command;
        json args;
    };
    Case const cases[] = {
        { "save_push_settings", { { "input", settings_input } } },
        { "test_push_notification", { { "input", test_input } } },
        { "run_push_reminders_now", json::object() },
        { "set_push_reminder_settings", { { "enabled", true } } },
        { "list_push_log", json::object() },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        fixtures::TestApp app;
        // The same call is made first with nobody signed in and then as a teacher: a missing user
        // and an insufficient role have different messages.
        EXPECT_EQ(app.call(c.command, c.args).error(), "Not authenticated");
        app.sign_in("teacher");
        EXPECT_EQ(app.call(c.command, c.args).error(), "Access denied");
    }
}

TEST(PushDevices, RegistrationRulesAndOwnership)
{
    fixtures::TestApp app;
    app.sign_in("student");
    struct Case {
        char const* platform;
        char const* token;
        char const* error; // nullptr: accepted
    };
    // The platform must match exactly, without a change of case or trimming, and it is checked
    // before the token: the second case has a short token too but is refused for its platform.
    // Tokens are trimmed first and then need eight characters, so "  abcdefg " with seven is
    // refused and " abcdefgh " with eight passes.
    Case const cases[] = {
        { "FCM", "abcdefgh", "Platform must be fcm or apns" },
        { "fcm ", "short", "Platform must be fcm or apns" },
        { "fcm", "  abcdefg ", "Invalid device token" },
        { "apns", " abcdefgh ", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + "/" + c.token);
        auto reply = app.call("register_push_device", { { "input", { { "platform", c.platform }, { "token", c.token } } } });
        if (c.error) {
            EXPECT_EQ(reply.error(), c.error);
        } else {
            ASSERT_TRUE(reply.ok()) << reply.error();
            EXPECT_EQ(reply.value()["token"], "abcdefgh");
        }
    }
    // The same user registers the same token again, this time with a name.
    auto first = app.call("register_push_device",
        { { "input", { { "platform", "apns" }, { "token", "abcdefgh" }, { "device_name", "Phone" } } } }).value();
    app.sign_in("teacher");
    // A device belongs to whoever registered its token last. The row keeps its id and moves to the
    // teacher, and the student's device name is cleared because none was sent this time.
    auto taken = app.call("register_push_device", { { "input", { { "platform", "apns" }, { "token", "abcdefgh" } } } }).value();
    EXPECT_EQ(taken["id"], first["id"]);
    EXPECT_EQ(taken["device_name"], nullptr);
    EXPECT_EQ(count(app, "SELECT COUNT(*) FROM push_devices"), 1);
    app.sign_in("student");
    // The student no longer sees the device, although the row still exists.
    EXPECT_EQ(app.call("list_my_push_devices").value(), json::array());
    // Another user's device is left alone without an error.
    EXPECT_EQ(app.call("unregister_push_device", { { "deviceId", taken["id"] } }).value(), nullptr);
    EXPECT_EQ(count(app, "SELECT COUNT(*) FROM push_devices"), 1);
}

TEST(PushSender, RefusalsBeforeAnyRequestAndWhatTheyLog)
{
    fixtures::TestApp app;
    struct Case {
        char const* why;
        std::vector<std::pair<char const*, char const*>> settings;
        char const* platform;
        char const* error;
        int logged;
    };
    // The cases follow the order of the checks. The switch comes first, so even an unknown
    // platform is reported as disabled, and the project id comes before the key, so the slash is
    // reported although the key is bad as well. Missing settings and a closed switch leave no log
    // row; a wrong platform or an unusable value leaves one failed row.
    Case const cases[] = {
        { "switch off", {}, "web", "Push notifications are disabled", 0 },
        { "switch not exactly true", { { "push_enabled", "True" } }, "fcm", "Push notifications are disabled", 0 },
        { "unknown platform", { { "push_enabled", "true" } }, "FCM", "Invalid platform", 1 },
        { "no project", { { "push_enabled", "true" }, { "fcm_project_id", "  " } }, "fcm", "FCM project ID is not configured", 0 },
        { "document not JSON", { { "push_enabled", "true" }, { "fcm_project_id", "p" }, { "fcm_service_account_json", "{x" } },
            "fcm", nullptr, 1 },
        { "document an array", { { "push_enabled", "true" }, { "fcm_project_id", "p" }, { "fcm_service_account_json", "[1]" } },
            "fcm", "FCM JSON missing client_email", 1 },
        { "key not PEM",
            { { "push_enabled", "true" }, { "fcm_project_id", "p" },
                { "fcm_service_account_json", R"({"client_email":"a@b","private_key":"nope"})" } },
            "fcm", nullptr, 1 },
        { "project id with a slash",
            { { "push_enabled", "true" }, { "fcm_project_id", "p/../x" },
                { "fcm_service_account_json", R"({"client_email":"a@b","private_key":"nope"})" } },
            "fcm", "Invalid FCM project ID", 1 },
        { "first missing APNs value", { { "push_enabled", "true" }, { "apns_key_id", "K" } }, "apns",
            "APNs team ID is not configured", 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A database for each case keeps the settings and the log rows of one case out of the
        // next.
        fixtures::TestApp fresh;
        for (auto const& [key, value] : c.settings)
            set(fresh, key, value);
        auto sent = send(fresh, c.platform, "abcdefgh");
        ASSERT_FALSE(sent.ok());
        // A null error stands for a message that ends in a library's own wording. The beginnings
        // of those messages are checked further down.
        if (c.error) {
            EXPECT_EQ(sent.error(), c.error);
        }
        EXPECT_EQ(count(fresh, "SELECT COUNT(*) FROM push_log WHERE status = 'failed'"), c.logged);
    }
    // Adds one setting at a time, so that each send gets one check further than the last.
    fixtures::TestApp invalid;
    set(invalid, "push_enabled", "true");
    EXPECT_EQ(send(invalid, "fcm", "t").error(), "FCM project ID is not configured");
    set(invalid, "fcm_project_id", "p");
    set(invalid, "fcm_service_account_json", "{x");
    // A position of 0 from rfind with start 0 means that the text begins with the prefix.
    EXPECT_EQ(send(invalid, "fcm", "t").error().rfind("Invalid FCM JSON: ", 0), 0u);
    set(invalid, "fcm_service_account_json", R"({"client_email":"a@b","private_key":"nope"})");
    EXPECT_EQ(send(invalid, "fcm", "t").error().rfind("Invalid FCM private key: ", 0), 0u);
}

TEST(PushSender, FcmExchangesASignedAssertionOnceAndSends)
{
    Providers providers;
    fixtures::TestApp app;
    providers.configure(app);
    // One instant is kept for all the sends, so the ages of 30 and 56 minutes below are exact.
    auto at = now();
    auto sent = send(app, "fcm", "fcm-device-token", at);
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_EQ(sent.value(), R"({"name":"projects/demo-project/messages/1"})");
    auto requests = providers.fcm.requests();
    // The first request exchanges the assertion for an access token and the second sends the
    // message with it.
    ASSERT_EQ(requests.size(), 2u);
    auto const& exchange = requests[0];
    EXPECT_EQ(exchange.header("content-type"), "application/x-www-form-urlencoded");
    // The form body is percent-encoded, so each colon of the grant type appears as %3A.
    std::string const prefix = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";
    ASSERT_EQ(exchange.body.rfind(prefix, 0), 0u);
    // The assertion is base64url text with dots, which needs no encoding in a form, so the rest of
    // the body can be decoded as it stands.
    auto token = decode_token(exchange.body.substr(prefix.size()), providers.rsa.get(), false);
    EXPECT_TRUE(token.verified);
    EXPECT_EQ(token.header, (json { { "typ", "JWT" }, { "alg", "RS256" } }));
    EXPECT_EQ(token.claims["iss"], "push@demo-project.iam.example");
    EXPECT_EQ(token.claims["aud"], providers.fcm.url("/token"));
    EXPECT_EQ(token.claims["scope"], "https://www.googleapis.com/auth/firebase.messaging");
    // The assertion is valid for one hour from the moment it is issued.
    EXPECT_EQ(token.claims["exp"].get<std::int64_t>() - token.claims["iat"].get<std::int64_t>(), 3600);
    auto const& message = requests[1];
    EXPECT_EQ(message.path, "/v1/projects/demo-project/messages:send");
    EXPECT_EQ(message.header("authorization"), "Bearer ya29.token");
    EXPECT_EQ(message.body, R"({"message":{"token":"fcm-device-token","notification":{"title":"Hello","body":"World"}}})");
    // The log row keeps the provider's answer exactly as the sender returned it.
    EXPECT_EQ(count(app, "SELECT COUNT(*) FROM push_log WHERE status = 'sent' AND provider_response = ?1", { sent.value() }), 1);

    // The access token is kept until shortly before it expires.
    ASSERT_TRUE(send(app, "fcm", "fcm-device-token", at + std::chrono::minutes { 30 }).ok());
    // One more request: the message alone, sent with the kept token.
    EXPECT_EQ(providers.fcm.requests().size(), 3u);
    ASSERT_TRUE(send(app, "fcm", "fcm-device-token", at + std::chrono::minutes { 56 }).ok());
    // The token lasts 3600 seconds, so at 56 minutes it is still valid but too near its end. A new
    // exchange and the message bring the count from 3 to 5.
    EXPECT_EQ(providers.fcm.requests().size(), 5u);
}

TEST(PushSender, FcmRefusalsOfBothRequests)
{
    struct Case {
        char const* why;
        test::StandInReply reply;
        char const* error;
    };
    Case const cases[] = {
        { "token endpoint refuses", { "POST", "/token", 400, R"({"error":"invalid_grant"})" },
            R"(FCM OAuth failed (400): {"error":"invalid_grant"})" },
        { "token answer without a token", { "POST", "/token", 200, R"({"token_type":"Bearer"})" },
            "FCM OAuth response missing access_token" },
        { "token answer not JSON", { "POST", "/token", 200, "<html>" }, nullptr },
        { "send refused", { "POST", "/v1/projects/demo-project/messages:send", 404, R"({"error":"NOT_FOUND"})" },
            R"(FCM error (404): {"error":"NOT_FOUND"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        Providers providers;
        // Replaces one of the good answers set by the constructor, so the other request still
        // succeeds and the failure belongs to the step under test.
        providers.fcm.reply(c.reply);
        fixtures::TestApp app;
        providers.configure(app);
        auto sent = send(app, "fcm", "fcm-device-token");
        ASSERT_FALSE(sent.ok());
        // The text after this prefix comes from the JSON parser, so it is not compared.
        if (c.error)
            EXPECT_EQ(sent.error(), c.error);
        else
            EXPECT_EQ(sent.error().rfind("Failed to read JSON: ", 0), 0u) << sent.error();
        // The failure is logged with the same text that the caller receives.
        EXPECT_EQ(count(app, "SELECT COUNT(*) FROM push_log WHERE status = 'failed' AND provider_response = ?1", { sent.error() }), 1);
    }
}

TEST(PushSender, ApnsSendsOverHttp2WithASignedProviderToken)
{
    Providers providers;
    // The two hosts answer differently for the same device, so the result alone shows which of
    // them was asked.
    providers.apns_backend.reply({ "POST", "/production/3/device/abcdef0123", 200, "" });
    providers.apns_backend.reply({ "POST", "/sandbox/3/device/abcdef0123", 400, R"({"reason":"BadDeviceToken"})" });
    fixtures::TestApp app;
    providers.configure(app);
    auto sent = send(app, "apns", "abcdef0123");
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_EQ(sent.value(), "ok");
    // Read from the backend, which sees the requests after the front has taken them out of HTTP/2.
    auto requests = providers.apns_backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto const& request = requests[0];
    EXPECT_EQ(request.header("apns-topic"), "com.example.school");
    EXPECT_EQ(request.header("apns-push-type"), "alert");
    EXPECT_EQ(request.header("apns-priority"), "10");
    EXPECT_EQ(request.body, R"({"aps":{"alert":{"title":"Hello","body":"World"},"sound":"default"}})");
    auto authorization = request.header("authorization").value_or("");
    ASSERT_EQ(authorization.rfind("bearer ", 0), 0u);
    // The 7 skips "bearer " and leaves the token, which must verify as ES256 with the configured
    // key.
    auto token = decode_token(authorization.substr(7), providers.ec.get(), true);
    EXPECT_TRUE(token.verified);
    // The key id goes into the header and the team id into the claims, so Apple can find the
    // public key to check with.
    EXPECT_EQ(token.header, (json { { "typ", "JWT" }, { "alg", "ES256" }, { "kid", "KEY123" } }));
    EXPECT_EQ(token.claims["iss"], "TEAM456");

    set(app, "apns_use_sandbox", "true");
    EXPECT_EQ(send(app, "apns", "abcdef0123").error(), R"(APNs error (400 Bad Request): {"reason":"BadDeviceToken"})");
    // A token that would change the request's path is never sent.
    EXPECT_EQ(send(app, "apns", "../../x?y").error(), "Invalid device token");
    // One request to production and one to the sandbox. The refused token added none.
    EXPECT_EQ(providers.apns_backend.requests().size(), 2u);
    // The refused token has left a log row all the same: one sent and two failed.
    EXPECT_EQ(count(app, "SELECT COUNT(*) FROM push_log"), 3);
}

TEST(PushSender, ApnsKeepsOneProviderTokenPerKeyAsTheServiceRequires)
{
    Providers providers;
    // Checks tokens as the service would, knowing the public key, the key id and the team.
    test::ApnsStandIn apple(public_pem_of(providers.ec.get()), "KEY123", "TEAM456");
    // Changes the production origin alone and keeps the rest, including the CA file. The
    // destructor of providers later resets this as well, so providers has to be created first.
    auto endpoints = hv::push_endpoints();
    endpoints.apns_production_origin = apple.origin();
    set_push_endpoints(endpoints);
    fixtures::TestApp app;
    providers.configure(app);

    // The stand-in refuses a token renewed within 20 minutes of the last and
    // one older than an hour, as Apple does; every send here must pass.
    struct Step {
        char const* why;
        int minutes;
        int devices;
        bool new_token;
    };
    // The minutes count from the start, not from the step before. The token of minute 0 serves
    // until 39 and is replaced at 41. That one is 20 minutes old at 61 and stays, and at 300 it is
    // long out of date.
    Step const steps[] = {
        { "the first sends share one token", 0, 3, true },
        { "ten minutes on, the same token", 10, 2, false },
        { "just under forty minutes, still the same", 39, 1, false },
        { "past forty minutes, a new one", 41, 2, true },
        { "that one twenty minutes later", 61, 1, false },
        { "after a long pause, a new one at once", 300, 1, true },
    };
    auto start = std::chrono::floor<std::chrono::seconds>(now());
    std::string previous;
    auto send_at = [&](TimePoint at, int device) {
        apple.set_clock(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
        return send(app, "apns", "abcdef012" + std::to_string(device), at);
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.why);
        auto at = start + std::chrono::minutes { step.minutes };
        auto before = apple.deliveries().size();
        for (int device = 0; device < step.devices; ++device) {
            auto sent = send_at(at, device);
            EXPECT_TRUE(sent.ok()) << sent.error();
        }
        auto deliveries = apple.deliveries();
        // Stops the test on a wrong count, because the lines below index into the list.
        ASSERT_EQ(deliveries.size(), before + step.devices);
        for (auto i = before; i < deliveries.size(); ++i) {
            EXPECT_EQ(deliveries[i].status, 200) << deliveries[i].reason;
            // All devices of one step must be sent the same token; signing one for each send would
            // be refused as renewed too soon.
            EXPECT_EQ(deliveries[i].provider_token, deliveries[before].provider_token);
        }
        // Compares with the token of the step before. The first step starts from an empty text, so
        // its token counts as new.
        EXPECT_EQ(deliveries[before].provider_token != previous, step.new_token);
        previous = deliveries[before].provider_token;
    }

    // Another key has a token of its own (which this service does not know);
    // the first key's token is still the one in use when it comes back.
    auto at = start + std::chrono::minutes { 301 };
    auto other = make_key(true);
    set(app, "apns_private_key", pem_of(other.get()));
    EXPECT_EQ(send_at(at, 0).error(), R"(APNs error (403 Forbidden): {"reason": "InvalidProviderToken"})");
    set(app, "apns_private_key", pem_of(providers.ec.get()));
    ASSERT_TRUE(send_at(at, 0).ok());
    EXPECT_EQ(apple.deliveries().back().provider_token, previous);
}

// On a machine whose clock is behind Apple's, a token expires for Apple
// before it does here: once Apple refuses it as expired (or invalid), the
// next send presents a new one, and a clock so far off that every new one is
// refused too still signs at most one a minute.
TEST(PushSender, ApnsSignsANewProviderTokenOnceAppleRefusesTheOneInUse)
{
    Providers providers;
    test::ApnsStandIn apple(public_pem_of(providers.ec.get()), "KEY123", "TEAM456");
    auto endpoints = hv::push_endpoints();
    endpoints.apns_production_origin = apple.origin();
    set_push_endpoints(endpoints);
    fixtures::TestApp app;
    providers.configure(app);

    using std::chrono::minutes;
    using std::chrono::seconds;
    struct Step {
        char const* why;
        seconds at;          // by this machine's clock, from the start
        seconds apple_ahead; // how far Apple's clock is ahead of it
        int status;
        char const* reason;
        bool new_token;
    };
    // Ages are those seen by Apple. The token signed at 0 is 61 minutes old in the second step and
    // expires. The one signed at 31 passes at 31 and 32, then looks over three hours old at 40.
    // The token signed at 40:10 is three hours old at once; it is kept at 40:20, and at 41:10 its
    // minute is over. The last step, at 52, comes 21 minutes after the last token that passed was
    // signed.
    Step const steps[] = {
        { "the first send signs a token", seconds(0), minutes(30), 200, "", true },
        { "31 minutes on here, 61 for Apple: expired", minutes(31), minutes(30), 403, "ExpiredProviderToken", false },
        { "the next send has a new one, which passes", minutes(31), minutes(30), 200, "", true },
        { "and keeps it", minutes(32), minutes(30), 200, "", false },
        { "a clock three hours behind: refused", minutes(40), std::chrono::hours(3), 403, "ExpiredProviderToken", false },
        { "a new token, nine minutes after the last", minutes(40) + seconds(10), std::chrono::hours(3), 403,
            "ExpiredProviderToken", true },
        { "refused too, but kept within its minute", minutes(40) + seconds(20), std::chrono::hours(3), 403,
            "ExpiredProviderToken", false },
        { "a minute on, another", minutes(41) + seconds(10), std::chrono::hours(3), 403, "ExpiredProviderToken", true },
        { "the clock set right: a new one that passes", minutes(52), minutes(30), 200, "", true },
    };
    auto start = std::chrono::floor<seconds>(now());
    std::string previous;
    for (auto const& step : steps) {
        SCOPED_TRACE(step.why);
        auto at = start + step.at;
        apple.set_clock(std::chrono::duration_cast<seconds>((at + step.apple_ahead).time_since_epoch()).count());
        auto sent = send(app, "apns", "abcdef0123", at);
        auto deliveries = apple.deliveries();
        // Guards the call of back() below, as a send that failed before its request would leave
        // the list empty.
        ASSERT_FALSE(deliveries.empty());
        auto const& delivery = deliveries.back();
        EXPECT_EQ(delivery.status, step.status);
        EXPECT_EQ(delivery.reason, step.reason);
        EXPECT_EQ(sent.ok(), step.status == 200) << (sent.ok() ? sent.value() : sent.error());
        if (!sent.ok()) {
            EXPECT_EQ(sent.error(), std::string("APNs error (403 Forbidden): {\"reason\": \"") + step.reason + "\"}");
        }
        // A refused send still used the old token. The new one appears with the send after it,
        // which is why the refusals at 31 and 40 minutes expect no change.
        EXPECT_EQ(delivery.provider_token != previous, step.new_token);
        previous = delivery.provider_token;
    }
    // One delivery for each step: a refusal is returned to the caller and not repeated with a new
    // token within the same send.
    EXPECT_EQ(apple.deliveries().size(), std::size(steps)) << "no send is retried";
}

TEST(PushCommands, SendToAMemberOfTheActiveSchool)
{
    Providers providers;
    fixtures::TestApp app;
    providers.configure(app);
    auto student = user_id(app, "student@halvorn.local");
    app.sign_in("teacher");
    json input = { { "user_id", student }, { "title", "  Hi " }, { "body", " there " } };
    // Having no devices is not an error of the command and does not count as failed; the reason is
    // given in the list of errors.
    EXPECT_EQ(app.call("send_push_notification", { { "input", input } }).value(),
        (json { { "sent", 0 }, { "failed", 0 }, { "errors", { "No registered devices" } } }));
    {
        // The block ends the lock before the next command, which needs the database itself.
        auto db = app.state().db.lock().value();
        ASSERT_TRUE(upsert_push_device(db.conn(), student, "fcm", "fcm-device-token", std::nullopt).ok());
        // Stored without complaint, as this call does not check the token. The sender refuses the
        // slash later, which gives one failure beside the one success.
        ASSERT_TRUE(upsert_push_device(db.conn(), student, "apns", "bad/token", std::nullopt).ok());
    }
    auto result = app.call("send_push_notification", { { "input", input } }).value();
    // A failure on one device does not stop the other or turn the whole command into an error.
    EXPECT_EQ(result["sent"], 1);
    EXPECT_EQ(result["failed"], 1);
    // The title and text arrive trimmed.
    EXPECT_EQ(providers.fcm.requests().back().body,
        R"({"message":{"token":"fcm-device-token","notification":{"title":"Hi","body":"there"}}})");
    input["user_id"] = "no-such-user";
    EXPECT_EQ(app.call("send_push_notification", { { "input", input } }).error(), "User is not in the active school");
    app.sign_in("admin");
    // A limit of 0 still returns one row, so the limit is raised to at least 1.
    auto log = app.call("list_push_log", { { "limit", 0 } }).value();
    EXPECT_EQ(log.size(), 1u);
    // Both device sends are logged, the refused one included. The earlier call without devices has
    // left no row.
    EXPECT_EQ(app.call("list_push_log", { { "limit", 1000 } }).value().size(), 2u);
}

TEST(PushReminders, TheWindowIsTwoDaysAheadComparedAsTimes)
{
    Providers providers;
    fixtures::TestApp app;
    providers.configure(app);
    auto student = user_id(app, "student@halvorn.local");
    // The window runs from noon on 1 March to noon on 3 March, in UTC.
    auto at = *parse_rfc3339("2026-03-01T12:00:00+00:00");
    {
        auto db = app.state().db.lock().value();
        auto& conn = db.conn();
        ASSERT_TRUE(upsert_push_device(conn, student, "fcm", "fcm-device-token", std::nullopt).ok());
        auto course = conn.query_row("SELECT course_id FROM enrollments WHERE student_id = ?1 AND status = 'active' LIMIT 1",
                              { student }).value()->text(0);
        struct Due {
            char const* title;
            char const* due_at;
        };
        // The far end belongs to the window and one second later does not. 13:30 at +02:00 is
        // 11:30 UTC and so lies inside, although as text it sorts after 12:00. The graded one is
        // inside too but needs no reminder.
        Due const dues[] = {
            { "At the far end", "2026-03-03T12:00:00+00:00" },
            { "Just past the far end", "2026-03-03T12:00:01+00:00" },
            { "Another offset, inside", "2026-03-03T13:30:00+02:00" },
            { "A second ago", "2026-03-01T11:59:59+00:00" },
            { "Graded", "2026-03-02T12:00:00+00:00" },
        };
        // Removes the seeded assignments, so the counts below depend on the five made here.
        ASSERT_TRUE(conn.execute("DELETE FROM assignments").ok());
        for (auto const& d : dues) {
            auto id = new_uuid();
            // The due time serves as the creation time too, through the second use of ?4.
            ASSERT_TRUE(conn.execute("INSERT INTO assignments (id, course_id, title, due_at, max_points, created_at) "
                                     "VALUES (?1, ?2, ?3, ?4, 100, ?4)",
                                { id, course, std::string(d.title), std::string(d.due_at) })
                            .ok());
            if (std::string_view(d.title) == "Graded") {
                // The grade is 0 points on purpose: having a grade is what counts, not its value.
                ASSERT_TRUE(conn.execute("INSERT INTO grades (id, assignment_id, student_id, points, graded_at) "
                                         "VALUES (?1, ?2, ?3, 0, ?4)",
                                    { new_uuid(), id, student, std::string(d.due_at) })
                                .ok());
            }
        }
        auto result = send_due_assignment_reminders(conn, at);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result.value().sent, 2);
        // Assignments outside the window or already graded are not counted as skipped.
        EXPECT_EQ(result.value().skipped, 0);
    }
    auto titles = count(app, "SELECT COUNT(*) FROM push_log WHERE title IN ('Due soon: At the far end', "
                             "'Due soon: Another offset, inside')");
    EXPECT_EQ(titles, 2);
    // The escaped bytes are a dash in UTF-8. The due time in the text tells the two reminders
    // apart, so one row matches.
    EXPECT_EQ(count(app, "SELECT COUNT(*) FROM push_log WHERE body LIKE '% \xe2\x80\x94 due 2026-03-03T12:00:00+00:00'"), 1);

    // The start-up run waits 24 hours after the last run, and needs both switches.
    auto db = app.state().db.lock().value();
    // The lock is held from here to the end, so the steps below work on this connection and must
    // not use set, count or send, which take the lock themselves.
    auto& conn = db.conn();
    ASSERT_TRUE(upsert_setting(conn, "push_reminders_last_at", "2026-03-01T12:00:00+00:00").ok());
    // A full day has passed and push is switched on, but the reminders have a switch of their own,
    // which is not set yet.
    EXPECT_FALSE(run_due_push_reminders(conn, at + std::chrono::hours { 24 }).value());
    ASSERT_TRUE(upsert_setting(conn, "push_reminders_enabled", "true").ok());
    // One minute short of a day is too early.
    EXPECT_FALSE(run_due_push_reminders(conn, at + std::chrono::hours { 24 } - std::chrono::minutes { 1 }).value());
    ASSERT_TRUE(upsert_setting(conn, "push_reminders_last_at", "2026-03-01T12:00:00+00:00").ok());
    // Exactly 24 hours is enough.
    EXPECT_TRUE(run_due_push_reminders(conn, at + std::chrono::hours { 24 }).value());
    ASSERT_TRUE(upsert_setting(conn, "push_reminders_last_at", "yesterday").ok());
    // A time that cannot be read counts as no earlier run, so a damaged value cannot hold
    // reminders back for good.
    EXPECT_TRUE(run_due_push_reminders(conn, at).value());
    // The ends of the time range are read as they are; beyond them the time
    // is as unreadable as any other text.
    ASSERT_TRUE(upsert_setting(conn, "push_reminders_last_at", "1677-09-21T00:12:43.145224192Z").ok());
    // The gap from 1677 to 2026 is about 349 years, more than the 292 or so that a signed 64-bit
    // count of nanoseconds can hold. A plain subtraction would overflow, yet the run has to be
    // seen as long ago.
    EXPECT_TRUE(run_due_push_reminders(conn, at).value());
    ASSERT_TRUE(upsert_setting(conn, "push_reminders_last_at", "2262-04-11T23:47:16.854775807Z").ok());
    // A last run in the future means that no day has passed since, so nothing is sent.
    EXPECT_FALSE(run_due_push_reminders(conn, at).value());
    ASSERT_TRUE(upsert_setting(conn, "push_reminders_last_at", "0001-01-01T00:00:00Z").ok());
    // Year 1 lies before the range that can be held, so it is treated like "yesterday" above and
    // the run goes ahead.
    EXPECT_TRUE(run_due_push_reminders(conn, at).value());
}
