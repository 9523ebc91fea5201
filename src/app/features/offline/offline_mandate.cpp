/*
 * Stores background-save mandates and their outcomes as small JSON files in namespace folders, and
 * a mandate's tokens in secure storage. A record is made from fields, encoded and written
 * atomically; reading goes back through a size-bounded file read and a strict decoder. The
 * decoders throw MandateFormatError, while the stores' read methods turn that into none. The file
 * also sums up the unsaved edits in an offline index and words the notice about them. The
 * connection profile has its signalling key emptied both when a record is made and when it is
 * encoded.
 */
#include "features/offline/offline_mandate.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>

#include <array>

#include "core/identity/user_namespace.h"
#include "core/network/connection_profile.h"
#include "core/storage/secure_storage.h"
#include "core/utils/atomic_file.h"
#include "core/utils/bounded_read.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"
#include "core/utils/json/ordered_read.h"
#include "core/utils/shell/layout_queries.h"
#include "features/offline/offline_index_file.h"
#include "features/offline/offline_paths.h"
#include "features/offline/offline_strict_read.h"

namespace lk {

namespace {

QString key(const char* text) { return QString::fromLatin1(text); }

// Indexed by the numeric value of MandateStatus, so the order must match the enum: failed is 2 and
// gives "failed". These names are what the files hold, so renaming one makes existing files with
// that status unreadable.
constexpr std::array<const char*, 5> kStatusNames = {"active", "completed", "failed", "expired", "cancelled"};

[[noreturn]] void fail(const QString& message) { throw MandateFormatError(message); }

// Gives the JSON readers' errors the one type that the read methods of the two file stores catch.
template <typename F>
auto strictly(F read) {
  return readStrictly<MandateFormatError>(std::move(read));
}

QJsonObject objectOf(const QByteArray& text) {
  const QJsonValue value = strictly([&] { return json_read::parse(text); });
  if (!value.isObject()) fail(QStringLiteral("not an object"));
  return value.toObject();
}

QString requiredText(const QJsonObject& o, const char* name) {
  const std::optional<QString> value = strictly([&] { return json_read::text(o, key(name)); });
  if (!value) fail(QStringLiteral("missing %1").arg(key(name)));
  return *value;
}

CardTime timeOf(const QString& text, const char* name) {
  const std::optional<CardTime> time = CardTime::tryParseKeepingZone(text);
  if (!time) fail(QStringLiteral("%1 is not an ISO-8601 time").arg(key(name)));
  return *time;
}

// An unknown name is an error, not a fallback to active, which would bring a mandate with an
// unreadable status back to life.
MandateStatus statusOf(const QJsonObject& o) {
  const QString name = requiredText(o, "status");
  const std::optional<MandateStatus> status = mandateStatusFromName(name);
  if (!status) fail(QStringLiteral("unknown status %1").arg(name));
  return *status;
}

std::optional<QString> nullableText(const QJsonObject& o, const char* name) {
  return strictly([&] { return json_read::text(o, key(name)); });
}

OrderedJson optionalText(const std::optional<QString>& value) { return value ? OrderedJson(*value) : OrderedJson(); }

// The record never carries the signalling key, whatever it was made with.
QJsonObject withoutSignalKey(QJsonObject profile) {
  const QString p2pKey = key("p2p");
  const QString signalKey = key("signal_key");
  QJsonValue p2p = profile.value(p2pKey);
  if (p2p.isObject()) {
    QJsonObject block = p2p.toObject();
    // The key is emptied, not removed, and is not added to a block that lacks it. toObject()
    // returned a copy, so the block has to be inserted again for the change to reach the profile.
    if (block.contains(signalKey)) {
      block.insert(signalKey, QString());
      profile.insert(p2pKey, block);
    }
  }
  return profile;
}

QString folderFile(const QString& folder, const char* name) { return folder + QLatin1Char('/') + key(name); }

void writeInFolder(const QString& folder, const char* name, const QByteArray& bytes) {
  // mkpath failing shows as the write's own error.
  QDir().mkpath(folder);
  writeFileAtomically(folderFile(folder, name), bytes);
}

}  // namespace

// Valid for the five enumerators; the value is used as an index with no range check.
QString mandateStatusName(MandateStatus status) { return key(kStatusNames[static_cast<size_t>(status)]); }

// Compares exactly, case included: "expired" is found at index 3, "Expired" gives none.
std::optional<MandateStatus> mandateStatusFromName(const QString& name) {
  for (size_t i = 0; i < kStatusNames.size(); ++i)
    if (name == QLatin1String(kStatusNames[i])) return static_cast<MandateStatus>(i);
  return std::nullopt;
}

// Fills the defaults a new record needs: an expiry counted from createdAt and the status active.
// Going through here also empties the signalling key from the start.
OfflineSyncMandate makeOfflineSyncMandate(MandateFields fields) {
  OfflineSyncMandate mandate;
  mandate.slug = std::move(fields.slug);
  mandate.nasDeviceId = std::move(fields.nasDeviceId);
  mandate.profileJson = withoutSignalKey(std::move(fields.profileJson));
  mandate.createdAt = fields.createdAt;
  // Times count in microseconds, so the lifetime is 604800 * 1000000 = 604800000000. A createdAt
  // of 1000000 micros expires at 604801000000.
  mandate.expiresAt = fields.expiresAt.value_or(
      CardTime::fromMicros(fields.createdAt.micros + OfflineSyncMandate::kLifetimeSeconds * 1000000));
  // The utc flag is set apart from the instant: a given expiry keeps its own, a computed one takes
  // that of createdAt.
  mandate.expiresAt.utc = fields.expiresAt ? fields.expiresAt->utc : fields.createdAt.utc;
  mandate.deleteAfterSync = fields.deleteAfterSync;
  mandate.pendingAtCreation = fields.pendingAtCreation;
  mandate.latestEditedAt = fields.latestEditedAt;
  mandate.status = fields.status.value_or(MandateStatus::active);
  mandate.failureReason = std::move(fields.failureReason);
  return mandate;
}

// A profile text that does not parse as an object gives an empty object, not an error.
QJsonObject mandateProfileJson(const ConnectionProfile& profile) {
  const std::optional<QJsonObject> json = json_read::parseObject(profile.toJsonText());
  return withoutSignalKey(json.value_or(QJsonObject()));
}

QByteArray encodeOfflineSyncMandate(const OfflineSyncMandate& m) {
  OrderedJson out = OrderedJson::object();
  out.insert(key("slug"), m.slug);
  out.insert(key("nasDeviceId"), m.nasDeviceId);
  // The record's fields are public and can be set without makeOfflineSyncMandate, so the key is
  // emptied again at the point of writing.
  out.insert(key("profileJson"), OrderedJson::fromValue(withoutSignalKey(m.profileJson)));
  out.insert(key("createdAt"), m.createdAt.toText());
  out.insert(key("expiresAt"), m.expiresAt.toText());
  out.insert(key("deleteAfterSync"), m.deleteAfterSync);
  out.insert(key("pendingAtCreation"), m.pendingAtCreation);
  out.insert(key("latestEditedAt"), m.latestEditedAt ? OrderedJson(m.latestEditedAt->toText()) : OrderedJson());
  out.insert(key("status"), mandateStatusName(m.status));
  out.insert(key("failureReason"), optionalText(m.failureReason));
  return out.toText();
}

// latestEditedAt and failureReason may be none; the other eight keys must be present, and the
// first bad one ends the read. An expired time is not checked here: the record comes back as
// written.
OfflineSyncMandate decodeOfflineSyncMandate(const QByteArray& text) {
  const QJsonObject o = objectOf(text);
  OfflineSyncMandate m;
  m.slug = requiredText(o, "slug");
  m.nasDeviceId = requiredText(o, "nasDeviceId");
  const std::optional<QJsonObject> profile = strictly([&] { return json_read::object(o, key("profileJson")); });
  if (!profile) fail(QStringLiteral("missing profileJson"));
  m.profileJson = *profile;
  m.createdAt = timeOf(requiredText(o, "createdAt"), "createdAt");
  m.expiresAt = timeOf(requiredText(o, "expiresAt"), "expiresAt");
  const std::optional<bool> deleteAfterSync = strictly([&] { return json_read::flag(o, key("deleteAfterSync")); });
  if (!deleteAfterSync) fail(QStringLiteral("missing deleteAfterSync"));
  m.deleteAfterSync = *deleteAfterSync;
  const std::optional<qint64> pending = strictly([&] { return json_read::integer(o, key("pendingAtCreation")); });
  if (!pending) fail(QStringLiteral("missing pendingAtCreation"));
  m.pendingAtCreation = *pending;
  if (const std::optional<QString> latest = nullableText(o, "latestEditedAt"))
    m.latestEditedAt = timeOf(*latest, "latestEditedAt");
  m.status = statusOf(o);
  m.failureReason = nullableText(o, "failureReason");
  return m;
}

QByteArray encodeRescueOutcome(const RescueOutcome& outcome) {
  OrderedJson out = OrderedJson::object();
  out.insert(key("status"), mandateStatusName(outcome.status));
  out.insert(key("failureReason"), optionalText(outcome.failureReason));
  return out.toText();
}

RescueOutcome decodeRescueOutcome(const QByteArray& text) {
  const QJsonObject o = objectOf(text);
  RescueOutcome outcome;
  outcome.status = statusOf(o);
  outcome.failureReason = nullableText(o, "failureReason");
  return outcome;
}

// Three failures end in none, and error, when given, tells them apart: the file did not open,
// reading it failed, or it is longer than maxBytes. On success error is left untouched.
std::optional<QByteArray> readFileAtMost(const QString& path, qint64 maxBytes, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = file.errorString();
    return std::nullopt;
  }
  std::optional<QByteArray> bytes = readAtMost(file, maxBytes);
  // The device error is checked before the result, so a failed read is not reported as a file that
  // is too large, nor its partial bytes returned.
  if (file.error() != QFileDevice::NoError) {
    if (error) *error = file.errorString();
    return std::nullopt;
  }
  if (!bytes) {
    if (error) *error = QStringLiteral("the file is larger than %1 bytes").arg(maxBytes);
    return std::nullopt;
  }
  return bytes;
}

