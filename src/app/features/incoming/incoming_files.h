#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace lk {

// Gives one handed-over file's access back to the host (its address).
using IncomingRelease = std::function<QCoro::Task<void>(QString address)>;

// One map entry of the incoming channel. Only its address (the path) is queued.
struct IncomingItem {
  QString path;
  QString displayName;  // cleaned; empty when absent
  qint64 size = -1;     // -1 when absent or not an integer
  QString mime;         // lower-cased; empty when absent

  const QString& address() const { return path; }
  // An item for a map with a string "path", else none (a "uri" alone is never taken).
  static std::optional<IncomingItem> parse(const QVariant& entry);
};

namespace incoming {
// The last piece after any "/" or "\".
QString baseOf(const QString& text);
// baseOf without bidirectional controls and control characters.
QString displayNameOf(const QString& text);
// The lower-cased extension of baseOf; none for ".profile" or "README", "" for "photo.".
QString extOf(const QString& text);
// The MIME type of extOf in the built-in open types, else none.
std::optional<QString> mimeOf(const QString& text);
bool hasControlCharacter(const QString& text);
}  // namespace incoming

// The addresses handed over and not handled yet, without duplicates, and the counts
// of unreadable and too-large files the host reported beside them.
class IncomingFiles : public QObject {
  Q_OBJECT
public:
  struct Counts {
    int unreadable = 0;
    int tooLarge = 0;
  };
  using QObject::QObject;

  const QStringList& pending() const { return pending_; }
  Counts counts() const { return counts_; }

  // Adds the counts, then the addresses; with none new but a count, the list is
  // replaced by an equal copy so that listeners still run.
  void addBatch(const QStringList& addresses, int unreadable, int tooLarge);
  // Appends the distinct addresses not pending yet; notifies only when one was.
  bool add(const QStringList& addresses);
  // The counts, reset to 0.
  Counts takeBatch();
  void clear();

signals:
  // Every replacement of the pending list (an equal copy included).
  void pendingChanged();

private:
  QStringList pending_;
  Counts counts_;
};

// How often the host said a handed-over file's access ended; only grows.
class IncomingAccessEnded : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  int count() const { return count_; }
  void signal() {
    ++count_;
    emit changed(count_);
  }

signals:
  void changed(int count);

private:
  int count_ = 0;
};

// Reads one openFiles (or pendingFiles) argument into the queue: a list, or a map's
// "files" (else "paths") list with "tooLarge" and "failed" counts. Map entries
// without a path count unreadable and their "uri" is released, not awaited.
void receiveIncoming(const QVariant& argument, IncomingFiles& files, const IncomingRelease& release);

}  // namespace lk
