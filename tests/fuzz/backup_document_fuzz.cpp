// Any bytes as a pushed backup body: the reader refuses them with one of its
// two statuses or reads a document, never crashes, and a document it reads
// is written and read back to the same bytes.
#include "features/backup/backup_document.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>

static std::span<std::uint8_t const> bytes_of(std::string const& text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto read = hv::read_backup_body({ data, size });
    if (auto const* refusal = std::get_if<hv::BackupBodyRefusal>(&read)) {
        if (refusal->status != 400 && refusal->status != 422) {
            std::fprintf(stderr, "unexpected refusal %d: %s\n", refusal->status, refusal->text.c_str());
            std::abort();
        }
        return 0;
    }
    auto text = hv::serialize_backup_payload(std::get<hv::BackupPayload>(read));
    auto again = hv::read_backup_body(bytes_of(text));
    if (!std::holds_alternative<hv::BackupPayload>(again)
        || hv::serialize_backup_payload(std::get<hv::BackupPayload>(again)) != text) {
        std::fprintf(stderr, "a read document did not survive writing and reading again\n");
        std::abort();
    }
    return 0;
}
