#pragma once

#include <QString>

// Removes a part file that no writer holds any longer (its writer was killed); false, and the
// file left alone, while a writer in any process holds it, or when it is not a regular file.
// Each system's source file has it, beside PartFile's hold on the file it writes.
bool removeAbandonedPart(const QString& path);
