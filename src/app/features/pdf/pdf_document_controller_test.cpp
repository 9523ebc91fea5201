/*
 * Drives the controller with a fake PDF API and a scripted password prompt, and records the state
 * at each stateChanged signal. Simple cases run an open to its end. The dispose cases start it in
 * the background, wait until it hangs at a gate, dispose the controller and then open the gate,
 * which fixes the order of events without relying on timing.
 */
#include "features/pdf/pdf_document_controller.h"

#include <gtest/gtest.h>

#include "features/pdf/pdf_test_document.h"
#include "support/test_support.h"

namespace lk {
namespace {

// The user at the password prompt: gives the answers in turn, after the gate when set.
struct Prompt {
  QList<std::optional<QString>> answers;
  int asked = 0;
  std::shared_ptr<Pending<void>> gate;
};

// The turn is counted before the gate, so a test can see that the prompt is up while the answer is
// still held back. Past the end of the list, value() gives an empty optional, which means
// declining.
QCoro::Task<std::optional<QString>> answerPrompt(Prompt* prompt) {
  const int turn = prompt->asked++;
  if (prompt->gate) co_await *prompt->gate;
  co_return prompt->answers.value(turn);
}

// A reader for tests in which the content of the stream plays no part.
QCoro::Task<QByteArray> noBytes(qint64, qint64) { co_return QByteArray(); }

template <typename E>
std::function<void()> throwing() {
  return [] { throw E(); };
}

// pdf is declared before controller, which keeps a reference to it and so must be destroyed first.
struct PdfDocumentControllerTest : ::testing::Test {
  test::FakePdfApi pdf;
  PdfDocumentController controller{pdf};
  QList<PdfDocState> seen;
  Prompt prompt;

