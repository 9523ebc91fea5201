#pragma once

// What the tests of a media library on two NAS devices share: the NAS devices (a
// fake at its own loopback host with the media routes, its owner's client), their card
// entries, and the library's deps as the tests fill them in (online, the test's
// realtime signals and timers, the viewer scope it sets recorded).

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "core/account/account_card.h"
#include "core/api/realtime_signals.h"
#include "core/http/http_client.h"
#include "core/utils/timer_source.h"
#include "fakes/fake_nas.h"
#include "fakes/media_routes.h"
#include "features/media/media_library.h"
#include "support/nas_test_client.h"
#include "support/virtual_timer_source.h"

namespace lk::test {

inline const QString kHomeNas = QStringLiteral("nas-home");
inline const QString kOfficeNas = QStringLiteral("nas-office");

// A fake NAS at host with the media routes and its owner's client.
struct LibraryTestNas {
  LibraryTestNas(const char* host, const char* id, VirtualTimerSource& timers) : fake(optionsAt(host, id)) {
    fakes::installMediaRoutes(fake);
    const auto owner = fake.addUser("owner@example.test", "Owner", "owner");
    token = fake.signIn(owner.id).accessToken;
    client = nasTestClient(fake.baseUrl(), token, timers);
  }
  ~LibraryTestNas() {
    fake.server().release("*", "*");
    client->close();
  }
  int requests(const std::string& method, const std::string& path) const {
    return fake.server().requestCount(method, path);
  }

  fakes::FakeNas fake;
  std::string token;
  std::shared_ptr<HttpClient> client;

private:
  static fakes::FakeNas::Options optionsAt(const char* host, const char* id) {
    fakes::FakeNas::Options o;
    o.host = host;
    o.deviceId = id;
    return o;
  }
};

inline CardNasEntry cardEntry(const QString& id, const QString& name, const QString& role = QStringLiteral("owner")) {
  CardNasEntry e;
  e.deviceId = id;
  e.name = name;
  e.role = role;
  return e;
}

// The viewer scope the library set last.
struct RecordedViewerScope {
  QList<FileEntry> files;
  int index = -1;
  std::optional<QString> nasId;
};

inline MediaLibraryDeps recordingLibraryDeps(RecordedViewerScope& scope, RealtimeSignals& realtime,
                                             TimerSource& timers) {
  MediaLibraryDeps deps;
  deps.online = [] { return true; };
  deps.setViewerScope = [&scope](QList<FileEntry> files, int index, std::optional<QString> nasId) {
    scope = {std::move(files), index, std::move(nasId)};
  };
  deps.realtime = &realtime;
  deps.timers = &timers;
  return deps;
}

}  // namespace lk::test
