#include "whisper_model.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr uint32_t kMagic = 0x67676d6c;   // "ggml"
constexpr int32_t kVocabulary = 51865;    // multilingual
constexpr int32_t kWrittenTokens = 50257; // the rest are the special tokens the engine adds
constexpr int32_t kAudioContext = 1500;
constexpr int32_t kTextContext = 448;
constexpr int32_t kMels = 80;
constexpr int32_t kFftBins = 201;
constexpr int32_t kF32 = 0, kF16 = 1;

const std::array<WhisperShape, 3> kShapes = {{
    {"tiny", 384, 6, 4},
    {"base", 512, 8, 6},
    {"small", 768, 12, 12},
}};

// xorshift64*: cheap, and the same for the same seed everywhere.
class Random {
public:
    explicit Random(uint64_t seed)
        : m_state(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    // Uniform in [-1, 1).
    float next() {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        const uint64_t bits = m_state * 0x2545F4914F6CDD1Dull;
        return float(bits >> 40) / float(1 << 23) - 1.0f;
    }

private:
    uint64_t m_state;
};

// IEEE half precision of a small float (no infinities or subnormals needed here).
uint16_t half(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
    const int exponent = int((bits >> 23) & 0xFF) - 127 + 15;
    if (exponent <= 0)
        return sign;
    const uint16_t mantissa = uint16_t((bits >> 13) & 0x3FF);
    return uint16_t(sign | uint16_t(exponent << 10) | mantissa);
}

class Writer {
public:
    Writer(std::ofstream& out, Random& random)
        : m_out(out)
        , m_random(random) {}

    void word(int32_t value) { m_out.write(reinterpret_cast<const char*>(&value), sizeof value); }
    void bytes(const std::string& text) { m_out.write(text.data(), std::streamsize(text.size())); }

    // One tensor: its header, then `elements` values around `centre`, spread by `scale`.
    void tensor(const std::string& name, std::initializer_list<int32_t> shape, bool f16,
                float centre, float scale) {
        word(int32_t(shape.size()));
        word(int32_t(name.size()));
        word(f16 ? kF16 : kF32);
        size_t elements = 1;
        for (const int32_t extent : shape) {
            word(extent);
            elements *= size_t(extent);
        }
        bytes(name);
        constexpr size_t kChunk = 1 << 16;
        std::vector<uint16_t> halves;
        std::vector<float> floats;
        for (size_t done = 0; done < elements; done += kChunk) {
            const size_t count = std::min(kChunk, elements - done);
            if (f16) {
                halves.resize(count);
                for (uint16_t& h : halves)
                    h = half(centre + scale * m_random.next());
                m_out.write(reinterpret_cast<const char*>(halves.data()),
                            std::streamsize(count * sizeof(uint16_t)));
            } else {
                floats.resize(count);
                for (float& f : floats)
                    f = centre + scale * m_random.next();
                m_out.write(reinterpret_cast<const char*>(floats.data()),
                            std::streamsize(count * sizeof(float)));
            }
        }
    }

private:
    std::ofstream& m_out;
    Random& m_random;
};

// The vocabulary: syllables of Russian and Latin letters, so that whatever the noise makes the
// engine say is valid UTF-8 text, with a space before some of them as in the real one. Token 220
// is the lone space, where the engine looks for it.
std::string token(int32_t i) {
    if (i == 220)
        return " ";
    static const char* const syllables[] = {"ка", "ро", "ми", "на", "ту", "ле", "со", "да",
                                            "ве", "пи", "ma", "ri", "to", "ne", "lo", "sa"};
    std::string text = (i % 3 == 0) ? " " : "";
    for (int32_t n = i + 1; n > 0; n /= 16)
        text += syllables[n % 16];
    return text;
}

} // namespace

const WhisperShape* whisperShape(const std::string& name) {
    for (const WhisperShape& shape : kShapes)
        if (name == shape.name)
            return &shape;
    return nullptr;
}

