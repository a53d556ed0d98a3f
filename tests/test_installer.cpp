// The per-user installer as a Windows user meets it, under Wine: installed silently (/S), its
// Start-menu shortcut points at the installed program and starts it in the data folder, the
// program started that way brings up the service beside it, which serves the bundled library,
// and a silent uninstall removes the program, its shortcut and its entry in the installed
// programs list while the user's data stays, byte for byte.
// What Wine cannot show: the installed programs list of Settings itself, and a Start menu.

#include "get_data.h"
#include "settings.h"
#include "support/test_services.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

namespace {

const wchar_t* const kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Mediateka";

QString fromWide(const wchar_t* text) {
    return QString::fromWCharArray(text);
}
const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

QString knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    QString folder;
    if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK)
        folder = QDir::fromNativeSeparators(fromWide(path));
    CoTaskMemFree(path);
    return folder;
}

// A text value of the installed programs entry, or nothing when there is none.
std::optional<QString> uninstallValue(const wchar_t* name) {
    wchar_t value[1024];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return fromWide(value);
}
std::optional<DWORD> uninstallNumber(const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

struct Shortcut {
    QString target;
    QString workingFolder;
};
// What a .lnk file starts, as the shell reads it.
std::optional<Shortcut> readShortcut(const QString& path) {
    IShellLinkW* link = nullptr;
    if (CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                         reinterpret_cast<void**>(&link)) != S_OK)
        return std::nullopt;
    std::optional<Shortcut> shortcut;
    IPersistFile* file = nullptr;
    wchar_t target[MAX_PATH];
    wchar_t folder[MAX_PATH];
    if (link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)) == S_OK &&
        file->Load(wide(QDir::toNativeSeparators(path)), STGM_READ) == S_OK &&
        link->GetPath(target, MAX_PATH, nullptr, 0) == S_OK &&
        link->GetWorkingDirectory(folder, MAX_PATH) == S_OK)
        shortcut = Shortcut{QDir::fromNativeSeparators(fromWide(target)),
                            QDir::fromNativeSeparators(fromWide(folder))};
    if (file)
        file->Release();
    link->Release();
    return shortcut;
}

bool answers(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

// searchVideoForList to its end: the number of entries found, or -1.
int searched(const QString& text) {
    std::optional<int> found;
    QObject receiver;
    searchVideoForList(
        text, &receiver, [&found](const VideoList& list, bool) { found = int(list->size()); },
        [&found](const ClientFailure&) { found = -1; });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(found.has_value(), 30000); }();
    return found.value_or(-2);
}

bool sameFolder(const QString& a, const QString& b) {
    return QDir::cleanPath(a).compare(QDir::cleanPath(b), Qt::CaseInsensitive) == 0;
}

} // namespace

class InstallerTest : public ServicesTest {
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(CoInitialize(nullptr), S_OK); }
    void cleanupTestCase() {
        if (const auto uninstaller = uninstallValue(L"QuietUninstallString")) // a failed run's
            QProcess::execute(QStringLiteral("cmd"), {QStringLiteral("/c"), *uninstaller});
        CoUninitialize();
    }

    void installStartAndUninstallKeepingTheData() {
        const QString localData = knownFolder(FOLDERID_LocalAppData);
        QVERIFY(!localData.isEmpty());
        const QString program = localData + QStringLiteral("/Programs/Mediateka");
        const QString data = localData + QStringLiteral("/Mediateka");
        const QString shortcutPath =
            knownFolder(FOLDERID_Programs) + QStringLiteral("/Медиатека.lnk");
        const quint16 port = quint16(QUrl(ServiceSettings::compiledIn().serviceBaseAddress).port());
        if (answers(port))
            QSKIP("something listens on the service's own port already");

        QCOMPARE(QProcess::execute(QStringLiteral(INSTALLER), {QStringLiteral("/S")}), 0);
        QVERIFY(QFile::exists(program + QStringLiteral("/mediateka.exe")));
        QVERIFY(QFile::exists(program + QStringLiteral("/media-service.exe")));
        QVERIFY(QFileInfo(data + QStringLiteral("/assets")).isDir());

        const std::optional<Shortcut> shortcut = readShortcut(shortcutPath);
        QVERIFY2(shortcut, qPrintable(shortcutPath));
        QVERIFY2(sameFolder(shortcut->target, program + QStringLiteral("/mediateka.exe")),
                 qPrintable(shortcut->target));
        QVERIFY2(sameFolder(shortcut->workingFolder, data), qPrintable(shortcut->workingFolder));
        QVERIFY(!QFile::exists(knownFolder(FOLDERID_Desktop) + QStringLiteral("/Медиатека.lnk")));

        QCOMPARE(uninstallValue(L"DisplayName"), QStringLiteral("Медиатека"));
        QCOMPARE(uninstallValue(L"DisplayVersion"), QStringLiteral(MEDIATEKA_VERSION));
        const std::optional<QString> icon = uninstallValue(L"DisplayIcon");
        QVERIFY(icon && sameFolder(icon->chopped(2), program + QStringLiteral("/mediateka.exe")));
        QVERIFY(uninstallNumber(L"EstimatedSize").value_or(0) > 10'000); // in KB: the whole folder
        QVERIFY(uninstallValue(L"QuietUninstallString"));

        {
            // Started as the shortcut starts it: it starts the service beside it, which serves
            // the bundled library; the search saves its results into the data folder.
            QProcess started;
            started.setWorkingDirectory(shortcut->workingFolder);
            started.start(shortcut->target, {});
            QVERIFY(started.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(answers(port), 30000);
            const QString previous = QDir::currentPath();
            QDir::setCurrent(data);
            pointClientAt(ServiceSettings::compiledIn().serviceBaseAddress);
            const int found = searched(QStringLiteral("космос"));
            QDir::setCurrent(previous);
            QVERIFY2(found > 0, qPrintable(QString::number(found)));
            started.kill(); // its service goes with it
            started.waitForFinished();
            QTRY_VERIFY_WITH_TIMEOUT(!answers(port), 10000);
        }
        const QByteArray history = R"([{"id":"kept","title":"Сохранённое"}])";
        {
            QFile file(data + QStringLiteral("/assets/history.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(history);
        }
        QFile results(data + QStringLiteral("/assets/test.json"));
        QVERIFY(results.open(QIODevice::ReadOnly));
        const QByteArray resultsBytes = results.readAll();
        results.close();
        QVERIFY(!resultsBytes.isEmpty());

        // The uninstaller copies itself away and runs from there, so it is waited for by what
        // it removes.
        QCOMPARE(
            QProcess::execute(program + QStringLiteral("/uninstall.exe"), {QStringLiteral("/S")}),
            0);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(program), 30000);
        QTRY_VERIFY(!uninstallValue(L"DisplayName"));
        QVERIFY(!QFile::exists(shortcutPath));
        QFile kept(data + QStringLiteral("/assets/history.json"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), history);
        QVERIFY(results.open(QIODevice::ReadOnly));
        QCOMPARE(results.readAll(), resultsBytes);
    }
};

QTEST_GUILESS_MAIN(InstallerTest)
#include "test_installer.moc"
