/*
 * Moves the older single-user offline folder into a per-user namespace, lists the namespaces of
 * other accounts, frees their saved copies and clears the signed-in user's own. Migration and
 * reclaim read the index file as ordered members of raw JSON text, change the rows they must and
 * write it back whole, so a row that no decoder takes survives the rewrite. Both write the index
 * before they move or delete the files it speaks of, and a later run relies on that order to
 * finish what an earlier one left. Clearing the signed-in user's data goes through the live
 * OfflineStore instead.
 */
#include "features/offline/offline_namespaces.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/identity/delete_guard.h"
#include "core/identity/user_namespace.h"
#include "core/identity/users_registry.h"
#include "core/utils/atomic_file.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"
#include "core/utils/json/ordered_read.h"
#include "features/offline/offline_index_file.h"
#include "features/offline/offline_paths.h"
#include "features/offline/offline_store.h"

namespace lk {

namespace fs = std::filesystem;

namespace {

using Members = QList<json_read::OrderedMember>;

// An index file that could not be read at all.
class IndexReadError : public std::runtime_error {
public:
  explicit IndexReadError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

fs::path pathOf(const QString& path) { return offlineFsPath(path); }
QString textOf(const fs::path& path) { return offlineFsText(path); }

// Without a log callable the line goes to qDebug; noquote keeps the paths in it free of added
// quotes and escapes.
void print(const MandateDebugLog& debug, const QString& line) {
  if (debug)
    debug(line);
  else
    qDebug().noquote() << line;
}

// The members as one object text; values are compact JSON texts already.
QByteArray objectText(const Members& members) {
  QByteArray out("{");
  for (qsizetype i = 0; i < members.size(); ++i) {
    if (i > 0) out.append(',');
    // Only the key is encoded here. The value is JSON text already, and encoding it again would
    // turn a row into a string.
    OrderedJson(members[i].key).appendTo(out);
    out.append(':');
    out.append(members[i].text);
  }
  out.append('}');
  return out;
}

// Replaces every member of that key by one in the first one's place, or appends it.
void putMember(Members& members, const QString& key, QByteArray text) {
  // With keys a, b, a and a new text for a, the first a takes the text, b stays and the last a is
  // removed: a, b. The index stands still after a removal, because the next member has moved into
  // that place.
  bool placed = false;
  for (qsizetype i = 0; i < members.size();) {
    if (members[i].key != key) {
      ++i;
      continue;
    }
    if (placed) {
      members.removeAt(i);
      continue;
    }
    members[i].text = text;
    placed = true;
    ++i;
  }
  if (!placed) members.append({key, std::move(text)});
}

// The members of a top-level map ("entries", "pins"): a later repeat wins, null and
// absent are none, anything but an object throws JsonFormatError.
Members mapOf(const Members& top, const char* name) {
  // The loop runs on after a match, which is what makes the last repeat win.
  const json_read::OrderedMember* found = nullptr;
  for (const json_read::OrderedMember& member : top)
    if (member.key == QLatin1String(name)) found = &member;
  if (!found || found->text == "null") return {};
  if (!found->isObject()) throw JsonFormatError(QStringLiteral("%1 is not an object").arg(QLatin1String(name)));
  Members out;
  // Going through putMember folds repeated row keys too: the later text ends up in the first one's
  // place.
  for (const json_read::OrderedMember& member : json_read::orderedMembers(found->text))
    putMember(out, member.key, member.text);
  return out;
}

// Fails in two ways that callers tell apart from other errors: IndexReadError when the file gives
// no text, JsonFormatError when the text has the wrong form.
Members readIndexMembers(const QString& path) {
  QString error;
  const std::optional<QByteArray> text = readFileAtMost(path, kMaxOfflineIndexBytes, &error);
  if (!text) throw IndexReadError(error);
  return json_read::orderedMembers(*text);
}

// Reads this one field without decoding the whole row, so the path of a row that
// decodeOfflineEntry refuses can still be found.
std::optional<QString> localPathOf(const QByteArray& rowText) {
  const std::optional<QJsonObject> row = json_read::parseObject(rowText);
  if (!row) return std::nullopt;
  return json_read::asText(row->value(QStringLiteral("localPath")));
}

// A row whose local path lies in the legacy folder gets the target's folder instead.
QByteArray movedRow(const QByteArray& rowText, const QString& legacy, const QString& targetOffline) {
  // A row that does not move is handed back byte for byte, a row that is no object included.
  std::optional<QJsonObject> row = json_read::parseObject(rowText);
  if (!row) return rowText;
  const std::optional<QString> path = json_read::asText(row->value(QStringLiteral("localPath")));
  // The folder itself followed by "/": a sibling "offline2" is another folder.
  if (!path || !path->startsWith(legacy + QLatin1Char('/'))) return rowText;
  // With legacy "/s/offline" (10 characters), "/s/offline/nas/in.txt" leaves "/nas/in.txt", which
  // is put behind the target's folder. The row is encoded again from a QJsonObject, so its fields
  // may change order.
  row->insert(QStringLiteral("localPath"), targetOffline + path->mid(legacy.size()));
  return OrderedJson::fromValue(*row).toText();
}

// Replaces an existing file. A folder can only take the place of an empty folder; otherwise this
// throws fs::filesystem_error.
void renameOver(const QString& from, const QString& to) { fs::rename(pathOf(from), pathOf(to)); }

// Writes the legacy rows, with their new paths, into the target's index and then renames the
// legacy index to ".migrated". Errors in the legacy index are not caught here, so they end the
// whole migration before the folder moves.
void migrateIndex(const QString& appSupport, const QString& legacy, const QString& target,
                  const MandateDebugLog& debug) {
  const QString plainSource = offlineIndexPath(appSupport);
  // Only the ".migrated" index is there when an earlier run got past this step but could not move
  // the folder; its rows are then read again.
  const QString migratedSource = plainSource + QStringLiteral(".migrated");
  const bool plain = QFileInfo::exists(plainSource);
  const QString source = plain ? plainSource : migratedSource;
  if (!plain && !QFileInfo::exists(migratedSource)) return;

  Members top = readIndexMembers(source);
  const QString targetOffline = target + QStringLiteral("/offline");
  Members rows = mapOf(top, "entries");
  for (json_read::OrderedMember& row : rows) row.text = movedRow(row.text, legacy, targetOffline);
  Members pins = mapOf(top, "pins");

  const QString targetIndex = offlineIndexPath(target);
  if (QFileInfo::exists(targetIndex)) {
    // Both target maps are read before either is merged, so a bad "pins" map cannot leave the rows
    // half merged. Legacy rows in, sib and out with a target row in give three rows, and in
    // carries the target's text.
    Members targetRows;
    Members targetPins;
    try {
      const Members targetTop = readIndexMembers(targetIndex);
      targetRows = mapOf(targetTop, "entries");
      targetPins = mapOf(targetTop, "pins");
    } catch (const IndexReadError& e) {
      print(debug, QStringLiteral("offline namespace migration: target index unreadable, leaving it untouched: ") +
                       QString::fromStdString(e.what()));
      // The legacy index is set aside here as well, and the caller still moves the folder. The
      // legacy rows then remain in the ".migrated" file only.
      if (plain) renameOver(plainSource, migratedSource);
      return;
    } catch (const JsonFormatError& e) {
      print(debug, QStringLiteral("offline namespace migration: target index unreadable, leaving it untouched: ") +
                       QString::fromStdString(e.what()));
      if (plain) renameOver(plainSource, migratedSource);
      return;
    }
    // The target's rows and pins win.
    for (const json_read::OrderedMember& row : targetRows) putMember(rows, row.key, row.text);
    for (const json_read::OrderedMember& pin : targetPins) putMember(pins, pin.key, pin.text);
  }
  // The top level is that of the legacy index, so its other members are written to the target
  // along with the two merged maps.
  putMember(top, QStringLiteral("pins"), objectText(pins));
  putMember(top, QStringLiteral("entries"), objectText(rows));
  // Whole or not at all: a torn index reads as empty and loses every row.
  writeFileAtomically(targetIndex, objectText(top));
  // Comes after the write: a stop between the two leaves the plain index in place, and the next
  // run merges it again with the target's rows winning.
  if (plain) renameOver(plainSource, migratedSource);
}

// The unattributed folder and the uid's own do not count, since neither shows that another account
// used this device. Hidden folders do count; a missing root means there are none.
bool otherNamespacesExist(const UserNamespace& names, const QString& uid) {
  const QDir root(names.rootDir());
  if (!root.exists()) return false;
  const QString own = UserNamespace::slugFor(uid);
  for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
    if (name != QLatin1String(kLegacyUnattributedSlug) && name != own) return true;
  return false;
}

// The iterator does not enter linked folders, and symlink_status sees a linked file as a link, so
// bytes outside the folder are not counted. The namespace's index file is.
qint64 regularFileBytes(const QString& folder) {
  qint64 total = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(pathOf(folder)))
    if (fs::is_regular_file(entry.symlink_status())) total += static_cast<qint64>(entry.file_size());
  return total;
}

// A slug the registry does not know has no time. A known slug without a valid date text throws,
// which ends the listing for all namespaces.
std::optional<CardTime> lastSeenOf(const QMap<QString, QJsonObject>& registry, const QString& slug) {
  const auto found = registry.constFind(slug);
  if (found == registry.cend()) return std::nullopt;
  const std::optional<QString> text = json_read::asText(found->value(QStringLiteral("lastSeenAt")));
  if (!text) throw JsonFormatError(QStringLiteral("lastSeenAt of ") + slug + QStringLiteral(" is not text"));
  const std::optional<CardTime> time = CardTime::tryParseKeepingZone(*text);
  if (!time) throw JsonFormatError(QStringLiteral("lastSeenAt of ") + slug + QStringLiteral(" is not a date"));
  return time;
}

// By the dirty check: edited, or a check that failed.
bool looksEdited(const OfflineEntry& row, const DirtyCheckDeps& dirty) {
  // A check that throws counts as edited, because the answer decides whether the copy may be
  // deleted. File-system errors are std::runtime_error too, so they land here.
  try {
    const std::optional<DirtyCheck> check = checkDirty(row, dirty);
    return check && check->entry.localState == OfflineLocalState::edited;
  } catch (const std::runtime_error&) {
    return true;
  }
}

// Deletes single files of one namespace and logs what it refuses or cannot delete, so that one bad
// file does not stop the sweep.
class Sweep {
public:
  Sweep(const QString& folder, const MandateDebugLog& debug) : folder_(folder), debug_(debug) {
    // Resolved once, up front. If the folder cannot be resolved, guardedDelete refuses each
    // existing path.
    folderCanonical_ = canonicalPathOrNull(folder);
  }

