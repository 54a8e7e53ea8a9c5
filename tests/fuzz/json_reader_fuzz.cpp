// Any bytes into the strict JSON reader: it refuses them or reads them, never
// crashes, and what it reads comes back unchanged through the writer and the
// reader again.
#include "json/json.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto read = hv::json::parse_bytes({ data, size });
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
