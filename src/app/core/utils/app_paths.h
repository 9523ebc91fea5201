#pragma once

#include <QString>

namespace lk {

// Where the application keeps its files. Injected so tests use a temporary folder.
class AppPaths {
public:
  virtual ~AppPaths() = default;
  // The per-application support folder (need not exist yet).
  virtual QString applicationSupportDir() const = 0;
};

// The platform's per-application data folder (QStandardPaths::AppDataLocation,
// ~/.local/share/<organisation>/<application> here).
class StandardAppPaths final : public AppPaths {
public:
  QString applicationSupportDir() const override;
};

class FixedAppPaths final : public AppPaths {
public:
  explicit FixedAppPaths(QString applicationSupportDir) : dir_(std::move(applicationSupportDir)) {}
  QString applicationSupportDir() const override { return dir_; }

private:
  QString dir_;
};

}  // namespace lk
