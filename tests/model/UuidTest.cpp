/*
 * Checks that a generated Uuid survives being written as text and parsed back, and that ids made
 * in a row differ.
 */
#include "model/Uuid.h"

#include <gtest/gtest.h>

#include <set>

using vellomar::Uuid;

TEST(Uuid, CanonicalUpperCaseTextRoundTrips)
{
    Uuid id = Uuid::generate();
    std::string text = id.toString();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[8], '-');
    EXPECT_EQ(text[14], '4'); // version 4
    EXPECT_NE(text.find_first_of("89AB", 19), std::string::npos);
    for (char c : text)
        EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << text;
    EXPECT_EQ(Uuid::parse(text), id);
    EXPECT_FALSE(Uuid::parse("not-a-uuid").has_value());
    EXPECT_TRUE(Uuid().isNil());
}

TEST(Uuid, GeneratedIdsDiffer)
{
    std::set<Uuid> ids;
    for (int i = 0; i < 1000; ++i)
        ids.insert(Uuid::generate());
    // The set drops duplicates, so a single repeated id would leave fewer than 1000.
    EXPECT_EQ(ids.size(), 1000u);
}
