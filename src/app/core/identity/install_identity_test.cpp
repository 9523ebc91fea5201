/*
 * Checks the installation id and label against an in-memory secure storage and a scripted model
 * source. The storage can hold or fail its calls and counts them, which shows whether callers
 * shared a load, used the cached id or tried again. The label tests change the model between calls
 * on one object, since nothing about the model is cached.
 */
#include "core/identity/install_identity.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "core/identity/device_model_source.h"
#include "core/storage/memory_secure_storage.h"
#include "support/test_support.h"

namespace lk {
namespace {

// A model source whose answer the test sets; it can also fail.
class FakeModels final : public DeviceModelSource {
public:
  // Unset at first, so a test that sets no model gets the "unknown" label.
  std::optional<QString> model;
  bool fail = false;
  bool programmingError = false;
  int calls = 0;
  QCoro::Task<std::optional<QString>> deviceModel() override {
    ++calls;
    if (programmingError) throw std::logic_error("bug");
    if (fail) throw std::runtime_error("host failed");
    co_return model;
  }
};

// The storage and the model source are declared before identity, which keeps references to both
// and so must be destroyed first.
struct Identity : ::testing::Test {
  MemorySecureStorage storage;
  FakeModels models;
  InstallIdentity identity{storage, models};
};

TEST_F(Identity, ConcurrentFirstCallsShareOneReadAndOneId) {
  storage.hold(MemorySecureStorage::kRead);
  test::Started<QString> a(identity.id());
  test::Started<QString> b(identity.id());
  test::drainEvents();
  // Both calls have started, yet one read is waiting: the second call found the first one's
  // pending load.
  EXPECT_EQ(storage.waiting(), 1);
  storage.release();
  ASSERT_TRUE(test::waitUntil([&] { return a.done() && b.done(); }));
  const QString id = a.result();
  EXPECT_EQ(b.result(), id);
  EXPECT_EQ(storage.calls(MemorySecureStorage::kRead), 1);
  EXPECT_EQ(storage.calls(MemorySecureStorage::kWrite), 1);
  EXPECT_EQ(storage.values().value("larkspen_install_id"), id);
  EXPECT_EQ(test::runTask(identity.id()), id);
  EXPECT_EQ(storage.calls(MemorySecureStorage::kRead), 1);
}

TEST_F(Identity, StoredIdIsKeptAndAnEmptyOneReplaced) {
  storage.values()["larkspen_install_id"] = "kept-id";
  EXPECT_EQ(test::runTask(identity.id()), "kept-id");
  EXPECT_EQ(storage.calls(MemorySecureStorage::kWrite), 0);

  MemorySecureStorage other;
  other.values()["larkspen_install_id"] = "";
  // A second object is needed because the fixture's identity has already cached "kept-id" and
  // would not read again.
  InstallIdentity fresh(other, models);
  const QString made = test::runTask(fresh.id());
  EXPECT_EQ(made.size(), 22);
  EXPECT_EQ(other.values().value("larkspen_install_id"), made);
}

TEST_F(Identity, FailedWriteIsForgottenSoTheNextCallRetries) {
  storage.failWith(secure_storage_status::kCancelled, MemorySecureStorage::kWrite);
  EXPECT_THROW(test::runTask(identity.id()), SecureStorageError);
  // The sign-in body passes the storage error on instead of leaving the id out.
  EXPECT_THROW(test::runTask(identity.bodyFields()), SecureStorageError);
  storage.clearFailure();
  const QString id = test::runTask(identity.id());
  EXPECT_EQ(storage.values().value("larkspen_install_id"), id);
  // One read for each attempt: id(), bodyFields() and the successful retry.
  EXPECT_EQ(storage.calls(MemorySecureStorage::kRead), 3);
}

TEST(InstallIdGeneration, UrlSafeUnpaddedSixteenBytes) {
  QSet<QString> seen;
  // 16 bytes are 128 bits; at 6 bits a character that takes 21.3, so 22 characters without
  // padding.
  const QRegularExpression alphabet("^[A-Za-z0-9_-]{22}$");
  for (int i = 0; i < 200; ++i) {
    const QString id = InstallIdentity::generateId();
    EXPECT_TRUE(alphabet.match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(QByteArray::fromBase64(id.toLatin1(), QByteArray::Base64UrlEncoding).size(), 16);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200);
}

TEST_F(Identity, LabelFromTheModelCutToSixtyFourCharacters) {
  models.model = "ThinkPad X1 Carbon Gen 11";
  EXPECT_EQ(test::runTask(identity.label()), QString::fromUtf8("Linux \u00B7 ThinkPad X1 Carbon Gen 11"));
  // 8 characters of prefix and 100 of model make 108, of which 64 stay: the prefix and 56 letters.
  models.model = QString(100, 'm');
  const QString cut = test::runTask(identity.label());
  EXPECT_EQ(cut.size(), 64);
  EXPECT_TRUE(cut.startsWith(QString::fromUtf8("Linux \u00B7 mmm")));
  EXPECT_EQ(models.calls, 2) << "asked anew on every call";

  // A character outside the BMP straddling the cut is dropped whole.
  const QString emoji = QString::fromUtf8("\U0001F600");
  const QString model = QString(55, 'a') + emoji + "tail";  // "Linux · " is 8, so the pair sits at 63-64
  EXPECT_EQ(InstallIdentity::labelFor(model), QString::fromUtf8("Linux \u00B7 ") + QString(55, 'a'));
}

TEST_F(Identity, MissingOrFailingModelReadsUnknown) {
  const QString unknown = QString::fromUtf8("Linux \u00B7 unknown");
  models.model = std::nullopt;
  EXPECT_EQ(test::runTask(identity.label()), unknown);
  // An empty model counts as missing, so the label never ends after the separator.
  models.model = "";
  EXPECT_EQ(test::runTask(identity.label()), unknown);
  models.fail = true;
  EXPECT_EQ(test::runTask(identity.label()), unknown);
  models.fail = false;
  models.programmingError = true;
  // A programming error is passed on rather than hidden behind "unknown", unlike the host failure
  // above.
  EXPECT_THROW(test::runTask(identity.readDeviceModel()), std::logic_error);
}

TEST_F(Identity, BodyFieldsCarryIdAndLabel) {
  models.model = "Framework 13";
  const QJsonObject fields = test::runTask(identity.bodyFields());
  EXPECT_EQ(fields.size(), 2);
  EXPECT_EQ(fields.value("install_id").toString(), storage.values().value("larkspen_install_id"));
  EXPECT_EQ(fields.value("install_label").toString(), QString::fromUtf8("Linux \u00B7 Framework 13"));
}

}  // namespace
}  // namespace lk
