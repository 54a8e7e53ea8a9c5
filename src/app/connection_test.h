// The answer of a command that checks the connection to an outside service,
// shared by every feature that has one.
#pragma once

#include <string>

namespace hv::json {
class Writer;
}

namespace hv {

struct ConnectionTestResult {
    bool ok = false;
    std::string message;
};
// "ok", "message" in that order.
void write_json(json::Writer&, ConnectionTestResult const&);

} // namespace hv
