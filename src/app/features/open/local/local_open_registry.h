#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

#include "core/files/file_entry.h"

namespace lk {

// Where a file handed over by the operating system lies. Desktop hand-overs carry a
// path only.
struct LocalSource {
  std::optional<QString> path;
  std::optional<QUrl> uri;
  std::optional<QString> addressText;

  // The path, else the address text, else the uri's text.
  QString address() const;

  bool operator==(const LocalSource&) const = default;
};

// One registered local file.
struct LocalOpenSession {
  LocalSource source;
  FileEntry entry;
};

inline constexpr QLatin1StringView kLocalIdPrefix{"local:"};

// Gives every local file a random token and a read-only entry "local:<token>", so the
// in-app viewers can show it. One per run; nothing is forgotten during a run, so a
// viewer route of a local file stays valid until the application ends.
class LocalOpenRegistry {
public:
  // The same address keeps its token; the session is replaced by a fresh entry.
  QString registerFile(const LocalSource& source, const QString& mimeType, const QDateTime& modifiedAt,
                       const QString& displayName, qint64 size);
  void setBatch(const QList<QString>& tokens) { batch_ = tokens; }
  const QList<QString>& batch() const { return batch_; }
  // The whole current batch when it holds the token, else the token's session alone;
  // tokens without a session are skipped.
  QList<LocalOpenSession> batchOf(const QString& token) const;
  std::optional<LocalOpenSession> session(const QString& token) const;

private:
  QHash<QString, LocalOpenSession> sessions_;
  QHash<QString, QString> tokensByAddress_;
  QList<QString> batch_;
};

// 16 secure random bytes as 32 lower-case hexadecimal digits.
QString newLocalOpenToken();

}  // namespace lk
