// The resources of both Windows executables as Windows itself reads them: the icon that Qt
// gives its windows (and Explorer shows) in every size from 16 to 256 pixels, the version
// that Explorer's properties and the installed programs list show, and the manifest.

#include <windows.h>

#include <QFileInfo>
#include <QtTest>

namespace {

struct Module {
    explicit Module(const QString& path)
        : handle(LoadLibraryExW(reinterpret_cast<const wchar_t*>(path.utf16()), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~Module() {
        if (handle)
            FreeLibrary(handle);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // A resource's bytes; empty when there is none.
    QByteArray resource(const wchar_t* type, const wchar_t* name) const {
        HRSRC found = FindResourceW(handle, name, type);
        HGLOBAL loaded = found ? LoadResource(handle, found) : nullptr;
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        return bytes ? QByteArray(static_cast<const char*>(bytes),
                                  qsizetype(SizeofResource(handle, found)))
                     : QByteArray();
    }

    HMODULE handle;
};

// The sizes of the icon group's images: a GRPICONDIR of GRPICONDIRENTRY records (14 bytes,
// width and height one byte each, 0 for 256).
QList<int> iconSizes(const QByteArray& group) {
    QList<int> sizes;
    if (group.size() < 6)
        return sizes;
    const int count = quint8(group[4]) | quint8(group[5]) << 8;
    for (int i = 0; i < count && 6 + 14 * (i + 1) <= group.size(); ++i) {
        const int width = quint8(group[6 + 14 * i]);
        const int height = quint8(group[6 + 14 * i + 1]);
        sizes << (width == 0 ? 256 : width) * (width == height ? 1 : -1);
    }
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

// One string of the version resource's Russian, UTF-16 block.
QString versionString(const QString& path, const QString& key) {
    const auto* file = reinterpret_cast<const wchar_t*>(path.utf16());
    DWORD unused = 0;
    QByteArray info(qsizetype(GetFileVersionInfoSizeW(file, &unused)), Qt::Uninitialized);
    if (info.isEmpty() || !GetFileVersionInfoW(file, 0, DWORD(info.size()), info.data()))
        return QStringLiteral("(no version resource)");
    const QString query = QStringLiteral("\\StringFileInfo\\041904B0\\") + key;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), reinterpret_cast<const wchar_t*>(query.utf16()), &value,
                        &length) ||
        length == 0)
        return QStringLiteral("(no %1)").arg(key);
    return QString::fromWCharArray(static_cast<const wchar_t*>(value), int(length) - 1);
}

} // namespace

class WindowsResourcesTest : public QObject {
    Q_OBJECT

private slots:
    void eachExecutable_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("description");
        QTest::newRow("mediateka.exe") << QStringLiteral(MEDIATEKA_EXECUTABLE)
                                       << QStringLiteral("Медиатека: поиск, загрузка и "
                                                         "расшифровка видео");
        QTest::newRow("media-service.exe")
            << QStringLiteral(MEDIA_SERVICE_EXECUTABLE)
            << QStringLiteral("Служба Медиатеки: библиотека видео, загрузка и распознавание "
                              "речи");
    }

    void eachExecutable() {
        QFETCH(QString, path);
        QFETCH(QString, description);
        const Module module(path);
        QVERIFY2(module.handle, qPrintable(path));

        QCOMPARE(iconSizes(module.resource(RT_GROUP_ICON, L"IDI_ICON1")),
                 (QList<int>{16, 20, 24, 32, 40, 48, 64, 128, 256}));
        // Windows draws the icon at a size it holds, from the executable itself.
        HICON icon = static_cast<HICON>(
            LoadImageW(module.handle, L"IDI_ICON1", IMAGE_ICON, 256, 256, LR_DEFAULTCOLOR));
        QVERIFY(icon);
        DestroyIcon(icon);

        const QString name = QFileInfo(path).fileName();
        const QString version = QStringLiteral(MEDIATEKA_VERSION);
        const QList<std::pair<QString, QString>> strings = {
            {QStringLiteral("ProductName"), QStringLiteral("Медиатека")},
            {QStringLiteral("FileDescription"), description},
            {QStringLiteral("FileVersion"), version},
            {QStringLiteral("ProductVersion"), version},
            {QStringLiteral("OriginalFilename"), name},
            {QStringLiteral("LegalCopyright"), QStringLiteral("© 2026 Разработчики Медиатеки")},
        };
        for (const auto& [key, value] : strings)
            QCOMPARE(versionString(path, key), value);

        const QByteArray manifest = module.resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
        struct Setting {
            QByteArray element;
            QByteArray schema; // the year of its namespace
            QByteArray value;
        };
        const QList<Setting> settings = {{"dpiAwareness", "2016", "PerMonitorV2"},
                                         {"longPathAware", "2016", "true"},
                                         {"activeCodePage", "2019", "UTF-8"}};
        for (const Setting& setting : settings) {
            const QByteArray line = '<' + setting.element +
                                    " xmlns=\"http://schemas.microsoft.com/SMI/" + setting.schema +
                                    "/WindowsSettings\">" + setting.value + "</" + setting.element +
                                    '>';
            QVERIFY2(manifest.contains(line), line.constData());
        }
        // Windows 10 and 11; started with the user's own rights.
        QVERIFY(manifest.contains("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"));
        QVERIFY(manifest.contains("<requestedExecutionLevel level=\"asInvoker\""));
    }
};

QTEST_GUILESS_MAIN(WindowsResourcesTest)
#include "test_windows_resources.moc"
