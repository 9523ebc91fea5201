/*
 * Builds the addresses of one shared album and forwards its two requests to the repository, all
 * with the token and share pass held in args_. Item addresses go through itemPath, which turns
 * down an unusable id, and then through url, which leaves the joining to shareApiUrl. Thumbnail,
 * content, web and logo addresses start from the fixed apiBase_. The archive and launch addresses
 * ask launchBase_ anew at each call and are none when it yields no base.
 */
#include "features/sharing/album/share_album_source.h"

#include <QHash>

#include <utility>

#include "core/http/http_request.h"
#include "features/sharing/share_links.h"
#include "features/sharing/sharing_repository.h"

namespace lk {

namespace {
// A present part gets an extra xor that an absent one lacks, to keep empty text and no value
// apart. A collision would cost only speed, since == still decides.
size_t hashPart(const std::optional<QString>& part, size_t seed) {
  return part ? ::qHash(*part, seed) ^ size_t(0x9e3779b9U) : ::qHash(0, seed);
}
}  // namespace

size_t qHash(const ShareAlbumArgs& args, size_t seed) noexcept {
  return ::qHashMulti(seed, hashPart(args.origin, seed), args.token, hashPart(args.shareToken, seed));
}

HttpShareAlbumSource::HttpShareAlbumSource(std::shared_ptr<SharingRepository> repository, ShareAlbumArgs args,
                                           QString apiBase, LaunchBase launchBase)
    : repository_(std::move(repository)),
      args_(std::move(args)),
      apiBase_(std::move(apiBase)),
      launchBase_(std::move(launchBase)) {}

QCoro::Task<ShareAlbumPage> HttpShareAlbumSource::page(qint64 offset, std::optional<QString> parent,
                                                       std::optional<QString> sort) {
  // repository_ is used unchecked, so a source built with a null one can give addresses but must
  // not reach this call. After the await only the local answer is read, no member.
  auto task =
      repository_->getAlbumPage(apiBase_, offset, std::move(parent), args_.shareToken, std::move(sort), args_.token);
  ShareAlbumPage answer = co_await std::move(task);
  co_return answer;
}

QCoro::Task<ShareAlbumWebArchiveCheck> HttpShareAlbumSource::checkWebArchive(std::optional<QString> parent) {
  auto task = repository_->checkAlbumWebArchive(apiBase_, std::move(parent), args_.shareToken, args_.token);
  ShareAlbumWebArchiveCheck answer = co_await std::move(task);
  co_return answer;
}

std::optional<QString> HttpShareAlbumSource::url(const std::optional<QString>& base, const QString& path,
                                                 const QList<QPair<QString, QString>>& query) const {
  return shareApiUrl(base, args_.token, path, args_.shareToken, query);
}

std::optional<QString> HttpShareAlbumSource::itemPath(const QString& id, const char* leaf) {
  // The id is checked before it is encoded: ".." gives none, while "a b" becomes "/items/a%20b"
  // plus the leaf, which must bring its own leading slash.
  if (!isPathSegment(id)) return std::nullopt;
  return QStringLiteral("/items/") + pathSegment(id) + QLatin1String(leaf);
}

QString HttpShareAlbumSource::thumbnailUrl(const QString& id, int size) const {
  const auto path = itemPath(id, "/thumbnail");
  // A refused id and a missing url both end as an empty string here, whereas the launch methods
  // return none.
  if (!path) return QString();
  return url(apiBase_, *path, {{QStringLiteral("size"), QString::number(size)}}).value_or(QString());
}

QString HttpShareAlbumSource::contentUrl(const QString& id) const {
  const auto path = itemPath(id, "/content");
  return path ? url(apiBase_, *path).value_or(QString()) : QString();
}

QString HttpShareAlbumSource::webUrl(const QString& id) const {
  const auto path = itemPath(id, "/web");
  return path ? url(apiBase_, *path).value_or(QString()) : QString();
}

QString HttpShareAlbumSource::logoUrl() const {
  return url(apiBase_, QStringLiteral("/branding/logo")).value_or(QString());
}

std::optional<QString> HttpShareAlbumSource::archiveUrl(const std::optional<QString>& parent, bool web) const {
  // Calling an empty std::function throws, so it is tested first and counts as having no base.
  const std::optional<QString> base = launchBase_ ? launchBase_() : std::nullopt;
  if (!base) return std::nullopt;
  QList<QPair<QString, QString>> query;
  // Pairs keep the order of appending: parent "f&1" with web gives "?parent=f%261&size=web", and
  // the pass follows.
  if (parent) query.append({QStringLiteral("parent"), *parent});
  if (web) query.append({QStringLiteral("size"), QStringLiteral("web")});
  return url(base, QStringLiteral("/archive"), query);
}

std::optional<QString> HttpShareAlbumSource::launchContentUrl(const QString& id, bool download) const {
  const std::optional<QString> base = launchBase_ ? launchBase_() : std::nullopt;
  const auto path = itemPath(id, "/content");
  if (!base || !path) return std::nullopt;
  QList<QPair<QString, QString>> query;
  // Without download the query stays empty and the address carries no dl pair; launchWebUrl adds
  // dl=1 each time.
  if (download) query.append({QStringLiteral("dl"), QStringLiteral("1")});
  return url(base, *path, query);
}

std::optional<QString> HttpShareAlbumSource::launchWebUrl(const QString& id) const {
  const std::optional<QString> base = launchBase_ ? launchBase_() : std::nullopt;
  const auto path = itemPath(id, "/web");
  if (!base || !path) return std::nullopt;
  return url(base, *path, {{QStringLiteral("dl"), QStringLiteral("1")}});
}

}  // namespace lk
