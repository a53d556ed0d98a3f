#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

// The application's two text outputs besides the screens: console lines on standard output
// (progress and failures of the service client) and the handler of uncaught errors, which gets
// the failures of operations that nobody waits for and writes one line to standard error.
namespace console {

enum class Stream { Out, Err };

// Writes one line to standard output.
void line(const QString& text);
// The same for a line that is UTF-8 already, as a long one built from JSON is, taken (not
// copied) in pieces written one after another with nothing between them: a long line made in
// parts side by side is never copied into one.
using Pieces = std::vector<std::string>;
void lineUtf8(Pieces pieces);

// Reports the failure of an operation that nobody waits for. Never ends the application.
void uncaughtError(const QString& operation, const QString& error);

// Where lines go instead of the standard streams: the Services registry holds one (tests
// capture what would be printed).
using Sink = std::function<void(Stream, const QString&)>;

} // namespace console
