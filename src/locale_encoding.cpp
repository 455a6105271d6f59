/*
 * Settles on one locale name, then judges it by its spelling alone through a case-blind substring
 * search.
 */
#include "locale_encoding.h"

#include <cctype>
#include <string_view>

namespace {

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    // Adding to start, not subtracting sizes, keeps a short text from wrapping: "UTF" against
    // "utf-8" tests 0 + 5 <= 3 and never enters.
    for (std::size_t start = 0; start + part.size() <= text.size(); ++start) {
        std::size_t i = 0;
        // tolower is undefined for negative char values, hence the casts.
        while (i < part.size() && std::tolower(static_cast<unsigned char>(text[start + i])) ==
                                      std::tolower(static_cast<unsigned char>(part[i]))) {
            ++i;
        }
        if (i == part.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool locale_means_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
    for (const char* name : {lc_all, lc_ctype, lang}) {
        if (name != nullptr && *name != '\0') {
            const std::string_view chosen = name;
            // C and POSIX must match whole, so "C.EUC-KR" gives false.
            return chosen == "C" || chosen == "POSIX" || contains_ignoring_case(chosen, "utf-8") ||
                   contains_ignoring_case(chosen, "utf8");
        }
    }
    return true;
}
