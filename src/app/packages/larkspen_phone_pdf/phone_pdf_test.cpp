/*
 * Tests PhonePdf first with nothing on the other end of the channel, then against
 * FakePhonePdfNative on the same messenger. Tests override the fake's replies, look at the calls
 * it received, hold back an open, or send readBlock to the application as the renderer would.
 * Readers are kept for the whole process, so the tests that count them compare with a number taken
 * beforehand and not with zero.
 */
#include "packages/larkspen_phone_pdf/phone_pdf.h"

#include <gtest/gtest.h>

#include "fakes/phone_pdf/fake_phone_pdf_native.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Answers a read with its own range as text, so offset 524288 and length 7 give "524288:7" and a
// test can see which request got which bytes.
QCoro::Task<QByteArray> echoRange(qint64 offset, qint64 length) {
  co_return QByteArray::number(offset) + ':' + QByteArray::number(length);
}

// An invalid offset or length leaves its key out of the map, which is how a test sends an
// incomplete request.
QVariantMap block(qint64 stream, QVariant offset, QVariant length) {
  QVariantMap map{{"stream", stream}};
  if (offset.isValid()) map.insert("offset", offset);
  if (length.isValid()) map.insert("length", length);
  return map;
}

TEST(PhonePdfWithoutNativeSide, ReportsTheRendererAndStreamingMissing) {
  ChannelMessenger messenger;
  MethodChannel channel{PhonePdf::kChannelName, ChannelMessenger::app, &messenger};
  PhonePdf pdf{channel};
  const int before = PhonePdf::registeredStreams();
  EXPECT_THROW(test::runTask(pdf.open("/tmp/a.pdf", std::nullopt)), PhonePdfUnavailable);
  // The same missing handler gives a different exception than open does, because openStream
  // translates it.
  EXPECT_THROW(test::runTask(pdf.openStream(echoRange, 100)), PdfStreamUnavailable);
  // The reader was registered before the call failed, so an equal count shows that it was taken
  // out again.
  EXPECT_EQ(PhonePdf::registeredStreams(), before);
  EXPECT_FALSE(test::runTask(pdf.streamSupported()));
}

struct PhonePdfTest : ::testing::Test {
  ChannelMessenger messenger;
  MethodChannel channel{PhonePdf::kChannelName, ChannelMessenger::app, &messenger};
  fakes::FakePhonePdfNative native{&messenger};
  PhonePdf pdf{channel};

  // Overrides the one named method and gives nullopt for the others. A second call replaces the
  // first override.
  void answerAll(const QString& method, ChannelResult result) {
    native.answer = [method, result](const QString& m, const QVariantMap&) -> std::optional<ChannelResult> {
      if (m == method) return result;
      return std::nullopt;
    };
  }
};

TEST_F(PhonePdfTest, TranslatesErrorCodesExactly) {
  // The value unchanged stands for a PhonePdfChannelError that keeps the code as sent.
  enum Expect { password, encrypted, notPdf, unreadable, stream, unchanged };
  // "IO" and "Not-a-pdf" differ from known codes only in case and must not be translated.
  const struct {
    QString code;
    Expect expect;
  } cases[] = {
      {"password-required", password}, {"encrypted-unsupported", encrypted},
      {"not-a-pdf", notPdf},           {"io", unreadable},
      {"stream-unavailable", stream},  {"IO", unchanged},
      {"Not-a-pdf", unchanged},        {"busy", unchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.toStdString());
    answerAll("open", ChannelResult::error(c.code, "renderer says no"));
    try {
      test::runTask(pdf.open("/tmp/a.pdf", std::nullopt));
      // Records a failure if open returns; an exception of a type not caught below leaves the test
      // body and fails it as well.
      ADD_FAILURE() << "opened";
    } catch (const PdfPasswordRequired&) {
      EXPECT_EQ(c.expect, password);
    } catch (const PdfEncryptedUnsupported&) {
      EXPECT_EQ(c.expect, encrypted);
    } catch (const PdfNotAPdf&) {
      EXPECT_EQ(c.expect, notPdf);
    } catch (const PdfUnreadable&) {
      EXPECT_EQ(c.expect, unreadable);
    } catch (const PdfStreamUnavailable&) {
      EXPECT_EQ(c.expect, stream);
    } catch (const PhonePdfChannelError& e) {
      EXPECT_EQ(c.expect, unchanged);
      EXPECT_EQ(e.code(), c.code);
    }
  }
}

