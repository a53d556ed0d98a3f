#pragma once

#include "services.h"

#include <QList>
#include <QTimer>
#include <QUrl>

// A default-application launcher that records what it was asked to open, installed in the
// current registry; `canOpen` and `opens` say how the platform answers.
class RecordingLauncher final : public DefaultAppLauncher {
public:
    struct Record {
        QList<QUrl> opened;
        bool canOpen = true;
        bool opens = true;
    };

    static Record& install() {
        auto launcher = std::make_unique<RecordingLauncher>();
        Record& record = launcher->m_record;
        Services::current().launcher = std::move(launcher);
        return record;
    }

    bool canOpen(const QUrl&) const override { return m_record.canOpen; }
    void open(const QUrl& address, QObject* context, Outcome done) override {
        m_record.opened.append(address);
        QTimer::singleShot(0, context,
                           [done = std::move(done), opens = m_record.opens] { done(opens); });
    }

private:
    Record m_record;
};
