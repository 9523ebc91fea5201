#pragma once

// The demo NAS's sharing for `make run`: the demo user's public links (one with visits
// and downloads, one used up, one that expires), a second member "Member Two" with a
// folder shared with it, a folder that member shares with the demo user, and two album
// imports: one that advances by itself as the list is read, one waiting for its
// album's password (kDemoAlbumImportPassword).

namespace lk::fakes {

class FakeNas;

inline constexpr char kDemoAlbumImportPassword[] = "cake";

// Needs the sharing and album import routes and the demo user (the NAS's admin) first.
void seedDemoSharing(FakeNas& nas);

}  // namespace lk::fakes
