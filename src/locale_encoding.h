#pragma once

/// Whether the locale variables mean UTF-8. The first of LC_ALL, LC_CTYPE and LANG
/// that is set and not empty decides, as it would for setlocale: a name that says
/// UTF-8 (or utf8, in any case) means UTF-8; so do C and POSIX, and nothing set at
/// all, because a C locale is almost never what a person chose and nearly every
/// terminal today is UTF-8; any other name (ko_KR.EUC-KR, ko_KR.CP949, ko_KR,
/// en_US.ISO-8859-1) keeps the home code page 949. The name is only read, never
/// loaded, so a UTF-8 locale that isn't installed still counts. Null stands for an
/// unset variable.
bool locale_means_utf8(const char* lc_all, const char* lc_ctype, const char* lang);
