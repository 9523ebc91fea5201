/*
 * Runs two fake NAS devices beside a real connection manager and checks that an upload for the
 * inactive one is held until its NAS becomes active. The client lambda looks up the manager's
 * current address on each call, so switching the profile also switches the client. Request counts
 * on the first NAS prove that nothing meant for the second went there.
 */
#include <gtest/gtest.h>

#include "fakes/upload_routes.h"
#include "features/files/upload/nas_uploaders.h"
#include "support/connection_manager_fixture.h"
#include "support/nas_test_client.h"

namespace lk::connmgr_test {
namespace {

class NasUploadersTest : public ConnectionManagerFixture {
protected:
  void TearDown() override {
    for (auto& entry : clients_) entry.second->close();
    ConnectionManagerFixture::TearDown();
  }
  // A signed-in client of the fake that answers at the active URL, if any.
  std::shared_ptr<HttpClient> clientAt(const QString& url) {
    // Matched by address, so the active NAS gets the client signed in with its own token. An
    // address that fits neither gives null.
    for (auto& [nas, client] : clients_) {
      if (q(nas->baseUrl()) == url) return client;
    }
    return nullptr;
  }
  void serve(fakes::FakeNas& nas) {
    fakes::installUploadRoutes(nas);
    const auto user = nas.addUser("owner@example.test");
    clients_.emplace_back(&nas, test::nasTestClient(nas.baseUrl(), nas.signIn(user.id).accessToken, timers_));
  }
  UploadRequest request(const QString& key) {
    UploadRequest r;
    r.idempotencyKey = key;
    r.fileName = QStringLiteral("a.txt");
    r.parentId = QStringLiteral("root");
    r.status = [this](UploadStatus s) { statuses_.push_back(s); };
    return r;
  }
  std::vector<std::pair<fakes::FakeNas*, std::shared_ptr<HttpClient>>> clients_;
  std::vector<UploadStatus> statuses_;
};

TEST_F(NasUploadersTest, AnUploadWaitsUntilItsNasIsTheActiveOne) {
  fakes::FakeNas home(nasOptions());
  // A second loopback address keeps the two base URLs distinct for clientAt.
  fakes::FakeNas::Options otherOptions = nasOptions(false, "127.0.0.2");
  otherOptions.deviceId = "nas-other";
  fakes::FakeNas other(otherOptions);
  serve(home);
  serve(other);
  start();
  run(manager_->configure(profile(home)));
  ASSERT_FALSE(manager_->activeUrl().isEmpty());
  NasUploaders uploaders(
      *manager_, [this] { return clientAt(manager_->activeUrl()); }, timers_);
  EXPECT_EQ(uploaders.gate(QStringLiteral("nas-other")), uploaders.gate(QStringLiteral("nas-other")));
  EXPECT_EQ(uploaders.uploader(QStringLiteral("nas-other")).gate(), uploaders.gate(QStringLiteral("nas-other")));
  EXPECT_EQ(&uploaders.active(), &uploaders.uploader(QString::fromLatin1(kDeviceId)));

  // The active NAS's uploader goes at once.
  const FileEntry home1 =
      run(uploaders.active().upload(request(QStringLiteral("up:1")), UploadSource::fromBytes("hello")));
  EXPECT_TRUE(fakes::storedUpload(home, home1.id.toStdString()));
  // An upload that never had to wait reports no status.
  EXPECT_TRUE(statuses_.empty());

  // Another NAS's upload waits, sending nothing through the active NAS's client...
  test::Started<FileEntry> waiting(uploaders.uploader(QStringLiteral("nas-other"))
                                       .upload(request(QStringLiteral("up:2")), UploadSource::fromBytes("later")));
  // Lets the task run as far as it can, so "not done" below means waiting, not merely unstarted.
  test::drainEvents();
  EXPECT_FALSE(waiting.done());
  EXPECT_EQ(statuses_, std::vector<UploadStatus>{UploadStatus::waiting});
  // The single POST is the one from up:1.
  EXPECT_EQ(home.server().requestCount("POST", fakes::kSingleUploadRoute), 1);

  // ...until that NAS is the active one.
  ConnectionProfile second = profile(other);
  second.deviceId = QStringLiteral("nas-other");
  run(manager_->configure(second));
  ASSERT_TRUE(test::waitUntil([&] { return waiting.done(); }));
  const FileEntry arrived = waiting.result();
  EXPECT_TRUE(fakes::storedUpload(other, arrived.id.toStdString()));
  EXPECT_EQ(statuses_, (std::vector<UploadStatus>{UploadStatus::waiting, UploadStatus::uploading}));
  // Still one after the switch: the released upload went to the other NAS alone.
  EXPECT_EQ(home.server().requestCount("POST", fakes::kSingleUploadRoute), 1);
}

}  // namespace
}  // namespace lk::connmgr_test
