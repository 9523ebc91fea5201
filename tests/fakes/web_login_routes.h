#pragma once

// A small web login page on the fake cloud, for running the application by hand: the
// browser sign-in opens GET /login?port=P&state=S[&purpose=...]; a person signs in with
// the demo account (a value of the fakes, printed by fake-nas), is sent on to a one-time
// page (GET /login/done?ticket=T) and that page posts the session to the application's
// loopback callback (http://127.0.0.1:P/callback) exactly as the real web login does.

#include <string>
#include <vector>

namespace lk::fakes {

class FakeCloud;
class FakeIdentity;

struct DemoAccount {
  std::string email;
  std::string password;
  std::string uid;
};

// Adds the demo user to the cloud (a fresh random password) and the page's routes.
// The identity provider hands out the session's tokens; both must outlive the routes.
DemoAccount installWebLoginRoutes(FakeCloud& cloud, FakeIdentity& identity,
                                  const std::string& email = "demo@larkspen.test");
// The same with one account per email, in that order.
std::vector<DemoAccount> installWebLoginRoutes(FakeCloud& cloud, FakeIdentity& identity,
                                               const std::vector<std::string>& emails);

}  // namespace lk::fakes
