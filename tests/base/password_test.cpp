// Passwords.
#include "base/password.h"

#include <gtest/gtest.h>

#include <string>

using namespace hv;

TEST(Password, HashesAndVerifiesWithinBcryptRules)
{
    auto hash = hash_password("secret123");
    ASSERT_TRUE(hash.ok()) << hash.error();
    EXPECT_EQ(hash.value().substr(0, 7), "$2b$12$");
    EXPECT_TRUE(verify_password("secret123", hash.value()));
    EXPECT_FALSE(verify_password("secret124", hash.value()));
    EXPECT_FALSE(verify_password("", hash.value()));

    // Only the first 72 bytes count.
    std::string long_a(72, 'a');
    auto long_hash = hash_password(long_a + "tail-one");
    ASSERT_TRUE(long_hash.ok());
    EXPECT_TRUE(verify_password(long_a + "another-tail", long_hash.value()));
    EXPECT_FALSE(verify_password(std::string(71, 'a'), long_hash.value()));

    // Stored values that are not bcrypt never match, even when equal to the input.
    for (char const* stored : { "", "secret123", "$1$abc$def", "plain-text-password" })
        EXPECT_FALSE(verify_password(stored, stored)) << stored;
}
