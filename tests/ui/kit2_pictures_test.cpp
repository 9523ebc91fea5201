/*
 * Checks how pictures and file previews load from a fake NAS, what they show meanwhile, and how
 * many requests they cost. A test sets up files, faults or cached bytes first, then loads QML,
 * waits for a status or phase, and finally counts requests on the server. The server, the active
 * client and the cache come from the base fixture and are shared by every scene in a test, so
 * counts add up across scenes. Previews step from the thumbnail to the whole file and then to a
 * glyph, and several tests follow that path.
 */
#include <gtest/gtest.h>

#include <QQuickItem>

#include "ui/kit2_picture_fixture.h"

namespace lk::test {
namespace {

namespace fk = lk::fakes;

// The numbers must match those of the picture's QML status property, which is compared as a plain
// int.
enum Status { Null = 0, Ready = 1, Loading = 2, Error = 3 };

class PicturesTest : public KitPictureTest {
protected:
  // The base goes first, because it installs the file routes and signs the client in. File p1 then
  // gets an 800 x 600 JPEG as its content and a 400 x 300 PNG as its thumbnail.
  void SetUp() override {
    KitPictureTest::SetUp();
    photo_ = pictureBytes(800, 600, "JPG").toStdString();
    fk::putFile(nas_, "p1", {photo_, "image/jpeg", pictureBytes(400, 300).toStdString(), "image/png"});
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value.
  QObject* load(const QByteArray& body) {
    QObject* root = h_.loadKit(body, 600, 400);
    EXPECT_TRUE(root) << h_.lastError().toStdString();
    return root;
  }
  // Counts requests since the NAS started, so a test that acts twice compares running totals.
  int gets(const std::string& path) { return nas_.server().requestCount("GET", path); }
  // Reads the status at this moment without running events, which lets tests prove that something
  // happened at once. The named object must exist.
  int statusOf(const char* name) { return h_.findObject(QString::fromLatin1(name))->property("status").toInt(); }
  bool settle(const char* name, int status) {
    return waitUntil([&] { return statusOf(name) == status; }, 5000);
  }
  // The faults sit on the routes, not on one file, so they hit every file until clearFaults().
  void failThumbnailsAndContent() {
    nas_.server().setFault("GET", fk::kThumbnailRoute, {.status = 500});
    nas_.server().setFault("GET", fk::kContentRoute, {.status = 500});
  }

  // Kept so that tests can put the same bytes in the cache or serve them under another id.
  std::string photo_;
};

TEST_F(PicturesTest, TwoTilesWithOneKeyMakeOneRequestAndBothShowThePicture) {
  // The NAS holds its answers until release(), so the loading state can be examined without a
  // race.
  nas_.server().setFault("GET", fk::kContentRoute, {.hold = true});
  load(R"(
Row {
    AuthImage { objectName: "a"; width: 80; height: 60; path: "/api/v1/files/p1/content"; revision: "1" }
    AuthImage { objectName: "b"; width: 80; height: 60; path: "/api/v1/files/p1/content"; revision: "1" }
    AuthImage { objectName: "c"; width: 80; height: 60; path: "/api/v1/files/p1/content"; revision: "2" }
})");
  // Tiles a and b share path and revision and so one request; c differs in its revision and needs
  // its own.
  ASSERT_TRUE(nas_.server().waitForRequest("GET", fk::contentPathOf("p1"), 2));
  // While it runs: a skeleton in a box of the given size.
  EXPECT_EQ(statusOf("a"), Loading);
  QQuickItem* skeleton = itemNamed(h_, QStringLiteral("authImageSkeleton"));
  ASSERT_TRUE(skeleton);
  EXPECT_TRUE(skeleton->isVisible());
  EXPECT_EQ(skeleton->size(), QSizeF(80, 60));
  EXPECT_EQ(cache_.inFlight(), 2);
  nas_.server().release("GET", fk::kContentRoute);
  ASSERT_TRUE(settle("a", Ready) && settle("b", Ready) && settle("c", Ready));
  // Counted again after all three have settled, so a late request for b would show up.
  EXPECT_EQ(gets(fk::contentPathOf("p1")), 2);  // one per revision
  EXPECT_EQ(itemNamed(h_, QStringLiteral("a"))->size(), QSizeF(80, 60));
}

TEST_F(PicturesTest, ACachedPictureShowsInTheSameFrameDecodedAtTheBoxSize) {
  // The key is the bare path, since the tile below has no revision.
  cache_.put(QStringLiteral("/api/v1/files/p1/content"), QByteArray::fromStdString(photo_));
  load(R"(Item { AuthImage { objectName: "a"; width: 40; height: 40; path: "/api/v1/files/p1/content" } })");
  // Read without waiting: the picture has to be ready as soon as the scene is loaded.
  EXPECT_EQ(statusOf("a"), Ready);  // no skeleton, no request
  EXPECT_EQ(gets(fk::contentPathOf("p1")), 0);
  const QSize decoded = itemNamed(h_, QStringLiteral("authImageView"))->property("decodedSize").toSize();
  // Covering the box scales by 40 / 600, which gives 53.3 x 40; the bound of 54 leaves room for
  // rounding up.
  EXPECT_EQ(decoded.height(), 40);  // 800 x 600 covering 40 x 40
  EXPECT_LE(decoded.width(), 54);
}

TEST_F(PicturesTest, SquareBottomCornersKeepThePictureAndRoundTopOnesCutIt) {
  // The bytes come from the cache, so the path needs no file on the NAS.
  cache_.put(QStringLiteral("/pic"), pictureBytes(100, 100));
  load(R"(Item { AuthImage { objectName: "a"; width: 100; height: 100; path: "/pic"; radius: 12; bottomRadius: 0 } })");
  ASSERT_EQ(statusOf("a"), Ready);
  h_.frame();
  const QImage shot = h_.window()->grabWindow();
  // A 1 x 1 picture from the same helper supplies the expected colour, so the test does not repeat
  // the value.
  const QRgb picture = QImage::fromData(pictureBytes(1, 1)).pixel(0, 0);
  EXPECT_EQ(shot.pixel(50, 50), picture);
  EXPECT_EQ(shot.pixel(1, 98), picture);   // bottom left: square
  EXPECT_EQ(shot.pixel(98, 98), picture);  // bottom right: square
  // With a radius of 12 the corner's circle is centred on (12, 12). This pixel lies nearly 15 px
  // from there and is cut away, while at the bottom the same inset still shows the picture.
  EXPECT_NE(shot.pixel(1, 1), picture);    // top left: rounded away
  EXPECT_NE(shot.pixel(98, 1), picture);
}

TEST_F(PicturesTest, AFailureShowsTheImageIconAndTheNextBuildAsksAgain) {
  failThumbnailsAndContent();
  QObject* root =
      load(R"(Item { AuthImage { objectName: "a"; width: 100; height: 100; path: "/api/v1/files/p1/content" } })");
  ASSERT_TRUE(settle("a", Error));
  QQuickItem* glyph = itemNamed(h_, QStringLiteral("fileTypeGlyph"));
  ASSERT_TRUE(glyph);
  EXPECT_EQ(glyph->property("glyph").toString(), QStringLiteral("image"));
  QQuickItem* box = itemNamed(h_, QStringLiteral("fileTypeIconBox"));
  // A margin of 30 on each side of a 100 px picture leaves 40 px for the icon box.
  EXPECT_EQ(box->mapToItem(qobject_cast<QQuickItem*>(root), QPointF(0, 0)), QPointF(30, 30));  // centred
  EXPECT_EQ(gets(fk::contentPathOf("p1")), 1);

  nas_.server().clearFaults();
  QObject* image = h_.findObject(QStringLiteral("a"));
  // Setting the same path again would be no change, so it is emptied first to make the picture ask
  // anew.
  image->setProperty("path", QString());
  image->setProperty("path", QStringLiteral("/api/v1/files/p1/content"));
  ASSERT_TRUE(settle("a", Ready));
  // The second request shows that the failed answer was not kept in the cache.
  EXPECT_EQ(gets(fk::contentPathOf("p1")), 2);
}

TEST_F(PicturesTest, UndecodableBytesStayCachedAndShowTheFallbackWithoutNewRequests) {
  // The empty third field means that the file has no thumbnail.
  fk::putFile(nas_, "bad", {"this is not a picture", "image/jpeg", ""});
  load(R"(
Column {
    id: col
    AuthImage { objectName: "a"; width: 50; height: 50; path: "/api/v1/files/bad/content" }
    function addAnother() {
        Qt.createQmlObject('import Larkspen.Theme; AuthImage { objectName: "b"; width: 50; height: 50; path: "/api/v1/files/bad/content" }', col)
    }
})");
  ASSERT_TRUE(settle("a", Error));
  // The download itself succeeded, so its bytes are kept although they do not decode.
  EXPECT_TRUE(cache_.contains(QStringLiteral("/api/v1/files/bad/content")));
  QMetaObject::invokeMethod(h_.findObject(QStringLiteral("a"))->parent(), "addAnother");
  // Read without waiting: the second picture takes the cached bytes and fails at once, with no
  // request of its own.
  EXPECT_EQ(statusOf("b"), Error);
  EXPECT_EQ(gets(fk::contentPathOf("bad")), 1);
}

TEST_F(PicturesTest, WithoutAnActiveClientItFailsAndAskAgainOnceOneArrives) {
  // Has to happen before loading, so the first attempt finds no client.
  kitOf(h_).setActiveClient(nullptr);
  load(R"(Item { AuthImage { objectName: "a"; width: 50; height: 50; path: "/api/v1/files/p1/content" } })");
  ASSERT_TRUE(settle("a", Error));
  kitOf(h_).setActiveClient(client_);
  ASSERT_TRUE(settle("a", Ready));
  // The attempt without a client sent nothing, and the arrival of one was enough to start again,
  // since the path was never touched.
  EXPECT_EQ(gets(fk::contentPathOf("p1")), 1);
}

// The preview of one entry in the list variant.
QByteArray preview(const char* entryJson, const char* variant = "list") {
  // The JSON is pasted in as a JavaScript object literal, so keys need no quotes. The entry lives
  // on the outer Item and the preview binds to it, so useEntry() swaps the entry under the same
  // preview object instead of building a new one.
  return QByteArray(
             "Item { width: 300; height: 300\n"
             "  property var entry: FileKit.entryFromJson(") +
         entryJson +
         ")\n  function useEntry(json) { entry = FileKit.entryFromJson(json) }\n  FileEntryPreview { objectName: "
         "\"preview\"; entry: parent.entry; variant: \"" +
         variant + "\" }\n}";
}

TEST_F(PicturesTest, AFailingThumbnailFallsBackToTheContentThenTheGlyphAfterExactlyTwoRequests) {
  failThumbnailsAndContent();
  load(preview(R"({ id: "p1", name: "beach.jpg", checksum: "c1", updated_at: "2024-03-07T23:30:00Z" })"));
  QObject* p = h_.findObject(QStringLiteral("preview"));
  // Phase 0 shows the thumbnail, 1 the whole file and 2 the glyph.
  ASSERT_TRUE(waitUntil([&] { return p->property("phase").toInt() >= 2; }, 5000));
  EXPECT_TRUE(p->property("glyphOnly").toBool());
  EXPECT_EQ(gets(fk::thumbnailPathOf("p1")), 1);
  EXPECT_EQ(gets(fk::contentPathOf("p1")), 1);
  const auto thumbs = nas_.server().requests("GET", fk::thumbnailPathOf("p1"));
  ASSERT_EQ(thumbs.size(), 1u);
  // The list variant asks for 200; the grid variant further down asks for 400.
  EXPECT_EQ(thumbs.front().queryValue("size"), "200");
  // A few more frames give a wrong retry the chance to happen before the phase and the counts are
  // checked again.
  for (int i = 0; i < 5; ++i) h_.frame();
  EXPECT_EQ(p->property("phase").toInt(), 2);
  EXPECT_EQ(gets(fk::thumbnailPathOf("p1")) + gets(fk::contentPathOf("p1")), 2);
}

TEST_F(PicturesTest, AThumbnailTheNasCannotRenderIsShownFromTheContent) {
  fk::putFile(nas_, "p2", {photo_, "image/jpeg", "", "image/jpeg"});  // no thumbnail: 404
  load(preview(R"({ id: "p2", name: "beach.jpg", checksum: "c1" })", "grid"));
  QObject* p = h_.findObject(QStringLiteral("preview"));
  // The phase is awaited first, so the Ready that follows belongs to the whole file and not to the
  // thumbnail step.
  ASSERT_TRUE(waitUntil([&] { return p->property("phase").toInt() == 1; }, 5000));
  ASSERT_TRUE(settle("previewImage", Ready));
  EXPECT_EQ(gets(fk::contentPathOf("p2")), 1);
  const auto thumbs = nas_.server().requests("GET", fk::thumbnailPathOf("p2"));
  ASSERT_EQ(thumbs.size(), 1u);
  EXPECT_EQ(thumbs.front().queryValue("size"), "400");
}

// The whole file was fetched before and does not decode: the next preview of the
// entry finds it cached at its second step and must still reach the glyph.
TEST_F(PicturesTest, ACachedUndecodableWholeFileStillEndsInTheGlyph) {
  fk::putFile(nas_, "bad", {"not a picture", "image/jpeg", ""});  // no thumbnail either
  load(R"(
Column {
    id: col
    property var entry: FileKit.entryFromJson({ id: "bad", name: "broken.jpg", checksum: "c" })
    FileEntryPreview { objectName: "first"; entry: col.entry }
    function addAnother() {
        Qt.createQmlObject('import Larkspen.Theme; FileEntryPreview { objectName: "second"; entry: col.entry }', col)
    }
})");
  QObject* first = h_.findObject(QStringLiteral("first"));
  ASSERT_TRUE(waitUntil([&] { return first->property("phase").toInt() >= 2; }, 5000));
  ASSERT_EQ(gets(fk::contentPathOf("bad")), 1);
  // A single entry also shows that the failed thumbnail left nothing behind.
  ASSERT_EQ(cache_.size(), 1);  // the undecodable whole file
  QMetaObject::invokeMethod(first->parent(), "addAnother");
  QObject* second = h_.findObject(QStringLiteral("second"));
  ASSERT_TRUE(second);
  // The second preview asks for the thumbnail and fails, moves to phase 1, finds the bytes already
  // in the cache, fails to decode them and must still move on to phase 2.
  EXPECT_TRUE(waitUntil([&] { return second->property("phase").toInt() >= 2; }, 3000));
  EXPECT_TRUE(second->property("glyphOnly").toBool());
  EXPECT_EQ(gets(fk::thumbnailPathOf("bad")), 2);  // failures are not remembered
  EXPECT_EQ(gets(fk::contentPathOf("bad")), 1);    // undecodable bytes are
}

TEST_F(PicturesTest, WhichEntriesAskTheNas) {
  fk::putFile(nas_, "h1", {photo_, "image/heic", pictureBytes(200, 200).toStdString(), "image/png"});
  // Each row but the first has a reason not to ask: a video, an encrypted file, an image without a
  // checksum, a folder and a document. The clip has only a generic MIME type, so its glyph has to
  // come from the name, and the upper-case PDF suffix must count like a lower-case one.
  const struct {
    const char* json;
    const char* glyph;  // the glyph when no picture is asked for
    bool asks;
    bool badge;
  } cases[] = {
      {R"({ id: "h1", name: "IMG_1.HEIC", mime_type: "image/heic", checksum: "c" })", "", true, false},
      {R"({ id: "v1", name: "clip.mp4", mime_type: "application/octet-stream", checksum: "c" })", "play_circle_fill",
       false, false},
      {R"({ id: "e1", name: "secret.jpg", checksum: "c", storage_kind: "e2ee" })", "image", false, true},
      {R"({ id: "n1", name: "fresh.jpg" })", "image", false, false},
      {R"({ id: "d1", name: "Photos", is_dir: true, checksum: "c" })", "folder", false, false},
      {R"({ id: "r1", name: "report.PDF" })", "picture_as_pdf", false, false},
  };
  for (const auto& c : cases) {
    // A new scene for each case, but with the same client, so all requests end up on one server
    // and can be totalled after the loop.
    KitHarness h;
    kitOf(h).setActiveClient(client_);
    ASSERT_TRUE(h.loadKit(preview(c.json))) << h.lastError().toStdString();
    QQuickItem* p = itemNamed(h, QStringLiteral("preview"));
    h.frame();
    EXPECT_EQ(p->width(), 40) << c.json;
    EXPECT_EQ(p->height(), 40) << c.json;
    EXPECT_EQ(p->property("glyphOnly").toBool(), !c.asks) << c.json;
    if (!c.asks) {
      EXPECT_EQ(itemNamed(h, QStringLiteral("fileTypeGlyph"))->property("glyph").toString(),
                QString::fromLatin1(c.glyph))
          << c.json;
      // Only the encrypted entry carries the lock.
      EXPECT_EQ(itemNamed(h, QStringLiteral("fileTypeLockBadge"))->isVisible(), c.badge) << c.json;
    } else {
      QObject* image = h.findObject(QStringLiteral("previewImage"));
      // Waiting here makes sure that the one expected request has finished before the totals are
      // taken.
      EXPECT_TRUE(waitUntil([&] { return image->property("status").toInt() == Ready; }, 5000)) << c.json;
    }
  }
  EXPECT_EQ(gets(fk::thumbnailPathOf("h1")), 1);
  // Looks at every route, so a request of another kind would be noticed too.
  EXPECT_EQ(nas_.server().requests().size(), 1u);  // nothing for the others
}

TEST_F(PicturesTest, AnEntryThatGetsItsChecksumShowsItsThumbnail) {
  load(preview(R"({ id: "p1", name: "beach.jpg" })"));
  QObject* p = h_.findObject(QStringLiteral("preview"));
  h_.frame();
  // Without a checksum the preview stays on the glyph and asks for nothing, even though p1 has a
  // thumbnail on the NAS.
  EXPECT_TRUE(p->property("glyphOnly").toBool());
  const QVariantMap indexed{{QStringLiteral("id"), QStringLiteral("p1")},
                            {QStringLiteral("name"), QStringLiteral("beach.jpg")},
                            {QStringLiteral("checksum"), QStringLiteral("c1")}};
  QMetaObject::invokeMethod(p->parent(), "useEntry", Q_ARG(QVariant, QVariant(indexed)));
  ASSERT_TRUE(settle("previewImage", Ready));
  EXPECT_FALSE(p->property("glyphOnly").toBool());
  EXPECT_EQ(gets(fk::thumbnailPathOf("p1")), 1);
  // The total covers the time before the checksum as well, so it proves that the first state sent
  // nothing.
  EXPECT_EQ(nas_.server().requests().size(), 1u);
}

TEST_F(PicturesTest, ThePhaseBelongsToTheEntry) {
  failThumbnailsAndContent();
  fk::putFile(nas_, "p3", {photo_, "image/jpeg", pictureBytes(200, 200).toStdString(), "image/png"});
  load(preview(R"({ id: "p1", name: "a.jpg", checksum: "c" })"));
  QObject* p = h_.findObject(QStringLiteral("preview"));
  ASSERT_TRUE(waitUntil([&] { return p->property("phase").toInt() >= 2; }, 5000));
  // Cleared before the switch, because the faults apply to the routes and would make p3 fail as
  // well.
  nas_.server().clearFaults();
  // The same delegate for another entry starts again at the thumbnail.
  QObject* root = p->parent();
  const QVariantMap other{{QStringLiteral("id"), QStringLiteral("p3")},
                          {QStringLiteral("name"), QStringLiteral("b.jpg")},
                          {QStringLiteral("checksum"), QStringLiteral("c")}};
  QMetaObject::invokeMethod(root, "useEntry", Q_ARG(QVariant, QVariant(other)));
  // Read straight after the call: the phase must already be reset when the entry changes, not one
  // event later.
  EXPECT_EQ(p->property("phase").toInt(), 0);
  ASSERT_TRUE(settle("previewImage", Ready));
  EXPECT_EQ(gets(fk::thumbnailPathOf("p3")), 1);
  // Had the old phase been carried over, the preview would have skipped the thumbnail and gone to
  // the content or the glyph.
  EXPECT_EQ(gets(fk::contentPathOf("p3")), 0);
}

}  // namespace
}  // namespace lk::test