// Counts the entries whose localState is not clean, adds up their sizes and keeps the newest
// updatedAt. With a clean entry of 10 bytes and two edited ones of 100 and 50, the count is 2 and
// totalBytes 150.
PendingSyncSummary summarisePendingSyncIn(const QString& folder) {
  const QString path = offlineIndexPath(folder);
  if (!QFileInfo(path).isFile()) return {};
  const std::optional<QByteArray> text = readFileAtMost(path, kMaxOfflineIndexBytes);
  if (!text) return {};
  PendingSyncSummary summary;
  // Two error types can arrive: orderedMembers is called directly and throws JsonFormatError,
  // while decodeOfflineEntry throws OfflineIndexFormatError. Both drop the sums so far, so a
  // partial count is not taken for the full one.
  try {
    for (const json_read::OrderedMember& part : json_read::orderedMembers(*text)) {
      if (part.key != QLatin1String("entries") || part.text == "null") continue;
      if (!part.isObject()) return {};
      // A repeated key replaces the earlier map, as the store reads it.
      summary = PendingSyncSummary();
      for (const json_read::OrderedMember& row : json_read::orderedMembers(part.text)) {
        // The row is decoded before its state is looked at, so a malformed row empties the summary
        // even if it is marked clean.
        const OfflineEntry entry = decodeOfflineEntry(row.text);
        if (entry.localState == OfflineLocalState::clean) continue;
        ++summary.count;
        summary.totalBytes += entry.sizeBytes;
        if (!summary.latestEditedAt || entry.updatedAt > *summary.latestEditedAt)
          summary.latestEditedAt = entry.updatedAt;
      }
    }
  } catch (const JsonFormatError&) {
    return {};
  } catch (const OfflineIndexFormatError&) {
    return {};
  }
  return summary;
}