bool writeWhisperModel(const std::filesystem::path& path, const WhisperShape& shape, uint64_t seed,
                       std::string& error) {
    auto part = path;
    part += ".part";
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot write " + part.string();
        return false;
    }
    Random random(seed);
    Writer w(out, random);
    const int32_t n = shape.state;
    w.word(int32_t(kMagic));
    for (const int32_t value : {kVocabulary, kAudioContext, n, shape.heads, shape.layers,
                                kTextContext, n, shape.heads, shape.layers, kMels, kF16})
        w.word(value);

    w.word(kMels);
    w.word(kFftBins);
    for (int32_t i = 0; i < kMels * kFftBins; ++i) {
        const float weight = 0.01f * (random.next() + 1.0f);
        out.write(reinterpret_cast<const char*>(&weight), sizeof weight);
    }

    w.word(kWrittenTokens);
    for (int32_t i = 0; i < kWrittenTokens; ++i) {
        const std::string text = token(i);
        w.word(int32_t(text.size()));
        w.bytes(text);
    }

    // Weights small enough that the activations stay finite through every layer; layer norms
    // near one, biases near zero.
    const float spread = 1.0f / std::sqrt(float(n));
    const auto norm = [&](const std::string& prefix) {
        w.tensor(prefix + ".weight", {n}, false, 1.0f, 0.05f);
        w.tensor(prefix + ".bias", {n}, false, 0.0f, 0.05f);
    };
    const auto linear = [&](const std::string& prefix, int32_t in, int32_t outWidth, bool bias) {
        w.tensor(prefix + ".weight", {in, outWidth}, true, 0.0f, spread);
        if (bias)
            w.tensor(prefix + ".bias", {outWidth}, false, 0.0f, 0.02f);
    };
    const auto attention = [&](const std::string& prefix) {
        linear(prefix + ".query", n, n, true);
        linear(prefix + ".key", n, n, false);
        linear(prefix + ".value", n, n, true);
        linear(prefix + ".out", n, n, true);
    };
    const auto mlp = [&](const std::string& prefix) {
        linear(prefix + ".0", n, 4 * n, true);
        linear(prefix + ".2", 4 * n, n, true);
    };

    w.tensor("encoder.positional_embedding", {n, kAudioContext}, false, 0.0f, 0.1f);
    w.tensor("encoder.conv1.weight", {3, kMels, n}, true, 0.0f, spread);
    w.tensor("encoder.conv1.bias", {1, n}, false, 0.0f, 0.02f);
    w.tensor("encoder.conv2.weight", {3, n, n}, true, 0.0f, spread);
    w.tensor("encoder.conv2.bias", {1, n}, false, 0.0f, 0.02f);
    norm("encoder.ln_post");
    for (int32_t layer = 0; layer < shape.layers; ++layer) {
        const std::string block = "encoder.blocks." + std::to_string(layer);
        norm(block + ".mlp_ln");
        mlp(block + ".mlp");
        norm(block + ".attn_ln");
        attention(block + ".attn");
    }
    w.tensor("decoder.positional_embedding", {n, kTextContext}, false, 0.0f, 0.1f);
    w.tensor("decoder.token_embedding.weight", {n, kVocabulary}, true, 0.0f, 0.1f);
    norm("decoder.ln");
    for (int32_t layer = 0; layer < shape.layers; ++layer) {
        const std::string block = "decoder.blocks." + std::to_string(layer);
        norm(block + ".mlp_ln");
        mlp(block + ".mlp");
        norm(block + ".attn_ln");
        attention(block + ".attn");
        norm(block + ".cross_attn_ln");
        attention(block + ".cross_attn");
    }

    out.close();
    std::error_code renamed;
    if (!out || (std::filesystem::rename(part, path, renamed), renamed)) {
        std::filesystem::remove(part, renamed);
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}
