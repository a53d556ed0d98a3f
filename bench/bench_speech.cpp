// bench_speech MODEL AUDIO THREADS [--single-pass]: loads the model, decodes the audio with
// ffmpeg as the service does, transcribes it as the service does, and prints (in seconds, on
// standard error):
//   decode-s       ffmpeg's decoding to 16 kHz samples, alone
//   audio-s        the length of the audio
//   transcribe-s   the engine's transcription of those samples.
// The model may have pseudo-random weights (make-whisper-model): the time is the shape's, but
// such a model fails the engine's checks on every window, so each is decoded again at higher
// temperatures. --single-pass decodes each window once, as a model that hears clearly does.

#include "speech/speech.h"
#include "speech/whisper_transcriber.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

// bench_speech --decode AUDIO: the decoding alone, as the service does it, and the samples'
// size in bytes (samples-bytes): its peak memory against that is the decoding's cost.
int decodeOnly(const char* audio) {
    const auto samples = Speech::decode("ffmpeg", audio, {}, std::chrono::minutes(30));
    if (!samples.value) {
        std::fprintf(stderr, "bench_speech: %s\n", samples.error.reason.c_str());
        return 1;
    }
    std::fprintf(stderr, "samples-bytes %zu\n", samples.value->size() * sizeof(float));
    return 0;
}

int main(int argc, char* argv[]) {
    if (argc == 3 && std::string(argv[1]) == "--decode")
        return decodeOnly(argv[2]);
    const bool singlePass = argc == 5 && std::string(argv[4]) == "--single-pass";
    if (argc != 4 && !singlePass) {
        std::fprintf(stderr, "usage: bench_speech MODEL AUDIO THREADS [--single-pass]\n");
        return 2;
    }
    try {
        WhisperTranscriber::Options options;
        options.language = "ru";
        options.threads = std::stoi(argv[3]);
        if (singlePass)
            options.temperatureStep = 0;
        WhisperTranscriber engine(argv[1], options);
        using Clock = std::chrono::steady_clock;
        const auto started = Clock::now();
        const auto samples = Speech::decode("ffmpeg", argv[2], {}, std::chrono::minutes(10));
        const auto decoded = Clock::now();
        if (!samples.value) {
            std::fprintf(stderr, "bench_speech: %s\n", samples.error.reason.c_str());
            return 1;
        }
        const auto text = engine.transcribe(*samples.value, [] { return false; });
        const auto done = Clock::now();
        if (!text.value) {
            std::fprintf(stderr, "bench_speech: %s\n", text.error.reason.c_str());
            return 1;
        }
        const auto seconds = [](auto span) { return std::chrono::duration<double>(span).count(); };
        std::fprintf(
            stderr, "decode-s %.3f\naudio-s %.3f\ntranscribe-s %.3f\n", seconds(decoded - started),
            double(samples.value->size()) / Transcriber::kSampleRate, seconds(done - decoded));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_speech: %s\n", e.what());
        return 1;
    }
    return 0;
}
