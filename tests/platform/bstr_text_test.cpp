/*
 * Checks how BSTRs are allocated and measured, and how narrow text and file names are converted to
 * wide text and back. Text conversion is lenient and puts a substitute where a character cannot be
 * carried over, while WideToFileName refuses such input, so the two are tested apart. Tests that
 * make a BSTR also free it, since the caller owns what the conversion hands out.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/text.h"
#include "tovarra/wintypes.h"

TEST(Bstr, LayoutHasByteLengthPrefixAndTerminator) {
    BSTR b = SysAllocString(OLESTR("abc"));
    ASSERT_NE(b, nullptr);
    uint32_t bytes = 0;
    // The length sits in the four bytes before the address the caller holds. It counts bytes
    // without the terminator: three units of two bytes give 6, while SysStringLen gives 3.
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(b) - 4, 4);
    EXPECT_EQ(bytes, 6u);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(b[3], 0);
    SysFreeString(b);
}

TEST(Bstr, NullReadsAsEmptyAndEmbeddedNulKept) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    // The explicit length keeps the NUL in the middle; counting up to the first NUL would give 1.
    BSTR b = SysAllocStringLen(OLESTR("a\0b"), 3);
    EXPECT_EQ(SysStringLen(b), 3u);
    SysFreeString(b);
    // A null source with length 0 still allocates an empty string, unlike SysAllocString(nullptr)
    // above, which returns null.
    BSTR e = SysAllocStringLen(nullptr, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(SysStringLen(e), 0u);
    SysFreeString(e);
}

TEST(Text, RoundTripsAsciiNonAsciiAndEmpty) {
    for (const std::string& s : {std::string(), std::string("key file.txt"),
                                 std::string("Fernbedienung-\xC3\xBC\xE2\x82\xAC-\xF0\x9F\x93\xBA")}) {
        BSTR b = nullptr;
        ASSERT_EQ(platform::NarrowToBstr(s, &b), S_OK);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(platform::WideToNarrow(b), s);
        SysFreeString(b);
    }
}

#ifndef _WIN32  // POSIX only: narrow text is UTF-8 there; on Windows it is the ANSI code page
TEST(Text, NonAsciiBecomesUtf16) {
    BSTR b = nullptr;
    ASSERT_EQ(platform::NarrowToBstr("\xC3\xBC\xF0\x9F\x93\xBA", &b), S_OK);
    ASSERT_EQ(SysStringLen(b), 3u);  // one unit, then a surrogate pair
    EXPECT_EQ(b[0], 0x00FC);
    // U+1F4FA less 0x10000 is 0xF4FA. Its upper bits, 0x3D, are added to 0xD800 and its lower ten,
    // 0xFA, to 0xDC00.
    EXPECT_EQ(b[1], 0xD83D);
    EXPECT_EQ(b[2], 0xDCFA);
    SysFreeString(b);
}

#endif

TEST(Text, UnrepresentableBecomesQuestionMark) {
    const OLECHAR lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(platform::WideToNarrow(lone), "a?b");
    EXPECT_EQ(platform::WideToNarrow(nullptr), "");
}

TEST(Text, FileNamesWithoutAUtf8FormAreRefused) {
    // A stand-in for a lone surrogate would name another file.
    const OLECHAR lone[] = {u'a', 0xD800, u'b', 0};
    const OLECHAR loneLow[] = {0xDC00, u'.', u'k', 0};
    const OLECHAR pair[] = {u'a', 0xD83D, 0xDCFA, 0, 0xD800};  // the surrogate after the NUL does not count
    std::string name = "old";
    EXPECT_FALSE(platform::WideToFileName(lone, &name));
    EXPECT_FALSE(platform::WideToFileName(loneLow, &name));
    EXPECT_TRUE(platform::WideToFileName(pair, &name));
    EXPECT_EQ(name, "a\xF0\x9F\x93\xBA");
    // Null counts as an empty name and succeeds. The name from the call before must be cleared,
    // not left in place.
    EXPECT_TRUE(platform::WideToFileName(nullptr, &name));
    EXPECT_EQ(name, "");
}

TEST(Text, FileNamesKeepEveryCharacterBothWays) {
    // Beyond any ANSI code page: Cyrillic, Japanese, and a character beyond the BMP.
    struct Case {
        const char* name;
        std::u16string wide;
    };
    const Case cases[] = {
        {"C:\\host\\\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87.keys", u"C:\\host\\\u043A\u043B\u044E\u0447.keys"},
        {"\xE3\x83\xAA\xE3\x83\xA2\xE3\x82\xB3\xE3\x83\xB3/r.keys", u"\u30EA\u30E2\u30B3\u30F3/r.keys"},
        {"tv-\xF0\x9F\x93\xBA.keys", u"tv-\U0001F4FA.keys"},
        {"plain.keys", u"plain.keys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BSTR b = nullptr;
        ASSERT_EQ(platform::FileNameToBstr(c.name, &b), S_OK);
        // Fatal, because the loop below indexes b by the expected length.
        ASSERT_EQ(SysStringLen(b), c.wide.size());
        for (size_t i = 0; i < c.wide.size(); ++i) EXPECT_EQ(static_cast<char16_t>(b[i]), c.wide[i]) << i;
        std::string back;
        EXPECT_TRUE(platform::WideToFileName(b, &back));
        EXPECT_EQ(back, c.name);
        SysFreeString(b);
    }
}

#ifndef _WIN32  // POSIX only: UTF-8 narrow text
TEST(Text, MalformedNarrowTextBecomesReplacementCharacters) {
    struct Case {
        const char* narrow;
        std::u16string wide;
    };
    // Each bad byte gets its own U+FFFD: E2 82 before an x gives two, then the x. The first
    // literal is split because a hex escape would take the b as another digit.
    const Case cases[] = {
        {"a\xff"
         "b",
         u"a\uFFFDb"},        // a byte that starts nothing
        {"\xC3", u"\uFFFD"},  // cut short at the end
        {"\xE2\x82"
         "x",
         u"\uFFFD\uFFFDx"},                       // cut short before another character
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong form of '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.narrow);
        const platform::WideString wide = platform::NarrowToWide(c.narrow);
        EXPECT_EQ(std::u16string(wide.begin(), wide.end()), c.wide);
    }
}
#endif
