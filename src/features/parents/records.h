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

class RecordSpec;

struct LinkParentInput {
    std::string parent_id;
    std::string student_id;
};
RecordSpec const& record_spec(std::type_identity<LinkParentInput>);

struct SendParentDigestEmailInput {
    std::string parent_id;
    std::optional<std::string> to_email; // may be left out
};
RecordSpec const& record_spec(std::type_identity<SendParentDigestEmailInput>);

struct DigestEmailSettings {
    bool enabled = false;
    std::string interval;
};
RecordSpec const& record_spec(std::type_identity<DigestEmailSettings>);

struct SaveSmtpSettingsInput {
    std::string host;
    std::int64_t port = 0;
    std::string username;
    std::string from;
    bool use_tls = false;
    std::optional<std::string> password; // may be left out
};
RecordSpec const& record_spec(std::type_identity<SaveSmtpSettingsInput>);

} // namespace hv
