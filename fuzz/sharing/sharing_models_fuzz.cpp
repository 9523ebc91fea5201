// The NAS's sharing answers as the repository reads them: the owner's listings, the
// trash, analytics, invites, a landing page's metadata and album pages. Each reader
// either gives a record or refuses with JsonFormatError; what it promises of every
// record it gives is checked.
#include <QJsonArray>

#include <cstdlib>

#include "core/utils/json/json_read.h"
#include "features/sharing/sharing_models.h"
#include "support/json_input.h"

namespace {

using namespace lk;
using lk::fuzz::tryRead;

const CardTime kNow = CardTime::local(lk::fuzz::kReadAt);

// A parsed time's text form reads back as the same instant and zone.
void checkTime(const CardTime& time) {
  const auto again = CardTime::tryParseKeepingZone(time.toText());
  if (!again || !again->isIdenticalTo(time)) std::abort();
}

void checkLink(const PublicShareLink& link) {
  if (link.expiresAt) checkTime(*link.expiresAt);
  checkTime(link.createdAt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto value = lk::fuzz::jsonOf(data, size);
  if (!value || !value->isObject()) return 0;
  const QJsonObject json = value->toObject();
  tryRead([&] {
    const MyShares mine = MyShares::fromJson(json, kNow);
    for (const PublicShareLink& link : mine.publicShares) {
      if (link.hasPassword) std::abort();  // listings never carry one
      checkLink(link);
    }
    for (const UserShare& share : mine.userShares)
      if (share.sharedBy.displayName != QLatin1String("Me")) std::abort();
  });
  tryRead([&] {
    const PublicShareLink created =
        PublicShareLink::fromCreated(json, QStringLiteral("sent"), QStringLiteral("n"), kNow);
    if (created.fileName != QLatin1String("n") || created.revoked) std::abort();
    checkLink(created);
  });
  tryRead([&] {
    for (const QJsonObject& row : json_read::objectList(json, QStringLiteral("shares"))) {
      const UserShare share = UserShare::fromSharedWithMe(row);
      if (share.sharedBy.displayName != QLatin1String("Shared User")) std::abort();
    }
  });
  tryRead([&] {
    for (const QJsonObject& row : json_read::objectList(json, QStringLiteral("items"))) {
      const TrashItem item = TrashItem::fromJson(row, kNow);
      const auto days = item.daysUntilPermanent(kNow);
      if (days && *days < 0) std::abort();
      if (item.e2eeMeta && item.e2eeMeta->isEmpty()) std::abort();  // an empty text is none
      checkTime(item.deletedAt);
    }
  });
  tryRead([&] {
    const ShareAnalytics analytics = ShareAnalytics::fromJson(json, kNow);
    for (const ShareDailyCount& day : analytics.daily)
      if (!day.day.utc || day.day.micros % 86'400'000'000LL != 0) std::abort();  // midnight UTC
  });
  tryRead([&] { (void)InviteLinkResult::fromJson(json, 3); });
  tryRead([&] { (void)PreviewShareLink::fromJson(json); });
  tryRead([&] {
    const ShareLandingMeta meta = ShareLandingMeta::fromJson(json);
    if (meta.expiresAt) checkTime(*meta.expiresAt);
  });
  tryRead([&] {
    const ShareAlbumPage page = ShareAlbumPage::fromJson(json);
    if (page.items.size() != json.value(QStringLiteral("items")).toArray().size()) std::abort();
  });
  tryRead([&] { (void)ShareAlbumWebArchiveCheck::fromJson(json); });
  return 0;
}
