#pragma once

// The demo NAS's folder sync for `make run`: the demo "Documents" and "Photos" folders
// enrolled as enabled sync folders, one whose last run ended cleanly and one whose
// last run left conflicts, so the sync status and pairs screens have something to show.

namespace lk::fakes {

class FakeNas;

// Needs the sync routes and the demo files first. Idempotent.
void seedDemoSync(FakeNas& nas);

}  // namespace lk::fakes
