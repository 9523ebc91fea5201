#pragma once

#include <QString>

namespace lk {

// Logs, reports and screenshots are sensitive: everything under the bug-report tree
// is kept private to the user (folders 0700, files 0600).
constexpr unsigned kPrivateFolderMode = 0700;
constexpr unsigned kPrivateFileMode = 0600;

// Creates base (with any missing parents, default permissions) and then every
// folder of relativePath below it, each private to the user (existing ones are
// tightened). False when a folder cannot be made.
bool ensurePrivateFolder(const QString& base, const QString& relativePath);

}  // namespace lk