TEST_F(PhonePdfTest, OpenSendsANullPasswordFirstAndReadsTheReply) {
  auto doc = test::runTask(pdf.open("/tmp/a.pdf", std::nullopt));
  EXPECT_EQ(doc->pageCount(), 3);
  ASSERT_EQ(native.count("open"), 1);
  const QVariantMap sent = native.calls()[0].arguments;
  // Checked apart from the value, because value() also gives a null variant for a key that is
  // missing.
  ASSERT_TRUE(sent.contains("password"));
  EXPECT_TRUE(sent.value("password").isNull());
  EXPECT_EQ(sent.value("path"), "/tmp/a.pdf");

  test::runTask(pdf.open("/tmp/a.pdf", QString("secret")));
  EXPECT_EQ(native.calls().last().arguments.value("password"), "secret");
}

TEST_F(PhonePdfTest, RejectsRepliesOfTheWrongShape) {
  // In turn: no map at all, an id that is a real, a page count that is text, a page count that is
  // absent and one that is negative. 3.0 is refused although it would convert to 3 without loss.
  const QVariant replies[] = {
      QVariant(),
      QVariantMap{{"id", 3.0}, {"pageCount", 2}},
      QVariantMap{{"id", 3}, {"pageCount", "2"}},
      QVariantMap{{"id", 3}},
      QVariantMap{{"id", 3}, {"pageCount", -1}},
  };
  for (const QVariant& reply : replies) {
    answerAll("open", ChannelResult::success(reply));
    EXPECT_THROW(test::runTask(pdf.open("/tmp/a.pdf", std::nullopt)), PhonePdfFormatError);
  }
}

TEST_F(PhonePdfTest, PageSizesBecomeRealsAndRenderNeedsBytes) {
  auto doc = test::runTask(pdf.open("/tmp/a.pdf", std::nullopt));
  const QSizeF size = test::runTask(doc->pageSize(0));
  EXPECT_EQ(size, QSizeF(612.0, 792.0));
  // One real and one whole number, both of which must be accepted.
  native.pageSize = [](int) { return QVariantMap{{"width", 595.5}, {"height", 842}}; };
  EXPECT_EQ(test::runTask(doc->pageSize(1)), QSizeF(595.5, 842.0));
  // The text "595" could be converted to a number but must be refused.
  native.pageSize = [](int) { return QVariantMap{{"width", "595"}, {"height", 842}}; };
  EXPECT_THROW(test::runTask(doc->pageSize(1)), PhonePdfFormatError);

  // Page 2 at width 3 and height 2: the unequal sides would show up swapped arguments, both in the
  // pixels and in the map checked below.
  EXPECT_EQ(test::runTask(doc->render(2, 3, 2)), fakes::fakePdfPixels(2, 3, 2));
  const QVariantMap sent = native.calls().last().arguments;
  EXPECT_EQ(sent.value("id").toLongLong(), 1);
  EXPECT_EQ(sent.value("index").toInt(), 2);
  EXPECT_EQ(sent.value("width").toInt(), 3);
  EXPECT_EQ(sent.value("height").toInt(), 2);
  // A string would convert to bytes without complaint, so this shows that render looks at the
  // type.
  answerAll("render", ChannelResult::success(QString("pixels")));
  EXPECT_THROW(test::runTask(doc->render(0, 1, 1)), std::logic_error);
}

TEST_F(PhonePdfTest, StreamsGetDistinctNumbersAndTheFixedBlockSize) {
  auto first = test::runTask(pdf.openStream(echoRange, 1000));
  auto second = test::runTask(pdf.openStream(echoRange, 2000));
  ASSERT_EQ(native.count("openStream"), 2);
  const QVariantMap a = native.calls()[0].arguments;
  const QVariantMap b = native.calls()[1].arguments;
  // The block size goes out as a plain int, while size and stream are 64-bit values.
  EXPECT_EQ(a.value("blockSize").typeId(), QMetaType::Int);
  EXPECT_EQ(a.value("blockSize").toInt(), 524288);
  EXPECT_EQ(b.value("blockSize").toInt(), 524288);
  EXPECT_EQ(a.value("size").toLongLong(), 1000);
  EXPECT_NE(a.value("stream"), b.value("stream"));
  // Closing takes both readers out of the process-wide table.
  test::runTask(first->close());
  test::runTask(second->close());
}

