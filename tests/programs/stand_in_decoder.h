#pragma once

#include <cstring>

// What the stand-in decoder writes: kStandInSamples samples, the i-th of them standInSample(i).
// Their bytes cycle through CR, LF, Ctrl+Z, NUL and 0xFF, among ordinary ones.
constexpr int kStandInSamples = 16000 * 2; // two seconds of the engine's rate

inline float standInSample(int i) {
    static constexpr unsigned char kBytes[] = {'\r', '\n', 0x1a, 0x00, 0xff, '\n', '\r', 0x3c};
    unsigned char bytes[4];
    for (int b = 0; b < 4; ++b)
        bytes[b] = kBytes[(i + b * 3) % 8];
    bytes[3] = 0x3c; // an exponent that keeps every sample a small finite number
    float sample;
    std::memcpy(&sample, bytes, sizeof sample);
    return sample;
}