  // Deletes a file only when it resolves inside the namespace folder.
  void guardedDelete(const QString& path) const {
    if (!existsNoFollow(path)) return;
    std::error_code error;
    // Resolving follows links: a link "/u/ns/offline/l.txt" to "/tmp/p.txt" resolves to
    // "/tmp/p.txt" and is refused below, so neither the link nor its target goes.
    const fs::path resolved = fs::canonical(pathOf(path), error);
    if (error) {
      line(QStringLiteral("dormant sweep: could not resolve ") + path + QStringLiteral(": ") +
           QString::fromStdString(error.message()));
      return;
    }
    // The added "/" keeps a sibling apart: "/u/ns2/f" starts with "/u/ns" but not with "/u/ns/".
    if (!folderCanonical_ || !textOf(resolved).startsWith(*folderCanonical_ + QLatin1Char('/'))) {
      line(QStringLiteral("dormant sweep: refusing to delete outside the folder: ") + path);
      return;
    }
    try {
      deleteInsideLarkspenRoot(path, folder_);
    } catch (const OutsideLarkspenRootError& e) {
      line(QStringLiteral("dormant sweep: could not delete ") + path + QStringLiteral(": ") +
           QString::fromStdString(e.what()));
    } catch (const fs::filesystem_error& e) {
      line(QStringLiteral("dormant sweep: could not delete ") + path + QStringLiteral(": ") +
           QString::fromStdString(e.what()));
    }
  }

