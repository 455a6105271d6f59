#pragma once

#include <string_view>

/// The program's words, in one encoding.
struct Texts {
    /// Starts with a line feed of its own, so a blank line stands above it after a table.
    std::string_view prompt;
    /// Written with no line end; the next prompt's line feed ends its line.
    std::string_view wrong_input;
};

/// The program's home encoding: code page 949 (its Korean is all in KS X 1001, so
/// these are also valid EUC-KR bytes).
extern const Texts cp949_texts;
/// The same words for terminals that expect UTF-8.
extern const Texts utf8_texts;
