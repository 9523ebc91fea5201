#pragma once

// File ids a NAS could send that are no plain path segment, with the segment the one
// encoder (pathSegment) makes of each; empty: the id is a path step and gets no path.

namespace lk::test {

struct HostileId {
  const char* id;
  const char* segment;
};

inline constexpr HostileId kHostileIds[] = {
    {"..", ""},
    {".", ""},
    {"", ""},
    {"../x?y#z", "%2E%2E%2Fx%3Fy%23z"},
    {"a/b", "a%2Fb"},
    {"x?size=1#y", "x%3Fsize%3D1%23y"},
    {"%2E%2E", "%252E%252E"},
};

}  // namespace lk::test
