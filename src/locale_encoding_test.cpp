/*
 * Runs locale_names_utf8 over a table of name triples, each with the answer it must give. Some
 * rows vary the spelling of a single name; others set several names to pin down which one decides.
 * The names are passed as arguments, so the environment the tests run in has no effect.
 */
#include "locale_encoding.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
};

TEST(LocaleNamesUtf8, FirstSetVariableDecides) {
    // In each row with more than one nonempty name, the first disagrees with the later ones, so
    // consulting the wrong one flips the result: LC_CTYPE "ko_KR.EUC-KR" must give false although
    // LANG names UTF-8.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "POSIX", false},
        {nullptr, nullptr, "ko_KR.EUC-KR", false},
        {nullptr, nullptr, "ko_KR.CP949", false},
        {nullptr, nullptr, "ko_KR.UTF-8", true},
        {nullptr, nullptr, "C.utf8", true},
        {nullptr, nullptr, "en_US.Utf-8@euro", true},
        {nullptr, nullptr, "ko_KR.UTF8", true},
        // Not installed anywhere, but it still says what the terminal expects.
        {nullptr, nullptr, "xx_YY.UTF-8", true},
        {"C", nullptr, "ko_KR.UTF-8", false},
        {"ko_KR.UTF-8", "C", "C", true},
        {nullptr, "ko_KR.EUC-KR", "ko_KR.UTF-8", false},
        {nullptr, "C.UTF-8", "C", true},
        // Empty counts as unset, as it does for setlocale.
        {"", "", "ko_KR.UTF-8", true},
        {"", "C", "ko_KR.UTF-8", false},
        {nullptr, nullptr, "", false},
        {nullptr, nullptr, "UTF", false},
        // The whole name, as macOS's Terminal sets LC_CTYPE: "UTF-8" at position 0.
        {nullptr, "UTF-8", nullptr, true},
        {nullptr, "UTF-8", "C", true},
        {nullptr, nullptr, "UTF-8", true},
        {nullptr, nullptr, "utf-8", true},
        {nullptr, nullptr, "utf8", true},
        {nullptr, nullptr, "UTF-8@euro", true},
        {nullptr, nullptr, "C.UTF-8", true},
        // Near misses stay code page 949.
        {nullptr, nullptr, "UTF-7", false},
        {nullptr, nullptr, "XTF-8", false},
        {nullptr, nullptr, "ko_KR.UTF-16", false},
        {nullptr, "UTF-16", nullptr, false},
        {nullptr, nullptr, "UTF-", false},
    };
    for (const Case& c : cases) {
        // A mismatch doesn't stop the loop, so one run shows every failing row. Null prints as "-"
        // and an empty name as nothing, which keeps the two apart in the message.
        EXPECT_EQ(locale_names_utf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

}  // namespace
