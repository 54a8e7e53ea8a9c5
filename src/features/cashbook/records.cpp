// The descriptors of the input records of the cashbook.
#include "features/cashbook/records.h"

#include "records/record_reader.h"

namespace hv {

// Describes the two cashbook input records to the shared record reader by tying each struct member
// to its key and marking which keys may be absent. Each overload is chosen by its type tag alone
// and returns a reference to one static descriptor, built on the first call and valid from then
// on.
RecordFields const& record_fields(std::type_identity<SaveCashbookSettingsInput>)
{
    static RecordFields const spec { "SaveCashbookSettingsInput", {
        field<&SaveCashbookSettingsInput::currency>("currency"),
        may_be_left_out<&SaveCashbookSettingsInput::invoice_ninja_url>("invoice_ninja_url"),
        may_be_left_out<&SaveCashbookSettingsInput::invoice_ninja_token>("invoice_ninja_token"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<CreateCashbookEntryInput>)
{
    // The order of these entries matters as well as the names, because the positional form goes by
    // it: `payment_method` stands eighth, and moving it would change which element fills it.
    static RecordFields const spec { "CreateCashbookEntryInput", {
        field<&CreateCashbookEntryInput::direction>("direction"),
        field<&CreateCashbookEntryInput::category>("category"),
        field<&CreateCashbookEntryInput::amount>("amount"),
        may_be_left_out<&CreateCashbookEntryInput::currency>("currency"),
        may_be_left_out<&CreateCashbookEntryInput::description>("description"),
        may_be_left_out<&CreateCashbookEntryInput::user_id>("user_id"),
        may_be_left_out<&CreateCashbookEntryInput::course_id>("course_id"),
        field<&CreateCashbookEntryInput::payment_method>("payment_method"),
        may_be_left_out<&CreateCashbookEntryInput::reference>("reference"),
        may_be_left_out<&CreateCashbookEntryInput::entry_date>("entry_date"),
    } };
    return spec;
}

} // namespace hv
