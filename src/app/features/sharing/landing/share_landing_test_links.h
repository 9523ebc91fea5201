#pragma once

// Links of the fake NAS that the share landing page's tests open.

#include <string>

#include "fakes/fake_nas.h"
#include "fakes/sharing_routes.h"

namespace lk::test {

inline fakes::FakeNas::Options onAddress(const char* host) {
  fakes::FakeNas::Options options;
  options.host = host;
  return options;
}

// A single file of 2,400,000 bytes shared by "owner", expiring 2099-03-07.
inline fakes::FakePublicShare fileShare(const char* name, const char* viewable, const char* permission) {
  fakes::FakePublicShare share;
  share.ownerId = "owner";
  share.fileId = "f1";
  share.fileName = name;
  share.permission = permission;
  share.file = {"f1", name, "image/jpeg", std::string(2'400'000, 'x'), false, "", true, true, viewable};
  share.expiresAt = "2099-03-07T23:30:00Z";
  return share;
}

}  // namespace lk::test
