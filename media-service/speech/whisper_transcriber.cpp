#include "speech/whisper_transcriber.h"
#include "platform/system.h"

#include <ggml.h>
#include <whisper.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// The engine's own lines go nowhere but the last error, which explains a failed load. ggml
// logs from its own threads too, so the text is kept under a lock.
std::mutex g_lastErrorLock;
std::string g_lastError;

void onLog(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR || !text)
        return;
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    const std::lock_guard guard(g_lastErrorLock);
    g_lastError = std::move(line);
}

void forgetLastError() {
    const std::lock_guard guard(g_lastErrorLock);
    g_lastError.clear();
}

std::string lastError(const char* otherwise) {
    const std::lock_guard guard(g_lastErrorLock);
    return g_lastError.empty() ? otherwise : g_lastError;
}

// Reads the model file's layout without trusting any of it: every count and size is checked
// against sane limits and against what is left of the file.
class LayoutReader {
public:
    explicit LayoutReader(const std::filesystem::path& path)
        : m_in(path, std::ios::binary) {
        std::error_code error;
        m_size = std::filesystem::file_size(path, error);
        if (error)
            m_size = 0;
    }

    bool open() const { return bool(m_in); }
    uint64_t left() const { return m_size - m_at; }
    bool atEnd() const { return m_at == m_size; }

    bool word(int32_t& value) { return read(&value, sizeof value); }
    bool skip(uint64_t bytes) {
        if (bytes > left())
            return false;
        m_in.seekg(std::streamoff(m_at + bytes));
        m_at += bytes;
        return bool(m_in);
    }

private:
    bool read(void* to, uint64_t bytes) {
        if (bytes > left())
            return false;
        m_in.read(static_cast<char*>(to), std::streamsize(bytes));
        m_at += bytes;
        return bool(m_in);
    }

    std::ifstream m_in;
    uint64_t m_size = 0;
    uint64_t m_at = 0;
};

} // namespace

std::optional<std::string> WhisperTranscriber::checkModel(const std::filesystem::path& model) {
    LayoutReader file(model);
    std::error_code error;
    if (!std::filesystem::is_regular_file(model, error) || !file.open())
        return "no such file";
    const std::string truncated = "the file is truncated";
    int32_t magic = 0;
    if (!file.word(magic) || uint32_t(magic) != 0x67676d6c)
        return std::string("not a ggml Whisper model (no ggml magic at its start)");
    int32_t hparams[11];
    for (int32_t& value : hparams)
        if (!file.word(value))
            return truncated;
    const auto [vocabulary, audioCtx, audioState, audioHeads, audioLayers, textCtx, textState,
                textHeads, textLayers, mels, ftype] = hparams;
    const auto within = [](int32_t value, int32_t low, int32_t high) {
        return value >= low && value <= high;
    };
    if (!within(vocabulary, 1, 1 << 20) || !within(audioCtx, 1, 1 << 16) ||
        !within(audioState, 1, 1 << 14) || !within(audioHeads, 1, 1024) ||
        !within(audioLayers, 1, 256) || !within(textCtx, 1, 1 << 16) || textState != audioState ||
        !within(textHeads, 1, 1024) || !within(textLayers, 1, 256) || !within(mels, 1, 1024) ||
        !within(ftype % 1000, 0, GGML_TYPE_COUNT))
        return std::string("not a Whisper model (its hyperparameters make no sense)");

    int32_t filterMels = 0, filterBins = 0;
    if (!file.word(filterMels) || !file.word(filterBins))
        return truncated;
    if (!within(filterMels, 1, 1024) || !within(filterBins, 1, 4096))
        return std::string("not a Whisper model (bad mel filters)");
    if (!file.skip(uint64_t(filterMels) * uint64_t(filterBins) * sizeof(float)))
        return truncated;

    int32_t tokens = 0;
    if (!file.word(tokens))
        return truncated;
    if (!within(tokens, 0, vocabulary))
        return std::string("not a Whisper model (bad vocabulary)");
    for (int32_t i = 0; i < tokens; ++i) {
        int32_t length = 0;
        if (!file.word(length))
            return truncated;
        if (!within(length, 0, 1024))
            return std::string("not a Whisper model (bad vocabulary)");
        if (!file.skip(uint64_t(length)))
            return truncated;
    }

    // Every tensor: its header, then exactly its data; the last one ends the file.
    const int64_t expected = 11 + 15 * int64_t(audioLayers) + 24 * int64_t(textLayers);
    int64_t count = 0;
    while (!file.atEnd()) {
        int32_t dims = 0, nameLength = 0, type = 0;
        if (!file.word(dims) || !file.word(nameLength) || !file.word(type))
            return truncated;
        if (!within(dims, 1, 4) || !within(nameLength, 1, 256) ||
            !within(type, 0, GGML_TYPE_COUNT - 1) || ggml_type_size(ggml_type(type)) == 0)
            return std::string("not a Whisper model (a bad tensor header)");
        uint64_t elements = 1;
        for (int32_t d = 0; d < dims; ++d) {
            int32_t extent = 0;
            if (!file.word(extent))
                return truncated;
            if (!within(extent, 1, 1 << 24))
                return std::string("not a Whisper model (a bad tensor shape)");
            elements *= uint64_t(extent);
        }
        const auto block = uint64_t(ggml_blck_size(ggml_type(type)));
        if (block == 0 || elements % block != 0 || elements > (uint64_t(1) << 34))
            return std::string("not a Whisper model (a bad tensor shape)");
        if (!file.skip(uint64_t(nameLength)) ||
            !file.skip(elements / block * ggml_type_size(ggml_type(type))))
            return truncated;
        ++count;
    }
    if (count != expected)
        return "the file is truncated (" + std::to_string(count) + " of " +
               std::to_string(expected) + " tensors)";
    return std::nullopt;
}

