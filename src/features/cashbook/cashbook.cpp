// Cashbook entries, totals, CSV export, settings and the invoicing
// connection test, and their desktop commands.
#include "features/cashbook/cashbook.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "app/connection_test.h"
#include "app/desktop_core.h"
#include "app/setting_keys.h"
#include "base/clock.h"
#include "base/csv.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/cashbook/records.h"
#include "features/settings/settings.h"
#include "json/json.h"
#include "net/http_client.h"

#include <array>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

namespace hv {

// Keeps the income and expense entries of a school: it creates, lists, deletes, sums and exports
// them, and holds the settings of an outside invoicing server with a test of its connection. The
// core functions take a connection and a caller, and those that act for a caller check for an
// organisation administrator themselves. The desktop commands further down add their own gate,
// find the active school or the settings permission, take the lock and call the core. Network
// traffic and the building of the CSV text happen after the lock has been released.
void write_json(json::Writer& w, CashbookEntry const& e)
{
    w.begin_object();
    json::field(w, "id", e.id);
    json::field(w, "school_id", e.school_id);
    json::field(w, "direction", e.direction);
    json::field(w, "category", e.category);
    json::field(w, "amount", e.amount);
    json::field(w, "currency", e.currency);
    json::field(w, "description", e.description);
    json::field(w, "user_id", e.user_id);
    json::field(w, "user_name", e.user_name);
    json::field(w, "course_id", e.course_id);
    json::field(w, "course_title", e.course_title);
    json::field(w, "payment_method", e.payment_method);
    json::field(w, "reference", e.reference);
    json::field(w, "entry_date", e.entry_date);
    json::field(w, "created_by", e.created_by);
    json::field(w, "created_by_name", e.created_by_name);
    json::field(w, "created_at", e.created_at);
    w.end_object();
}

void write_json(json::Writer& w, CashbookSummary const& s)
{
    w.begin_object();
    json::field(w, "currency", s.currency);
    json::field(w, "total_income", s.total_income);
    json::field(w, "total_expense", s.total_expense);
    json::field(w, "balance", s.balance);
    json::field(w, "student_fees", s.student_fees);
    json::field(w, "teacher_salary", s.teacher_salary);
    json::field(w, "entry_count", s.entry_count);
    w.end_object();
}

// The token itself is left out; the page learns only whether the server is configured.
void write_json(json::Writer& w, CashbookSettings const& s)
{
    w.begin_object();
    json::field(w, "currency", s.currency);
    json::field(w, "invoice_ninja_url", s.invoice_ninja_url);
    json::field(w, "invoice_ninja_configured", s.invoice_ninja_configured);
    w.end_object();
}

namespace {

// The three keys are also what the settings commands name when they ask for access, so a new
// cashbook setting has to be added to those lists too.
constexpr char const* currency_key = "cashbook_currency";
constexpr char const* url_key = "cashbook_invoice_ninja_url";
constexpr char const* token_key = "cashbook_invoice_ninja_token";
constexpr char const* default_currency = "USD";

// Compares exactly, case included: "Income" is not "income". The size `N` is deduced, so the lists
// below can grow without a change here.
template<std::size_t N>
bool one_of(std::string const& value, std::array<std::string_view, N> const& allowed)
{
    for (auto a : allowed) {
        if (a == value)
            return true;
    }
    return false;
}

// These words are stored in the rows as they stand, and `cashbook_summary` repeats some of them
// inside its SQL. Renaming one only here would leave its total at zero for new entries.
constexpr std::array<std::string_view, 2> directions { "income", "expense" };
constexpr std::array<std::string_view, 4> categories { "student_fee", "teacher_salary", "other_income", "other_expense" };
constexpr std::array<std::string_view, 4> payment_methods { "cash", "bank", "cheque", "online" };

// The one shape in which entries are read, names of the linked rows joined.
constexpr std::string_view entry_select
    = "SELECT e.id, e.school_id, e.direction, e.category, e.amount, e.currency, e.description, e.user_id,\n"
      "u.name, e.course_id, c.title, e.payment_method, e.reference, e.entry_date, e.created_by, cb.name,\n"
      "e.created_at\n"
      "FROM cashbook_entries e\n"
      "LEFT JOIN users u ON u.id = e.user_id\n"
      "LEFT JOIN courses c ON c.id = e.course_id\n"
      "LEFT JOIN users cb ON cb.id = e.created_by\n";

// Reads by position: the indexes follow the 17 columns of `entry_select`, and the values fill the
// members of `CashbookEntry` in their declared order. Many neighbours are of the same type, so a
// swapped pair would still compile. The names at 8, 10 and 15 come from LEFT JOINs and are null
// when the linked row is gone.
CashbookEntry entry_from_row(db::Row const& r)
{
    return { r.text(0), r.text(1), r.text(2), r.text(3), r.real(4), r.text(5), r.opt_text(6), r.opt_text(7),
        r.opt_text(8), r.opt_text(9), r.opt_text(10), r.text(11), r.opt_text(12), r.text(13), r.opt_text(14),
        r.opt_text(15), r.text(16) };
}

Result<Done> check_org_admin(Caller const& caller)
{
    if (!is_org_admin(caller.user))
        return Error { org_admin_required, ErrorKind::denied };
    return Done {};
}

// The date bounds of every reading, as ?2 and ?3 after the school's ?1.
constexpr std::string_view date_bounds = "AND (?2 IS NULL OR entry_date >= ?2)\n"
                                         "AND (?3 IS NULL OR entry_date <= ?3)";

// The order is that of the placeholders ?1, ?2 and ?3. A bound that is NULL switches its half of
// the condition off, and both bounds are inclusive: from "2026-01-01" to "2026-01-31" takes in the
// first and the last day.
db::Params school_and_dates(Caller const& caller, EntryDates const& dates)
{
    return { caller.school_id, db::value_of(dates.from), db::value_of(dates.to) };
}

// The first fault found decides the message. The amount is tested as "not greater than zero"
// rather than "zero or less" because every comparison with NaN is false, so this form refuses NaN
// too; infinity passes that test and is caught by `isfinite`. The sign of an entry lies in its
// direction, never in its amount.
Result<Done> check_entry_input(CreateCashbookEntryInput const& input)
{
    if (!one_of(input.direction, directions))
        return Error { "Invalid direction", ErrorKind::refused };
    if (!one_of(input.category, categories))
        return Error { "Invalid category", ErrorKind::refused };
    // Not finite counts as no amount: such a number would poison every total.
    if (!(input.amount > 0) || !std::isfinite(input.amount))
        return Error { "Amount must be greater than zero", ErrorKind::refused };
    if (!one_of(input.payment_method, payment_methods))
        return Error { "Invalid payment method", ErrorKind::refused };
    return Done {};
}

} // namespace

Result<CashbookEntry> create_cashbook_entry(db::Connection& conn, Caller const& caller,
    CreateCashbookEntryInput const& input, TimePoint now)
{
    // All checks come before the insert, so a refused entry leaves nothing behind.
    HV_CHECK(check_org_admin(caller));
    HV_CHECK(check_entry_input(input));
    auto given_currency = trim(input.currency);
    // A blank currency takes the one from the settings as it is stored; a given one is trimmed and
    // put in upper case, so " eur " becomes "EUR".
    auto currency = given_currency.empty() ? load_cashbook_settings(conn).currency : upper_unicode(given_currency);
    // The user and the course are optional, but one that is given has to belong to the active
    // school: the entry read back at the end carries their names, which must not come from another
    // school.
    if (input.user_id)
        HV_CHECK(check_user_in_school(conn, caller, *input.user_id, "User not found in active school"));
    if (input.course_id)
        HV_CHECK(check_course_in_school(conn, caller, *input.course_id, "Course not found in active school"));
    auto id = new_uuid();
    // One time text serves both as the creation time and, when no date was given, as the source of
    // the entry date, so the two cannot fall on different days.
    auto created_at = format_rfc3339(now);
    auto given_date = trim(input.entry_date);
    // The date part of the time text: "2026-12-15".
    auto entry_date = given_date.empty() ? created_at.substr(0, 10) : std::string(given_date);
    HV_CHECK(conn.execute("INSERT INTO cashbook_entries (id, school_id, direction, category, amount, currency,\n"
                          "description, user_id, course_id, payment_method, reference, entry_date, created_by,\n"
                          "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
        { id, caller.school_id, input.direction, input.category, input.amount, currency,
            db::value_of(input.description), db::value_of(input.user_id), db::value_of(input.course_id),
            input.payment_method, db::value_of(input.reference), entry_date, caller.user.id, created_at }));
    // Read back through the shared select instead of being put together from the input, since the
    // names of user, course and creator come from the joins. The caller thus gets the same shape
    // as from a listing.
    HV_TRY(auto row, conn.query_row(std::string(entry_select) + "WHERE e.id = ?1", { id }));
    if (!row)
        return Error { "Entry not found", ErrorKind::not_found };
    return entry_from_row(*row);
}

Result<std::vector<CashbookEntry>> list_cashbook_entries(db::Connection& conn, Caller const& caller,
    EntryDates const& dates)
{
    // Newest entry date first; entries of the same date are ordered by creation time, again newest
    // first.
    HV_CHECK(check_org_admin(caller));
    // The bounds name the entry's own column: the joined tables have none
    // of that name.
    HV_TRY(auto rows, conn.query(std::string(entry_select) + "WHERE e.school_id = ?1\n" + std::string(date_bounds)
                                     + "\nORDER BY e.entry_date DESC, e.created_at DESC",
                          school_and_dates(caller, dates)));
    std::vector<CashbookEntry> entries;
    entries.reserve(rows.size());
    for (auto const& r : rows)
        entries.push_back(entry_from_row(r));
    return entries;
}

Result<Done> delete_cashbook_entry(db::Connection& conn, Caller const& caller, std::string const& id)
{
    HV_CHECK(check_org_admin(caller));
    // The school is part of the condition, so the id of another school's entry deletes nothing and
    // gets the same "Entry not found" as an unknown id.
    HV_TRY(auto deleted, conn.execute("DELETE FROM cashbook_entries WHERE id = ?1 AND school_id = ?2",
                             { id, caller.school_id }));
    if (deleted == 0)
        return Error { "Entry not found", ErrorKind::not_found };
    return Done {};
}

Result<CashbookSummary> cashbook_summary(db::Connection& conn, Caller const& caller, EntryDates const& dates)
{
    HV_CHECK(check_org_admin(caller));
    CashbookSummary summary;
    summary.currency = load_cashbook_settings(conn).currency;
    // Built once and used for all five queries, so that every figure covers the same school and
    // the same dates.
    auto params = school_and_dates(caller, dates);
    // Both arguments are pasted into the SQL, so they must stay fixed texts of this function;
    // values from outside go through `params`. A condition has to end in a line feed, because the
    // date bounds follow it directly.
    auto value_of = [&](std::string_view what, std::string_view condition) -> Result<db::Row> {
        HV_TRY(auto row, conn.query_row("SELECT " + std::string(what) + " FROM cashbook_entries WHERE school_id = ?1\n"
                                 + std::string(condition) + std::string(date_bounds),
                              params));
        return row ? *row : db::Row {};
    };
    // SUM over no rows is NULL in SQL; COALESCE turns that into 0, so a period without entries
    // gives zero totals.
    constexpr std::string_view sum = "COALESCE(SUM(amount), 0)";
    HV_TRY(auto income, value_of(sum, "AND direction = 'income'\n"));
    HV_TRY(auto expense, value_of(sum, "AND direction = 'expense'\n"));
    // The two category figures are parts of the totals above, not additions to them, and do not
    // enter the balance.
    HV_TRY(auto fees, value_of(sum, "AND category = 'student_fee'\n"));
    HV_TRY(auto salary, value_of(sum, "AND category = 'teacher_salary'\n"));
    HV_TRY(auto count, value_of("COUNT(*)", ""));
    summary.total_income = income.real(0);
    summary.total_expense = expense.real(0);
    // With income of 700 and expenses of 300 the balance is 400; expenses above the income make it
    // negative.
    summary.balance = summary.total_income - summary.total_expense;
    summary.student_fees = fees.real(0);
    summary.teacher_salary = salary.real(0);
    summary.entry_count = count.integer(0);
    return summary;
}

std::string cashbook_csv(std::vector<CashbookEntry> const& entries)
{
    // The ten column names fix the order in which the loop below writes its cells; a new column
    // has to be added in both places.
    std::string csv = "date,direction,category,amount,currency,payment_method,user,course,description,reference";
    // Puts the comma before the text, so it serves every text cell except the first of a row.
    auto cell = [&csv](std::string_view text) {
        csv += ',';
        csv += csv_field(text);
    };
    for (auto const& e : entries) {
        // Line feeds stand before rows, not after them: an empty list gives the header alone, and
        // the text never ends in a line feed.
        csv += '\n';
        csv += csv_field(e.entry_date);
        cell(e.direction);
        cell(e.category);
        // A number, sign and all: no text cell.
        csv += ',';
        // Always two decimals, so 12.5 is written as "12.50".
        csv += format_fixed(e.amount, 2);
        cell(e.currency);
        cell(e.payment_method);
        cell(e.user_name.value_or(""));
        cell(e.course_title.value_or(""));
        cell(e.description.value_or(""));
        cell(e.reference.value_or(""));
    }
    return csv;
}

// Makes no access check, because `create_cashbook_entry` and `cashbook_summary` also use it for
// the currency; whoever hands the result out has to check first.
CashbookSettings load_cashbook_settings(db::Connection& conn)
{
    CashbookSettings settings;
    settings.currency = read_setting(conn, currency_key).value_or(default_currency);
    settings.invoice_ninja_url = read_stored_setting(conn, url_key).value_or("");
    // Needs both parts: an address that is not blank and a token that can be read. The token's
    // value is dropped here.
    settings.invoice_ninja_configured = !trim(settings.invoice_ninja_url).empty() && read_setting(conn, token_key);
    return settings;
}

Result<CashbookSettings> save_cashbook_settings(db::Connection& conn, Caller const& caller,
    SaveCashbookSettingsInput const& input)
{
    HV_CHECK(check_org_admin(caller));
    // One transaction for the three settings, so a failed write cannot leave a new address beside
    // an old token.
    HV_CHECK(db::in_transaction(conn, [&]() -> Result<Done> {
        HV_CHECK(upsert_setting(conn, currency_key, upper_unicode(trim(input.currency))));
        // An absent address keeps the stored one, while a blank one is written and so clears it.
        if (input.invoice_ninja_url)
            HV_CHECK(upsert_setting(conn, url_key, std::string(trim(*input.invoice_ninja_url))));
        // Unlike the address, a blank token counts as not given and keeps the stored one. A form
        // can therefore be saved without entering the token again, but the token cannot be cleared
        // this way.
        if (input.invoice_ninja_token && !trim(*input.invoice_ninja_token).empty())
            HV_CHECK(upsert_setting(conn, token_key, std::string(trim(*input.invoice_ninja_token))));
        return Done {};
    }));
    // Loaded again after the commit, so the answer shows what is stored, not what was sent.
    return load_cashbook_settings(conn);
}

// Only prepares the request and sends nothing, so it can run under the lock while the caller sends
// after releasing it. A missing address is reported before a missing token.
Result<net::HttpRequest> invoice_ninja_test_request(db::Connection& conn, Caller const& caller)
{
    HV_CHECK(check_org_admin(caller));
    auto url = read_setting(conn, url_key);
    if (!url)
        return Error { "Invoice Ninja URL is not configured", ErrorKind::refused };
    auto token = read_setting(conn, token_key);
    if (!token)
        return Error { "Invoice Ninja API token is missing", ErrorKind::refused };
    std::string base(trim(*url));
    // Without this, an address stored with a trailing slash would give a double slash before the
    // path.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    net::HttpRequest request;
    // Asks for a single client: the status is what counts, and the reply stays small.
    request.url = base + "/api/v1/clients?per_page=1";
    request.headers = { { "X-API-TOKEN", *token }, { "X-Requested-With", "XMLHttpRequest" } };
    // A test the administrator waits for; redirects stay on the server the
    // token was meant for (the client's default).
    request.options.connect_timeout = std::chrono::seconds(10);
    request.options.total_timeout = std::chrono::seconds(20);
    // At most 1 MiB is accepted, which also bounds the body that a failed test puts into its
    // message.
    request.options.max_response_bytes = std::size_t { 1 } << 20;
    return request;
}

// Tells two kinds of failure apart. When no reply came, the error is passed on as the command's
// own; when the server answered with 400 or above, the command succeeds with a negative result
// that carries the status and the body, such as "Invoice Ninja error (401): " and the server's
// text.
Result<ConnectionTestResult> invoice_ninja_test_outcome(Result<net::HttpResponse> reply)
{
    if (!reply.ok())
        return std::move(reply).take_error();
    auto const& response = reply.value();
    if (response.status < 400)
        return ConnectionTestResult { true, "Connected to Invoice Ninja" };
    return ConnectionTestResult { false,
        "Invoice Ninja error (" + std::to_string(response.status) + "): " + response.body };
}

// The desktop faces: the administrator gate before anything else, then the
// cashbook of the active school.
namespace {

Result<User> cashbook_user(AppState& app) { return require_role(app, { Role::admin }, org_admin_required); }

// Runs `core` on the connection with the desktop's caller.
template<class Core>
auto with_caller(AppState& app, Core core) -> decltype(core(std::declval<db::Connection&>(), std::declval<Caller const&>()))
{
    // The role is checked before the school is looked up, so a user without the role gets the
    // administrator message whatever the state of the active school.
    HV_TRY(auto user, cashbook_user(app));
    return in_active_school(app, std::move(user), std::move(core));
}

Result<CashbookEntry> create_entry_command(AppState& app, CreateCashbookEntryInput const& input)
{
    return with_caller(app, [&](db::Connection& conn, Caller const& caller) {
        return create_cashbook_entry(conn, caller, input, app.clock());
    });
}

Result<std::vector<CashbookEntry>> list_entries_command(AppState& app, std::optional<std::string> from,
    std::optional<std::string> to)
{
    return with_caller(app, [&](db::Connection& conn, Caller const& caller) {
        return list_cashbook_entries(conn, caller, { from, to });
    });
}

Result<Done> delete_entry_command(AppState& app, std::string const& id)
{
    return with_caller(
        app, [&](db::Connection& conn, Caller const& caller) { return delete_cashbook_entry(conn, caller, id); });
}

Result<CashbookSummary> summary_command(AppState& app, std::optional<std::string> from, std::optional<std::string> to)
{
    return with_caller(app, [&](db::Connection& conn, Caller const& caller) {
        return cashbook_summary(conn, caller, { from, to });
    });
}

Result<std::string> export_csv_command(AppState& app, std::optional<std::string> from, std::optional<std::string> to)
{
    // Goes through the list command, so the export has the same gate, bounds and order as the list
    // on screen.
    HV_TRY(auto entries, list_entries_command(app, std::move(from), std::move(to)));
    // Built after the lock has gone.
    return cashbook_csv(entries);
}

// The settings are the installation's: no school is needed for them. Who
// reads and changes them, and so tests the server with its token, is the
// settings table's rule.
Result<CashbookSettings> get_settings_command(AppState& app)
{
    HV_CHECK(require_setting_access(app, SettingUse::read, { currency_key, url_key, token_key }));
    HV_TRY(auto db, app.db.lock());
    return load_cashbook_settings(db.conn());
}

Result<CashbookSettings> save_settings_command(AppState& app, SaveCashbookSettingsInput const& input)
{
    HV_TRY(auto user, require_setting_access(app, SettingUse::write, { currency_key, url_key, token_key }));
    HV_TRY(auto db, app.db.lock());
    // The school is left empty, which holds only because saving looks at nothing but the user of
    // this caller.
    return save_cashbook_settings(db.conn(), Caller { std::move(user), {} }, input);
}

Result<net::HttpRequest> prepared_test_request(AppState& app)
{
    // The test asks for write access although it stores nothing, since it makes use of the token.
    // The currency plays no part and is not named.
    HV_TRY(auto user, require_setting_access(app, SettingUse::write, { url_key, token_key }));
    HV_TRY(auto db, app.db.lock());
    return invoice_ninja_test_request(db.conn(), Caller { std::move(user), {} });
}

Result<ConnectionTestResult> test_connection_command(AppState& app)
{
    // The request runs after the lock has gone: nobody waits on the
    // database while a distant server answers.
    HV_TRY(auto request, prepared_test_request(app));
    return invoice_ninja_test_outcome(net::send(request));
}

} // namespace

// The quoted names are the keys of a command's arguments, and they are matched to the parameters
// by position. Both dates have the same type, so swapping them would compile and turn the period
// round.
void register_cashbook_commands(CommandTable& t)
{
    t.add("get_cashbook_settings", get_settings_command);
    t.add("save_cashbook_settings", save_settings_command, arg<SaveCashbookSettingsInput>("input"));
    t.add("test_invoice_ninja_connection", test_connection_command);
    t.add("list_cashbook_entries", list_entries_command, arg<std::optional<std::string>>("fromDate"),
        arg<std::optional<std::string>>("toDate"));
    t.add("create_cashbook_entry", create_entry_command, arg<CreateCashbookEntryInput>("input"));
    t.add("delete_cashbook_entry", delete_entry_command, arg<std::string>("id"));
    t.add("get_cashbook_summary", summary_command, arg<std::optional<std::string>>("fromDate"),
        arg<std::optional<std::string>>("toDate"));
    t.add("export_cashbook_csv", export_csv_command, arg<std::optional<std::string>>("fromDate"),
        arg<std::optional<std::string>>("toDate"));
}

} // namespace hv
