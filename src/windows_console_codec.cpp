/*
 * Converts between the UTF-8 bytes a program handles and the UTF-16 units a Windows console
 * handles, one direction per class, and widens line feeds for plain byte output. The encoder and
 * the decoder each carry an unfinished character in their members from one call to the next, so a
 * stream needs one object of its own, fed its blocks in order. Both build a code point first and
 * then hand it to a small helper that writes the other encoding. Output sizes are not checked
 * here: the caller provides the room the header asks for.
 */
#include "windows_console_codec.h"

namespace {

constexpr char16_t replacement_character = 0xFFFD;
constexpr char16_t ctrl_z = 0x1A;

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Takes the shortest form that holds the value. It would write a surrogate as three bytes without
// complaint, so decode() replaces lone halves before calling it.
std::size_t put_utf8(std::uint32_t code_point, char* out) {
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

std::size_t put_utf16(std::uint32_t code_point, char16_t* out) {
    if (code_point < 0x10000) {
        out[0] = static_cast<char16_t>(code_point);
        return 1;
    }
    // The 20 bits left after the subtraction are split in two tens: U+1F600 leaves 0xF600, which
    // gives 0xD83D and 0xDE00.
    code_point -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (code_point >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
    return 2;
}

}  // namespace

// The decoder of the WHATWG Encoding Standard: the allowed range of each
// continuation byte is narrowed after the lead byte, so overlong forms, surrogates
// and code points past U+10FFFF are all rejected as they arrive.
std::size_t ConsoleOutputEncoder::encode(std::string_view bytes, char16_t* out) {
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (needed_ != 0 && (byte < lower_ || byte > upper_)) {
            // The sequence broke off: it stands for one U+FFFD, and this byte is
            // looked at again, as the start of what follows.
            needed_ = 0;
            seen_ = 0;
            lower_ = 0x80;
            upper_ = 0xBF;
            out[written++] = replacement_character;
            continue;
        }
        ++i;
        if (needed_ != 0) {
            // Only the first continuation byte has a narrowed range; later ones may be anything
            // from 80 to BF.
            lower_ = 0x80;
            upper_ = 0xBF;
            // Each continuation byte adds six bits: EA B0 80 goes from 0xA to 0x2B0 to 0xAC00.
            code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
            if (++seen_ == needed_) {
                written += put_utf16(code_point_, out + written);
                needed_ = 0;
                seen_ = 0;
            }
        } else if (byte == '\n') {
            out[written++] = u'\r';
            out[written++] = u'\n';
        } else if (byte < 0x80) {
            out[written++] = byte;
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            needed_ = 1;
            code_point_ = byte & 0x1Fu;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            // E0 9F would give a value below 0x800, which fits in two bytes, and ED A0 would give
            // 0xD800.
            lower_ = byte == 0xE0 ? 0xA0 : 0x80;
            upper_ = byte == 0xED ? 0x9F : 0xBF;
            needed_ = 2;
            code_point_ = byte & 0x0Fu;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            lower_ = byte == 0xF0 ? 0x90 : 0x80;
            upper_ = byte == 0xF4 ? 0x8F : 0xBF;
            needed_ = 3;
            code_point_ = byte & 0x07u;
        } else {
            out[written++] = replacement_character;
        }
    }
    return written;
}

std::size_t ConsoleInputDecoder::decode(std::u16string_view units, char* out) {
    std::size_t written = 0;
    for (const char16_t unit : units) {
        if (ended_) {
            break;
        }
        if (high_surrogate_ != 0) {
            const char16_t high = high_surrogate_;
            // Cleared before the test, so that a unit that is no low half goes on below as a fresh
            // one, and may itself be a high half that waits.
            high_surrogate_ = 0;
            if (is_low_surrogate(unit)) {
                const std::uint32_t code_point =
                    0x10000 + ((std::uint32_t{high} - 0xD800) << 10) + (unit - 0xDC00u);
                written += put_utf8(code_point, out + written);
                // at_line_start_ needs no update here: the high half already made it false.
                continue;
            }
            written += put_utf8(replacement_character, out + written);
        }
        // Tested before at_line_start_ is updated, since the flag still describes the unit before
        // this one.
        if (unit == ctrl_z && at_line_start_) {
            ended_ = true;
            break;
        }
        at_line_start_ = unit == u'\n';
        if (is_high_surrogate(unit)) {
            high_surrogate_ = unit;
        } else if (is_low_surrogate(unit)) {
            written += put_utf8(replacement_character, out + written);
        } else {
            written += put_utf8(unit, out + written);
        }
    }
    return written;
}

std::size_t expand_line_ends(std::string_view bytes, char* out) {
    std::size_t written = 0;
    for (const char byte : bytes) {
        // A carriage return already there is kept, so CR LF becomes CR CR LF.
        if (byte == '\n') {
            out[written++] = '\r';
        }
        out[written++] = byte;
    }
    return written;
}