  void SetUp() override {
    QObject::connect(&controller, &PdfDocumentController::stateChanged, [this] { seen.append(controller.state()); });
  }
  QCoro::Task<void> open() {
    return controller.open("/tmp/doc.pdf", [this] { return answerPrompt(&prompt); });
  }
};

// Without a password set, the first try succeeds, and it is made with no password.
TEST_F(PdfDocumentControllerTest, AnImmediateOpenAnnouncesReadyOnce) {
  test::runTask(open());
  EXPECT_EQ(seen, QList{PdfDocState::ready});
  ASSERT_TRUE(controller.document());
  EXPECT_EQ(controller.document()->pageCount(), 3);
  ASSERT_EQ(pdf.opens.size(), 1);
  EXPECT_FALSE(pdf.opens[0]);
}

// Three opens happen: with none, with "wrong" and with "right". The first two refusals each
// announce askingPassword, although the state is already that the second time.
TEST_F(PdfDocumentControllerTest, AsksAgainAfterAWrongPassword) {
  pdf.password = "right";
  prompt.answers = {QString("wrong"), QString("right")};
  test::runTask(open());
  EXPECT_EQ(seen, (QList{PdfDocState::askingPassword, PdfDocState::askingPassword, PdfDocState::ready}));
  EXPECT_EQ(pdf.opens, (QList<std::optional<QString>>{std::nullopt, QString("wrong"), QString("right")}));
}

// An empty answer ends the open without another try, so the API has seen just the first one.
TEST_F(PdfDocumentControllerTest, DecliningThePasswordCloses) {
  pdf.password = "right";
  prompt.answers = {std::nullopt};
  test::runTask(open());
  EXPECT_EQ(seen, (QList{PdfDocState::askingPassword, PdfDocState::closed}));
  EXPECT_EQ(pdf.opens.size(), 1);
  EXPECT_FALSE(controller.document());
}

// A failure with a state must announce it exactly once and not throw. One without a state must
// throw and leave the controller at opening with no signal.
TEST_F(PdfDocumentControllerTest, RefusalsBecomeStatesOtherFailuresReachTheCaller) {
  const struct {
    const char* name;
    std::function<void()> failure;
    std::optional<PdfDocState> state;
  } cases[] = {{"unreadable", throwing<PdfUnreadable>(), PdfDocState::notAPdf},
               {"not a pdf", throwing<PdfNotAPdf>(), PdfDocState::notAPdf},
               {"encrypted", throwing<PdfEncryptedUnsupported>(), PdfDocState::encryptedUnsupported},
               {"no renderer", throwing<PhonePdfUnavailable>(), std::nullopt},
               {"channel", [] { throw PhonePdfChannelError("busy", "later"); }, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new controller per case, so the state of the case before can't hide a missing change.
    PdfDocumentController fresh{pdf};
    int changes = 0;
    QObject::connect(&fresh, &PdfDocumentController::stateChanged, [&] { ++changes; });
    pdf.failure = c.failure;
    if (c.state) {
      test::runTask(fresh.open("/tmp/doc.pdf", [this] { return answerPrompt(&prompt); }));
      EXPECT_EQ(fresh.state(), *c.state);
      EXPECT_EQ(changes, 1);
    } else {
      EXPECT_ANY_THROW(test::runTask(fresh.open("/tmp/doc.pdf", [this] { return answerPrompt(&prompt); })));
      EXPECT_EQ(fresh.state(), PdfDocState::opening);
      EXPECT_EQ(changes, 0);
    }
  }
}

// A required password is a state on the path-based open, but here it reaches the caller, as does a
// stream that is unavailable.
TEST_F(PdfDocumentControllerTest, TheStreamedPathKeepsOnlyEncryptionAsAState) {
  pdf.failure = throwing<PdfEncryptedUnsupported>();
  test::runTask(controller.openStream({}, noBytes, 10));
  EXPECT_EQ(controller.state(), PdfDocState::encryptedUnsupported);

  PdfDocumentController other{pdf};
  pdf.failure = throwing<PdfPasswordRequired>();
  EXPECT_THROW(test::runTask(other.openStream({}, noBytes, 10)), PdfPasswordRequired);
  pdf.failure = throwing<PdfStreamUnavailable>();
  EXPECT_THROW(test::runTask(other.openStream({}, noBytes, 10)), PdfStreamUnavailable);
  EXPECT_EQ(other.state(), PdfDocState::opening);
}

// The right password is given only after dispose. The open must then end without trying it, so the
// API still counts one open.
TEST_F(PdfDocumentControllerTest, DisposingDuringThePromptSendsNothingMore) {
  pdf.password = "right";
  prompt.answers = {QString("right")};
  prompt.gate = Pending<void>::create();
  test::Started<void> opening(open());
  ASSERT_TRUE(test::waitUntil([&] { return prompt.asked == 1; }));
  // Drops the askingPassword announced before the dispose; what counts is what follows.
  seen.clear();
  controller.dispose();
  prompt.gate->set();
  ASSERT_TRUE(test::waitUntil([&] { return opening.done(); }));
  EXPECT_EQ(pdf.opens.size(), 1);
  EXPECT_TRUE(seen.isEmpty());
}

// The controller never stores the late document, so the open itself has to close it before it
// completes.
TEST_F(PdfDocumentControllerTest, ADocumentArrivingAfterDisposeIsClosedAtOnce) {
  pdf.openGate = Pending<void>::create();
  test::Started<void> opening(open());
  ASSERT_TRUE(test::waitUntil([&] { return pdf.opens.size() == 1; }));
  controller.dispose();
  pdf.openGate->set();
  ASSERT_TRUE(test::waitUntil([&] { return opening.done(); }));
  ASSERT_EQ(pdf.documents.size(), 1);
  EXPECT_EQ(pdf.documents[0]->closes, 1);
  EXPECT_EQ(controller.state(), PdfDocState::opening);
  EXPECT_TRUE(seen.isEmpty());
  EXPECT_FALSE(controller.document());
}

TEST_F(PdfDocumentControllerTest, DisposeClosesTheOpenDocument) {
  test::runTask(open());
  controller.dispose();
  // The close runs detached from dispose, hence the wait.
  ASSERT_TRUE(test::waitUntil([&] { return pdf.documents[0]->closes == 1; }));
  EXPECT_FALSE(controller.document());
}

// A failed render must not use up the callback: it stays at 0, the next good render brings it to
// 1, and a further one leaves it there. Closing the wrapper closes the inner document.
TEST_F(PdfDocumentControllerTest, TheFirstPageCallbackRunsOnceAfterTheFirstGoodRender) {
  int firstPage = 0;
  test::runTask(controller.openStream([&] { ++firstPage; }, noBytes, 1000));
  EXPECT_EQ(seen, QList{PdfDocState::ready});
  auto document = controller.document();
  ASSERT_TRUE(document);
  pdf.documents[0]->failRender = true;
  EXPECT_THROW(test::runTask(document->render(0, 2, 2)), PdfUnreadable);
  EXPECT_EQ(firstPage, 0);
  pdf.documents[0]->failRender = false;
  test::runTask(document->render(0, 2, 2));
  test::runTask(document->render(1, 2, 2));
  EXPECT_EQ(firstPage, 1);
  test::runTask(document->close());
  EXPECT_EQ(pdf.documents[0]->closes, 1);
}

}  // namespace
}  // namespace lk
