#include "speech/speech.h"
#include "platform/system.h"

#include "jobs/child_process.h"
#include "sources/captions.h"
#include "sources/whole_files.h"

#include <charconv>
#include <cstring>
#include <future>

namespace {

Speech::Result stoppedResult() {
    return Speech::Result::failure(Failure::Stopped, "the transcription was stopped");
}

} // namespace

Speech::Speech(std::unique_ptr<Transcriber> engine, std::filesystem::path cache, Options options)
    : m_engine(std::move(engine))
    , m_cache(std::move(cache))
    , m_options(std::move(options)) {
    std::filesystem::create_directories(m_cache);
    removePartFiles(m_cache); // left by a service that was killed in mid-write
}

namespace {

// The media's length in seconds as ffprobe gives it (from its container; an estimate for some
// MP3s), or 0 when it gives none.
double probedSeconds(const std::string& ffprobe, const std::filesystem::path& media,
                     const std::stop_token& stop) {
    const ProgramRun run = runProgram(
        ffprobe,
        readingMedia({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"}, media),
        stop, std::chrono::seconds(30));
    double seconds = 0;
    const std::string& text = run.output;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    return run.ok() && error == std::errc() && end != text.data() && seconds > 0 ? seconds : 0;
}

} // namespace

SourceResult<std::vector<float>>
Speech::decode(const std::string& ffmpeg, const std::filesystem::path& media,
               const std::stop_token& stop, std::chrono::milliseconds timeout,
               std::chrono::seconds longest, const std::string& ffprobe) {
    using Result = SourceResult<std::vector<float>>;
    const size_t most = size_t(longest.count()) * size_t(Transcriber::kSampleRate);
    // The samples go straight into their buffer as ffmpeg writes them; a sample may be cut
    // between two reads. The buffer is reserved for the probed length and a little more (an
    // estimated length may be short), never past the longest that is transcribed.
    std::vector<float> samples;
    const double seconds = probedSeconds(ffprobe, media, stop);
    samples.reserve(std::min(most + 1, size_t((seconds * 1.02 + 1) * Transcriber::kSampleRate)));
    std::string partial;
    ProgramLimits limits{timeout, 0, [&](std::string_view bytes) {
                             if (!partial.empty()) {
                                 const size_t take =
                                     std::min(sizeof(float) - partial.size(), bytes.size());
                                 partial.append(bytes.substr(0, take));
                                 bytes.remove_prefix(take);
                                 if (partial.size() < sizeof(float))
                                     return true;
                                 samples.emplace_back();
                                 std::memcpy(&samples.back(), partial.data(), sizeof(float));
                                 partial.clear();
                             }
                             const size_t whole = bytes.size() / sizeof(float);
                             const size_t at = samples.size();
                             samples.resize(at + whole);
                             std::memcpy(samples.data() + at, bytes.data(), whole * sizeof(float));
                             partial.assign(bytes.substr(whole * sizeof(float)));
                             return samples.size() <= most;
                         }};
    const ProgramRun run = runProgram(ffmpeg,
                                      readingMedia({"-v", "error", "-nostdin"}, media,
                                                   {"-map", "0:a:0", "-vn", "-ac", "1", "-ar",
                                                    std::to_string(Transcriber::kSampleRate), "-f",
                                                    "f32le", "-c:a", "pcm_f32le", "pipe:1"}),
                                      stop, limits);
    if (run.stopped)
        return Result::failure(Failure::Stopped, "the transcription was stopped");
    if (run.tooMuchOutput)
        return Result::failure(Failure::TooLarge, "the sound is longer than " +
                                                      std::to_string(longest.count() / 60) +
                                                      " minutes, the longest that is transcribed");
    if (run.timedOut)
        return Result::failure(Failure::TimedOut, run.failure("ffmpeg"));
    if (!run.ok()) {
        if (run.errorOutput.find("matches no streams") != std::string::npos)
            return Result::failure(Failure::Unusable, "the media has no sound to transcribe");
        return Result::failure(Failure::Failed, run.failure("ffmpeg"));
    }
    // Shrunk only when much was left over: shrinking copies them.
    if (samples.capacity() - samples.size() > samples.size() / 8)
        samples.shrink_to_fit();
    return {std::move(samples), {}};
}

std::optional<TimedText> Speech::keptIn(const std::filesystem::path& cache, const std::string& id,
                                        const std::filesystem::path& media) {
    if (cache.empty())
        return std::nullopt;
    const auto cached = cache / (id + ".txt");
    // Kept unless the media file has changed since.
    auto kept = isUpToDate(cached, media) ? readWholeFile(cached) : std::nullopt;
    return kept ? std::optional(fromKeptForm(std::move(*kept))) : std::nullopt;
}

void Speech::stop() {
    m_thread.stop();
    {
        std::lock_guard guard(m_lock);
        m_yield.request_stop();
    }
    m_idle.notify_all();
}

void Speech::transcribe(const std::string& id, const std::filesystem::path& media,
                        const std::stop_token& stop, const Done& done) {
    if (auto text = kept(id, media))
        return done({std::move(*text), {}});
    {
        // A user's transcription goes first: the background one under way gives up.
        std::lock_guard guard(m_lock);
        ++m_userWork;
        m_yield.request_stop();
    }
    const auto finished = [this, done](Result result) {
        {
            std::lock_guard guard(m_lock);
            --m_userWork;
        }
        m_idle.notify_all();
        done(std::move(result));
    };
    // The engine's thread takes one at a time; the caller's thread is free meanwhile. Both the
    // caller's stop and the service's end the engine's work.
    const bool queued =
        m_thread.post([this, id, media, stop, finished](const std::stop_token& serviceStop) {
            std::stop_source either;
            const std::stop_callback caller(stop, [&either] { either.request_stop(); });
            const std::stop_callback service(serviceStop, [&either] { either.request_stop(); });
            finished(run(id, media, either.get_token()));
        });
    if (!queued)
        finished(Result::failure(Failure::Stopped, "the service is stopping"));
}

Speech::Result Speech::transcribeWhenIdle(const std::string& id, const std::filesystem::path& media,
                                          const std::stop_token& stop,
                                          std::chrono::steady_clock::duration* worked) {
    if (worked)
        *worked = {};
    if (auto text = kept(id, media))
        return {std::move(*text), {}};
    std::stop_source yield;
    {
        std::unique_lock guard(m_lock);
        m_idle.wait(guard, stop, [this] { return m_userWork == 0; });
        if (stop.stop_requested())
            return stoppedResult();
        m_yield = yield;
    }
    const auto yielded = [] {
        return Result::failure(Failure::Yielded,
                               "the background transcription gave way to a request");
    };
    std::promise<Result> result;
    const bool queued = m_thread.post([&, this](const std::stop_token& serviceStop) {
        Result outcome = stoppedResult();
        const auto began = std::chrono::steady_clock::now();
        {
            std::stop_source any;
            const std::stop_callback caller(stop, [&any] { any.request_stop(); });
            const std::stop_callback service(serviceStop, [&any] { any.request_stop(); });
            const std::stop_callback user(yield.get_token(), [&any] { any.request_stop(); });
            outcome = run(id, media, any.get_token());
        }
        if (worked)
            *worked = std::chrono::steady_clock::now() - began;
        if (!outcome.value && yield.stop_requested() && !stop.stop_requested() &&
            !serviceStop.stop_requested())
            outcome = yielded();
        result.set_value(std::move(outcome));
    });
    if (!queued)
        return Result::failure(Failure::Stopped, "the service is stopping");
    return result.get_future().get();
}

Speech::Result Speech::transcript(const std::string& id, const std::filesystem::path& media,
                                  const std::stop_token& stop) {
    std::promise<Result> result;
    transcribe(id, media, stop,
               [&result](Result outcome) { result.set_value(std::move(outcome)); });
    return result.get_future().get();
}

Speech::Result Speech::run(const std::string& id, const std::filesystem::path& media,
                           const std::stop_token& stop) {
    const auto stopped = stoppedResult;
    if (stop.stop_requested())
        return stopped();
    const auto deadline = std::chrono::steady_clock::now() + m_options.timeLimit;
    const std::string stamp = stampOf(media);
    auto samples = decode(m_options.ffmpeg, media, stop, m_options.timeLimit,
                          m_options.longestAudio, m_options.ffprobe);
    if (!samples.value)
        return Result::failure(samples.error.kind, samples.error.reason);

    bool late = false;
    const auto giveUp = [&] {
        if (std::chrono::steady_clock::now() > deadline)
            late = true;
        return late || stop.stop_requested();
    };
    Result outcome = stopped();
    try {
        if (!giveUp())
            outcome = m_engine->transcribe(*samples.value, giveUp);
    } catch (const std::exception& e) {
        outcome =
            Result::failure(Failure::Failed, std::string("the speech engine failed: ") + e.what());
    }
    if (late)
        return Result::failure(Failure::TimedOut,
                               "the transcription took longer than " +
                                   std::to_string(m_options.timeLimit.count() / 1000) + " s");
    if (!outcome.value)
        return stop.stop_requested() ? stopped() : outcome;
    // An engine may cut a character's bytes between its pieces of text.
    TimedText text = validText(std::move(*outcome.value));
    keepMade(m_cache / (id + ".txt"), keptForm(text), stamp); // if not, made again next time
    return {std::move(text), {}};
}
