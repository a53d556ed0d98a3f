#include "assets_folder.h"

#include "history.h"
#include "reasons.h"
#include "whole_file.h"

#include <QDir>
#include <QFileInfo>

QString assetsFolderProblem() {
    const QFileInfo history(historyFilePath());
    const QString folder = QDir::toNativeSeparators(history.absolutePath());
    const QString unsaved = QStringLiteral("история и результаты поиска не сохранятся");
    if (!history.absoluteDir().exists())
        return QStringLiteral("Нет папки %1: %2").arg(folder, unsaved);
    // Whether a file can be made there, as the writes make theirs: a part file beside the
    // history, removed at once (and by the next start, were this one killed meanwhile).
    IoResult failure;
    if (auto part = PartFile::create(history.absoluteFilePath(), &failure)) {
        part->discard();
        return {};
    }
    return QStringLiteral("Папка %1 недоступна для записи (%2): %3")
        .arg(folder, reason::ofFile(failure), unsaved);
}
