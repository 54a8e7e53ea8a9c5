// Row identifiers.
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

using namespace hv;

TEST(Uuid, IsVersion4LowerCaseHyphenated)
{
    // xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx in lower-case hexadecimal.
    auto shape_ok = [](std::string const& id) {
        // Checked first, so that the fixed positions 14 and 19 read below exist.
        if (id.size() != 36)
            return false;
        for (std::size_t i = 0; i < id.size(); ++i) {
            bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
            // Fails both ways: a hyphen out of place, or another character where a hyphen belongs.
            if (hyphen != (id[i] == '-'))
                return false;
            if (!hyphen && !std::isxdigit(static_cast<unsigned char>(id[i])))
                return false;
            // Needed because isxdigit also accepts A to F.
            if (std::isupper(static_cast<unsigned char>(id[i])))
                return false;
        }
        return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
    };
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto id = new_uuid();
        EXPECT_TRUE(shape_ok(id)) << id;
        seen.insert(id);
    }
    // A repeated identifier would collapse in the set and leave fewer than 100.
    EXPECT_EQ(seen.size(), 100u);
}
