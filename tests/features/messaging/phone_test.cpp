// Phone numbers for messaging: the normalised form, the match key and the
// stored default country code.
#include "features/messaging/phone.h"

#include "features/settings/settings.h"
#include "fixtures/temp_db.h"

#include <gtest/gtest.h>

#include <optional>

using namespace hv;
namespace fixtures = hv::fixtures;

// Pins how a phone text becomes digits, when two numbers count as the same one, and how the
// country code is read back from the settings. Each table row is one input with its expected
// result, and the loop attaches the row's reason to a failure. Normalising takes the country code
// as an argument; matching takes none, since it compares only the ends of the numbers. The
// settings test needs a real database, because default and stored values are read through a
// connection.
TEST(NormalizePhone, EveryRuleOfTheDigitForm)
{
    struct Case {
        char const* why;
        char const* phone;
        char const* country;
        std::optional<std::string> expected;
    };
    // Only ASCII digits are kept. Unless a plus comes first after any blanks, ten or more digits
    // get the code in front, so "07911 123456" with 44 gives 4407911123456; seven to nine stay as
    // they are, and six or fewer give nothing. The last row splits its literal because a hex
    // escape takes every hex digit that follows, so \xA1 would swallow the 0123.
    Case const cases[] = {
        { "brackets, blanks and a hyphen get the code", "(555) 123-4567", "1", "15551234567" },
        { "blanks then a plus keep their own code", "  +447911123456", "1", "447911123456" },
        { "a tab and a no-break space before the plus", "\t\xC2\xA0+447911123456", "1", "447911123456" },
        { "an ideographic space before the plus", "\xE3\x80\x80+447911123456", "1", "447911123456" },
        { "a plus after a bracket does not count", "(+44) 7911 123456", "1", "1447911123456" },
        { "seven digits with a hyphen stay local", "555-0123", "44", "5550123" },
        { "nine digits stay local", "123456789", "44", "123456789" },
        { "five digits are too few", "55501", "1", std::nullopt },
        { "six digits are too few", "555012", "1", std::nullopt },
        { "no digits at all", "call me", "1", std::nullopt },
        { "the empty text", "", "1", std::nullopt },
        { "country code 0 adds nothing", "0123456789", "0", "0123456789" },
        { "an empty code is joined as it is", "0123456789", "", "0123456789" },
        { "the trunk prefix is kept", "07911 123456", "44", "4407911123456" },
        { "a number already carrying the code gets it again", "15551234567", "1", "115551234567" },
        { "Arabic-Indic digits are dropped and do not count",
            "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8\xD9\xA9\xD9\xA0", "1", std::nullopt },
        { "Arabic-Indic digits beside ASCII ones", "555\xD9\xA1" "0123", "1", "5550123" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(normalize_phone(c.phone, c.country), c.expected);
    }
}

TEST(PhonesMatch, ByTheLastTenDigits)
{
    struct Case {
        char const* why;
        char const* a;
        char const* b;
        bool match;
    };
    // Keys shorter than ten digits are compared whole, so 55501 and 055501 differ, while
    // 07911123456 and 447911123456 both shorten to 7911123456. An empty key matches nothing, not
    // even another empty one.
    Case const cases[] = {
        { "with and without the country code", "+1 (555) 123-4567", "5551234567", true },
        { "a trunk prefix", "07911123456", "+44 7911 123456", true },
        { "two empty texts", "", "", false },
        { "two texts without digits", "n/a", "none", false },
        { "five digits and the same with a 0", "55501", "055501", false },
        { "different numbers", "5551234567", "5551234568", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(phones_match(c.a, c.b), c.match);
    }
    EXPECT_EQ(phone_match_key("+1 555 123 4567"), "5551234567");
    EXPECT_EQ(phone_match_key("12-34"), "1234");
}

TEST(MessagingSettings, CountryCodeAndValuesAsStored)
{
    // Declared before the connection, so the connection is destroyed first, while the directory
    // object still exists.
    fixtures::TempDir dir;
    auto conn = fixtures::open_seeded_database(dir);
    EXPECT_EQ(load_country_code(*conn), "1");
    ASSERT_TRUE(upsert_setting(*conn, "whatsapp_country_code", " 44").ok());
    // The blank before 44 comes back, so neither the write nor the read trims the value.
    EXPECT_EQ(load_country_code(*conn), " 44");

    ASSERT_TRUE(upsert_setting(*conn, "whatsapp_template_assignment_name", "").ok());
    // A key stored with an empty text yields an empty string and an unknown key yields no value;
    // callers can tell the two apart.
    EXPECT_EQ(read_stored_setting(*conn, "whatsapp_template_assignment_name"), std::optional<std::string>(""));
    EXPECT_EQ(read_stored_setting(*conn, "no_such_key"), std::nullopt);
    ASSERT_TRUE(upsert_setting(*conn, "whatsapp_template_assignment_name", "x").ok());
    // The second, identical write must update the row instead of adding one, which the count below
    // proves.
    ASSERT_TRUE(upsert_setting(*conn, "whatsapp_template_assignment_name", "x").ok());
    auto rows = conn->query_row("SELECT COUNT(*) FROM settings WHERE key = 'whatsapp_template_assignment_name'");
    EXPECT_EQ(rows.value()->integer(0), 1);
}