// A count of 1 gives "1 file edited", and any other count, zero included, takes "files". The date
// part is left out when no edit time is known, and is shown in the device's local time zone.
QString mandateNotSavedBody(const PendingSyncSummary& summary) {
  QString body = QString::number(summary.count) + QLatin1Char(' ') +
                 (summary.count == 1 ? QStringLiteral("file") : QStringLiteral("files")) +
                 QStringLiteral(" edited on this phone");
  if (summary.latestEditedAt)
    body += QStringLiteral(" (last on ") + formatDayMonthYear(summary.latestEditedAt->toDateTime().toLocalTime()) +
            QLatin1Char(')');
  body += QStringLiteral(" couldn't be saved to Larkspen. Sign in as that account to save them.");
  return body;
}

// Keeps a reference to names, which must outlive the store.
MandateStore::MandateStore(const UserNamespace& names, MandateDebugLog debug)
    : names_(names), debug_(std::move(debug)) {}

// A missing file is the normal case and returns none without a log line. A file that is too large,
// unreadable, malformed or filed under the wrong slug also returns none, but the reason is logged.
std::optional<OfflineSyncMandate> MandateStore::read(const QString& slug) const {
  const QString path = folderFile(names_.dirForSlug(slug), kMandateFileName);
  if (!QFileInfo::exists(path)) return std::nullopt;
  QString error;
  try {
    const std::optional<QByteArray> text = readFileAtMost(path, kMaxFileBytes, &error);
    if (text) {
      OfflineSyncMandate mandate = decodeOfflineSyncMandate(*text);
      // The folder decides whose mandate it is: a record naming another namespace
      // would reach that namespace's files and tokens.
      if (mandate.slug == slug) return mandate;
      // Reuses the error text so that a mismatch falls through to the same log line as a failed
      // read.
      error = QStringLiteral("it names the namespace ") + mandate.slug;
    }
  } catch (const MandateFormatError& e) {
    error = QString::fromStdString(e.what());
  }
  const QString line =
      QStringLiteral("MandateStore: failed to read mandate for ") + slug + QStringLiteral(": ") + error;
  if (debug_)
    debug_(line);
  else
    qDebug().noquote() << line;
  return std::nullopt;
}

