// The descriptors of the input records of automatic backups.
#include "features/backup/records.h"

#include "records/record_reader.h"

namespace hv {

RecordFields const& record_fields(std::type_identity<AutoBackupSettings>)
{
    static RecordFields const spec { "AutoBackupSettings", {
        field<&AutoBackupSettings::enabled>("enabled"),
        field<&AutoBackupSettings::interval>("interval"),
        field<&AutoBackupSettings::max_keep>("max_keep"),
    } };
    return spec;
}

} // namespace hv
