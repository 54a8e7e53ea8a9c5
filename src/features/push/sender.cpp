// The push sender: Firebase Cloud Messaging (an OAuth access token from a
// signed service-account assertion, then the v1 send) and the Apple Push
// Notification service (a signed provider token, then an HTTP/2 send).
// OpenSSL is seen here only.
#include "features/push/push.h"

#include "base/clock.h"
#include "base/endpoint_slot.h"
#include "base/text.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/settings/settings.h"
#include "json/json.h"
#include "net/http_client.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace hv {

// Sends one push notification to one device over FCM or APNs and logs the outcome.
// send_push_to_device reads the stored settings, takes a copy of the endpoints and passes both to
// send_fcm or send_apns. Each of those first obtains a bearer token, from its cache or by signing
// a JWT, and then posts the message. The two token caches are shared by all sends, each behind its
// own mutex, and are emptied whenever the endpoints change. Time comes in as a parameter below the
// public overload, so token ages and claims follow the caller's clock.
static EndpointSlot<PushEndpoints> current_endpoints;

PushEndpoints push_endpoints() { return current_endpoints.get(); }

// The caches are cleared after the swap so that tokens cached under the old endpoints are dropped.
// The APNs cache key holds no endpoint, so nothing else would separate its old tokens from the new
// ones.
void set_push_endpoints(PushEndpoints endpoints)
{
    current_endpoints.set(std::move(endpoints));
    clear_push_token_cache();
}

static constexpr char const* fcm_scope = "https://www.googleapis.com/auth/firebase.messaging";

// Base64 with the URL alphabet and no padding, as JSON Web Tokens use it.
static std::string base64url(std::string_view bytes)
{
    // The position of a character is its 6-bit value; the last two, - and _, stand where plain
    // Base64 has + and /.
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // An upper bound, as unpadded output can be shorter: 4 bytes reserve 8 characters and produce
    // 6.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Each byte goes through uint8_t first: where char is signed, a byte such as 0xFF would
        // otherwise widen to a negative number and set bits belonging to its neighbours. The bytes
        // "Man" come out as "TWFu".
        auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8)
            | std::uint8_t(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One byte left gives two characters, the low four bits of the second being zero: 0xFF becomes
    // "_w". Two bytes left give three characters, and an empty input gives an empty string.
    if (i + 1 == bytes.size()) {
        auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
    }
    return out;
}

// Takes the oldest error of this thread's OpenSSL queue, which is usually nearest the cause, and
// empties the rest so that it can't surface in a later report. The fallback serves when a call
// failed without queuing anything.
static std::string openssl_error(char const* fallback)
{
    auto code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Chooses both the check made on a loaded key and the form of the signature, so the same kind must
// be given to read_private_key and sign_sha256.
enum class KeyKind { rsa, ec_p256 };

// A PEM private key of the given kind (PKCS#8, or the traditional RSA and EC
// forms).
static Result<KeyPtr> read_private_key(std::string const& pem, KeyKind kind)
{
    // Errors left by earlier OpenSSL work on this thread would otherwise be reported as the reason
    // for a failure here.
    ERR_clear_error();
    // The BIO reads straight from the string's memory without copying it, so pem has to outlive
    // it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    if (!bio)
        return Error { openssl_error("out of memory"), ErrorKind::internal };
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key)
        return Error { openssl_error("no PEM private key found"), ErrorKind::refused };
    if (kind == KeyKind::rsa && EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA)
        return Error { "the key is not an RSA key", ErrorKind::refused };
    // Being an EC key is not enough: ES256 is defined for P-256 alone, and sign_sha256 lays out
    // 32-byte halves. OpenSSL knows that curve as prime256v1.
    if (kind == KeyKind::ec_p256) {
        char group[64] = {};
        std::size_t length = 0;
        if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_EC
            || !EVP_PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, &length)
            || std::string_view(group) != "prime256v1")
            return Error { "the key is not an EC key on the P-256 curve", ErrorKind::refused };
    }
    return key;
}

