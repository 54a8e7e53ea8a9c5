// The OpenStax textbook catalogue and its cache.
#include "features/content/textbooks.h"

#include "app/command_table.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"
#include "json/json.h"
#include "records/record_reader.h"

namespace hv {

// Answers a request for textbooks from a process-wide cache, or else fetches the OpenStax
// catalogue, keeps the entries in two accepted states and stores them. The cache holds the list
// before a subject is applied, so one fetch serves every subject and the filter works on a copy.
// The cache is locked twice, once to look and once to store, with the fetch in between.
void write_json(json::Writer& w, OpenStaxBook const& b)
{
    w.begin_object();
    json::field(w, "slug", b.slug);
    json::field(w, "title", b.title);
    json::field(w, "subjects", b.subjects);
    json::field(w, "read_url", b.read_url);
    json::field(w, "pdf_url", b.pdf_url);
    w.end_object();
}

// Every OpenStaxSource starts with these limits unless given others. The size limit is 32 << 20 =
// 33,554,432 bytes.
net::HttpOptions OpenStaxSource::default_options()
{
    net::HttpOptions options;
    options.connect_timeout = std::chrono::seconds { 10 };
    options.total_timeout = std::chrono::seconds { 30 };
    // The whole catalogue is a few megabytes.
    options.max_response_bytes = std::size_t { 32 } << 20;
    return options;
}

namespace {

// The parts of the catalogue's answer that are read; all other keys are
// passed over.
struct CmsBook {
    std::string title;
    std::string slug;
    std::vector<std::string> subjects;
    std::string book_state;
    std::optional<std::string> webview_rex_link;
    std::optional<std::string> high_resolution_pdf_url;
};

struct CmsBooksResponse {
    std::vector<CmsBook> books;
};

RecordFields const& record_fields(std::type_identity<CmsBook>)
{
    static RecordFields const spec { "CmsBook", {
        field<&CmsBook::title>("title"),
        field<&CmsBook::slug>("slug"),
        field<&CmsBook::subjects>("subjects"),
        field<&CmsBook::book_state>("book_state"),
        field<&CmsBook::webview_rex_link>("webview_rex_link"),
        field<&CmsBook::high_resolution_pdf_url>("high_resolution_pdf_url"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<CmsBooksResponse>)
{
    static RecordFields const spec { "CmsBooksResponse", {
        field<&CmsBooksResponse::books>("books"),
    } };
    return spec;
}

// The value when it holds more than white space, kept untrimmed.
std::optional<std::string> given(std::optional<std::string> const& text)
{
    if (!text || trim(*text).empty())
        return std::nullopt;
    return text;
}

// A slug "books/college-physics" becomes "college-physics"; if the entry has no reading link, or a
// blank one, the address becomes origin + "/books/college-physics/pages/1-introduction". A slug
// without a slash is kept whole.
std::vector<OpenStaxBook> kept_books(std::string const& origin, std::vector<CmsBook> const& books)
{
    std::vector<OpenStaxBook> kept;
    for (auto const& book : books) {
        if (book.book_state != "live" && book.book_state != "new_edition_available")
            continue;
        auto slash = book.slug.rfind('/');
        auto slug = slash == std::string::npos ? book.slug : book.slug.substr(slash + 1);
        auto read_url = given(book.webview_rex_link).value_or(origin + "/books/" + slug + "/pages/1-introduction");
        kept.push_back({ std::move(slug), book.title, book.subjects, std::move(read_url),
            given(book.high_resolution_pdf_url) });
    }
    return kept;
}

Result<std::vector<OpenStaxBook>> fetch_books(OpenStaxSource const& source)
{
    net::HttpRequest request;
    request.url = source.origin + "/apps/cms/api/books/?format=json";
    request.options = source.options;
    auto reply = net::require_success(net::send(request));
    if (!reply.ok())
        return prefixed("Could not reach OpenStax catalog: ", reply.failure());
    // Statuses of 400 and above have already failed in require_success; this stops the rest, such
    // as 204, before the body is read as a catalogue.
    if (reply.value().status != 200)
        return Error { "OpenStax catalog returned HTTP " + std::to_string(reply.value().status), ErrorKind::refused };
    TextRefusal refusal;
    auto catalogue = read_record_text<CmsBooksResponse>(reply.value().body, refusal);
    if (!catalogue.ok())
        return prefixed("Invalid OpenStax catalog response: ", catalogue.failure());
    return kept_books(source.origin, catalogue.value().books);
}

// Owns its list, so matching books can be moved out while the cached original stays whole. The
// subject "MATH" finds a book listed under "Mathematics", as part of a word is enough.
std::vector<OpenStaxBook> filtered(std::vector<OpenStaxBook> books, std::optional<std::string> const& subject)
{
    if (!subject)
        return books;
    auto wanted = lower_unicode(trim(*subject));
    if (wanted.empty())
        return books;
    std::vector<OpenStaxBook> kept;
    for (auto& book : books) {
        bool hit = false;
        for (auto const& s : book.subjects)
            hit = hit || lower_unicode(s).find(wanted) != std::string::npos;
        if (hit || lower_unicode(book.title).find(wanted) != std::string::npos)
            kept.push_back(std::move(book));
    }
    return kept;
}

} // namespace

Result<std::vector<OpenStaxBook>> load_openstax_books(OpenStaxSource const& source, OpenStaxCache& cache,
    Clock const& clock, std::optional<std::string> const& subject)
{
    // A poisoned cache is passed over: every call then fetches.
    if (auto entry = cache.entry.lock(); entry.ok() && *entry.value()) {
        // Refers into the cache, so it is good only while the lock is held, to the end of this if
        // statement. An entry 21,599 seconds old is still served; at 21,600 it is fetched again.
        auto const& cached = **entry.value();
        // An age below zero, after the clock went back, counts as fresh.
        if (clock() - cached.fetched_at < openstax_cache_lifetime)
            return filtered(cached.books, subject);
    }
    // The lock is released by now, so a slow fetch does not hold up other users of the cache.
    HV_TRY(auto books, fetch_books(source));
    // Stores a copy, because the list itself is moved into the filter below. The clock is read
    // after the fetch, so the age counts from its end. If the lock fails, the books are still
    // returned.
    if (auto entry = cache.entry.lock(); entry.ok())
        *entry.value() = OpenStaxCache::Entry { clock(), books };
    return filtered(std::move(books), subject);
}

Result<std::vector<OpenStaxBook>> list_openstax_books(std::optional<std::string> const& subject)
{
    // Function statics, so all calls in the process share one cache.
    static OpenStaxSource const source;
    static OpenStaxCache cache;
    return load_openstax_books(source, cache, now, subject);
}

void register_textbook_commands(CommandTable& t)
{
    t.add("list_openstax_books", list_openstax_books, arg<std::optional<std::string>>("subject"));
}

} // namespace hv
