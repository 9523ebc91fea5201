#pragma once

// The NAS's own backups for the fakes: the configuration (the S3 keys and the
// passphrase are kept and never answered), the folders per drive, the run history,
// the staged restore, and the device's one-time restore code, which
// POST /api/v1/admin/device/reset-claim/otp pushes as a "device:reset-otp" event on
// the NAS's event streams. Writes refuse members that are no administrators
// (403 PERMISSION_DENIED). Every request is recorded with its body keys in order.

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/settings_routes.h"

namespace lk::fakes {

class FakeNas;

struct BackupAdminNasState {
  std::mutex mutex;
  bool installed = false;
  // What GET .../config answers (ordered: the folder maps keep their drive order).
  nlohmann::ordered_json config;
  std::string accessKey;
  std::string secretKey;
  std::string passphrase;
  nlohmann::ordered_json runs = nlohmann::ordered_json::array();
  nlohmann::ordered_json staged;
  // The one code issued last (empty: none, or used); the next one issued when set.
  std::string otp;
  std::string nextOtp;
  int64_t otpExpiresAt = 0;
  std::vector<SettingsCall> calls;
};

// Idempotent per NAS; also installs the event stream.
void installBackupAdminRoutes(FakeNas& nas);
BackupAdminNasState& backupAdminState(FakeNas& nas);
// The recorded calls of one method and encoded path (a copy).
std::vector<SettingsCall> backupAdminCalls(FakeNas& nas, const std::string& method, const std::string& path);
// The tool's demo: a passphrase set, two drives' folders, a history and a USB task.
void seedDemoBackups(FakeNas& nas);

}  // namespace lk::fakes
