// The descriptors of the input records of course materials and note capture.
#include "features/content/records.h"

#include "records/record_reader.h"

namespace hv {

// Ties the members of each input record to the names they are read under. The overload is chosen
// by the record's type, passed as an empty type_identity tag, so no record object is needed to ask
// for its fields.
RecordFields const& record_fields(std::type_identity<CreateMaterialInput>)
{
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static RecordFields const spec { "CreateMaterialInput", {
        field<&CreateMaterialInput::course_id>("course_id"),
        field<&CreateMaterialInput::title>("title"),
        field<&CreateMaterialInput::kind>("kind"),
        field<&CreateMaterialInput::content>("content"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<CreateCaptureSessionInput>)
{
    static RecordFields const spec { "CreateCaptureSessionInput", {
        field<&CreateCaptureSessionInput::course_id>("course_id"),
        field<&CreateCaptureSessionInput::title>("title"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<UpdateCaptureInkInput>)
{
    static RecordFields const spec { "UpdateCaptureInkInput", {
        field<&UpdateCaptureInkInput::session_id>("session_id"),
        field<&UpdateCaptureInkInput::ink_json>("ink_json"),
        field<&UpdateCaptureInkInput::preview_data_url>("preview_data_url"),
    } };
    return spec;
}

} // namespace hv
