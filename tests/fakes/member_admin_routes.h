#pragma once

// The NAS's member administration (bearer-checked; administrators and owners only,
// others 403 PERMISSION_DENIED):
//   POST   /api/v1/invites          {role}  -> {code}  a 6-digit single-use code that
//                                                     POST /api/v1/device/join takes
//   DELETE /api/v1/users/{id}                -> 204    (404 unknown, 403 an owner)
//   PUT    /api/v1/users/{id}/role   {role}  -> {user_id, role}
// A role is "admin", "member" or "guest" (invites: "member" or "guest"); anything else
// is 400 VALIDATION_ROLE. The member list is the settings routes' GET /api/v1/users.

#include <string>

namespace lk::fakes {

class FakeNas;

// Idempotent per NAS; installs the settings and sign-in routes it builds on.
void installMemberAdminRoutes(FakeNas& nas);

// The demo NAS's member list gets a guest and joined dates for everyone.
void seedDemoMembers(FakeNas& nas);

}  // namespace lk::fakes