  void line(const QString& text) const { print(debug_, text); }

private:
  QString folder_;
  // A reference, so the caller's log callable must outlive the sweep.
  const MandateDebugLog& debug_;
  std::optional<QString> folderCanonical_;
};

// Whatever is not a real folder counts, a link to a folder included.
bool holdsFileOrLink(const QString& folder) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(pathOf(folder)))
    if (!fs::is_directory(entry.symlink_status())) return true;
  return false;
}

void removeEmptyFolders(const QString& offline, const QString& root) {
  // Collected first and removed afterwards, as removing folders under a running iterator is not
  // reliable. More slashes means deeper, so "offline/nas/x" goes before "offline/nas", which is
  // empty only then.
  QStringList folders;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(pathOf(offline)))
    if (fs::is_directory(entry.symlink_status())) folders.append(textOf(entry.path()));
  // Deepest first.
  std::sort(folders.begin(), folders.end(),
            [](const QString& a, const QString& b) { return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')); });
  for (const QString& folder : folders) removeEmptyDirInsideRoot(folder, root);
  removeEmptyDirInsideRoot(offline, root);
}

}  // namespace

void migrateOfflineNamespace(const UserNamespace& names, const QString& uid,
                             const std::optional<QString>& previousOwner, const MandateDebugLog& debug) {
  const QString appSupport = names.appSupportDir();
  const QString legacy = appSupport + QStringLiteral("/offline");
  if (!existsNoFollow(legacy)) return;
  std::optional<QString> owner;
  // An empty previous owner is treated like none.
  if (previousOwner && !previousOwner->isEmpty())
    owner = previousOwner;
  else if (!otherNamespacesExist(names, uid))
    owner = uid;
  const QString target =
      owner ? names.dirForUid(*owner) : names.rootDir() + QLatin1Char('/') + QLatin1String(kLegacyUnattributedSlug);
  // Both the index write and the folder's rename need the namespace folder to be there.
  fs::create_directories(pathOf(target));
  // The index goes first because the legacy folder is the sign that work is left. Were the folder
  // moved first and the index step to fail, the next binding would return at the check above and
  // leave the rows behind.
  migrateIndex(appSupport, legacy, target, debug);
  // A non-empty target folder refuses the rename; the next binding tries again.
  renameOver(legacy, target + QStringLiteral("/offline"));
}

