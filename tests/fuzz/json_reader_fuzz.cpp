// Any bytes into the strict JSON reader: it refuses them or reads them, never
// crashes, and what it reads comes back unchanged through the writer and the
// reader again. Read with a member kept as text (as a command call's
// document is), it refuses the same bytes in the same words, and the kept
// text reads as the member it stands for.
#include "json/json.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(char const* what, std::string const& text)
{
    std::fprintf(stderr, "%s: %s\n", what, text.c_str());
    std::abort();
}

// The member "payload" of the top-level object kept as text.
void check_kept(std::string_view bytes, hv::Result<hv::json::Value> const& read)
{
    hv::json::KeptMember kept { {}, "payload", {} };
    auto with_kept = hv::json::parse(bytes, kept);
    if (with_kept.ok() != read.ok() || (!read.ok() && with_kept.error() != read.error()))
        fail("a member kept as text changed the outcome", std::string(bytes));
    if (!read.ok() || !read->is_object())
        return;
    auto member = read->find("payload");
    if ((member == read->end()) != !kept.text)
        fail("the kept member and the tree disagree", std::string(bytes));
    if (!kept.text)
        return;
    auto again = hv::json::parse(*kept.text);
    if (!again.ok() || *again != *member)
        fail("the kept text does not read as its member", std::string(bytes));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto read = hv::json::parse_bytes({ data, size });
    check_kept({ reinterpret_cast<char const*>(data), size }, read);
    if (!read.ok())
        return 0;
    auto text = hv::json::write_compact(*read);
    auto again = hv::json::parse(text);
    if (!again.ok() || hv::json::write_compact(*again) != text) {
        std::fprintf(stderr, "a read document did not survive writing and reading again: %s\n", text.c_str());
        std::abort();
    }
    return 0;
}
