#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <utility>

#include "core/api/cloud_results.h"

namespace lk {

// One of the user's own files or folders in a NAS pool.
struct PoolFileItem {
  QString path;
  bool isDir = false;
  bool encrypted = false;
  qint64 fileCount = 0;  // files inside a folder
  bool operator==(const PoolFileItem&) const = default;
};

// The user's files in one NAS pool, as the NAS listed them.
struct PoolFiles {
  QList<PoolFileItem> items;
  qint64 totalFiles = 0;
  bool truncated = false;  // the NAS listed only part of the files

  bool isEmpty() const { return items.isEmpty(); }
  // Files the listing left out: 0 unless truncated, within 0..totalFiles.
  qint64 moreCount() const;
  bool anyEncrypted() const;
  bool operator==(const PoolFiles&) const = default;
};

// The listing of one NAS that goes back to unclaimed; none when it could not be had.
struct PoolListing {
  QString registryKey;
  std::optional<PoolFiles> files;
  bool operator==(const PoolListing&) const = default;
};

QString poolChoiceName(PoolChoice choice);  // "keep", "delete"
std::optional<PoolChoice> poolChoiceFromName(const QString& name);

// The line the deletion screen shows for one NAS of the preview.
QString deletionLine(const DeletionPreviewEntry& entry);
// The lines of a pool listing, the "and N more" line last when there is one.
QStringList poolLines(const PoolFiles& files);
QString poolMoreLine(const PoolFiles& files);  // empty without one

struct DeleteAccountState {
  QList<DeletionPreviewEntry> entries;  // in the cloud's order
  // One listing per `unclaim` entry, in the preview's order.
  QList<PoolListing> poolFiles;
  QMap<QString, PoolChoice> choices;
  bool deleting = false;
  std::optional<QString> error;

  // The listing of that NAS, or none (also for a key without a listing).
  std::optional<PoolFiles> poolFilesOf(const QString& registryKey) const;
  // The NAS listed files, so the user must choose.
  bool needsChoice(const QString& registryKey) const;
  bool anyNeedsChoice() const;
  bool canDelete() const;
  // The user's choice where one is needed, else keep, for every listed NAS.
  QMap<QString, PoolChoice> choicesToSend() const;

  struct Change {
    std::optional<QMap<QString, PoolChoice>> choices;
    std::optional<bool> deleting;
    std::optional<QString> error;
    bool clearError = false;
  };
  DeleteAccountState copyWith(Change change) const;

  bool operator==(const DeleteAccountState&) const = default;
};

}  // namespace lk
