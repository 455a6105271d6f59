#pragma once

/// Whether the locale variables ask for UTF-8. The first of LC_ALL, LC_CTYPE and
/// LANG that is set and not empty decides, as it would for setlocale; the name is
/// only read, never loaded, so a UTF-8 locale that isn't installed still counts.
/// Null stands for an unset variable.
bool locale_names_utf8(const char* lc_all, const char* lc_ctype, const char* lang);
