#include "speech/speech.h"

#include "jobs/child_process.h"
#include "sources/whole_files.h"

#include <QString>

#include <atomic>
#include <cstring>
#include <future>

namespace {

// An engine may cut a character's bytes between its pieces of text: the answer is valid UTF-8
// whatever it says.
std::string validUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8().toStdString();
}

} // namespace

Speech::Speech(std::unique_ptr<Transcriber> engine, std::filesystem::path cache, Options options)
    : m_engine(std::move(engine))
    , m_cache(std::move(cache))
    , m_options(std::move(options)) {
    std::filesystem::create_directories(m_cache);
}

SourceResult<std::vector<float>> Speech::decode(const std::string& ffmpeg,
                                                const std::filesystem::path& media,
                                                const std::stop_token& stop,
                                                std::chrono::milliseconds timeout) {
    using Result = SourceResult<std::vector<float>>;
    const ProgramRun run =
        runProgram(ffmpeg,
                   {"-v", "error", "-nostdin", "-i", "file:" + media.string(), "-map", "0:a:0",
                    "-vn", "-ac", "1", "-ar", std::to_string(Transcriber::kSampleRate), "-f",
                    "f32le", "-c:a", "pcm_f32le", "pipe:1"},
                   stop, timeout);
    if (run.stopped)
        return Result::failure(503, "the transcription was stopped");
    if (run.timedOut)
        return Result::failure(504, run.failure("ffmpeg"));
    if (!run.ok()) {
        if (run.errorOutput.find("matches no streams") != std::string::npos)
            return Result::failure(422, "the media has no sound to transcribe");
        return Result::failure(502, run.failure("ffmpeg"));
    }
    std::vector<float> samples(run.output.size() / sizeof(float));
    std::memcpy(samples.data(), run.output.data(), samples.size() * sizeof(float));
    return {std::move(samples), {}};
}

SourceResult<std::string> Speech::transcript(const std::string& id,
                                             const std::filesystem::path& media,
                                             const std::stop_token& stop) {
    using Result = SourceResult<std::string>;
    const auto cached = m_cache / (id + ".txt");
    // Kept unless the media file has changed since.
    if (auto text = isUpToDate(cached, media) ? readWholeFile(cached) : std::nullopt)
        return {std::move(*text), {}};

    const auto deadline = std::chrono::steady_clock::now() + m_options.timeLimit;
    auto samples = decode(m_options.ffmpeg, media, stop, m_options.timeLimit);
    if (!samples.value)
        return Result::failure(samples.error.status, samples.error.reason);

    // The engine's thread runs one transcription at a time; this job waits for its turn and its
    // result. Both its own stop and the caller's end the engine's work.
    struct Turn {
        std::promise<Result> result;
        std::atomic<bool> stopped = false;
        std::atomic<bool> late = false;
    };
    auto turn = std::make_shared<Turn>();
    const std::stop_callback callerGaveUp(stop, [&turn] { turn->stopped = true; });
    m_thread.post([this, turn, deadline,
                   samples = std::move(*samples.value)](const std::stop_token& serviceStop) {
        const auto giveUp = [&] {
            if (std::chrono::steady_clock::now() > deadline)
                turn->late = true;
            return turn->stopped || turn->late || serviceStop.stop_requested();
        };
        Result outcome = Result::failure(503, "the transcription was stopped");
        try {
            if (!giveUp())
                outcome = m_engine->transcribe(samples, giveUp);
        } catch (const std::exception& e) {
            outcome = Result::failure(502, std::string("the speech engine failed: ") + e.what());
        }
        if (turn->late)
            outcome =
                Result::failure(504, "the transcription took longer than " +
                                         std::to_string(m_options.timeLimit.count() / 1000) + " s");
        else if (!outcome.value && (turn->stopped || serviceStop.stop_requested()))
            outcome = Result::failure(503, "the transcription was stopped");
        turn->result.set_value(std::move(outcome));
    });
    Result outcome = turn->result.get_future().get();
    if (!outcome.value)
        return outcome;
    std::string text = validUtf8(*outcome.value);
    writeWholeFile(cached, text); // if it cannot be kept, it is made again next time
    return {std::move(text), {}};
}