void MandateStore::write(const OfflineSyncMandate& mandate) const {
  writeInFolder(names_.dirForSlug(mandate.slug), kMandateFileName, encodeOfflineSyncMandate(mandate));
}

QList<OfflineSyncMandate> MandateStore::all() const {
  QList<OfflineSyncMandate> out;
  const QDir root(names_.rootDir());
  if (!root.exists()) return out;
  // The folder name is passed on as the slug. Hidden is needed because the listing otherwise
  // leaves out folders whose names start with a dot on Unix. Folders without a readable mandate
  // are skipped by read().
  for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
    std::optional<OfflineSyncMandate> mandate = read(name);
    if (mandate) out.append(std::move(*mandate));
  }
  return out;
}

// The folder is found from the uid, where MandateStore goes by slug. A new outcome replaces the
// previous one.
void RescueStateStore::write(const QString& uid, const RescueOutcome& outcome) const {
  writeInFolder(names_.dirForUid(uid), kRescueOutcomeFileName, encodeRescueOutcome(outcome));
}

// No reason is asked for or logged: a missing file, one over the 1 MiB limit and a malformed one
// look the same to the caller.
std::optional<RescueOutcome> RescueStateStore::read(const QString& uid) const {
  const std::optional<QByteArray> text =
      readFileAtMost(folderFile(names_.dirForUid(uid), kRescueOutcomeFileName), MandateStore::kMaxFileBytes);
  if (!text) return std::nullopt;
  try {
    return decodeRescueOutcome(*text);
  } catch (const MandateFormatError&) {
    return std::nullopt;
  }
}

MandateTokenStore::MandateTokenStore(std::shared_ptr<SecureStorage> storage, QString slug, QString nasDeviceId)
    : storage_(std::move(storage)), key_(keyFor(slug, nasDeviceId)) {}

// A slug "a" and device "b" give "offline_mandate_token.a.b", so mandates for different devices of
// one namespace have separate tokens. Changing this format would leave stored tokens out of reach.
QString MandateTokenStore::keyFor(const QString& slug, const QString& nasDeviceId) {
  return key(kKeyPrefix) + slug + QLatin1Char('.') + nasDeviceId;
}

// The name is taken by value because the coroutine can suspend at the read below, after the
// caller's temporary is gone. A missing value and a text that is not a JSON object both give none.
QCoro::Task<std::optional<QString>> MandateTokenStore::member(QString name) {
  const std::optional<QString> stored = co_await storage_->read(key_);
  if (!stored) co_return std::nullopt;
  const std::optional<QJsonObject> pair = json_read::parseObject(stored->toUtf8());
  if (!pair) co_return std::nullopt;
  co_return json_read::asText(pair->value(name));
}

QCoro::Task<std::optional<QString>> MandateTokenStore::access() { return member(key("access")); }

QCoro::Task<std::optional<QString>> MandateTokenStore::refresh() { return member(key("refresh")); }

// Both tokens go into one value with a single write, so a new access token is not stored beside an
// old refresh token.
QCoro::Task<void> MandateTokenStore::save(QString access, QString refresh) {
  OrderedJson pair = OrderedJson::object();
  pair.insert(key("access"), std::move(access));
  pair.insert(key("refresh"), std::move(refresh));
  const QString text = QString::fromUtf8(pair.toText());
  co_await storage_->write(key_, text);
}

// Removes the one key, and with it both tokens.
QCoro::Task<void> MandateTokenStore::clear() { co_await storage_->remove(key_); }

}  // namespace lk
