#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <list>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"

namespace lk {

class HttpClient;

// The encoded bytes of NAS pictures (thumbnails, and whole files where no thumbnail
// can be had), shared by every authenticated image of the process: least recently
// used first out, and one request per key at a time, whoever asks.
//
// The count bound alone would let a few hundred whole camera photos pin gigabytes,
// so the bytes are bounded too: the oldest entries go until both bounds hold, never
// the one just stored.
class AuthImageCache {
public:
  static constexpr int kMaxEntries = 128;
  static constexpr qint64 kMaxBytes = 256LL * 1024 * 1024;
  // The longest answer one picture may have.
  static constexpr qint64 kMaxImageBytes = 64LL * 1024 * 1024;

  explicit AuthImageCache(int maxEntries = kMaxEntries, qint64 maxBytes = kMaxBytes);
  AuthImageCache(const AuthImageCache&) = delete;
  AuthImageCache& operator=(const AuthImageCache&) = delete;

  // The process-wide cache; nothing clears it.
  static AuthImageCache& shared();

  // scope "|" path, or the path alone; then "#r" revision when one is given.
  static QString keyOf(const QString& scope, const QString& path, const QString& revision);

  // The bytes under key, now the most recently used; none on a miss.
  std::optional<QByteArray> peek(const QString& key);
  // The bytes of key: cached, the request in flight for it, or a new GET of path on
  // client (raw bytes, connect 15 s, receive 60 s, no extra headers). A failure (an
  // empty answer too) reaches every waiter and is not remembered. Never cancelled.
  std::shared_ptr<Pending<QByteArray>> load(std::shared_ptr<HttpClient> client, const QString& path,
                                            const QString& key);
  // Stores under key as the most recent entry, then evicts the oldest ones.
  void put(const QString& key, QByteArray bytes);

  // Without touching the order.
  bool contains(const QString& key) const;
  int size() const;
  qint64 bytes() const;
  int inFlight() const;

private:
  struct State {
    int maxEntries;
    qint64 maxBytes;
    qint64 bytes = 0;
    // Oldest first.
    std::list<std::pair<QString, QByteArray>> entries;
    QHash<QString, std::list<std::pair<QString, QByteArray>>::iterator> index;
    QHash<QString, std::shared_ptr<Pending<QByteArray>>> inFlight;

    void put(const QString& key, QByteArray bytes);
  };

  // Holds the state, so that a request outliving a cache of a test still lands.
  static QCoro::Task<void> fetch(std::shared_ptr<State> state, std::shared_ptr<HttpClient> client, QString path,
                                 QString key, std::shared_ptr<Pending<QByteArray>> result);

  std::shared_ptr<State> state_;
};

}  // namespace lk
