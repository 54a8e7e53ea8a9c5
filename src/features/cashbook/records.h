// Input records of the cashbook. Each is read by the one record reader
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

struct SaveCashbookSettingsInput {
    std::string currency;
    std::optional<std::string> invoice_ninja_url; // may be left out
    std::optional<std::string> invoice_ninja_token; // may be left out
};
RecordFields const& record_fields(std::type_identity<SaveCashbookSettingsInput>);

// `currency` and `entry_date` are empty when left out; the required
// `payment_method` follows four fields that may be left out, so the positional
// form needs at least eight elements.
struct CreateCashbookEntryInput {
    std::string direction;
    std::string category;
    double amount = 0;
    std::string currency; // may be left out
    std::optional<std::string> description; // may be left out
    std::optional<std::string> user_id; // may be left out
    std::optional<std::string> course_id; // may be left out
    std::string payment_method;
    std::optional<std::string> reference; // may be left out
    std::string entry_date; // may be left out
};
RecordFields const& record_fields(std::type_identity<CreateCashbookEntryInput>);

} // namespace hv
