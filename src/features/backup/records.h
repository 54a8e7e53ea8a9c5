// Input records of automatic backups. Each is read by the one record reader
// (records/record_reader.h), which holds the forms and the refusal texts; a
// field marked "may be left out" keeps its empty value when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace hv {

class RecordFields;

struct AutoBackupSettings {
    bool enabled = false;
    std::string interval;
    std::int64_t max_keep = 0;
};
RecordFields const& record_fields(std::type_identity<AutoBackupSettings>);

} // namespace hv