QList<DormantNamespace> listDormantNamespaces(const UserNamespace& names, const UsersRegistry& registry,
                                              const QString& uid) {
  QList<DormantNamespace> out;
  const QString root = names.rootDir();
  // Without a uid there is no own folder to leave out, so nothing is listed rather than
  // everything.
  if (uid.isEmpty() || !isFolderNoFollow(root)) return out;
  const QMap<QString, QJsonObject> seen = registry.all();
  const QString own = UserNamespace::slugFor(uid);
  for (const fs::directory_entry& entry : fs::directory_iterator(pathOf(root))) {
    // A link to a folder is not a namespace and is skipped.
    if (!fs::is_directory(entry.symlink_status())) continue;
    const QString slug = textOf(entry.path().filename());
    if (slug == own) continue;
    const QString folder = textOf(entry.path());
    DormantNamespace dormant;
    dormant.slug = slug;
    dormant.lastSeenAt = lastSeenOf(seen, slug);
    const PendingSyncSummary pending = summarisePendingSyncIn(folder);
    dormant.unsyncedCount = pending.count;
    dormant.lastEditedAt = pending.latestEditedAt;
    dormant.totalBytes = regularFileBytes(folder);
    out.append(dormant);
  }
  // The directory iterator gives no fixed order, hence the sort.
  std::sort(out.begin(), out.end(),
            [](const DormantNamespace& a, const DormantNamespace& b) { return a.slug < b.slug; });
  return out;
}

