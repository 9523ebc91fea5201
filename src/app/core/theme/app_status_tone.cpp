/*
 * Picks the foreground, background and border for a status tone, from StatusColors or, for danger,
 * from the colour scheme.
 */
#include "core/theme/app_status_tone.h"

namespace lk {

ToneColors toneColors(AppStatusTone tone, const ColorScheme& s, const StatusColors& c) {
  ToneColors out;
  switch (tone) {
    case AppStatusTone::neutral:
      out = {c[StatusColors::neutral], c[StatusColors::neutralContainer], s.outline};
      // Returns early to keep the scheme's outline as the border; the shared step at the end would
      // replace it with the foreground.
      return out;
    case AppStatusTone::success:
      out = {c[StatusColors::success], c[StatusColors::successContainer], {}};
      break;
    case AppStatusTone::warning:
      out = {c[StatusColors::warning], c[StatusColors::warningContainer], {}};
      break;
    case AppStatusTone::info:
      out = {c[StatusColors::info], c[StatusColors::infoContainer], {}};
      break;
    case AppStatusTone::danger:
      out = {s.error, s.errorContainerOr(), {}};
      break;
    case AppStatusTone::accent:
      out = {c[StatusColors::accent], c[StatusColors::accentContainer], {}};
      break;
    case AppStatusTone::direct:
      out = {c[StatusColors::direct], c[StatusColors::directContainer], {}};
      break;
  }
  // The other tones leave border empty above and get it here, so a new case needs only a
  // foreground and a background.
  out.border = out.foreground;
  return out;
}

}  // namespace lk
