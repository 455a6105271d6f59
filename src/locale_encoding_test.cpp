#include "locale_encoding.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
};

TEST(LocaleMeansUtf8, FirstSetVariableDecides) {
    const Case cases[] = {
        // Nothing set, C and POSIX: what a fresh machine, cron or a service gives,
        // almost never a choice of encoding.
        {nullptr, nullptr, nullptr, true},
        {"", "", "", true},
        {nullptr, nullptr, "C", true},
        {nullptr, nullptr, "POSIX", true},
        {"C", nullptr, nullptr, true},
        {nullptr, "POSIX", nullptr, true},
        // The Korean code page, by any spelling of its codeset.
        {nullptr, nullptr, "ko_KR.EUC-KR", false},
        {nullptr, nullptr, "ko_KR.eucKR", false},
        {nullptr, nullptr, "ko_KR.euckr", false},
        {nullptr, nullptr, "ko_KR.CP949", false},
        {nullptr, nullptr, "ko_kr.cp949", false},
        {nullptr, nullptr, "C.EUC-KR", false},
        // Any other name that doesn't say UTF-8 keeps the code page, as before.
        {nullptr, nullptr, "ko_KR", false},
        {nullptr, nullptr, "en_US.ISO-8859-1", false},
        {nullptr, nullptr, "ko_KR.UTF-8", true},
        {nullptr, nullptr, "C.utf8", true},
        {nullptr, nullptr, "C.UTF-8", true},
        {nullptr, nullptr, "en_US.Utf-8@euro", true},
        {nullptr, nullptr, "ko_KR.UTF8", true},
        {nullptr, nullptr, "ko_KR.utf8", true},
        // Not installed anywhere, but it still says what the terminal expects.
        {nullptr, nullptr, "xx_YY.UTF-8", true},
        // The first set variable decides, C included: it is never skipped for the
        // next one.
        {"C", nullptr, "ko_KR.EUC-KR", true},
        {nullptr, "C", "ko_KR.EUC-KR", true},
        {nullptr, "ko_KR.EUC-KR", "C", false},
        {"ko_KR.EUC-KR", "C.UTF-8", "C.UTF-8", false},
        {"ko_KR.UTF-8", "ko_KR.EUC-KR", "ko_KR.EUC-KR", true},
        {nullptr, "ko_KR.EUC-KR", "ko_KR.UTF-8", false},
        // Empty counts as unset, as it does for setlocale.
        {"", "", "ko_KR.EUC-KR", false},
        {"", "ko_KR.CP949", "ko_KR.UTF-8", false},
        {nullptr, nullptr, "", true},
        // The whole name, as macOS's Terminal sets LC_CTYPE: "UTF-8" at position 0.
        {nullptr, "UTF-8", nullptr, true},
        {nullptr, "UTF-8", "ko_KR.EUC-KR", true},
        {nullptr, nullptr, "utf-8", true},
        {nullptr, nullptr, "utf8", true},
        {nullptr, nullptr, "UTF-8@euro", true},
        // Near misses, and C or POSIX as part of a longer name, keep the code page.
        {nullptr, nullptr, "UTF", false},
        {nullptr, nullptr, "UTF-7", false},
        {nullptr, nullptr, "XTF-8", false},
        {nullptr, nullptr, "ko_KR.UTF-16", false},
        {nullptr, "UTF-16", nullptr, false},
        {nullptr, nullptr, "UTF-", false},
        {nullptr, nullptr, "CC", false},
        {nullptr, nullptr, "POSIX.EUC-KR", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(locale_means_utf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

}  // namespace