// The signature of `data` with SHA-256: PKCS#1 v1.5 for RSA, and for EC the
// two 32-byte halves r and s side by side, as JWS asks instead of DER.
static Result<std::string> sign_sha256(EVP_PKEY* key, KeyKind kind, std::string_view data)
{
    ERR_clear_error();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = 0;
    // With a null output buffer the call signs nothing and only reports the largest size the
    // signature can have.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1
        || EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<unsigned char const*>(data.data()), data.size()) != 1)
        return Error { openssl_error("signing failed"), ErrorKind::internal };
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
            reinterpret_cast<unsigned char const*>(data.data()), data.size())
        != 1)
        return Error { openssl_error("signing failed"), ErrorKind::internal };
    // A DER signature varies in length, so the second call may write less than announced: a P-256
    // buffer of 72 bytes may hold 70 or 71. The unused tail has to go before the bytes are parsed
    // or encoded.
    signature.resize(length);
    if (kind == KeyKind::rsa)
        return signature;
    // d2i_ECDSA_SIG moves the pointer it is given past what it has read, hence a separate
    // variable.
    auto const* der = reinterpret_cast<unsigned char const*>(signature.data());
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> parsed(d2i_ECDSA_SIG(nullptr, &der, long(signature.size())),
        ECDSA_SIG_free);
    if (!parsed)
        return Error { openssl_error("unreadable ECDSA signature"), ErrorKind::internal };
    std::string raw(64, '\0');
    BIGNUM const* r = nullptr;
    BIGNUM const* s = nullptr;
    // r and s still belong to parsed and must not be freed or used after it.
    ECDSA_SIG_get0(parsed.get(), &r, &s);
    // Pads with zeros on the left, so an r of 31 bytes gets one leading zero byte and s still
    // begins at offset 32. A number too large for 32 bytes makes the call return -1.
    if (BN_bn2binpad(r, reinterpret_cast<unsigned char*>(raw.data()), 32) != 32
        || BN_bn2binpad(s, reinterpret_cast<unsigned char*>(raw.data()) + 32, 32) != 32)
        return Error { "ECDSA signature does not fit 64 bytes", ErrorKind::internal };
    return raw;
}

// Builds the compact JWT form, header.claims.signature. The signature covers the encoded text
// including the dot, not the raw JSON, so the very string that was signed must be the one sent.
static Result<std::string> signed_token(EVP_PKEY* key, KeyKind kind, std::string const& header, std::string const& claims)
{
    auto input = base64url(header) + "." + base64url(claims);
    HV_TRY(auto signature, sign_sha256(key, kind, input));
    return input + "." + base64url(signature);
}

// JWT claims such as iat are sent here as whole seconds; the fraction is cut off.
static std::int64_t unix_seconds(TimePoint t)
{
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Limits shared by the token exchange and both sends. The send functions then set the HTTP version
// on their own copy; the token exchange leaves it at the default.
static net::HttpOptions provider_options(PushEndpoints const& endpoints)
{
    net::HttpOptions options;
    options.connect_timeout = std::chrono::seconds { 10 };
    options.total_timeout = std::chrono::seconds { 30 };
    // 1 << 20 is 1,048,576 bytes. Reply bodies end up in error texts and log rows, so their size
    // matters beyond the request itself.
    options.max_response_bytes = std::size_t { 1 } << 20;
    // A bearer token goes with every request: none is carried anywhere else.
    options.redirects = net::Redirects::none;
    options.ca_file = endpoints.ca_file;
    return options;
}

// Access tokens by token endpoint, service account and key, kept until five
// minutes before they expire, so a batch of sends makes one exchange.
struct CachedAccessToken {
    std::string token;
    // The moment from which the token is no longer handed out, already moved ahead of its real
    // expiry.
    TimePoint renew_at;
};
// Guards token_cache. It is held for lookups and stores only, not during the exchange with the
// token endpoint.
static std::mutex token_cache_mutex;
static std::map<std::string, CachedAccessToken> token_cache;

// APNs provider tokens by team, key id and key. Apple refuses a token that
// replaces the previous one within 20 minutes (429
// TooManyProviderTokenUpdates) and one issued more than an hour ago (403
// ExpiredProviderToken), so one token serves every send with its key for
// 40 minutes and is then signed anew. Apple judges the age by its own
// clock: on a machine whose clock is behind, a token expires for Apple
// before it does here, and once Apple has refused it as expired or invalid
// the next send signs a new one, though never more than one a minute, so
// that a clock far off does not make every send sign anew.
struct CachedProviderToken {
    std::string token;
    // The same instant that was signed into the token's iat claim, so the age measured here
    // matches the age the token states.
    TimePoint issued_at;
    // Set by provider_token_refused; it shortens the token's use from 40 minutes to one.
    bool refused = false;
};
static constexpr auto provider_token_lifetime = std::chrono::minutes { 40 };
static constexpr auto refused_token_renewal = std::chrono::minutes { 1 };
// Guards provider_token_cache, including the refused flag of its entries.
static std::mutex provider_token_mutex;
static std::map<std::string, CachedProviderToken> provider_token_cache;

// The two locks are taken one after the other and not together, so there is no lock order to
// respect between the caches.
void clear_push_token_cache()
{
    {
        std::lock_guard lock(token_cache_mutex);
        token_cache.clear();
    }
    std::lock_guard lock(provider_token_mutex);
    provider_token_cache.clear();
}

// Gives 64 lowercase hex digits. The cache keys use it to tell private keys apart without keeping
// the keys themselves in the maps.
static std::string sha256_hex(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // The high half of a byte comes first: 0xA7 is written as "a7".
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The id is placed unescaped in the send URL, so characters such as /, ?, # and % are refused
// along with the empty id.
static bool is_project_id(std::string_view id)
{
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == ':' || c == '_';
    });
}

