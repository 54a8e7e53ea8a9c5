// The portal's words for the refusals of the course rule.
#include "servers/portal/course_words.h"

#include <gtest/gtest.h>

using namespace hv;

// Puts four course denials through refusal_of with the portal's words and compares both the
// message and the error kind, of which only an absent course is not_found.
TEST(PortalCourseWords, OnePerRefusal)
{
    struct Case {
        CourseDenial denial;
        char const* text;
        ErrorKind kind;
    };
    Case const cases[] = {
        { CourseDenial::no_course, "Course not found", ErrorKind::not_found },
        { CourseDenial::other_school, "Course not in your school", ErrorKind::denied },
        { CourseDenial::not_teacher, "You do not have access to this course", ErrorKind::denied },
        { CourseDenial::not_enrolled, "You are not enrolled in this course", ErrorKind::denied },
    };
    for (auto const& c : cases) {
        // The expected text doubles as the label, so a failed check tells which case it belongs
        // to.
        SCOPED_TRACE(c.text);
        auto refusal = refusal_of(c.denial, portal_course_words);
        EXPECT_EQ(refusal.message, c.text);
        EXPECT_EQ(refusal.kind, c.kind);
    }
}
