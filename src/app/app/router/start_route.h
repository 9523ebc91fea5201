#pragma once

#include <QString>

namespace lk {

class AuthController;
class Router;

// LARKSPEN_START_ROUTE=/route/path?args (a development switch beside
// LARKSPEN_GALLERY=1): once the sign-in state has settled (signed out, or fully signed
// in) the router pushes that location, once; one that needs a session and met the
// sign-in page is pushed again once the user has signed in. An empty location does
// nothing.
void openStartRouteOnce(Router& router, AuthController& auth, const QString& location);

}  // namespace lk
