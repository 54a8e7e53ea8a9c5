// Row identifiers.
#pragma once

#include <string>

namespace hv {

// A random UUID version 4: 36 characters, lower case, hyphenated.
std::string new_uuid();

} // namespace hv
