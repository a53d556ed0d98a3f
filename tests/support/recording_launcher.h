#pragma once

#include "platform_services.h"

#include <QList>
#include <QUrl>

// A default-application launcher that records what it was asked to open. Registered for the
// lifetime of the object; `canOpen` and `opens` say how the platform answers.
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
        platform::setDefaultAppLauncher(std::move(launcher));
        return record;
    }

    bool canOpen(const QUrl&) const override { return m_record.canOpen; }
    bool open(const QUrl& address) override {
        m_record.opened.append(address);
        return m_record.opens;
    }

private:
    Record m_record;
};
