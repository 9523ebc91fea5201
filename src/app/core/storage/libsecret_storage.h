#pragma once

#include "core/storage/secure_storage.h"

namespace lk {

// Secure storage in the Secret Service of the desktop session (gnome-keyring,
// KWallet...), through libsecret. Items carry the attributes "service" (the
// service name given here) and "key"; values are stored as text in the default
// collection. libsecret's asynchronous calls complete on the UI thread's event
// loop (Qt runs GLib's main context there); a locked collection is unlocked
// through the service's own prompt.
class LibsecretStorage final : public SecureStorage {
public:
  static constexpr const char* kDefaultService = "Larkspen";

  explicit LibsecretStorage(QString service = QString::fromLatin1(kDefaultService));

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;
  QCoro::Task<QMap<QString, QString>> readAll() override;

private:
  QString service_;
};

}  // namespace lk