// An APNs device token goes into the request path: hexadecimal as Apple
// issues them (letters and digits accepted), nothing that could change the path.
static bool is_apns_token(std::string_view token)
{
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Returns a cached token or trades a freshly signed assertion for a new one. Failures are not
// cached, so the next send tries again. Sends that miss the cache at the same time may each make
// an exchange, and the last to finish leaves its token in the map.
static Result<std::string> fcm_access_token(PushEndpoints const& endpoints, std::string const& client_email,
    std::string const& private_key, TimePoint now)
{
    // The key digest is part of the cache key, so a replaced private key does not go on using a
    // token obtained with the old one. The line breaks keep the parts from running together.
    auto cache_key = endpoints.oauth_token_url + "\n" + client_email + "\n" + sha256_hex(private_key);
    {
        // The lock ends with this block, so a slow token endpoint does not hold up sends that find
        // their token cached.
        std::lock_guard lock(token_cache_mutex);
        auto found = token_cache.find(cache_key);
        if (found != token_cache.end() && now < found->second.renew_at)
            return found->second.token;
    }
    auto key = read_private_key(private_key, KeyKind::rsa);
    if (!key.ok())
        return prefixed("Invalid FCM private key: ", key.failure());
    auto iat = unix_seconds(now);
    json::Writer header;
    header.begin_object().key("typ").string("JWT").key("alg").string("RS256").end_object();
    json::Writer claims;
    // The audience is the same URL the assertion is posted to. The assertion is valid for 3600
    // seconds, which is separate from the lifetime of the access token it buys.
    claims.begin_object()
        .key("iss").string(client_email)
        .key("scope").string(fcm_scope)
        .key("aud").string(endpoints.oauth_token_url)
        .key("iat").integer(iat)
        .key("exp").integer(iat + 3600)
        .end_object();
    auto assertion = signed_token(key.value().get(), KeyKind::rsa, header.text(), claims.text());
    if (!assertion.ok())
        return prefixed("FCM JWT error: ", assertion.failure());

    net::HttpRequest request;
    request.method = "POST";
    request.url = endpoints.oauth_token_url;
    request.content_type = "application/x-www-form-urlencoded";
    // The grant type is already percent-encoded. The assertion can be appended as it is, since
    // Base64url characters and dots need no escaping in a form body.
    request.body = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + assertion.value();
    request.options = provider_options(endpoints);
    auto reply = net::send(request);
    if (!reply.ok())
        return prefixed("FCM OAuth request failed: ", reply.failure());
    if (reply.value().status >= 400)
        return Error { "FCM OAuth failed (" + std::to_string(reply.value().status) + "): " + reply.value().body, ErrorKind::refused };
    auto parsed = json::parse(reply.value().body);
    if (!parsed.ok())
        return prefixed("Failed to read JSON: ", parsed.failure());
    auto const& document = parsed.value();
    if (!document.is_object() || !document.contains("access_token") || !document["access_token"].is_string())
        return Error { "FCM OAuth response missing access_token", ErrorKind::refused };
    auto token = document["access_token"].get<std::string>();
    // One hour is assumed when the reply has no integer expires_in.
    std::int64_t lifetime = 3600;
    if (document.contains("expires_in") && document["expires_in"].is_number_integer())
        lifetime = document["expires_in"].get<std::int64_t>();
    // With a lifetime of 3600 seconds the token is reused for 55 minutes. With 300 seconds or less
    // renew_at is not after now, so the token serves this send but is not found fresh by the next.
    auto renew_at = now + std::chrono::seconds { lifetime } - std::chrono::minutes { 5 };
    {
        std::lock_guard lock(token_cache_mutex);
        // Bounds the map by emptying it at 64 entries instead of tracking which is oldest. A
        // dropped token costs only another exchange.
        if (token_cache.size() >= 64)
            token_cache.clear();
        token_cache[cache_key] = { token, renew_at };
    }
    return token;
}

// Takes the service account as JSON text and checks it and the project id before any request goes
// out. The result on success is the reply body, which the caller also logs.
static Result<std::string> send_fcm(PushEndpoints const& endpoints, std::string const& project_id,
    std::string const& account_text, std::string const& token, std::string const& title, std::string const& body,
    TimePoint now)
{
    auto account = json::parse(account_text);
    if (!account.ok())
        return prefixed("Invalid FCM JSON: ", account.failure());
    auto const& document = account.value();
    // Gives nothing when the document is not an object, the name is absent or its value is not a
    // string, so the callers below report all three as missing.
    auto member = [&](char const* name) -> std::optional<std::string> {
        if (!document.is_object() || !document.contains(name) || !document[name].is_string())
            return std::nullopt;
        return document[name].get<std::string>();
    };
    auto client_email = member("client_email");
    if (!client_email)
        return Error { "FCM JSON missing client_email", ErrorKind::refused };
    auto private_key = member("private_key");
    if (!private_key)
        return Error { "FCM JSON missing private_key", ErrorKind::refused };
    if (!is_project_id(project_id))
        return Error { "Invalid FCM project ID", ErrorKind::refused };
    HV_TRY(auto access_token, fcm_access_token(endpoints, *client_email, *private_key, now));

    json::Writer message;
    message.begin_object().key("message").begin_object();
    message.key("token").string(token);
    message.key("notification").begin_object().key("title").string(title).key("body").string(body).end_object();
    message.end_object().end_object();
    net::HttpRequest request;
    request.method = "POST";
    // project_id has passed is_project_id above, which is what allows it to be joined into the
    // path unescaped. The device token travels in the JSON body and needs no such check.
    request.url = endpoints.fcm_origin + "/v1/projects/" + project_id + "/messages:send";
    request.headers.push_back({ "Authorization", "Bearer " + access_token });
    request.content_type = "application/json";
    request.body = message.take();
    request.options = provider_options(endpoints);
    request.options.version = net::HttpVersion::http1_1;
    auto reply = net::send(request);
    if (!reply.ok())
        return prefixed("FCM send failed: ", reply.failure());
    if (reply.value().status >= 400)
        return Error { "FCM error (" + std::to_string(reply.value().status) + "): " + reply.value().body, ErrorKind::refused };
    return std::move(reply.value().body);
}

// One send's APNs configuration, filled from the stored settings. The first four must be present
// and not blank before send_apns is called; sandbox picks the host.
struct ApnsSettings {
    std::string key_id;
    std::string team_id;
    std::string bundle_id;
    std::string private_key;
    bool sandbox = false;
};

// Used for both looking up and marking a token, so the two always address the same entry. The
// bundle id and sandbox flag are left out: the signed claims do not contain them, and one token
// serves them all.
static std::string provider_token_key(ApnsSettings const& settings)
{
    return settings.team_id + "\n" + settings.key_id + "\n" + sha256_hex(settings.private_key);
}

// The provider token of the settings' key: the one in use while it is
// younger than its lifetime (a minute, once Apple has refused it), else a
// new one. Signed under the lock, so that sends running side by side never
// make two tokens for one key.

static Result<std::string> apns_provider_token(ApnsSettings const& settings, TimePoint now)
{
    // Held while signing as well, which is local work; the lock is released before the request to
    // Apple.
    std::lock_guard lock(provider_token_mutex);
    auto found = provider_token_cache.find(provider_token_key(settings));
    // A token issued later than now means the clock was set back. Its age would be negative and
    // pass the test below, so a new one is signed instead.
    if (found != provider_token_cache.end() && found->second.issued_at <= now) {
        auto age = now - found->second.issued_at;
        // A token 10 minutes old is reused if it is in good standing and replaced if refused. At
        // exactly 40 minutes, or one minute when refused, it is replaced.
        if (age < (found->second.refused ? refused_token_renewal : provider_token_lifetime))
            return found->second.token;
    }
    auto key = read_private_key(settings.private_key, KeyKind::ec_p256);
    if (!key.ok())
        return prefixed("Invalid APNs private key: ", key.failure());
    json::Writer header;
    header.begin_object().key("typ").string("JWT").key("alg").string("ES256").key("kid").string(settings.key_id).end_object();
    json::Writer claims;
    claims.begin_object().key("iss").string(settings.team_id).key("iat").integer(unix_seconds(now)).end_object();
    auto provider_token = signed_token(key.value().get(), KeyKind::ec_p256, header.text(), claims.text());
    if (!provider_token.ok())
        return prefixed("APNs JWT error: ", provider_token.failure());
    if (provider_token_cache.size() >= 64)
        provider_token_cache.clear();
    // Replacing the whole entry also resets refused to false for the new token.
    provider_token_cache[provider_token_key(settings)] = { provider_token.value(), now };
    return provider_token;
}

// Apple refused `token` as expired or invalid: the next send signs a new one
// (once this one is a minute old). A token replaced meanwhile is left alone.
static void provider_token_refused(ApnsSettings const& settings, std::string const& token)
{
    std::lock_guard lock(provider_token_mutex);
    auto found = provider_token_cache.find(provider_token_key(settings));
    // The comparison matters when sends overlap: if one was refused with an old token after
    // another had already signed a new one, marking by key alone would retire the new token early.
    if (found != provider_token_cache.end() && found->second.token == token)
        found->second.refused = true;
}

// The reason of an APNs refusal body ({"reason": "..."}), empty when it has none.
static std::string apns_reason(std::string const& body)
{
    // A body that is not JSON is no error here; the caller then simply finds no reason that it
    // knows.
    auto parsed = json::parse(body);
    if (!parsed.ok() || !parsed.value().is_object())
        return {};
    auto reason = parsed.value().find("reason");
    return reason != parsed.value().end() && reason->is_string() ? reason->get<std::string>() : std::string();
}

// Obtains the provider token, checks the device token and posts the alert. Any 2xx status counts
// as sent; an empty body then becomes "ok", so the result and the log row have some text.
static Result<std::string> send_apns(PushEndpoints const& endpoints, ApnsSettings const& settings,
    std::string const& token, std::string const& title, std::string const& body, TimePoint now)
{
    HV_TRY(auto provider_token, apns_provider_token(settings, now));
    if (!is_apns_token(token))
        return Error { "Invalid device token", ErrorKind::refused };

    json::Writer payload;
    payload.begin_object().key("aps").begin_object();
    payload.key("alert").begin_object().key("title").string(title).key("body").string(body).end_object();
    payload.key("sound").string("default");
    payload.end_object().end_object();
    net::HttpRequest request;
    request.method = "POST";
    request.url = (settings.sandbox ? endpoints.apns_sandbox_origin : endpoints.apns_production_origin) + "/3/device/"
        + token;
    request.headers.push_back({ "authorization", "bearer " + provider_token });
    request.headers.push_back({ "apns-topic", settings.bundle_id });
    request.headers.push_back({ "apns-push-type", "alert" });
    request.headers.push_back({ "apns-priority", "10" });
    request.content_type = "application/json";
    request.body = payload.take();
    request.options = provider_options(endpoints);
    request.options.version = net::HttpVersion::http2;
    auto reply = net::send(request);
    if (!reply.ok())
        return prefixed("APNs send failed: ", reply.failure());
    auto status = reply.value().status;
    if (status >= 200 && status <= 299)
        return reply.value().body.empty() ? std::string("ok") : std::move(reply.value().body);
    // Only these two reasons concern the provider token; other 403 replies leave it in use. The
    // current send is not repeated and still returns the error below, so the mark benefits later
    // sends.
    if (status == 403) {
        auto reason = apns_reason(reply.value().body);
        if (reason == "ExpiredProviderToken" || reason == "InvalidProviderToken")
            provider_token_refused(settings, provider_token);
    }
    // The phrase is empty for a status without a known name, and the placeholder keeps the message
    // in the same form.
    auto phrase = net::reason_phrase(status);
    return Error { "APNs error (" + std::to_string(status) + " "
        + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase)) + "): " + reply.value().body, ErrorKind::refused };
}

