// A stand-in for ffmpeg decoding sound for the speech engine (ffmpeg is not on every system the
// suite runs on): whatever it is asked, it writes kSamples samples as 32-bit floats, little
// endian, to standard output and exits. The bytes of the samples hold CR, LF, Ctrl+Z and NUL
// (see decodedSample), which a pipe opened in text mode on Windows would change or cut short.

#include "stand_in_decoder.h"

#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    for (int i = 0; i < kStandInSamples; ++i) {
        const float sample = standInSample(i);
        std::fwrite(&sample, sizeof sample, 1, stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
