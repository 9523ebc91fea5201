#pragma once

// What the tests of the media lists share: the NAS's faults, a fake NAS with its
// owner's client, and how a list follows the favourite changes of the NAS it shows.

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/api/api_exception.h"
#include "core/http/http_client.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/media_routes.h"
#include "features/media/media_controller.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk::test {

// The next request waits until the test releases it.
inline fakes::Fault heldOnce() {
  fakes::Fault f;
  f.hold = true;
  f.times = 1;
  return f;
}

// The NAS refuses the next request(s) with that status and error code.
inline fakes::Fault refusedWith(int status, const std::string& code, int times = 1) {
  fakes::Fault f;
  f.status = status;
  f.body = R"({"error_code":")" + code + R"(","message":"refused","request_id":"r1"})";
  f.times = times;
  return f;
}

// The ids of records that have one (files, albums), in order.
template <typename Record>
QStringList idsOf(const QList<Record>& records) {
  QStringList ids;
  for (const Record& record : records) ids.append(record.id);
  return ids;
}

// A client source for a NAS without a session: every read throws the not-connected
// ApiException.
inline std::shared_ptr<HttpClient> notConnectedClient() {
  throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                     QString::fromLatin1(api_codes::kNotConnectedMessage));
}

// The failure is the not-connected ApiException.
inline void expectNotConnected(const std::exception_ptr& failure) {
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QString::fromLatin1(api_codes::kNotConnected));
    return;
  } catch (...) {
  }
  ADD_FAILURE() << "not an ApiException";
}

// A fake NAS with the file and media routes, and a client signed in as its owner.
struct MediaTestNas {
  explicit MediaTestNas(VirtualTimerSource& timers) {
    fakes::installFileApiRoutes(fake);
    fakes::installMediaRoutes(fake);
    const auto owner = fake.addUser("owner@example.test", "Owner", "owner");
    client = nasTestClient(fake.baseUrl(), fake.signIn(owner.id).accessToken, timers);
  }
  ~MediaTestNas() {
    fake.server().release("*", "*");
    client->close();
  }

  fakes::FakeNas fake;
  std::shared_ptr<HttpClient> client;
};

// The image file <prefix><index> ("<id>.jpg") of a fake NAS.
inline fakes::FakeEntry imageFile(const std::string& prefix, int index) {
  fakes::FakeEntry e;
  e.id = prefix + std::to_string(index);
  e.name = e.id + ".jpg";
  e.mimeType = "image/jpeg";
  return e;
}

// A list controller on the virtual clock over the NAS a_ (and b_ where a test adds a
// second one), reached through client_; the NAS shown is nasId_ (none: the active NAS).
template <typename Nas, typename Controller>
class MediaListTest : public ::testing::Test {
public:
  void TearDown() override {
    controller_.reset();
    b_.reset();
    a_.reset();
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return runTaskVirtual(std::move(task), timers_);
  }

  VirtualTimerSource timers_;
  FavouriteChangedController favourites_;
  std::unique_ptr<Nas> a_;
  std::unique_ptr<Nas> b_;
  std::shared_ptr<HttpClient> client_;
  std::optional<QString> nasId_;
  std::unique_ptr<Controller> controller_;
};

// A list holding a0 and a1 (no favourites) of the NAS shown, the active one at the
// start: it applies the changes posted for that NAS only, also once nasId says another.
inline void expectChangesOfTheNasShownOnly(FavouriteChangedController& favourites, std::optional<QString>& nasId,
                                           const std::function<bool(const QString& fileId)>& favourite) {
  favourites.post({QStringLiteral("a0"), true, std::nullopt});
  EXPECT_TRUE(favourite(QStringLiteral("a0")));
  favourites.post({QStringLiteral("a1"), true, QStringLiteral("nas-b")});
  EXPECT_FALSE(favourite(QStringLiteral("a1")));
  nasId = QStringLiteral("nas-b");
  favourites.post({QStringLiteral("a0"), false, std::nullopt});
  EXPECT_TRUE(favourite(QStringLiteral("a0")));
  favourites.post({QStringLiteral("a1"), true, QStringLiteral("nas-b")});
  EXPECT_TRUE(favourite(QStringLiteral("a1")));
}

}  // namespace lk::test
