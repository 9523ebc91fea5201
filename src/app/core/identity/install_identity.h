#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"

namespace lk {

class DeviceModelSource;
class SecureStorage;

// Which installation of the application signs in to a NAS: a random id kept for the
// life of the installation, and a short label of the computer. The storage and the
// model source must outlive this object and any call still running.
class InstallIdentity {
public:
  static constexpr const char* kStorageKey = "larkspen_install_id";
  static constexpr int kMaxLabelLength = 64;

  InstallIdentity(SecureStorage& storage, DeviceModelSource& models);

  // Loaded (or made and stored) once; concurrent first calls share one load. A
  // failed load is forgotten, so the next call tries again.
  QCoro::Task<QString> id();
  // "Linux · " + the hardware model (or "unknown"), at most 64 characters; asked anew
  // on every call.
  QCoro::Task<QString> label();
  // {"install_id", "install_label"}: the fields of every NAS sign-in body.
  QCoro::Task<QJsonObject> bodyFields();
  // The hardware model, or "unknown" when the host gives none or fails.
  QCoro::Task<QString> readDeviceModel();

  // 16 secure random bytes as unpadded URL-safe base64 (22 characters).
  static QString generateId();
  static QString labelFor(const QString& model);

private:
  struct Cache {
    std::shared_ptr<Pending<QString>> pending;
  };
  static QCoro::Task<void> load(SecureStorage& storage, std::shared_ptr<Cache> cache,
                                std::shared_ptr<Pending<QString>> loaded);

  SecureStorage& storage_;
  DeviceModelSource& models_;
  std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

}  // namespace lk
