#pragma once

// `make run`'s second NAS on the demo account's card, "Family NAS": the demo user is a
// member there, not an administrator, so the settings screen offers "Forget a NAS" for
// it and, with it active, the dashboard offers "Leave this NAS". It listens on a port
// of its own outside the NAS ports, at 127.0.0.2 when the others are at 127.0.0.1 (the
// card keeps no 127.0.0.1), so the client never takes it for this computer's NAS.

#include <memory>
#include <string>

namespace lk::fakes {

class FakeCloud;
class FakeNas;

inline constexpr char kDemoMemberNasId[] = "fake-nas-family";

// Starts the NAS, makes the uid a member and adds it to the end of the uid's account
// card (the card must exist; its active NAS stays).
std::unique_ptr<FakeNas> startDemoMemberNas(const std::string& host, bool tls, FakeCloud& cloud, const std::string& uid,
                                            const std::string& email);

}  // namespace lk::fakes
