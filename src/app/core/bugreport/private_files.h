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

// Makes (or takes) the folder at path as one private to this user: a real folder,
// not a link, owned by the user, mode 0700 (an existing one is tightened). Its parent
// must exist. False when the path holds anything else (a link another local user
// planted, a folder of someone else) or the folder cannot be made.
bool ensureOwnPrivateFolder(const QString& path);

// A private folder of the user named `name` under the user's runtime folder
// ($XDG_RUNTIME_DIR, which only the user can enter), else under the user's cache
// folder; made with ensureOwnPrivateFolder. Empty when neither works.
QString userPrivateFolder(const QString& name);
// The same under the user's cache folder only: on disk, for files that may be large
// ($XDG_RUNTIME_DIR is usually a small tmpfs, held in memory).
QString userPrivateCacheFolder(const QString& name);

}  // namespace lk