TEST_F(PhonePdfTest, ReadBlockIsServedWhileTheOpenIsPendingAndClosedAfterwards) {
  const int before = PhonePdf::registeredStreams();
  // Holds back the reply to openStream, so the open stays pending until the gate is set.
  auto gate = native.hold("openStream");
  test::Started<std::shared_ptr<PhonePdfDocument>> opening(pdf.openStream(echoRange, 5000));
  // The stream number is known only from the call's arguments, so the test waits until the call
  // has arrived.
  ASSERT_TRUE(test::waitUntil([&] { return native.count("openStream") == 1; }));
  const qint64 stream = native.calls()[0].arguments.value("stream").toLongLong();

  // Two blocks at once while the open still waits.
  test::Started<ChannelResult> one(native.readBlock(block(stream, 0, 10)));
  // Starts where the first full block ends, and runs beside the first read to show that the two
  // replies are not mixed up.
  test::Started<ChannelResult> two(native.readBlock(block(stream, 524288, 7)));
  ASSERT_TRUE(test::waitUntil([&] { return one.done() && two.done(); }));
  // Still pending, so the blocks were served without waiting for the open to finish.
  EXPECT_FALSE(opening.done());
  EXPECT_EQ(one.result().value.toByteArray(), "0:10");
  EXPECT_EQ(two.result().value.toByteArray(), "524288:7");

  // A missing offset, a missing length, a real length and a text offset. Each must fail with some
  // code other than "closed", since the stream itself is still registered.
  const QVariant bad[][2] = {{QVariant(), 4}, {0, QVariant()}, {0, 4.0}, {"0", 4}};
  for (const auto& args : bad) {
    const ChannelResult r = test::runTask(native.readBlock(block(stream, args[0], args[1])));
    EXPECT_EQ(r.kind, ChannelResult::Kind::error);
    EXPECT_NE(r.code, "closed");
  }
  // A number far above those given out so far, so no reader is found.
  const ChannelResult unknown = test::runTask(native.readBlock(block(stream + 1000, 0, 4)));
  EXPECT_EQ(unknown.code, "closed");
  // readBlock is the one method the application serves on this channel.
  const ChannelResult other = test::runTask(native.channel().invokeMethod("writeBlock", block(stream, 0, 4)));
  EXPECT_TRUE(other.isNotImplemented());

  gate->set();
  ASSERT_TRUE(test::waitUntil([&] { return opening.done(); }));
  auto doc = opening.result();
  // A successful open leaves its reader registered until the document closes.
  EXPECT_EQ(PhonePdf::registeredStreams(), before + 1);
  test::runTask(doc->close());
  EXPECT_EQ(PhonePdf::registeredStreams(), before);
  // The handler outlives the document, so the answer is "closed" and not "not implemented".
  const ChannelResult after = test::runTask(native.readBlock(block(stream, 0, 4)));
  EXPECT_EQ(after.code, "closed");
}

// The renderer's own error must come through unchanged, unlike the missing-handler case, and still
// take the reader away.
TEST_F(PhonePdfTest, AFailedStreamOpenRemovesItsReader) {
  const int before = PhonePdf::registeredStreams();
  answerAll("openStream", ChannelResult::error("not-a-pdf"));
  EXPECT_THROW(test::runTask(pdf.openStream(echoRange, 10)), PdfNotAPdf);
  EXPECT_EQ(PhonePdf::registeredStreams(), before);
}

TEST_F(PhonePdfTest, CloseSendsOnceAndAFailedCloseStillRemovesTheReader) {
  auto doc = test::runTask(pdf.open("/tmp/a.pdf", std::nullopt));
  test::runTask(doc->close());
  // The second close returns without a call, so the count below stays at one.
  test::runTask(doc->close());
  EXPECT_EQ(native.count("close"), 1);

  const int before = PhonePdf::registeredStreams();
  auto streamed = test::runTask(pdf.openStream(echoRange, 10));
  EXPECT_EQ(PhonePdf::registeredStreams(), before + 1);
  // Set after the open, so that only the close fails; the reader has to go before the error
  // reaches the caller.
  answerAll("close", ChannelResult::error("io"));
  EXPECT_THROW(test::runTask(streamed->close()), PdfUnreadable);
  EXPECT_EQ(PhonePdf::registeredStreams(), before);
  // One close from each of the two documents.
  EXPECT_EQ(native.count("close"), 2);
}

TEST_F(PhonePdfTest, StreamSupportReadsNullAsFalse) {
  EXPECT_TRUE(test::runTask(pdf.streamSupported()));
  answerAll("streamSupported", ChannelResult::success());
  EXPECT_FALSE(test::runTask(pdf.streamSupported()));
  // The same code that gives PdfUnreadable on a document call stays a plain channel error for this
  // query.
  answerAll("streamSupported", ChannelResult::error("io"));
  EXPECT_THROW(test::runTask(pdf.streamSupported()), PhonePdfChannelError);
}

}  // namespace
}  // namespace lk
