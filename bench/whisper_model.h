#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// A Whisper model file in whisper.cpp's ggml layout (its magic, hyperparameters, mel filters,
// vocabulary and every tensor by name and shape), with pseudo-random weights: no real model can
// be fetched on the machines that test and measure the service. The engine loads and runs it as
// it would a real one, in the same time for the same shape; what it "hears" is noise. The big
// matrices are 16-bit floats, as in the published files.
struct WhisperShape {
    const char* name; // "tiny", "base", "small"
    int32_t state;    // width of the audio and the text layers
    int32_t heads;
    int32_t layers; // of the encoder, and as many of the decoder
};

// The shape of a published model, or nullptr for a name that is none of them.
const WhisperShape* whisperShape(const std::string& name);

// Writes the model whole (a temporary name, then a rename); false with `error` set when it could
// not. The same seed makes the same file.
bool writeWhisperModel(const std::filesystem::path& path, const WhisperShape& shape, uint64_t seed,
                       std::string& error);
