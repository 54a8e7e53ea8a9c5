// The counts of one run that sends to many recipients, shared by every
// feature that sends in batches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct BatchSendResult {
    std::int64_t sent = 0;
    std::int64_t failed = 0;
    std::int64_t skipped = 0;
    std::vector<std::string> errors; // the first few failure texts
};
// "sent", "failed", "skipped", "errors" in that order.
void write_json(json::Writer&, BatchSendResult const&);

} // namespace hv
