// make-whisper-model SHAPE FILE [SEED]: writes a Whisper model of a published shape (tiny, base,
// small) with pseudo-random weights, for benchmarks and tests of the speech engine.

#include "whisper_model.h"

#include <cstdio>
#include <string>

int main(int argc, char* argv[]) {
    const WhisperShape* shape = argc >= 3 ? whisperShape(argv[1]) : nullptr;
    if (!shape) {
        std::fprintf(stderr, "usage: make-whisper-model tiny|base|small FILE [SEED]\n");
        return 2;
    }
    const uint64_t seed = argc >= 4 ? std::stoull(argv[3]) : 1;
    std::string error;
    if (!writeWhisperModel(argv[2], *shape, seed, error)) {
        std::fprintf(stderr, "make-whisper-model: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
