// The open-textbook catalogue: the OpenStax site's list of books, fetched
// over HTTPS, kept in a process-wide cache for six hours and narrowed to a
// subject. Uses neither the database nor the signed-in user.
#pragma once

#include "base/clock.h"
#include "base/locked.h"
#include "base/result.h"
#include "net/http_client.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct OpenStaxBook {
    std::string slug; // the last path segment of the catalogue's slug
    std::string title;
    std::vector<std::string> subjects;
    std::string read_url;
    std::optional<std::string> pdf_url;
};
void write_json(json::Writer&, OpenStaxBook const&);

inline constexpr std::chrono::seconds openstax_cache_lifetime { 21600 };

// Where the catalogue lives and how it is fetched. Tests point it at a
// loopback server with a private CA and short time-outs.
struct OpenStaxSource {
    // The site's origin, for the request and for the reading addresses built
    // for books that have none of their own.
    std::string origin = "https://openstax.org";
    net::HttpOptions options = default_options();

    static net::HttpOptions default_options();
};

// The books of the last successful fetch (kept books only, no subject
// applied) and when it was made.
class OpenStaxCache {
public:
    struct Entry {
        TimePoint fetched_at;
        std::vector<OpenStaxBook> books;
    };
    Locked<std::optional<Entry>> entry;
};

// The catalogue's books in the states "live" and "new_edition_available",
// from the cache while it is younger than six hours, else fetched (with no
// lock held) and stored. With a subject that is not blank after trimming,
// only the books one of whose subjects, or else whose title, contains it,
// compared lower-cased. Refusals: "Could not reach OpenStax catalog: "
// (transport failures and statuses of 400 and above), "OpenStax catalog
// returned HTTP {status}" (any other status but 200), "Invalid OpenStax
// catalog response: " (a body that is not the catalogue's JSON); a failure
// leaves the cache as it was.
Result<std::vector<OpenStaxBook>> load_openstax_books(OpenStaxSource const&, OpenStaxCache&, Clock const& clock,
    std::optional<std::string> const& subject);

// The command: the real site and the process's one cache.
Result<std::vector<OpenStaxBook>> list_openstax_books(std::optional<std::string> const& subject);

class CommandTable;
void register_textbook_commands(CommandTable&);

} // namespace hv
