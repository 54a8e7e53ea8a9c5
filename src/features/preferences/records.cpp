// The descriptors of the input records of interface preferences.
#include "features/preferences/records.h"

#include "records/record_reader.h"

namespace hv {

RecordFields const& record_fields(std::type_identity<UiPreferences>)
{
    static RecordFields const spec { "UiPreferences", {
        field<&UiPreferences::school_name>("school_name"),
        field<&UiPreferences::theme>("theme"),
        field<&UiPreferences::font_scale>("font_scale"),
        field<&UiPreferences::accent_color>("accent_color"),
        field<&UiPreferences::locale>("locale"),
    } };
    return spec;
}

} // namespace hv