int WhisperTranscriber::defaultThreads() {
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(cores / 2, 1, 8);
}

WhisperTranscriber::WhisperTranscriber(const std::filesystem::path& model, Options options)
    : m_options(std::move(options)) {
    whisper_log_set(onLog, nullptr);
    if (const auto problem = checkModel(model))
        throw std::runtime_error("cannot load the speech model " + platform::utf8Of(model) + ": " +
                                 *problem);
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    forgetLastError();
    // Read through a stream of ours: whisper.cpp opens a file by a narrow path, which Windows
    // reads in the ANSI code page.
    std::ifstream in(model, std::ios::binary);
    whisper_model_loader loader{};
    loader.context = &in;
    loader.read = [](void* stream, void* output, size_t size) {
        auto& file = *static_cast<std::ifstream*>(stream);
        file.read(static_cast<char*>(output), std::streamsize(size));
        return size_t(file.gcount());
    };
    loader.eof = [](void* stream) { return static_cast<std::ifstream*>(stream)->eof(); };
    loader.close = [](void*) {};
    m_context = in ? whisper_init_with_params(&loader, params) : nullptr;
    if (!m_context)
        throw std::runtime_error("cannot load the speech model " + platform::utf8Of(model) + ": " +
                                 lastError("whisper.cpp refused it"));
}

WhisperTranscriber::~WhisperTranscriber() {
    whisper_free(m_context);
}

SourceResult<TimedText> WhisperTranscriber::transcribe(const std::vector<float>& samples,
                                                       const std::function<bool()>& giveUp) {
    using Result = SourceResult<TimedText>;
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = m_options.threads;
    params.language = m_options.language.c_str();
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.temperature_inc = m_options.temperatureStep;
    params.abort_callback = [](void* data) {
        return (*static_cast<const std::function<bool()>*>(data))();
    };
    params.abort_callback_user_data = const_cast<std::function<bool()>*>(&giveUp);
    if (samples.empty())
        return {TimedText(), {}};
    if (whisper_full(m_context, params, samples.data(), int(samples.size())) != 0)
        return Result::failure(giveUp() ? Failure::Stopped : Failure::Failed,
                               "the speech engine failed");
    // A line and a cue for each segment; whisper's times are in hundredths of a second.
    TimedText timed;
    const int segments = whisper_full_n_segments(m_context);
    const auto ms = [](int64_t centiseconds) {
        return uint32_t(std::clamp<int64_t>(centiseconds, 0, INT32_MAX / 10) * 10);
    };
    for (int i = 0; i < segments; ++i) {
        std::string segment = whisper_full_get_segment_text(m_context, i);
        const size_t start = segment.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        timed.cues.push_back({uint32_t(timed.text.size()),
                              ms(whisper_full_get_segment_t0(m_context, i)),
                              ms(whisper_full_get_segment_t1(m_context, i))});
        timed.text += segment.substr(start) + "\n";
    }
    return {std::move(timed), {}};
}
