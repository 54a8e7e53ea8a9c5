// The descriptors of the input records of parents' links, digests and SMTP.
#include "features/parents/records.h"

#include "records/record_reader.h"

namespace hv {

// Ties the outside names of four input records to their struct members, and marks which fields may
// be left out. The std::type_identity argument only selects the overload, so no record has to
// exist. Each table is built on the first call and shared afterwards by reference.
RecordFields const& record_fields(std::type_identity<LinkParentInput>)
{
    static RecordFields const spec { "LinkParentInput", {
        field<&LinkParentInput::parent_id>("parent_id"),
        field<&LinkParentInput::student_id>("student_id"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SendParentDigestEmailInput>)
{
    // `to_email` may be missing, but `parent_id` may not.
    static RecordFields const spec { "SendParentDigestEmailInput", {
        field<&SendParentDigestEmailInput::parent_id>("parent_id"),
        may_be_left_out<&SendParentDigestEmailInput::to_email>("to_email"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<DigestEmailSettings>)
{
    static RecordFields const spec { "DigestEmailSettings", {
        field<&DigestEmailSettings::enabled>("enabled"),
        field<&DigestEmailSettings::interval>("interval"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SaveSmtpSettingsInput>)
{
    // Only the password may be left out: save_smtp_settings then keeps the stored one, so a client
    // can save the other settings without knowing it.
    static RecordFields const spec { "SaveSmtpSettingsInput", {
        field<&SaveSmtpSettingsInput::host>("host"),
        field<&SaveSmtpSettingsInput::port>("port"),
        field<&SaveSmtpSettingsInput::username>("username"),
        field<&SaveSmtpSettingsInput::from>("from"),
        field<&SaveSmtpSettingsInput::use_tls>("use_tls"),
        may_be_left_out<&SaveSmtpSettingsInput::password>("password"),
    } };
    return spec;
}

} // namespace hv
