#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/sharing/sharing_models.h"

namespace lk {

class SharingRepository;

// The key of a shared album: the link's origin, its token and the share pass.
struct ShareAlbumArgs {
  std::optional<QString> origin;
  QString token;
  std::optional<QString> shareToken;
  bool operator==(const ShareAlbumArgs&) const = default;
};

// Consistent with ==: an absent part hashes apart from an empty one.
size_t qHash(const ShareAlbumArgs& args, size_t seed = 0) noexcept;

// Every address a shared album loads or opens, and its two calls. Addresses of the API
// base load inside the application; launch addresses go to the URL opener and are none
// when the link has no address that works outside it.
class ShareAlbumSource {
public:
  virtual ~ShareAlbumSource() = default;

  // ShareAlbumPassExpired for a missing or expired pass, else ApiException.
  virtual QCoro::Task<ShareAlbumPage> page(qint64 offset, std::optional<QString> parent,
                                           std::optional<QString> sort) = 0;
  virtual QCoro::Task<ShareAlbumWebArchiveCheck> checkWebArchive(std::optional<QString> parent) = 0;

  // Empty for an id that cannot be one path segment.
  virtual QString thumbnailUrl(const QString& id, int size = 200) const = 0;
  virtual QString contentUrl(const QString& id) const = 0;
  virtual QString webUrl(const QString& id) const = 0;
  virtual QString logoUrl() const = 0;
  virtual std::optional<QString> archiveUrl(const std::optional<QString>& parent, bool web) const = 0;
  virtual std::optional<QString> launchContentUrl(const QString& id, bool download = false) const = 0;
  virtual std::optional<QString> launchWebUrl(const QString& id) const = 0;
};

// The public share endpoints of the NAS that issued the link, with the share pass.
class HttpShareAlbumSource : public ShareAlbumSource {
public:
  using LaunchBase = std::function<std::optional<QString>()>;

  // apiBase: the origin, else the public share base; launchBase is read at each call.
  HttpShareAlbumSource(std::shared_ptr<SharingRepository> repository, ShareAlbumArgs args, QString apiBase,
                       LaunchBase launchBase);

  const ShareAlbumArgs& args() const { return args_; }
  const QString& apiBase() const { return apiBase_; }

  QCoro::Task<ShareAlbumPage> page(qint64 offset, std::optional<QString> parent, std::optional<QString> sort) override;
  QCoro::Task<ShareAlbumWebArchiveCheck> checkWebArchive(std::optional<QString> parent) override;

  QString thumbnailUrl(const QString& id, int size = 200) const override;
  QString contentUrl(const QString& id) const override;
  QString webUrl(const QString& id) const override;
  QString logoUrl() const override;
  std::optional<QString> archiveUrl(const std::optional<QString>& parent, bool web) const override;
  std::optional<QString> launchContentUrl(const QString& id, bool download = false) const override;
  std::optional<QString> launchWebUrl(const QString& id) const override;

private:
  // base + "/api/v1/shares/" + token + path, the pairs in order, then "st".
  std::optional<QString> url(const std::optional<QString>& base, const QString& path,
                             const QList<QPair<QString, QString>>& query = {}) const;
  // "/items/" + id + leaf; none for an id that cannot be one path segment.
  static std::optional<QString> itemPath(const QString& id, const char* leaf);

  std::shared_ptr<SharingRepository> repository_;
  ShareAlbumArgs args_;
  QString apiBase_;
  LaunchBase launchBase_;
};

}  // namespace lk
