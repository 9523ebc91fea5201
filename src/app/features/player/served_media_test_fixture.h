#pragma once

#include <QString>

#include <string>

#include "fakes/fake_nas.h"
#include "fakes/file_routes.h"

namespace lk::test {

// A media file on disk as the fake NAS serves it, and a signed-in user's bearer there.
struct ServedMedia {
  QString url;     // the file's content URL
  QString bearer;  // "Bearer " and the user's access token
};

inline ServedMedia serveOnFakeNas(fakes::FakeNas& nas, const QString& path, const std::string& id,
                                  const std::string& contentType) {
  fakes::installFileRoutes(nas);
  const std::string token = nas.signIn(nas.addUser("ada@example.com", "Ada").id).accessToken;
  fakes::FakeFile file;
  file.diskPath = path.toStdString();
  file.contentType = contentType;
  fakes::putFile(nas, id, file);
  return {QString::fromStdString(nas.baseUrl() + fakes::contentPathOf(id)),
          QStringLiteral("Bearer ") + QString::fromStdString(token)};
}

}  // namespace lk::test
