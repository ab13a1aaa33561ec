#pragma once
// The program's message box: a text, no icon, a single OK button, the
// program's title; modal, returning when the user has closed it. A long
// text (a package's description of several pages) shows its first lines,
// with the whole of it in the box's details, and the box never grows past
// the screen.

#include <QString>

namespace fieldtab {

// details, when not empty, go into the box's details below the text.
void ShowMessageBox(const QString& text, const QString& details = QString());

// What the box shows of text: the text itself when it is short, else its
// first lines (each cut to a readable length) and a note that the whole text
// is in the details. Sets cut when it shortened the text.
QString ShownMessageText(const QString& text, bool* cut);

inline constexpr int kMessageLines = 12;       // lines shown at most
inline constexpr int kMessageLineChars = 100;  // characters shown of a line at most

}  // namespace fieldtab
