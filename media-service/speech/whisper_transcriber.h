#pragma once

#include "speech/transcriber.h"

#include <filesystem>
#include <optional>
#include <string>

struct whisper_context;

// The speech engine: whisper.cpp with a ggml Whisper model, loaded once.
class WhisperTranscriber final : public Transcriber {
public:
    // A decoding whose result fails the engine's checks is tried again at a higher
    // temperature: 0, 0.4, 0.8, so at most three times.
    static constexpr float kTemperatureStep = 0.4f;

    struct Options {
        std::string language = "auto"; // "ru", "en" or "auto"
        int threads = defaultThreads();
        // The temperature's rise for a decoding tried again; 0: never tried again.
        float temperatureStep = kTemperatureStep;
    };

    // Loads the model; throws std::runtime_error with a one-line reason when the file is
    // missing, truncated or no Whisper model.
    WhisperTranscriber(const std::filesystem::path& model, Options options);
    ~WhisperTranscriber() override;
    WhisperTranscriber(const WhisperTranscriber&) = delete;
    WhisperTranscriber& operator=(const WhisperTranscriber&) = delete;

    SourceResult<TimedText> transcribe(const std::vector<float>& samples,
                                       const std::function<bool()>& giveUp) override;

    // Half the cores, at most eight: ggml's threads spin while they wait, and more of them than
    // free cores makes every one slower.
    static int defaultThreads();

    // Why the file cannot be a ggml Whisper model (its layout checked from the magic to the last
    // tensor's end), or nothing when it can.
    static std::optional<std::string> checkModel(const std::filesystem::path& model);

private:
    whisper_context* m_context = nullptr;
    Options m_options;
};
