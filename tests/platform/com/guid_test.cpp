/*
 * Checks that a registry-form GUID literal splits into its Data1, Data2, Data3 and Data4 fields
 * and formats back in upper case. It also checks that parsing refuses texts without braces, with a
 * short or bad hex digit, a wrong separator, trailing characters or parentheses.
 */
#include "platform/com/guid.h"

#include <gtest/gtest.h>

namespace {

TEST(Guid, ParsesAndFormatsTheRegistryForm) {
    constexpr com::GUID clsid = com::GuidLiteral("{0e1fb13f-004c-455f-8ece-bbd687560bcf}");
    EXPECT_EQ(clsid.Data1, 0x0E1FB13Fu);
    EXPECT_EQ(clsid.Data2, 0x004C);
    EXPECT_EQ(clsid.Data3, 0x455F);
    EXPECT_EQ(clsid.Data4[0], 0x8E);
    EXPECT_EQ(clsid.Data4[7], 0xCF);
    // Formatting gives upper-case hex digits even though the literal was written in lower case.
    EXPECT_EQ(com::GuidToString(clsid), "{0E1FB13F-004C-455F-8ECE-BBD687560BCF}");
    EXPECT_EQ(com::ParseGuid(com::GuidToString(clsid)), clsid);
}

TEST(Guid, RefusesMalformedTexts) {
    for (const char* text :
         {"", "0E1FB13F-004C-455F-8ECE-BBD687560BCF", "{0E1FB13F-004C-455F-8ECE-BBD687560BC}",
          "{0E1FB13F-004C-455F-8ECE-BBD687560BCG}", "{0E1FB13F+004C-455F-8ECE-BBD687560BCF}",
          "{0E1FB13F-004C-455F-8ECE-BBD687560BCF}x", "(0E1FB13F-004C-455F-8ECE-BBD687560BCF)"})
        EXPECT_FALSE(com::ParseGuid(text).has_value()) << text;
}

}  // namespace
