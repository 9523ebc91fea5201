#pragma once

// `make run`'s NAS service of this computer, still unclaimed: it takes the first free
// local NAS port (where the client looks for the NAS on this computer), shows a
// six-digit claim PIN in its claim information and can really be claimed by a
// signed-in account (who then owns it; the client adds it to the account card). The
// demo NAS the demo account owns reads as claimed by that account.

#include <cstdint>
#include <memory>
#include <string>

namespace lk::fakes {

class FakeNas;

inline constexpr char kDemoUnclaimedPin[] = "482913";

// Tries the ports from `nextPort` up to firstPort + 9, leaving nextPort past the one
// taken; throws std::runtime_error when none is free.
std::unique_ptr<FakeNas> startDemoUnclaimed(const std::string& host, int firstPort, int& nextPort, bool tls);

// The demo NAS's claim information names its owner.
void markDemoClaimed(FakeNas& nas, const std::string& ownerEmail);

}  // namespace lk::fakes
