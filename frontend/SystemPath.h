#pragma once
// File names as the system knows them. On Linux a name is a string of bytes
// that need not be valid UTF-8; the package gives the problem folder as such
// bytes, and the front end keeps them as bytes up to the system calls, so
// that it reaches the very files the package reached. A QString serves only
// to show a name to the user.

#include <QByteArray>
#include <QString>
#include <string>

namespace fieldtab {

// The name in the user's file-name encoding, for messages; bytes that do not
// decode show as replacement characters.
QString ShownPath(const QByteArray& path);
// The same as UTF-8, for the description of an error.
std::string ShownPathText(const QByteArray& path);

// The system's text for an errno value, such as "No space left on device".
std::string SystemCause(int errorNumber);

}  // namespace fieldtab
