#pragma once

#include <QSet>

#include <functional>
#include <memory>

#include "core/storage/secure_storage.h"

namespace lk {

// The one storage every store of the application uses. Once the platform store
// refuses access (a dismissed prompt, a collection that stays locked, no Secret
// Service), the refusal is remembered for the rest of the run: values saved in
// earlier runs read as absent without asking again, and values written in this run
// are still served. The application hands out a single instance, so its state is
// the run's state.
class RefusalRememberingStorage final : public SecureStorage {
public:
  // Receives the one console line written at the first refusal.
  using ConsoleSink = std::function<void(const QString&)>;

  // console defaults to the debug console (qDebug).
  explicit RefusalRememberingStorage(std::shared_ptr<SecureStorage> backend, ConsoleSink console = {});

  QCoro::Task<std::optional<QString>> read(QString key) override;
  // Goes to the backend also after a refusal; a refusal is remembered and re-raised.
  QCoro::Task<void> write(QString key, QString value) override;
  // A refusal is remembered and swallowed.
  QCoro::Task<void> remove(QString key) override;
  // After a refusal: only the keys written in this run that still read.
  QCoro::Task<QMap<QString, QString>> readAll() override;

  bool refused() const { return refused_; }
  // Keys written successfully during this run (and not deleted since).
  const QSet<QString>& ownKeys() const { return ownKeys_; }

  // The status codes that count as a refusal.
  static const QSet<int>& refusalCodes();
  static bool isRefusal(const SecureStorageError& error);

private:
  bool blocked(const QString& key) const { return refused_ && !ownKeys_.contains(key); }
  void remember(int status);

  std::shared_ptr<SecureStorage> backend_;
  ConsoleSink console_;
  bool refused_ = false;
  QSet<QString> ownKeys_;
};

}  // namespace lk
