#pragma once

#include <QString>

#include <optional>

#include "core/identity/outside_larkspen_root_error.h"

namespace lk {

// The only way the application deletes inside its own folders. Both calls refuse
// (OutsideLarkspenRootError) anything whose real location could lie outside root;
// file-system failures of the deletion itself reach the caller as
// std::filesystem::filesystem_error.

// Deletes one regular file inside root; a missing path is a no-op.
void deleteInsideLarkspenRoot(const QString& path, const QString& root);

// Deletes one empty folder strictly inside root; a missing or non-empty folder, or
// the root itself, is left alone.
void removeEmptyDirInsideRoot(const QString& path, const QString& root);

// The path with every symbolic link resolved (the last component included), or none.
std::optional<QString> canonicalPathOrNull(const QString& path);

// The last non-empty component, splitting at '/' and '\'; the whole path when none.
QString basenameOfPath(const QString& path);

}  // namespace lk
