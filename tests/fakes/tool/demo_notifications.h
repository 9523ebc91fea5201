#pragma once

// The demo NAS's notification history for `make run`: a few rows of the last days,
// read and unread, one of them a security alert that offers the account lock.

namespace lk::fakes {

class FakeNas;

// Needs the notification routes first. Replaces the history it finds.
void seedDemoNotifications(FakeNas& nas);

}  // namespace lk::fakes
