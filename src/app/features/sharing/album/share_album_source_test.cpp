/*
 * Checks the shared album's key, the exact text of its addresses and the sorting of items by MIME
 * type. The address tests build their objects through source(), which fixes the origin, token and
 * API base and leaves the pass and launch base to the test. No request is made: the repository is
 * null, so these tests may call only the address methods, not page or checkWebArchive.
 */
#include <gtest/gtest.h>

#include <QSet>

#include <memory>
#include <optional>
#include <vector>

#include "features/sharing/album/share_album_controller.h"
#include "features/sharing/album/share_album_source.h"

namespace lk {
namespace {

// The origin in the key differs from the API base on purpose of comparison: an address built from
// args.origin instead of apiBase would not match the expected text. The API base ends in a slash,
// which the expected addresses do not double.
HttpShareAlbumSource source(std::optional<QString> pass, std::optional<QString> launch) {
  ShareAlbumArgs args{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("tok"), std::move(pass)};
  return HttpShareAlbumSource(nullptr, std::move(args), QStringLiteral("http://nas.lan:8080/"),
                              [launch] { return launch; });
}

TEST(ShareAlbumArgsTest, EqualAndHashedByAllThreeParts) {
  const ShareAlbumArgs base{QStringLiteral("https://a"), QStringLiteral("t"), QStringLiteral("p")};
  // Each entry differs from base in one part. The last two differ from each other only in having
  // no pass or an empty one, so the set keeps both only if == tells them apart.
  const std::vector<ShareAlbumArgs> others{
      {std::nullopt, QStringLiteral("t"), QStringLiteral("p")},
      {QStringLiteral("https://b"), QStringLiteral("t"), QStringLiteral("p")},
      {QStringLiteral("https://a"), QStringLiteral("u"), QStringLiteral("p")},
      {QStringLiteral("https://a"), QStringLiteral("t"), std::nullopt},
      {QStringLiteral("https://a"), QStringLiteral("t"), QString()},
  };
  const ShareAlbumArgs same = base;
  EXPECT_EQ(same, base);
  EXPECT_EQ(qHash(same), qHash(base));
  // Five entries plus base must give six keys; one fewer would mean that two different links share
  // a key.
  QSet<ShareAlbumArgs> keys{base};
  for (const ShareAlbumArgs& other : others) {
    EXPECT_NE(other, base);
    keys.insert(other);
  }
  // An absent origin or pass is not the empty text.
  EXPECT_EQ(keys.size(), static_cast<qsizetype>(others.size() + 1));
  EXPECT_TRUE(keys.contains(same));
}

TEST(HttpShareAlbumSourceTest, AddressesFollowTheRuleWithThePassLast) {
  // The pass holds "+", "/" and "=", which have to arrive as %2B, %2F and %3D; left raw they could
  // be read as part of the query's syntax.
  const HttpShareAlbumSource withPass = source(QStringLiteral("p+1/="), QStringLiteral("https://pub.example"));
  const HttpShareAlbumSource noPass = source(std::nullopt, QStringLiteral("https://pub.example"));
  const HttpShareAlbumSource emptyPass = source(QString(), QStringLiteral("https://pub.example"));
  const QString api = QStringLiteral("http://nas.lan:8080/api/v1/shares/tok");
  const QString pub = QStringLiteral("https://pub.example/api/v1/shares/tok");
  struct Case {
    QString got;
    QString want;
  };
  // The starred calls dereference an optional, which is valid only because these sources have a
  // launch base and the ids are usable. Expected texts starting with api or pub show which of the
  // two bases a method must use.
  const std::vector<Case> cases{
      {withPass.thumbnailUrl(QStringLiteral("a b")),
       api + QStringLiteral("/items/a%20b/thumbnail?size=200&st=p%2B1%2F%3D")},
      {withPass.thumbnailUrl(QStringLiteral("x"), 400),
       api + QStringLiteral("/items/x/thumbnail?size=400&st=p%2B1%2F%3D")},
      {withPass.contentUrl(QStringLiteral("x")), api + QStringLiteral("/items/x/content?st=p%2B1%2F%3D")},
      {withPass.webUrl(QStringLiteral("x")), api + QStringLiteral("/items/x/web?st=p%2B1%2F%3D")},
      {withPass.logoUrl(), api + QStringLiteral("/branding/logo?st=p%2B1%2F%3D")},
      {*withPass.archiveUrl(QStringLiteral("f&1"), true),
       pub + QStringLiteral("/archive?parent=f%261&size=web&st=p%2B1%2F%3D")},
      {*withPass.archiveUrl(std::nullopt, false), pub + QStringLiteral("/archive?st=p%2B1%2F%3D")},
      {*withPass.launchContentUrl(QStringLiteral("x"), true),
       pub + QStringLiteral("/items/x/content?dl=1&st=p%2B1%2F%3D")},
      {*withPass.launchContentUrl(QStringLiteral("x")), pub + QStringLiteral("/items/x/content?st=p%2B1%2F%3D")},
      {*withPass.launchWebUrl(QStringLiteral("x")), pub + QStringLiteral("/items/x/web?dl=1&st=p%2B1%2F%3D")},
      // No pass, or an empty one: no st at all, and no "?" without pairs.
      {noPass.contentUrl(QStringLiteral("x")), api + QStringLiteral("/items/x/content")},
      {emptyPass.contentUrl(QStringLiteral("x")), api + QStringLiteral("/items/x/content")},
      {*noPass.archiveUrl(std::nullopt, true), pub + QStringLiteral("/archive?size=web")},
      {*emptyPass.launchWebUrl(QStringLiteral("x")), pub + QStringLiteral("/items/x/web?dl=1")},
      // An id that is a path step loads nothing.
      {withPass.contentUrl(QStringLiteral("..")), QString()},
  };
  // Converting to std::string lets a failed comparison print readable text; a null and an empty
  // QString also become equal, as the ".." case needs.
  for (const Case& c : cases) EXPECT_EQ(c.got.toStdString(), c.want.toStdString());
  // The launch base is present here, so the refused id alone makes the result none.
  EXPECT_FALSE(withPass.launchContentUrl(QStringLiteral("..")).has_value());
}

TEST(HttpShareAlbumSourceTest, LaunchAddressesAreNoneWithoutALaunchBase) {
  // The id and pass are good, so the missing launch base is the only cause of the empty results.
  const HttpShareAlbumSource none = source(QStringLiteral("p"), std::nullopt);
  EXPECT_FALSE(none.archiveUrl(std::nullopt, false).has_value());
  EXPECT_FALSE(none.launchContentUrl(QStringLiteral("x"), true).has_value());
  EXPECT_FALSE(none.launchWebUrl(QStringLiteral("x")).has_value());
  // The API base still loads inside the application.
  EXPECT_FALSE(none.contentUrl(QStringLiteral("x")).isEmpty());
}

TEST(ShareAlbumItemKindsTest, ByMimeTypeOnly) {
  // A fresh item, with no MIME type set, must count as neither image nor video.
  ShareAlbumItem item;
  EXPECT_FALSE(isImageItem(item));
  EXPECT_FALSE(isVideoItem(item));
  item.mimeType = QStringLiteral("image/heic");
  EXPECT_TRUE(isImageItem(item));
  item.mimeType = QStringLiteral("video/mp4");
  EXPECT_TRUE(isVideoItem(item));
  EXPECT_FALSE(isImageItem(item));
  // This type contains "image/" but does not start with it, so a search anywhere in the text would
  // fail here.
  item.mimeType = QStringLiteral("application/x-image/");
  EXPECT_FALSE(isImageItem(item));
}

}  // namespace
}  // namespace lk
