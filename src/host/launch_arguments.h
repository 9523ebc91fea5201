#pragma once

#include <QString>
#include <QStringList>

namespace lk {

// The files a launch asks to open, from its command-line arguments (options left
// out): a file: URI becomes its percent-decoded path without the host, another
// scheme:// argument (a web link) is dropped, anything else is a path made absolute
// against `workingFolder`. Order kept, nothing checked on disk, no de-duplication.
QStringList openedPaths(const QStringList& arguments, const QString& workingFolder);

}  // namespace lk
