#pragma once

#include <QString>

#include <filesystem>
#include <optional>

namespace lk {

inline constexpr const char* kOfflineIndexFileName = "offline_index.json";

// {root}/offline_index.json
QString offlineIndexPath(const QString& root);

// The cache folder's name for a NAS base URL: its host, then "_" and the port when
// the URL names one other than its scheme's default; "default" when the URL does not
// parse or has no host. A host that is no plain folder name ("..") is hashed.
QString offlineNasDeviceIdFromUrl(const QString& baseUrl);

// The extension of a NAS file name as the cache keeps it: from the last "." on, or
// nothing when there is no dot or the only one is the first character. The name is
// outside text, so anything but "." and 1 to 16 ASCII letters or digits is dropped.
QString offlineCacheExtension(const QString& name);

// A NAS file id as a file name: a plain id ([A-Za-z0-9_-], 1 to 128 characters)
// stays as it is, any other becomes "h-" and 32 hex digits of its SHA-256.
QString offlineCacheIdName(const QString& fileId);

// {root}/offline/{nas key}/{fileId}{extension}; none when the result would not lie
// inside {root}/offline/{nas key} (it always does with the forms above).
std::optional<QString> offlineCachePath(const QString& root, const QString& nasKey, const QString& fileId,
                                        const QString& name);

// The path as the file system takes it (the local encoding of file names).
std::filesystem::path offlineFsPath(const QString& path);
QString offlineFsText(const std::filesystem::path& path);
// Whether anything, or a folder, is at path; a link is not followed.
bool existsNoFollow(const QString& path);
bool isFolderNoFollow(const QString& path);

}  // namespace lk