// Works in stages: drop the saved rows from the index, delete their files, delete files no
// surviving row refers to, then remove what is empty. It takes no lock of its own, so nothing else
// may write this index while it runs.
void reclaimCleanEntries(const QString& namespaceFolder, const ReclaimDeps& deps) {
  // Drops a trailing slash, so "/u/ns/" still gives the slug "ns".
  const QString folder = QDir::cleanPath(namespaceFolder);
  const QString slug = basenameOfPath(folder);
  const QString indexPath = offlineIndexPath(folder);
  Sweep sweep(folder, deps.debug);

  Members top;
  Members rows;
  // An unreadable index must end the sweep: read as empty, it would make each file in the folder
  // look unreferenced.
  try {
    top = readIndexMembers(indexPath);
    rows = mapOf(top, "entries");
  } catch (const IndexReadError& e) {
    sweep.line(QStringLiteral("dormant sweep: unreadable index for ") + slug + QStringLiteral(", skipping: ") +
               QString::fromStdString(e.what()));
    return;
  } catch (const JsonFormatError& e) {
    sweep.line(QStringLiteral("dormant sweep: unreadable index for ") + slug + QStringLiteral(", skipping: ") +
               QString::fromStdString(e.what()));
    return;
  }

  Members kept;
  QStringList queued;
  for (const json_read::OrderedMember& row : rows) {
    OfflineEntry entry;
    try {
      entry = decodeOfflineEntry(row.text);
    } catch (const OfflineIndexFormatError& e) {
      sweep.line(QStringLiteral("dormant sweep: keeping unparseable row ") + row.key + QStringLiteral(": ") +
                 QString::fromStdString(e.what()));
      kept.append(row);
      continue;
    }
    // A row without a local path is kept. The dirty check comes last, so it runs only for rows
    // that passed the other tests and have a path.
    if (entry.localState == OfflineLocalState::clean && entry.state == OfflineEntryState::cached && entry.localPath &&
        !looksEdited(entry, deps.dirty)) {
      queued.append(*entry.localPath);
      continue;
    }
    kept.append(row);
  }

  // The index is written before the files go. A stop in between leaves files without a row, which
  // the unreferenced pass of a later sweep can pick up; the other order would leave rows whose
  // files are gone.
  if (!queued.isEmpty()) {
    putMember(top, QStringLiteral("entries"), objectText(kept));
    writeFileAtomically(indexPath, objectText(top));
  }
  // A refused or failed delete does not bring its row back.
  for (const QString& path : queued) sweep.guardedDelete(path);

  const QString offline = folder + QStringLiteral("/offline");
  if (isFolderNoFollow(offline)) {
    // Holds resolved paths, so two spellings of the same file compare equal.
    QSet<QString> referenced;
    // One surviving row whose file cannot be resolved switches the pass off, since no file on disk
    // can then be ruled out as that row's.
    bool complete = true;
    for (const json_read::OrderedMember& row : kept) {
      const std::optional<QString> path = localPathOf(row.text);
      if (!path) continue;
      const std::optional<QString> canonical = canonicalPathOrNull(*path);
      if (!canonical) {
        sweep.line(QStringLiteral("dormant sweep: cannot canonicalise a surviving row (") + *path +
                   QStringLiteral("); skipping the unreferenced pass rather than risk its bytes"));
        complete = false;
        break;
      }
      referenced.insert(*canonical);
    }
    if (complete) {
      // Listed first and deleted afterwards, so the iterator does not run over a folder that is
      // changing.
      QStringList unreferenced;
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(pathOf(offline))) {
        if (!fs::is_regular_file(entry.symlink_status())) continue;
        const QString path = textOf(entry.path());
        const std::optional<QString> canonical = canonicalPathOrNull(path);
        // A file that cannot be resolved is left alone. Links are passed over above and stay as
        // well.
        if (canonical && !referenced.contains(*canonical)) unreferenced.append(path);
      }
      for (const QString& path : unreferenced) sweep.guardedDelete(path);
    }
  }

  // Only rows hold a namespace; pins left in the index do not.
  if (!kept.isEmpty()) return;
  if (isFolderNoFollow(offline)) {
    // A link or a file that could not be deleted keeps the folder, and the index with no rows
    // stays beside it.
    if (holdsFileOrLink(offline)) return;
    removeEmptyFolders(offline, folder);
  }
  // The index goes after the folders: if removing them throws, it is still there for the next
  // sweep, which skips a namespace whose index it cannot read.
  deleteInsideLarkspenRoot(indexPath, folder);
  // Hidden and system entries count too, so any other file keeps both the folder and its registry
  // entry.
  if (QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    removeEmptyDirInsideRoot(folder, deps.names->rootDir());
    if (deps.registry) deps.registry->forgetSlug(slug);
  }
}

// The folder path is taken by value because the task suspends between steps; the store is a
// reference and must outlive the task. Pins and rows are listed before the loops, so removing them
// does not disturb the iteration.
QCoro::Task<void> clearOfflineData(OfflineStore& store, QString appSupportDir) {
  const QList<OfflinePin> pins = co_await store.pins();
  for (const OfflinePin& pin : pins) co_await store.removePin(pin.targetId);
  const QList<OfflineEntry> rows = co_await store.entries();
  for (const OfflineEntry& row : rows) {
    if (row.localState != OfflineLocalState::clean) continue;
    if (row.localPath) {
      try {
        deleteInsideLarkspenRoot(*row.localPath, appSupportDir);
      } catch (const fs::filesystem_error&) {
        // The row goes anyway; a guard refusal (OutsideLarkspenRootError) ends the call.
      }
    }
    // Reached for clean rows without a local path as well; they have no file to delete.
    co_await store.removeEntry(row.fileId);
  }
  // Waits for the store's flush, so the changed index is on disk when the task ends.
  co_await store.flush();
}

}  // namespace lk
