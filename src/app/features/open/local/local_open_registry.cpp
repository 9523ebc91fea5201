/*
 * Keeps the local files opened during a run, each under a random token that also forms its entry
 * id. Registering maps the source's address to a token and the token to a session, and lookups
 * then go by token alone.
 */
#include "features/open/local/local_open_registry.h"

#include "core/utils/secure_random.h"

namespace lk {

QString LocalSource::address() const {
  if (path) return *path;
  if (addressText) return *addressText;
  return uri ? uri->toString() : QString();
}

QString newLocalOpenToken() { return QString::fromLatin1(secureRandomBytes(16).toHex()); }

QString LocalOpenRegistry::registerFile(const LocalSource& source, const QString& mimeType, const QDateTime& modifiedAt,
                                        const QString& displayName, qint64 size) {
  const QString address = source.address();
  // An unknown address gives an empty string, which is the sign to make a new token. A known one
  // keeps its token, so ids already handed out lead to the fresh entry.
  QString token = tokensByAddress_.value(address);
  if (token.isEmpty()) token = newLocalOpenToken();
  tokensByAddress_.insert(address, token);

  FileEntry entry;
  entry.id = kLocalIdPrefix + token;
  entry.name = displayName;
  entry.type = EntryType::file;
  entry.sizeBytes = size;
  entry.updatedAt = modifiedAt;
  entry.mimeType = mimeType;
  entry.version = 1;
  entry.capabilities = FileCapabilities::none();
  entry.favourite = false;
  sessions_.insert(token, LocalOpenSession{source, entry});
  return token;
}

QList<LocalOpenSession> LocalOpenRegistry::batchOf(const QString& token) const {
  // A token outside the current batch is looked up alone, so an older file still opens after the
  // batch has changed.
  const QList<QString> tokens = batch_.contains(token) ? batch_ : QList<QString>{token};
  QList<LocalOpenSession> result;
  for (const QString& t : tokens) {
    const auto found = sessions_.constFind(t);
    if (found != sessions_.cend()) result.append(*found);
  }
  return result;
}

std::optional<LocalOpenSession> LocalOpenRegistry::session(const QString& token) const {
  const auto found = sessions_.constFind(token);
  if (found == sessions_.cend()) return std::nullopt;
  return *found;
}

}  // namespace lk
