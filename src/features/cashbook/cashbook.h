// The cashbook: a school's income and expense entries, their totals and CSV
// export, the cashbook settings and the connection test of the invoicing
// service (Invoice Ninja). Administrators only ("Org admin access
// required"); the entries are those of the caller's school, the settings
// the installation's.
#pragma once

#include "base/clock.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
}
namespace hv::net {
struct HttpRequest;
struct HttpResponse;
}

namespace hv {

struct Caller;
struct ConnectionTestResult;
struct CreateCashbookEntryInput;
struct SaveCashbookSettingsInput;

struct CashbookEntry {
    std::string id;
    std::string school_id;
    std::string direction; // "income" or "expense"
    std::string category;
    double amount = 0;
    std::string currency;
    std::optional<std::string> description;
    std::optional<std::string> user_id;
    std::optional<std::string> user_name;
    std::optional<std::string> course_id;
    std::optional<std::string> course_title;
    std::string payment_method;
    std::optional<std::string> reference;
    std::string entry_date;
    std::optional<std::string> created_by;
    std::optional<std::string> created_by_name;
    std::string created_at;
};
// The 17 keys in field order.
void write_json(json::Writer&, CashbookEntry const&);

struct CashbookSummary {
    std::string currency;
    double total_income = 0;
    double total_expense = 0;
    double balance = 0;
    double student_fees = 0; // category "student_fee", either direction
    double teacher_salary = 0; // category "teacher_salary", either direction
    std::int64_t entry_count = 0;
};
void write_json(json::Writer&, CashbookSummary const&);

struct CashbookSettings {
    std::string currency; // "USD" unless one is stored
    std::string invoice_ninja_url;
    // A URL and a token are stored; the token itself never leaves.
    bool invoice_ninja_configured = false;
};
void write_json(json::Writer&, CashbookSettings const&);

// Inclusive bounds on `entry_date`, compared as text; none: no bound on that
// side (an empty text is a bound like any other).
struct EntryDates {
    std::optional<std::string> from;
    std::optional<std::string> to;
};

inline constexpr char const* org_admin_required = "Org admin access required";

// The cores; the caller holds the Database lock on `conn`, and
// `caller.school_id` is the school whose cashbook it is.

// Refusals, in this order: "Org admin access required", "Invalid
// direction", "Invalid category", "Amount must be greater than zero" (also
// for an amount that is not finite), "Invalid payment method", "User not
// found in active school", "Course not found in active school", database
// texts. A blank currency takes the settings' one, a blank date today's
// (UTC) by `now`.
Result<CashbookEntry> create_cashbook_entry(db::Connection&, Caller const&, CreateCashbookEntryInput const&,
    TimePoint now);
// Newest date first, then newest creation.
Result<std::vector<CashbookEntry>> list_cashbook_entries(db::Connection&, Caller const&, EntryDates const&);
// "Entry not found" also for another school's entry, which stays.
Result<Done> delete_cashbook_entry(db::Connection&, Caller const&, std::string const& id);
Result<CashbookSummary> cashbook_summary(db::Connection&, Caller const&, EntryDates const&);

// The CSV document of `entries`: the header line and one line per entry,
// joined by line feeds, no line feed at the end.
std::string cashbook_csv(std::vector<CashbookEntry> const& entries);

// Never fails: an unreadable setting reads as absent.
CashbookSettings load_cashbook_settings(db::Connection&);
// Stores the currency (trimmed, upper case), the URL when given (trimmed;
// blank clears it) and the token when given and not blank (trimmed), all
// or none; answers the settings as stored.
Result<CashbookSettings> save_cashbook_settings(db::Connection&, Caller const&, SaveCashbookSettingsInput const&);

// The connection test in two steps, so that the request runs without the
// Database lock: the request built from the stored address and token
// ("Invoice Ninja URL is not configured", "Invoice Ninja API token is
// missing"), with bounded time-outs and no redirect to another server
// (the token travels in a header); then its outcome: any reply is a
// result ("Connected to Invoice Ninja", or "Invoice Ninja error (401):
// <body>"), a request that gets none fails with the client's text.
Result<net::HttpRequest> invoice_ninja_test_request(db::Connection&, Caller const&);
Result<ConnectionTestResult> invoice_ninja_test_outcome(Result<net::HttpResponse> reply);

class CommandTable;
void register_cashbook_commands(CommandTable&);

} // namespace hv
