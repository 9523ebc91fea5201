#pragma once

// The demo NAS's trash for `make run`: files and a folder deleted days ago that expire
// (one within a week), and an encrypted item kept from a removed drive folder with no
// expiry; restoring a plain row puts its entry back into the top folder.

namespace lk::fakes {

class FakeNas;

// Needs the sharing routes first. Not idempotent: each call adds the rows again.
void seedDemoTrash(FakeNas& nas);

}  // namespace lk::fakes
