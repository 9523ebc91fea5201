/*
 * Feeds small JSON texts through the factories of the sharing records and pins what they make of
 * absent, odd and mistyped values. A test parses its text with obj(), calls one or more factories
 * and compares the fields. Dates are held against values from utc() or against kNow, the fixed
 * time passed to the factories that take one. Two outcomes recur: a lenient default, which differs
 * between records and even between two factories of one record, and a JsonFormatError for input
 * the record refuses.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include <functional>
#include <string>
#include <vector>

#include "core/utils/json/json_read.h"
#include "features/sharing/sharing_models.h"
#include "support/zone_guard.h"

namespace lk {
namespace {

// Malformed text gives a null document, so the expectation fails with the text in its message, and
// an empty object goes back. The calling test then runs on instead of stopping here.
QJsonObject obj(const char* text) {
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text));
  EXPECT_TRUE(doc.isObject()) << text;
  return doc.object();
}

// The optional is dereferenced unchecked, so the text must parse. The zone comes from the text
// itself: with a trailing Z the result is held as UTC.
CardTime utc(const char* text) { return *CardTime::tryParseKeepingZone(QString::fromLatin1(text)); }

// A fixed "now", held as local time like the computer's clock.
const CardTime kNow = CardTime::local(QDateTime::fromMSecsSinceEpoch(1'767'000'000'000LL));

// One row goes through both factories, so each difference below comes from the factory and not
// from the data.
TEST(SharingModelsTest, PublicLinksReadThePasswordFlagOnlyFromTheCreateAnswer) {
  const QJsonObject row =
      obj(R"({"id":"l1","file_id":"f1","file_name":"NAS name.jpg","token":"tok","permission":"download",)"
          R"("has_password":true,"expires_at":"2026-03-01T09:30:05.123Z","download_limit":3,"download_count":1,)"
          R"("created_at":"2026-02-01T00:00:00Z","revoked":true})");
  // The row says true for both has_password and revoked, yet the listing takes over only the
  // second. A listed link therefore can't tell whether it has a password.
  const PublicShareLink listed = PublicShareLink::fromListing(row, kNow);
  EXPECT_FALSE(listed.hasPassword);
  EXPECT_TRUE(listed.revoked);
  EXPECT_EQ(listed.fileName, QStringLiteral("NAS name.jpg"));
  EXPECT_EQ(listed.permission, SharePermission::download);
  EXPECT_EQ(listed.downloadLimit, 3);
  ASSERT_TRUE(listed.expiresAt);
  EXPECT_TRUE(listed.expiresAt->isIdenticalTo(utc("2026-03-01T09:30:05.123Z")));

  // The reverse of the listing: the password flag is read and revoked stays false. The caller's
  // name "Mine.jpg" wins over the row's file_name, while the row's file_id "f1" wins over the
  // caller's "sent".
  const PublicShareLink created =
      PublicShareLink::fromCreated(row, QStringLiteral("sent"), QStringLiteral("Mine.jpg"), kNow);
  EXPECT_TRUE(created.hasPassword);
  EXPECT_FALSE(created.revoked);
  EXPECT_EQ(created.fileName, QStringLiteral("Mine.jpg"));
  EXPECT_EQ(created.fileId, QStringLiteral("f1"));

  // With no file_id in the answer the caller's id fills in. The permission "preview" reads as
  // view, the unparsable expiry "soon" becomes no expiry instead of an error, and the absent
  // created_at takes kNow.
  const PublicShareLink bare = PublicShareLink::fromCreated(obj(R"({"permission":"preview","expires_at":"soon"})"),
                                                            QStringLiteral("sent"), QStringLiteral("Mine.jpg"), kNow);
  EXPECT_EQ(bare.fileId, QStringLiteral("sent"));
  EXPECT_EQ(bare.permission, SharePermission::view);
  EXPECT_FALSE(bare.hasPassword);
  EXPECT_FALSE(bare.expiresAt);
  EXPECT_FALSE(bare.downloadLimit);
  EXPECT_TRUE(bare.createdAt.isIdenticalTo(kNow));
}

TEST(SharingModelsTest, UserSharesNameTheirSidesBySource) {
  // The row names both sides, so the checks below show which side each factory reads and which it
  // leaves out.
  const QJsonObject row = obj(R"({"id":"u1","file_id":"f","permission":"edit","shared_with":"m1",)"
                              R"("shared_with_name":"Mia","shared_by":"o1"})");
  const UserShare owner = UserShare::fromOwnerListing(row);
  EXPECT_EQ(owner.sharedWith, (NasUser{QStringLiteral("m1"), QStringLiteral("Mia")}));
  // The owner's side is fixed as "Me" with a null id; the row's shared_by "o1" is not used here.
  EXPECT_EQ(owner.sharedBy, (NasUser{QString(), QStringLiteral("Me")}));
  EXPECT_EQ(owner.permission, UserSharePermission::edit);
  // An absent file name stays empty in the owner's listing, while the shared-with-me reading puts
  // "Shared Folder" in its place.
  EXPECT_EQ(owner.fileName, QString());

  const UserShare withMe = UserShare::fromSharedWithMe(row);
  EXPECT_EQ(withMe.fileName, QStringLiteral("Shared Folder"));
  // The id comes from the row and only the name is a default, as the row has no name for the
  // sharer.
  EXPECT_EQ(withMe.sharedBy, (NasUser{QStringLiteral("o1"), QStringLiteral("Shared User")}));
  // The recipient stays blank although the row carries m1 and Mia.
  EXPECT_EQ(withMe.sharedWith, NasUser{});
  EXPECT_EQ(UserShare::fromSharedWithMe(obj(R"({"file_name":"Trips"})")).permission, UserSharePermission::view);

  // The answer holds neither file name nor recipient, so both come from the arguments: "Holiday"
  // and the id m9, which gets a default display name.
  const UserShare created = UserShare::fromCreated(obj(R"({"id":"u2","permission":"view"})"), QStringLiteral("Holiday"),
                                                   QStringLiteral("m9"));
  EXPECT_EQ(created.fileName, QStringLiteral("Holiday"));
  EXPECT_EQ(created.sharedWith, (NasUser{QStringLiteral("m9"), QStringLiteral("Nas User")}));
  EXPECT_EQ(created.sharedBy.displayName, QStringLiteral("Me"));
}

TEST(SharingModelsTest, TrashRowsReadExpiryMetadataAndKinds) {
  // A case pairs one JSON text with the checks on the item read from it. The name goes into the
  // failure trace, since all cases share one call.
  struct Case {
    const char* name;
    const char* json;
    std::function<void(const TrashItem&)> check;
  };
  const std::vector<Case> cases = {
      {"no expiry never expires", R"({"id":"t"})",
       [](const TrashItem& t) {
         // Without an expiry the day count is empty, not 0, which would mean that the item is due
         // now.
         EXPECT_FALSE(t.expiresAt);
         EXPECT_FALSE(t.daysUntilPermanent(kNow));
         EXPECT_TRUE(t.deletedAt.isIdenticalTo(kNow));
         EXPECT_EQ(t.type, EntryType::file);
       }},
      {"unparsable expiry is now", R"({"expires_at":"next week"})",
       [](const TrashItem& t) {
         // The ASSERT only leaves this lambda. Text that can't be parsed counts as expiring at
         // kNow, hence 0 days left, unlike a public link, where such text means no expiry.
         ASSERT_TRUE(t.expiresAt);
         EXPECT_EQ(t.daysUntilPermanent(kNow), 0);
       }},
      {"numeric expiry is none", R"({"expires_at":12})", [](const TrashItem& t) { EXPECT_FALSE(t.expiresAt); }},
      {"days truncate", R"({"expires_at":"2030-01-01T00:00:00Z"})",
       [](const TrashItem& t) {
         // From 2029-12-29 00:00:01 to 2030-01-01 00:00:00 is one second short of three days, and
         // the count truncates to 2. A time past the expiry gives 0, not a negative number.
         const CardTime now = utc("2029-12-29T00:00:01Z");
         EXPECT_EQ(t.daysUntilPermanent(now), 2);
         EXPECT_EQ(t.daysUntilPermanent(utc("2031-01-01T00:00:00Z")), 0);
       }},
      {"empty metadata is none", R"({"e2ee_meta":"","storage_kind":"e2ee","is_dir":true})",
       [](const TrashItem& t) {
         // Empty metadata text reads as none, yet the item still counts as encrypted, because that
         // flag follows storage_kind and not the presence of metadata.
         EXPECT_FALSE(t.e2eeMeta);
         EXPECT_TRUE(t.isEncrypted);
         EXPECT_EQ(t.type, EntryType::folder);
       }},
      {"metadata decodes", R"({"e2ee_meta":"AAEC/w==","storage_kind":"plain","original_parent_id":"p"})",
       [](const TrashItem& t) {
         EXPECT_EQ(t.e2eeMeta, QByteArray::fromHex("000102ff"));
         // The counterpart of the case above: metadata is present, but the kind "plain" leaves the
         // item unencrypted.
         EXPECT_FALSE(t.isEncrypted);
         EXPECT_EQ(t.originalParentId, QStringLiteral("p"));
       }},
      {"metadata that is no text is none", R"({"e2ee_meta":5})", [](const TrashItem& t) { EXPECT_FALSE(t.e2eeMeta); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(TrashItem::fromJson(obj(c.json), kNow));
  }
  // Decoding is strict: foreign characters, a lone character, bare padding and left-out padding
  // are all refused. "AAEC/w" fails here while the same text with its "==" passes above. The last
  // entry shows that a fractional size is refused too.
  for (const char* bad : {R"({"e2ee_meta":"not*base64"})", R"({"e2ee_meta":"AAé="})", R"({"e2ee_meta":"J"})",
                          R"({"e2ee_meta":"===="})", R"({"e2ee_meta":"AAEC/w"})", R"({"size_bytes":1.5})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(TrashItem::fromJson(obj(bad), kNow), JsonFormatError);
  }
}

TEST(SharingModelsTest, AnalyticsDaysLandAtMidnightUtcOrTheEpoch) {
  // The three daily rows hold a good day, no day and an unparsable one; none of them may fail the
  // read or be dropped.
  const ShareAnalytics a = ShareAnalytics::fromJson(
      obj(R"({"visits":4,"unique_visitors_7d":2,"last_accessed_at":"bad",)"
          R"("daily":[{"day":"2026-01-05","views":3},{"views":1},{"day":"yesterday"}],)"
          R"("recent":[{"kind":"download"}],"top_downloads":[{"name":null,"downloads":2,"file_id":"f"}]})"),
      kNow);
  EXPECT_EQ(a.visits, 4);
  EXPECT_EQ(a.uniqueVisitors7d, 2);
  // An unparsable last access reads as none, though a number under the same key is a type error in
  // the last test.
  EXPECT_FALSE(a.lastAccessedAt);
  ASSERT_EQ(a.daily.size(), 3);
  EXPECT_TRUE(a.daily[0].day.isIdenticalTo(utc("2026-01-05T00:00:00Z")));
  EXPECT_EQ(a.daily[0].views, 3);
  // A row without a usable day keeps its place in the list with a default CardTime, so the list
  // still has three entries.
  EXPECT_TRUE(a.daily[1].day.isIdenticalTo(CardTime()));
  EXPECT_TRUE(a.daily[2].day.isIdenticalTo(CardTime()));
  ASSERT_EQ(a.recent.size(), 1);
  // An event without created_at takes the time passed in.
  EXPECT_TRUE(a.recent[0].createdAt.isIdenticalTo(kNow));
  ASSERT_EQ(a.topDownloads.size(), 1);
  // An explicit null reads like an absent name, and on the next line a null list like an empty
  // one.
  EXPECT_FALSE(a.topDownloads[0].name);
  EXPECT_TRUE(ShareAnalytics::fromJson(obj(R"({"daily":null})"), kNow).daily.isEmpty());
}

TEST(SharingModelsTest, LandingMetaCountsDownloadsLeftUnclamped) {
  const ShareLandingMeta meta = ShareLandingMeta::fromJson(obj(
      R"({"requires_password":true,"share":{"download_limit":3,"download_count":5,"permission":"view",)"
      R"("photo_size":"web","watermark":true},"file":{"name":"a.jpg","size_bytes":10.9,"mime_type":"image/jpeg"},)"
      R"("branding":{"studio_name":"Studio"},"share_token":"sp","share_token_expires_at":"2026-01-01T00:00:00Z"})"));
  // Limit 3 less count 5 gives -2. The value isn't clamped at zero, so readers must treat a
  // negative number as used up as well.
  EXPECT_EQ(meta.downloadsLeft, -2);
  // The fraction is cut off, 10.9 to 10. The trash record refuses a fractional size instead.
  EXPECT_EQ(meta.sizeBytes, 10);
  EXPECT_TRUE(meta.watermark);
  EXPECT_EQ(meta.branding, (AlbumBranding{QStringLiteral("Studio"), false}));
  EXPECT_EQ(meta.shareToken, QStringLiteral("sp"));
  EXPECT_EQ(meta.viewable, QStringLiteral("none"));

  // A null share object is read as if the key were absent, so everything taken from it is empty.
  const ShareLandingMeta bare = ShareLandingMeta::fromJson(obj(R"({"share":null})"));
  EXPECT_FALSE(bare.downloadsLeft);
  EXPECT_FALSE(bare.expiresAt);
  EXPECT_EQ(bare.permission, QString());
  EXPECT_FALSE(bare.branding);
  // An absent count is taken as 0, so the whole limit of 2 is left.
  EXPECT_EQ(ShareLandingMeta::fromJson(obj(R"({"share":{"download_limit":2}})")).downloadsLeft, 2);
}

TEST(SharingModelsTest, AlbumPagesNeedItemsAndAFolder) {
  // Both items and the offset lean on lenient parts: a fractional size_bytes is accepted, 50.0 is
  // taken as the offset 50, and sort and viewable have defaults when absent.
  const ShareAlbumPage page = ShareAlbumPage::fromJson(
      obj(R"({"folder":{"id":"r","name":"Root"},"items":[{"id":"1","name":"a.jpg","thumb":true,"size_bytes":3.5},)"
          R"({"id":"2","name":"b","viewable":"image"}],"next_offset":50.0})"));
  EXPECT_EQ(page.sort, QStringLiteral("name"));
  EXPECT_EQ(page.nextOffset, 50);
  ASSERT_EQ(page.items.size(), 2);
  EXPECT_EQ(page.items[0].viewable, QStringLiteral("none"));
  EXPECT_TRUE(page.items[0].thumb);
  EXPECT_EQ(page.items[1].viewable, QStringLiteral("image"));

  // In order: no items, no folder, a folder without a name, a parent_id that is no text, an item
  // without an id, an item without a name, and an entry that is no object. One bad item fails the
  // whole page rather than being skipped.
  for (const char* bad : {
           R"({"folder":{"id":"r","name":"Root"}})",
           R"({"items":[]})",
           R"({"folder":{"id":"r"},"items":[]})",
           R"({"folder":{"id":"r","name":"Root","parent_id":4},"items":[]})",
           R"({"folder":{"id":"r","name":"Root"},"items":[{"name":"no id"}]})",
           R"({"folder":{"id":"r","name":"Root"},"items":[{"id":"no name"}]})",
           R"({"folder":{"id":"r","name":"Root"},"items":[3]})",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ShareAlbumPage::fromJson(obj(bad)), JsonFormatError);
  }
  // Both keys are required: ok reads well beside pictures and fails on its own.
  EXPECT_TRUE(ShareAlbumWebArchiveCheck::fromJson(obj(R"({"ok":true,"pictures":3})")).ok);
  EXPECT_THROW(ShareAlbumWebArchiveCheck::fromJson(obj(R"({"ok":true})")), JsonFormatError);
}

TEST(SharingModelsTest, ShortDatesFollowTheZoneTheTimeIsHeldIn) {
  // Names under Etc carry the opposite sign, so "GMT-2" lies two hours ahead of UTC. The guard
  // must exist before the first conversion to local time below.
  const test::ZoneGuard zone("Etc/GMT-2");  // UTC+2
  const CardTime late = utc("2026-03-01T23:30:00Z");
  EXPECT_EQ(shortShareDate(late), QStringLiteral("2026-03-01"));
  // 23:30 UTC is 01:30 on the next day at UTC+2, so the same instant prints another date once it
  // is held as local time.
  EXPECT_EQ(shortShareDate(late.toLocal()), QStringLiteral("2026-03-02"));
  // Text without a zone prints the date as written, with no shift.
  EXPECT_EQ(shortShareDate(*CardTime::tryParseKeepingZone(QStringLiteral("2026-03-01T23:30:00"))),
            QStringLiteral("2026-03-01"));
  // The year is padded to four digits.
  EXPECT_EQ(shortShareDate(utc("0999-01-02T00:00:00Z")), QStringLiteral("0999-01-02"));
}

// One key of a wrong type per record fails the whole read as a type error.
TEST(SharingModelsTest, AKeyOfAnotherTypeIsATypeError) {
  // Required keys are present beside the mistyped one, as in "album item" and "archive", so that
  // the type fails the read and not an absence. The number 20260105 looks like a day but is still
  // refused, while unparsable text under that key is tolerated in the analytics test.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"link", [] { PublicShareLink::fromListing(obj(R"({"download_count":"1"})"), kNow); }},
      {"created link", [] { PublicShareLink::fromCreated(obj(R"({"has_password":"yes"})"), {}, {}, kNow); }},
      {"preview", [] { PreviewShareLink::fromJson(obj(R"({"created_at":1})")); }},
      {"owner share", [] { UserShare::fromOwnerListing(obj(R"({"shared_with_name":1})")); }},
      {"shared with me", [] { UserShare::fromSharedWithMe(obj(R"({"permission":true})")); }},
      {"created share", [] { UserShare::fromCreated(obj(R"({"file_id":2})"), {}, {}); }},
      {"my shares", [] { MyShares::fromJson(obj(R"({"public_shares":{}})"), kNow); }},
      {"trash", [] { TrashItem::fromJson(obj(R"({"is_dir":"true"})"), kNow); }},
      {"acl", [] { AclEntry::fromJson(obj(R"({"read":1})")); }},
      {"member", [] { NasMember::fromJson(obj(R"({"role":[]})")); }},
      {"analytics", [] { ShareAnalytics::fromJson(obj(R"({"last_accessed_at":5})"), kNow); }},
      {"daily", [] { ShareDailyCount::fromJson(obj(R"({"day":20260105})")); }},
      {"top download", [] { ShareTopDownload::fromJson(obj(R"({"file_id":1})")); }},
      {"access event", [] { ShareAccessEvent::fromJson(obj(R"({"kind":1})"), kNow); }},
      {"invite", [] { InviteLinkResult::fromJson(obj(R"({"max_uses":"3"})"), 1); }},
      {"meta", [] { ShareLandingMeta::fromJson(obj(R"({"share":"x"})")); }},
      {"branding", [] { AlbumBranding::fromJson(obj(R"({"has_logo":1})")); }},
      {"album item", [] { ShareAlbumItem::fromJson(obj(R"({"id":"1","name":"n","size_bytes":"3"})")); }},
      {"archive", [] { ShareAlbumWebArchiveCheck::fromJson(obj(R"({"ok":1,"pictures":1})")); }},
  };
  for (const auto& [name, read] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(read(), JsonFormatError);
  }
}

}  // namespace
}  // namespace lk
