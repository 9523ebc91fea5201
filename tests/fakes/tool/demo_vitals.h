#pragma once

// The demo NAS's vitals for `make run`: the CPU temperature, the memory in use and the
// network rates move from one read to the next (the dashboard polls every 5 s), the
// uptime grows, and the drives are the NAS's own.

namespace lk::fakes {

class FakeNas;

// Installs the vitals route when it is not there yet.
void seedDemoVitals(FakeNas& nas);

}  // namespace lk::fakes