static void log_push_attempt(db::Connection& conn, std::optional<std::string> const& user_id, std::string const& platform,
    std::string const& token, std::string const& title, std::string const& body, char const* status,
    std::string const& response)
{
    // The send's own result stands whether or not its row could be written.
    (void)conn.execute("INSERT INTO push_log (id, user_id, platform, token, title, body, status, provider_response, "
                       "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        { new_uuid(), db::value_of(user_id), platform, token, title, body, std::string(status), response, now_rfc3339() });
}

Result<std::string> send_push_to_device(db::Connection& conn, std::optional<std::string> const& user_id,
    std::string const& platform, std::string const& token, std::string const& title, std::string const& body)
{
    // Inside this call now() is the clock function; in the overload below, the parameter of that
    // name hides it.
    return send_push_to_device(conn, user_id, platform, token, title, body, now());
}

// Checks the switch and the settings, sends through the chosen provider and writes one log row for
// the outcome. With push switched off it returns at once and leaves no row.
Result<std::string> send_push_to_device(db::Connection& conn, std::optional<std::string> const& user_id,
    std::string const& platform, std::string const& token, std::string const& title, std::string const& body,
    TimePoint now)
{
    if (!push_setting_on(conn, "push_enabled"))
        return Error { "Push notifications are disabled", ErrorKind::refused };
    // A single copy is used for the whole send, so the token exchange and the message can't see
    // different endpoints if they are changed meanwhile.
    auto endpoints = push_endpoints();
    // This stays the outcome when neither branch below applies, so an unknown platform is logged
    // as a failed attempt, unlike missing configuration.
    Result<std::string> outcome = Error { "Invalid platform", ErrorKind::refused };
    if (platform == "fcm") {
        // Missing configuration is refused before anything is attempted, and
        // leaves no row.
        auto project_id = read_stored_setting(conn, "fcm_project_id");
        if (!project_id || trim(*project_id).empty())
            return Error { "FCM project ID is not configured", ErrorKind::refused };
        auto account = read_stored_setting(conn, "fcm_service_account_json");
        if (!account || trim(*account).empty())
            return Error { "FCM service account JSON is not configured", ErrorKind::refused };
        outcome = send_fcm(endpoints, *project_id, *account, token, title, body, now);
    } else if (platform == "apns") {
        ApnsSettings settings;
        // Each setting is paired with the member it fills. The texts in missing follow the same
        // order, index by index, so an entry added or moved here must be added or moved there too.
        std::pair<char const*, std::string*> const required[] = {
            { "apns_key_id", &settings.key_id },
            { "apns_team_id", &settings.team_id },
            { "apns_bundle_id", &settings.bundle_id },
            { "apns_private_key", &settings.private_key },
        };
        char const* const missing[] = { "APNs key ID is not configured", "APNs team ID is not configured",
            "APNs bundle ID is not configured", "APNs private key is not configured" };
        // Stops at the first absent or blank setting, so only one is named at a time. Trimming
        // serves the blank test; the value is stored in settings as it was read.
        for (std::size_t i = 0; i < std::size(required); ++i) {
            auto value = read_stored_setting(conn, required[i].first);
            if (!value || trim(*value).empty())
                return Error { missing[i], ErrorKind::refused };
            *required[i].second = std::move(*value);
        }
        settings.sandbox = push_setting_on(conn, "apns_use_sandbox");
        outcome = send_apns(endpoints, settings, token, title, body, now);
    }
    if (outcome.ok())
        log_push_attempt(conn, user_id, platform, token, title, body, "sent", outcome.value());
    else
        log_push_attempt(conn, user_id, platform, token, title, body, "failed", outcome.error());
    return outcome;
}

} // namespace hv
