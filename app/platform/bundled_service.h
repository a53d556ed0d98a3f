#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QUrl>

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
        NotNeeded, // something answers, the address is elsewhere, or there is no program
        Started,   // the program runs, started by us
        Failed,    // the program would not start, or ended on its own
    };

    BundledService(QUrl address, QString program, QObject* parent = nullptr);
    ~BundledService() override; // ends the service if this started it

    // Looks and, if need be, starts the program; the answer comes through the event loop.
    void start();
    State state() const { return m_state; }

    // The program's name beside this application's executable ("media-service", with the
    // system's suffix for programs).
    static QString programBesideApplication();

signals:
    void stateChanged(BundledService::State state);

private:
    void setState(State state);
    void launch();

    QUrl m_address;
    QString m_program;
    State m_state = State::Looking;
    QTcpSocket* m_probe = nullptr;
    QProcess m_process;
    void* m_job = nullptr; // Windows: the job that ends the service with the application
};
