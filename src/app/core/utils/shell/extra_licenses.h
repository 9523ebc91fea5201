#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace lk {

// One open-source notice: the packages it covers and its text (shown paragraph by
// paragraph at its line breaks).
struct LicenseEntry {
  QStringList packages;
  QString text;
  bool operator==(const LicenseEntry&) const = default;
};

// Reads an asset of the bundle by its path ("assets/licenses/..."); throws when it
// cannot be read.
using LicenseAssetReader = std::function<QString(const QString& path)>;
// Yields its entries one by one to the sink; an asset that cannot be read ends it
// with that error at that entry.
using LicenseProducer = std::function<void(const std::function<void(LicenseEntry)>& sink)>;

// The licence page's registry: producers run only when the page asks for the entries.
class LicenseRegistry {
public:
  void addProducer(LicenseProducer producer) { producers_.push_back(std::move(producer)); }
  int producerCount() const { return static_cast<int>(producers_.size()); }
  // Every producer in order; entries before a failure are kept in out.
  void collect(std::vector<LicenseEntry>& out) const;

private:
  std::vector<LicenseProducer> producers_;
};

inline constexpr char kBackendLicensesLabel[] = "Larkspen backend (open-source modules)";

// The application's extra notices, in order: cloudflared, PostgreSQL, FFmpeg, the
// backend's modules. Registers one lazy producer and returns at once.
void registerExtraLicenses(LicenseRegistry& registry, LicenseAssetReader read);

// The reader of the bundle's own assets (the module's resources); throws a
// std::runtime_error naming the asset when it is missing.
QString readBundledLicenseAsset(const QString& path);

}  // namespace lk
