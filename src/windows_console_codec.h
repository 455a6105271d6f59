#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The Windows console's codec. A Windows console takes and hands back characters
// (UTF-16), whatever code page it is set to; files and pipes take bytes. These
// conversions sit between the program's bytes and the console. They make no
// system calls, so they are tested on every platform, and the Windows console
// file only has to ask and call.

/// Turns the program's UTF-8 output into UTF-16 for a console, each line feed as
/// CR LF. Output arrives in blocks that may end inside a character: its first bytes
/// wait for the rest in the next call. Bytes that are not UTF-8 come out as U+FFFD,
/// one for each broken sequence.
class ConsoleOutputEncoder {
  public:
    /// The most UTF-16 units encode() writes for `bytes` bytes.
    static constexpr std::size_t max_units(std::size_t bytes) { return 3 * bytes; }

    /// Writes the UTF-16 of `bytes` to `out` (room for max_units) and returns how
    /// many units it wrote.
    std::size_t encode(std::string_view bytes, char16_t* out);

  private:
    std::uint32_t code_point_ = 0;
    int needed_ = 0;  // continuation bytes still to come
    int seen_ = 0;
    unsigned char lower_ = 0x80;  // the range the next continuation byte must lie in
    unsigned char upper_ = 0xBF;
};

/// Turns what a console read hands back (UTF-16) into bytes for the number reader.
/// ASCII stays as it is; every other character becomes its UTF-8 bytes, all at or
/// above 0x80, so it is part of a word, never white space or a digit. A surrogate
/// pair is one character even when a read ends between its halves; half a pair on
/// its own is U+FFFD.
///
/// Ctrl-Z as the first character of a line ends the input, as it does for other
/// Windows console programs: the rest of that line and anything after it is never
/// looked at. Anywhere else Ctrl-Z is a character like any other.
class ConsoleInputDecoder {
  public:
    /// The most bytes decode() writes for `units` UTF-16 units.
    static constexpr std::size_t max_bytes(std::size_t units) { return 3 * units + 3; }
    /// The most units whose bytes surely fit in `bytes`: max_bytes' inverse.
    static constexpr std::size_t max_units_for(std::size_t bytes) {
        return bytes < 3 ? 0 : (bytes - 3) / 3;
    }

    /// Writes the bytes of `units` to `out` (room for max_bytes) and returns how
    /// many it wrote. After the end of the input it writes nothing more.
    std::size_t decode(std::u16string_view units, char* out);
    /// True once Ctrl-Z has started a line.
    bool ended() const { return ended_; }

  private:
    char16_t high_surrogate_ = 0;  // the first half of a pair, waiting for the second
    bool at_line_start_ = true;
    bool ended_ = false;
};

/// Copies `bytes` to `out` (room for twice as many) with each line feed as CR LF,
/// the line end of Windows text files; returns how many bytes it wrote.
std::size_t expand_line_ends(std::string_view bytes, char* out);
