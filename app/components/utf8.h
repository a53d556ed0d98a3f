#pragma once

#include <cstddef>

namespace utf8 {

// The length of the well-formed UTF-8 sequence that starts with a byte of 0x80 or more, or 0
// when it is ill-formed (overlong, a surrogate, past U+10FFFF, cut short): the rule of both JSON
// readers.
inline int sequenceLength(const unsigned char* s, std::ptrdiff_t left) {
    const unsigned char c = s[0];
    int length = 0;
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || s[1] < low || s[1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    return length;
}

} // namespace utf8
