#pragma once

#include "sources/source.h"

#include <functional>
#include <string>
#include <vector>

// Speech recognition behind an interface of our own, so that the HTTP layer and the sources know
// no engine. One call at a time: the service runs them on a thread of their own.
class Transcriber {
public:
    virtual ~Transcriber() = default;

    // The words spoken in `samples` (16 kHz, mono, in [-1, 1]) as UTF-8 text, with when they
    // were said where the engine tells. `giveUp` is asked often; once it says yes the engine
    // stops, and the result is a failure.
    virtual SourceResult<TimedText> transcribe(const std::vector<float>& samples,
                                               const std::function<bool()>& giveUp) = 0;

    static constexpr int kSampleRate = 16000;
};
