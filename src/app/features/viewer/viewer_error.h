#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace lk {

// A file that is not kept on this device while the NAS cannot be reached. Stands for
// the offline files' own error until that service exists.
class NotAvailableOfflineException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A viewer that cannot show its file for a reason of this application (a local file
// closed, a missing scope): always "Could not open this file".
class ViewerStateError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kFileNoLongerOpen = "This file is no longer open";

// What the viewers' error page shows for an error.
struct ViewerErrorText {
  QString icon;
  QString title;
  QString hint;

  bool operator==(const ViewerErrorText&) const = default;
};

ViewerErrorText describeViewerError(std::exception_ptr error);

}  // namespace lk
