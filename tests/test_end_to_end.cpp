// The application's window against the real media-service executable on a free port: a search
// typed on the main screen shows the library's cards with their pictures.

#include "main_page.h"
#include "my_app.h"
#include "navigator.h"
#include "page_frame.h"
#include "settings.h"
#include "support/workspace.h"
#include "thumbnail_cache.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

class EndToEndTest : public QObject {
    Q_OBJECT

private:
    QProcess m_service;
    QString m_base;

private slots:
    void initTestCase() {
        m_service.setProgram(QStringLiteral(MEDIA_SERVICE_EXECUTABLE));
        m_service.setArguments({QStringLiteral("--port"), QStringLiteral("0")});
        m_service.start();
        QVERIFY(m_service.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_service.canReadLine(), 10000);
        const QString line = QString::fromUtf8(m_service.readLine());
        const auto match =
            QRegularExpression(QStringLiteral("http://127\\.0\\.0\\.1:(\\d+)")).match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        m_base = match.captured(0);
        overrideServiceSettingsForTesting(
            {m_base, QStringLiteral("https://www.youtube.com/watch?v=")});
    }

    void cleanupTestCase() {
        m_service.kill();
        m_service.waitForFinished();
    }

    void searchShowsTheLibrarysCardsWithPictures() {
        Workspace workspace;
        ConsoleCapture console;
        MyApp app;
        app.resize(520, 1400);
        app.show();
        auto* main = app.findChild<MainPage*>();
        QVERIFY(main->showsSpinner());

        QLineEdit* field = main->frame()->searchField();
        QTest::keyClicks(field, QStringLiteral("Space"));
        QTest::keyClick(field, Qt::Key_Return);

        VideoListModel* model = main->listView()->videoModel();
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 2, 10000);
        QCOMPARE(model->cardAt(0)->title, QStringLiteral("Первый полёт человека в космос"));
        QCOMPARE(model->cardAt(1)->title, QStringLiteral("Как устроена Солнечная система"));
        QVERIFY(workspace.read(QStringLiteral("assets/test.json")).contains("Солнечная"));

        ThumbnailCache* cache = app.navigator()->thumbnails();
        QPixmap picture;
        for (int row = 0; row < 2; ++row) {
            QTRY_COMPARE_WITH_TIMEOUT(cache->request(model->cardAt(row)->thumb, &picture),
                                      ThumbnailCache::State::Ready, 10000);
            QCOMPARE(picture.size(), QSize(480, 270));
        }

        // A later main screen starts with what that search stored.
        app.navigator()->openMain();
        auto* second = qobject_cast<MainPage*>(app.navigator()->top());
        QCOMPARE(second->listView()->videoModel()->rowCount(), 2);

        QDir().mkpath(QStringLiteral(SCREENSHOT_FOLDER));
        app.resize(520, 900);
        app.navigator()->back();
        QTest::qWait(50);
        QVERIFY(app.grab().save(QStringLiteral(SCREENSHOT_FOLDER "/end_to_end.png")));
    }
};

QTEST_MAIN(EndToEndTest)
#include "test_end_to_end.moc"
