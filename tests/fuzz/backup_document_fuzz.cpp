// Any bytes as a pushed backup body: the check refuses them with one of its
// two statuses or passes them, never crashes, and a document it passes is
// read whole, written and read back to the same bytes.
#include "features/backup/backup_document.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view body(reinterpret_cast<char const*>(data), size);
    auto checked = hv::check_backup_body_text(body);
    if (auto const* refusal = std::get_if<hv::BackupBodyRefusal>(&checked)) {
        if (refusal->status != 400 && refusal->status != 422) {
            std::fprintf(stderr, "unexpected refusal %d: %s\n", refusal->status, refusal->text.c_str());
            std::abort();
        }
        return 0;
    }
    auto read = hv::BackupPayload::from_json_text(body);
    if (!read.ok()) {
        std::fprintf(stderr, "a body the check passed was refused whole: %s\n", read.error().c_str());
        std::abort();
    }
    auto text = hv::serialize_backup_payload(read.value());
    auto again = hv::BackupPayload::from_json_text(text);
    if (!again.ok() || hv::serialize_backup_payload(again.value()) != text) {
        std::fprintf(stderr, "a read document did not survive writing and reading again\n");
        std::abort();
    }
    return 0;
}
