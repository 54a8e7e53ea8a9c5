// Input records of parents' links, digests and SMTP. Each is read by the one record reader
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

struct LinkParentInput {
    std::string parent_id;
    std::string student_id;
};
RecordFields const& record_fields(std::type_identity<LinkParentInput>);

struct SendParentDigestEmailInput {
    std::string parent_id;
    std::optional<std::string> to_email; // may be left out
};
RecordFields const& record_fields(std::type_identity<SendParentDigestEmailInput>);

struct DigestEmailSettings {
    bool enabled = false;
    std::string interval;
};
RecordFields const& record_fields(std::type_identity<DigestEmailSettings>);

struct SaveSmtpSettingsInput {
    std::string host;
    std::int64_t port = 0;
    std::string username;
    std::string from;
    bool use_tls = false;
    std::optional<std::string> password; // may be left out
};
RecordFields const& record_fields(std::type_identity<SaveSmtpSettingsInput>);

} // namespace hv
