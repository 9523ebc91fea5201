#include "core/bugreport/redaction.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace lk {
namespace {

// PCRE2 runs in non-UTF mode so that every UTF-16 code unit (lone surrogates too) is
// matched: QRegularExpression rejects invalid UTF-16 and would then match nothing and
// leak the secret. In that mode \s is ASCII-only and "." matches CR, so the white space
// (Unicode spaces and line terminators) and "any but a line terminator" are spelled out.
// Patterns are written with these placeholders:
//   <SU>  the white-space code units (to go inside a class)
//   <S>   one white-space unit (\s)       <NS>  one other unit (\S)
//   <DOT> one unit but a line terminator
//   <SEP> a path separator: "/", a JSON-escaped slash or a percent-encoded slash
//   <Q>   a quote, optionally backslash-escaped (JSON inside a JSON string)
QString expand(QString pattern) {
  const QString units = QStringLiteral(
      "\\t\\n\\x0B\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");
  pattern.replace(QLatin1String("<SU>"), units);
  pattern.replace(QLatin1String("<S>"), u'[' + units + u']');
  pattern.replace(QLatin1String("<NS>"), QStringLiteral("[^") + units + u']');
  pattern.replace(QLatin1String("<DOT>"), QStringLiteral("[^\\n\\r\\x{2028}\\x{2029}]"));
  pattern.replace(QLatin1String("<SEP>"), QStringLiteral("(?:/|\\\\/|%2[Ff])"));
  pattern.replace(QLatin1String("<Q>"), QStringLiteral("(?:\\\\?[\"'])"));
  return pattern;
}

class MatchFailure : public std::runtime_error {
public:
  MatchFailure() : std::runtime_error("pattern match failed") {}
};

class Regex {
public:
  Regex(const QString& pattern, bool caseless) {
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), static_cast<PCRE2_SIZE>(pattern.size()),
                          caseless ? PCRE2_CASELESS : 0, &error, &errorOffset, nullptr);
    if (code_) pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // falls back to the interpreter if unavailable
  }
  ~Regex() { pcre2_code_free(code_); }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Finds the next match at or after offset. Throws MatchFailure when the engine
  // gives up (or the pattern did not compile), so that the caller can fail closed.
  bool find(const QString& subject, qsizetype offset, pcre2_match_data* data) const {
    if (!code_) throw MatchFailure();
    const int rc =
        pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.utf16()), static_cast<PCRE2_SIZE>(subject.size()),
                    static_cast<PCRE2_SIZE>(offset), 0, data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw MatchFailure();
    return true;
  }

private:
  pcre2_code* code_ = nullptr;
};

// Start and end of group n of the last match (-1 when the group did not take part).
struct Match {
  const QString& subject;
  const PCRE2_SIZE* ovector;
  qsizetype start(int n = 0) const {
    return ovector[2 * n] == PCRE2_UNSET ? -1 : static_cast<qsizetype>(ovector[2 * n]);
  }
  qsizetype end(int n = 0) const {
    return ovector[2 * n + 1] == PCRE2_UNSET ? -1 : static_cast<qsizetype>(ovector[2 * n + 1]);
  }
  QStringView group(int n = 0) const {
    const qsizetype s = start(n);
    return s < 0 ? QStringView() : QStringView(subject).mid(s, end(n) - s);
  }
};

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

pcre2_match_data* threadMatchData() {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create(8, nullptr));
  return data.get();
}

// Replaces every non-overlapping match, left to right, by what replacement returns.
QString replaceAll(const QString& text, const Regex& re, const std::function<QString(const Match&)>& replacement) {
  pcre2_match_data* data = threadMatchData();
  if (!data) throw MatchFailure();
  QString out;
  qsizetype copied = 0;
  qsizetype offset = 0;
  while (offset <= text.size() && re.find(text, offset, data)) {
    const Match m{text, pcre2_get_ovector_pointer(data)};
    if (out.isNull()) out.reserve(text.size());
    out.append(QStringView(text).mid(copied, m.start() - copied));
    out.append(replacement(m));
    copied = m.end();
    // None of the patterns can match empty; step over one unit if one ever does.
    offset = m.end() > m.start() ? m.end() : m.end() + 1;
  }
  if (out.isNull()) return text;
  out.append(QStringView(text).mid(copied));
  return out;
}

QString keepGroupThen(const Match& m, int group, const QString& mask) { return m.group(group).toString() + mask; }

QString literal(const QString& word) {
  QString out;
  for (QChar c : word) {
    if (!c.isLetterOrNumber()) out += u'\\';
    out += c;
  }
  return out;
}

struct SecretPathRule {
  QStringList segments;
  QStringList exempt;
  std::unique_ptr<Regex> re;
};

struct Patterns {
  std::vector<SecretPathRule> pathRules;
  Regex loopbackSession;
  Regex sharePass;
  Regex sharePassJson;
  Regex bearer;
  Regex email;
  Regex emailEncoded;
  Regex phone;
  Regex tokenKv;
  Regex passphraseKv;
  Regex mnemonicWord;
  Regex mnemonicChecksum;

