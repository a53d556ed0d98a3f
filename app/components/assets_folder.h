#pragma once

#include <QString>

// The application keeps its two JSON files in assets/ of the working folder and never creates
// that folder: a start from elsewhere (a shortcut without a working folder, Win+R, a prompt
// in another folder) has none. Empty when assets/ is there and takes a new file; else what the
// user is told, with the folder that was looked in.
QString assetsFolderProblem();
