/*
 * Checks the two sets of texts against each other: the code page 949 bytes are converted with
 * iconv, read once as CP949 and once as EUC-KR, and must give the UTF-8 texts both times.
 */
#include "texts.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

std::string convert(std::string_view bytes, const char* from, const char* to) {
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "no converter from " << from << " to " << to;
        return "";
    }
    // iconv takes a pointer to non-const input, hence the copy.
    std::string in(bytes);
    // Four output bytes per input byte leave room to spare: a two-byte Korean character becomes
    // three bytes in UTF-8.
    std::string out(in.size() * 4, '\0');
    char* in_next = in.data();
    std::size_t in_left = in.size();
    char* out_next = out.data();
    std::size_t out_left = out.size();
    const std::size_t converted = iconv(converter, &in_next, &in_left, &out_next, &out_left);
    iconv_close(converter);
    EXPECT_NE(converted, static_cast<std::size_t>(-1)) << "not valid " << from;
    // iconv has lowered out_left by what it wrote, so this cuts off the unused tail of zeros.
    out.resize(out.size() - out_left);
    return out;
}

// Both encodings are kept as constants; a typo in either one breaks this.
TEST(Texts, Utf8IsTheConversionOfCodePage949) {
    EXPECT_EQ(utf8_texts.prompt, convert(cp949_texts.prompt, "CP949", "UTF-8"));
    EXPECT_EQ(utf8_texts.wrong_input, convert(cp949_texts.wrong_input, "CP949", "UTF-8"));
}

// Terminals set to EUC-KR must show the same words.
TEST(Texts, CodePage949BytesAreAlsoEucKr) {
    EXPECT_EQ(convert(cp949_texts.prompt, "EUC-KR", "UTF-8"), utf8_texts.prompt);
    EXPECT_EQ(convert(cp949_texts.wrong_input, "EUC-KR", "UTF-8"), utf8_texts.wrong_input);
}

}  // namespace