  Patterns()
      : loopbackSession(expand(QStringLiteral(R"(((?<![\w.-])(?:https?(?::|%3[Aa])<SEP><SEP>)?)"
                                              R"((?:127\.0\.0\.1|localhost|\[::1\])(?:(?::|%3[Aa])\d+)?<SEP>))"
                                              R"([A-Za-z0-9_-]{16,}(?![A-Za-z0-9_-]))")),
                        true),
        sharePass(expand(QStringLiteral(R"(((?:[?&]|%3[Ff]|%26)st(?:=|%3[Dd])|(?<![A-Za-z0-9_])st%3[Dd]))"
                                        R"((?:(?!%26)[^&<SU>])+)")),
                  false),
        sharePassJson(expand(QStringLiteral(R"(((?<![A-Za-z0-9_])<Q>st<Q><S>*:<S>*<Q>)(?:(?!<Q>)<NS>)*)")), false),
        // Also "Bearer%20…" (a header quoted inside a URL).
        bearer(expand(QStringLiteral(R"(Bearer(?:<S>|%20)+<NS>+)")), true),
        email(expand(QStringLiteral(R"((?<![\w.+-])[\w.+-]+@[\w.-]+\.\w{2,})")), false),
        // The percent-encoded form ("%40"), whose local part may hold other escapes.
        emailEncoded(expand(QStringLiteral(R"((?<![\w.+%-])[\w.+%-]+%40[\w.-]+\.\w{2,})")), false),
        phone(expand(QStringLiteral(R"(\+?\d[\d<SU>\-]{7,})")), false),
        // Beyond the plain key words: "jwt" (the NAS access token in a P2P offer),
        // "signal_key" and "backup_codes"; escaped-quote JSON keys; and a quoted or
        // bracketed value runs to its closing quote or bracket, so a value with blanks
        // does not leave its tail in the clear.
        tokenKv(expand(QStringLiteral(R"((token|password|otp|code|secret|ticket|jwt|signal_key|backup_codes))"
                                      R"(<Q>?<S>*(?:[=:]|%3[Dd])<S>*)"
                                      R"((?:<Q>(?:(?!<Q>)<DOT>)*<Q><NS>*|\[[^\]\n\r\x{2028}\x{2029}]*\]<NS>*|<NS>+))")),
                true),
        // Also JSON-quoted keys and the snake_case "recovery_phrase".
        passphraseKv(expand(QStringLiteral(R"((passphrase|mnemonic|recovery(?:<S>*|_)phrase)<Q>?<S>*[=:]<S>*<DOT>+)")),
                     true),
        mnemonicWord(expand(QStringLiteral(R"(Mnemonic word "[^"]*" does not exist in <NS>+)")), true),
        mnemonicChecksum(expand(QStringLiteral(R"(Mnemonic checksum <NS>+ is invalid)")), true) {
    const std::array<std::pair<QStringList, QStringList>, 3> rules = {{
        {{QStringLiteral("api"), QStringLiteral("v1"), QStringLiteral("shares")},
         {QStringLiteral("user"), QStringLiteral("shared-with-me")}},
        {{QStringLiteral("s")}, {}},
        {{QStringLiteral("h")}, {}},
    }};
    for (const auto& [segments, exempt] : rules) {
      QStringList escaped;
      for (const QString& s : segments) escaped << literal(s);
      // <SEP> then the secret segment: no "/", backslash or white space, and no
      // percent-encoded slash.
      const QString pattern = expand(QStringLiteral("(?:^|<SEP>)") + escaped.join(QStringLiteral("<SEP>")) +
                                     QStringLiteral(R"(<SEP>((?:(?!%2[Ff])[^/\\<SU>])+))"));
      pathRules.push_back({segments, exempt, std::make_unique<Regex>(pattern, false)});
    }
  }
};

const Patterns& patterns() {
  static const Patterns instance;
  return instance;
}

QString maskPaths(const QString& text) {
  const Patterns& p = patterns();
  QString out = text;
  for (const SecretPathRule& rule : p.pathRules) {
    out = replaceAll(out, *rule.re, [&rule](const Match& m) {
      if (rule.exempt.contains(m.group(1).toString())) return m.group().toString();
      return m.subject.mid(m.start(), m.start(1) - m.start()) + QStringLiteral("<redacted>");
    });
  }
  out = replaceAll(out, p.loopbackSession,
                   [](const Match& m) { return keepGroupThen(m, 1, QStringLiteral("<redacted>")); });
  out = replaceAll(out, p.sharePass, [](const Match& m) { return keepGroupThen(m, 1, QStringLiteral("[REDACTED]")); });
  out = replaceAll(out, p.sharePassJson,
                   [](const Match& m) { return keepGroupThen(m, 1, QStringLiteral("[REDACTED]")); });
  return out;
}

}  // namespace

QString maskSecretPathSegments(const QString& text) {
  try {
    return maskPaths(text);
  } catch (const MatchFailure&) {
    return QStringLiteral("[REDACTED]");
  }
}

QString redactSecrets(const QString& text) {
  try {
    const Patterns& p = patterns();
    QString out = maskPaths(text);
    const QString bearer = QStringLiteral("Bearer [REDACTED]");
    const QString email = QStringLiteral("[REDACTED_EMAIL]");
    out = replaceAll(out, p.bearer, [&bearer](const Match&) { return bearer; });
    out = replaceAll(out, p.email, [&email](const Match&) { return email; });
    out = replaceAll(out, p.emailEncoded, [&email](const Match&) { return email; });
    out = replaceAll(out, p.phone, [](const Match&) { return QStringLiteral("[REDACTED_PHONE]"); });
    out = replaceAll(out, p.tokenKv, [](const Match& m) { return keepGroupThen(m, 1, QStringLiteral("=[REDACTED]")); });
    out = replaceAll(out, p.passphraseKv,
                     [](const Match& m) { return keepGroupThen(m, 1, QStringLiteral("=[REDACTED]")); });
    out = replaceAll(out, p.mnemonicWord, [](const Match&) { return QStringLiteral("Mnemonic word [REDACTED]"); });
    out = replaceAll(out, p.mnemonicChecksum,
                     [](const Match&) { return QStringLiteral("Mnemonic checksum [REDACTED] is invalid"); });
    return out;
  } catch (const MatchFailure&) {
    return QStringLiteral("[REDACTED]");
  }
}

}  // namespace lk
