#pragma once

#include "services.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

class QTcpSocket;

// The media service that comes with the application. A Windows user unzips one folder and
// starts the application: when the service's address is on this computer, nothing answers
// there and the service's program lies beside the application, the application starts it on
// that address and ends it when it ends itself. Otherwise (a service that ./run started, one
// elsewhere, no program beside) it leaves everything as it is.
class BundledService final : public QObject {
    Q_OBJECT
public:
    enum class State {
        Looking,   // asking whether something answers at the address
        NotNeeded, // something answers, or the address is elsewhere
        NoProgram, // nothing answers, and there is no program beside the application
        Started,   // the program runs, started by us
        Failed,    // the program would not start, or ended on its own
    };

    BundledService(QUrl address, QString program, QObject* parent = nullptr);
    ~BundledService() override; // ends the service if this started it

    // Looks and, if need be, starts the program; the answer comes through the event loop.
    void start();
    State state() const { return m_state; }
    // How many times the program was started, by start() and startAgain() together.
    int programStarts() const { return m_programStarts; }
    // Why the service does not serve, in the state NoProgram or Failed: NoProgram, PortTaken
    // (ours ended because another program holds its port) or Failed.
    Services::ServiceStart failure() const;

    // Once nothing listens at the address any more (another copy of the application started the
    // service and has closed): starts the program again, by the same rule as start(), and tells
    // `done` once the service listens (ours, or another copy's that was quicker), or why not.
    // Calls that come while a start is under way share it. `done` is not called once `context`
    // is gone.
    void startAgain(QObject* context, std::function<void(Services::ServiceStart)> done);

    // The program's name beside this application's executable ("media-service", with the
    // system's suffix for programs).
    static QString programBesideApplication();

    // A start again is under way: its outcome goes to whoever asked for it.
    bool startingAgain() const { return !m_waiting.empty(); }

signals:
    void stateChanged(BundledService::State state);

private:
    void setState(State state);
    void launch();
    // Asks whether anything listens at the address, again and again while the program starts.
    void look();
    void told(Services::ServiceStart outcome);
    bool endedForItsPort() const; // ours ended as the service does when its port is taken

    struct Waiting {
        QPointer<QObject> context;
        std::function<void(Services::ServiceStart)> done;
    };
    std::vector<Waiting> m_waiting; // for startAgain
    int m_looks = 0;
    int m_programStarts = 0;
    bool m_lastLook = false;

    QUrl m_address;
    QString m_program;
    State m_state = State::Looking;
    QTcpSocket* m_probe = nullptr;
    QProcess m_process;
    void* m_job = nullptr; // Windows: the job that ends the service with the application
};
