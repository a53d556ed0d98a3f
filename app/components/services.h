#pragma once

#include "console.h"
#include "in_pool.h"
#include "json_text.h"
#include "platform_services.h"
#include "settings.h"
#include "video_card.h"
#include "whole_file.h"

#include <QFuture>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QObject;
struct HistoryState;

// Everything the application's parts share for the whole run, in one registry: the two
// settings, the platform's services, where console lines go, the network manager, and the
// little state that the service client keeps between calls. main.cpp sets one up and installs
// it; a test installs its own at its start (tests/support/test_services.h), so nothing carries
// over from one test to the next.
class Services {
public:
    explicit Services(ServiceSettings settings = ServiceSettings::compiledIn());
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // The installed registry. Throws std::logic_error when none is: a start-up or a test that
    // forgot to install one.
    static Services& current();
    // The installed registry, or nullptr.
    static Services* installed();
    // Makes `services` current (nullptr: none); returns the one it replaces.
    static Services* install(Services* services);

    ServiceSettings settings;
    std::unique_ptr<DownloadsFolder> downloads; // nullptr: none could be registered
    std::unique_ptr<DefaultAppLauncher> launcher;
    console::Sink console; // empty: standard output and standard error

    // The one network access manager; every request goes through it, so that request defaults
    // are set in one place. Made on first use, on the thread that uses it (the GUI thread).
    QNetworkAccessManager& network();

    // How long the screens wait, in milliseconds: a transient message shows, "Читалка" waits for
    // a new transcript before it opens the reader, the reader's success line stays. Tests make
    // them short.
    struct Durations {
        int messageMs = 2000;
        int readerWaitMs = 3000;
        int savedLineMs = 3000;
        // How long a request to the service may go without a byte before it fails as a service
        // that does not answer (network.h, boundSilence).
        int silenceMs = 30000;
    } durations;

    // What became of starting the media service beside the application again.
    enum class ServiceStart {
        Listening, // it listens now (started again, or another copy's is there)
        NoProgram, // the address is this computer's, but no service lies beside the application
        PortTaken, // another program holds the service's port
        Failed,    // the address is not this computer's, or the service would not start
    };
    // Starts the media service beside the application again when nothing listens at its
    // address any more (the copy of the application that started it has closed); `done` gets
    // the outcome through the event loop unless `context` is gone. Empty: the application
    // starts no service (tests, benchmarks).
    std::function<void(QObject* context, std::function<void(ServiceStart)> done)> startService;

    // The service client's state between calls.
    struct Client {
        // How many searches were started: only the last one's answer is written.
        quint64 searchesStarted = 0;
        // The results file's writes, in the pool one after another (get_data.cpp).
        PoolChain resultsWrites;
        // The transcriptions under way, by video (each a transfer of media_download.cpp).
        QHash<QString, QObject*> transcriptions;
        // The results file as a main screen decoded it, and the stamp of that file: the other
        // main screens show the same list while the file is still that one.
        struct ResultsShown {
            std::optional<FileStamp> stamp;
            std::weak_ptr<const CardList> list;
        } resultsShown;
        // The history's writes under way and what the last one left (history.cpp).
        std::shared_ptr<HistoryState> history;
    } client;

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
};
