// The descriptors of the input records of the class hub.
#include "servers/hub/records.h"

#include "records/record_reader.h"

namespace hv {

RecordSpec const& record_spec(std::type_identity<StartHubInput>)
{
    static RecordSpec const spec { "StartHubInput", {
        field<&StartHubInput::course_id>("course_id"),
        field<&StartHubInput::title>("title"),
        field<&StartHubInput::enable_video>("enable_video"),
    } };
    return spec;
}

} // namespace hv
