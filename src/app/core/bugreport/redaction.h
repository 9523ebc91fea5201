#pragma once

#include <QString>

namespace lk {

// Masks secrets in any text that enters a log line, a breadcrumb or a report:
// secret URL/path parts first, then bearer tokens, e-mail addresses, phone numbers,
// key=value secrets, passphrases and recovery phrases and the recovery-phrase
// checker's messages; last the link secrets those leave (links escaped twice, the
// signalling key, a loopback path token without its host).
// Works on UTF-16 code units, so text with lone surrogates is masked as well.
// Pure, thread-safe, never fails (an engine failure masks the whole text).
QString redactSecrets(const QString& text);

// The link masks of redactSecrets on their own: share, hand-off and loopback session
// path tokens, share passes and the signalling key.
QString maskSecretPathSegments(const QString& text);

}  // namespace lk
