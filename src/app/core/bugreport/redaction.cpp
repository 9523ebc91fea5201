#include "core/bugreport/redaction.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QStringList>

#include <array>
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
//   <HSU> the white-space units that do not end a line  <HS> one of them
//   <LT>  a line end (CR LF, LF, CR, U+2028, U+2029)
//   <DOT> one unit but a line terminator
//   <SEP> a path separator: "/", a JSON-escaped slash or a percent-encoded slash
//   <Q>   a quote, optionally backslash-escaped (JSON inside a JSON string)
//   <E>   the "%" of a percent escape, see Depth
// Percent escapes are read at one depth ("%2F") or at any ("%252F" is "%2F" encoded
// again, as in a link inside a redirect's query parameter).
enum class Depth { once, any };

QString expand(QString pattern, Depth depth = Depth::once) {
  const QString units = QStringLiteral(
      "\\t\\n\\x0B\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");
  pattern.replace(QLatin1String("<SU>"), units);
  pattern.replace(QLatin1String("<S>"), u'[' + units + u']');
  pattern.replace(QLatin1String("<NS>"), QStringLiteral("[^") + units + u']');
  const QString lineUnits =
      QStringLiteral("\\t \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");
  pattern.replace(QLatin1String("<HSU>"), lineUnits);
  pattern.replace(QLatin1String("<HS>"), u'[' + lineUnits + u']');
  pattern.replace(QLatin1String("<LT>"), QStringLiteral("(?:\\r\\n|[\\n\\r\\x{2028}\\x{2029}])"));
  pattern.replace(QLatin1String("<DOT>"), QStringLiteral("[^\\n\\r\\x{2028}\\x{2029}]"));
  pattern.replace(QLatin1String("<SEP>"), QStringLiteral("(?:/|\\\\/|<E>2[Ff])"));
  pattern.replace(QLatin1String("<Q>"), QStringLiteral("(?:\\\\?[\"'])"));
  pattern.replace(QLatin1String("<E>"), depth == Depth::once ? QStringLiteral("%") : QStringLiteral("%(?:25)*+"));
  return pattern;
}

class MatchFailure : public std::runtime_error {
public:
  MatchFailure() : std::runtime_error("pattern match failed") {}
};

class Regex {
public:
  // hints: texts of which a match holds at least one, as written (whatever the
  // pattern's case handling); a text without any of them is not searched. A quick
  // test, as most lines hold nothing these patterns look for.
  Regex(const QString& pattern, bool caseless, QStringList hints = {}) : hints_(std::move(hints)) {
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), static_cast<PCRE2_SIZE>(pattern.size()),
                          caseless ? PCRE2_CASELESS : 0, &error, &errorOffset, nullptr);
    if (code_) pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // falls back to the interpreter if unavailable
  }
  ~Regex() { pcre2_code_free(code_); }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool mayMatch(const QString& subject) const {
    if (hints_.isEmpty()) return true;
    for (const QString& hint : hints_) {
      if (subject.contains(hint)) return true;
    }
    return false;
  }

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
  QStringList hints_;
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

// Replaces every non-overlapping match, left to right, by what replacement (a callable
// taking the Match) returns.
template <typename Replacement>
QString replaceAll(const QString& text, const Regex& re, const Replacement& replacement) {
  if (!re.mayMatch(text)) return text;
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

QString literal(const QString& word) {
  QString out;
  for (QChar c : word) {
    if (!c.isLetterOrNumber()) out += u'\\';
    out += c;
  }
  return out;
}

// A rule that reads percent escapes, compiled for one escape depth and for any. The
// any-depth pass runs after all the others (where the text holds an escaped "%") and
// gives what the first pass masked back unchanged.
struct EscapedRule {
  Regex once;
  Regex any;
  EscapedRule(const QString& pattern, bool caseless)
      : once(expand(pattern, Depth::once), caseless), any(expand(pattern, Depth::any), caseless) {}
  const Regex& at(Depth depth) const { return depth == Depth::once ? once : any; }
};

// Looked up once per text: no mask holds a "%" or starts with a hex digit, so masking
// never makes a "%25" that was not there.
bool escapedTwice(const QString& text) { return text.contains(QLatin1String("%25")); }

struct SecretPathRule {
  QStringList exempt;
  std::unique_ptr<EscapedRule> rule;
};

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool isWordUnit(QChar c) {  // \w
  return isAsciiDigit(c) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

QChar unitAfter(const Match& m) { return m.end() < m.subject.size() ? m.subject[m.end()] : QChar(); }

// A number run up to its last digit (it starts with one).
QStringView trimmedRun(QStringView run) {
  qsizetype end = run.size();
  while (end > 0 && !isAsciiDigit(run[end - 1])) --end;
  return run.first(end);
}

// Digit groups of a phone-number candidate.
QList<QStringView> digitGroups(QStringView text) {
  QList<QStringView> groups;
  qsizetype start = -1;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    const bool digit = i < text.size() && isAsciiDigit(text[i]);
    if (digit && start < 0) start = i;
    if (!digit && start >= 0) {
      groups << text.mid(start, i - start);
      start = -1;
    }
  }
  return groups;
}

qsizetype digitCount(const QList<QStringView>& groups) {
  qsizetype n = 0;
  for (QStringView g : groups) n += g.size();
  return n;
}

// Dotted numbers that are not phone numbers: IPv4 addresses, thousands separators
// ("123.456.789") and dates that start with the year.
bool dottedNumberIsPhone(bool plus, const QList<QStringView>& groups) {
  if (plus) return digitCount(groups) >= 8;
  if (digitCount(groups) < 9) return false;
  for (QStringView g : groups) {
    if (g.size() < 2 || g.size() > 4) return false;  // versions and build numbers
  }
  const auto value = [](QStringView g) { return g.toInt(); };
  if (groups.size() == 4) {
    bool address = true;
    for (QStringView g : groups) address = address && g.size() <= 3 && value(g) <= 255 && !g.startsWith(u'0');
    if (address) return false;
  }
  bool thousands = groups.first().size() <= 3;
  for (qsizetype i = 1; i < groups.size(); ++i) thousands = thousands && groups[i].size() == 3;
  if (thousands) return false;
  const bool yearFirst = groups[0].size() == 4 && (groups[0].startsWith(u"19") || groups[0].startsWith(u"20")) &&
                         groups[1].size() == 2 && value(groups[1]) >= 1 && value(groups[1]) <= 12;
  return !yearFirst;
}

bool isLineEnd(QChar c) { return c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029'; }

// Calls f(start, end) for each run of non-white-space units of the line, while f
// answers true.
template <typename F>
void forEachToken(QStringView line, F f) {
  qsizetype i = 0;
  while (i < line.size()) {
    if (line[i].isSpace()) {
      ++i;
      continue;
    }
    qsizetype end = i;
    while (end < line.size() && !line[end].isSpace()) ++end;
    if (!f(i, end)) return;
    i = end;
  }
}

// The words on one line of a recovery phrase, or -1 when the line is something else.
// A phrase's line holds tokens of at most 8 lower-case letters, each optionally
// numbered ("3." or "3)") and followed by a comma.
qsizetype phraseLineWords(QStringView line) {
  qsizetype words = 0;
  qsizetype tokens = 0;
  bool phrase = true;
  forEachToken(line, [&](qsizetype i, qsizetype end) {
    qsizetype j = i;
    while (j < end && isAsciiDigit(line[j])) ++j;
    const qsizetype digits = j - i;
    if (digits > 0 && j < end && (line[j] == u'.' || line[j] == u')' || line[j] == u':')) ++j;
    const qsizetype lettersStart = j;
    while (j < end && line[j] >= u'a' && line[j] <= u'z') ++j;
    const qsizetype letters = j - lettersStart;
    if (letters > 0 && j < end && (line[j] == u',' || line[j] == u';')) ++j;
    phrase = digits <= 2 && letters <= 8 && j > i && j == end;
    ++tokens;
    if (letters > 0) ++words;
    return phrase;
  });
  if (!phrase) return -1;
  return tokens > 0 && words == 0 ? -1 : words;  // numbers alone are not a phrase
}

// How much of the lines after a recovery phrase's first line still belongs to it: whole
// lines of phrase words while the phrase has no more than 24 words; from the first other
// line on it is log text again.
qsizetype phraseLinesEnd(QStringView firstLine, QStringView lines) {
  constexpr qsizetype kMaxWords = 24;
  qsizetype words = phraseLineWords(firstLine);
  if (words <= 0) return 0;
  qsizetype taken = 0;
  qsizetype at = 0;
  while (at < lines.size()) {
    at += lines.mid(at).startsWith(u"\r\n") ? 2 : 1;  // the line end before the line
    qsizetype end = at;
    while (end < lines.size() && !isLineEnd(lines[end])) ++end;
    const qsizetype lineWords = phraseLineWords(lines.mid(at, end - at));
    if (lineWords < 0) break;
    words += lineWords;
    if (words > kMaxWords) break;
    if (lineWords > 0) taken = end;
    at = end;
  }
  return taken;
}

// A TOTP secret in groups of four characters of one case (at most 32 groups): a shorter
// last group only where padding or the end of the value follows, so that a short word
// after the secret stays.
QString totpGroups(const QString& alphabet) {
  return QStringLiteral(R"([A]{4}(?:<HS>+[A]{4}){3,31}(?:<HS>+[A]{1,3}(?:=+|(?!<HS>*[A-Za-z0-9])))?)")
      .replace(QLatin1String("[A]"), u'[' + alphabet + u']');
}

// Words that name a recovery phrase.
QString phraseWording() { return QStringLiteral(R"((?:mnemonic|(?:recovery|seed)(?:<S>*|_)phrase))"); }

// What is left of a line after a recovery phrase's name with every run of at least six
// phrase words (three to eight lower-case letters, optionally followed by a comma, a
// semicolon or a full stop) masked.
QString maskWordRuns(QStringView line) {
  constexpr int kMinWords = 6;
  QString out;
  qsizetype copied = 0;
  qsizetype runStart = -1;
  qsizetype runEnd = -1;
  int words = 0;
  const auto flush = [&] {
    if (words >= kMinWords) {
      out.append(line.mid(copied, runStart - copied));
      out.append(QStringLiteral("[REDACTED]"));
      copied = runEnd;
    }
    runStart = -1;
    words = 0;
  };
  forEachToken(line, [&](qsizetype i, qsizetype end) {
    qsizetype j = i;
    while (j < end && line[j] >= u'a' && line[j] <= u'z') ++j;
    const qsizetype letters = j - i;
    const qsizetype wordEnd = j;
    if (letters > 0 && j < end && (line[j] == u',' || line[j] == u';' || line[j] == u'.')) ++j;
    if (letters >= 3 && letters <= 8 && j == end) {
      if (runStart < 0) runStart = i;
      runEnd = wordEnd;
      ++words;
    } else {
      flush();
    }
    return true;
  });
  flush();
  out.append(line.mid(copied));
  return out;
}

struct Patterns {
  std::vector<SecretPathRule> pathRules;
  EscapedRule loopbackSession;
  EscapedRule sharePass;
  Regex sharePassJson;
  Regex signalKey;
  Regex loopbackPath;
  EscapedRule bearer;
  Regex email;
  EscapedRule emailEncoded;
  Regex phoneDotted;
  Regex phoneParenthesised;
  Regex phone;
  EscapedRule tokenKv;
  Regex passphraseKv;
  Regex phraseLines;
  Regex mnemonicWord;
  Regex mnemonicWordQuoted;
  Regex mnemonicChecksum;
  Regex mnemonicChecksumSpaced;
  Regex phraseAfterMessage;
  Regex phraseAfterWording;
  Regex codeAfterWording;

  Patterns()
      : loopbackSession(QStringLiteral(R"(((?<![\w.-])(?:https?(?::|<E>3[Aa])<SEP><SEP>)?)"
                                       R"((?:127\.0\.0\.1|localhost|\[::1\])(?:(?::|<E>3[Aa])\d+)?<SEP>))"
                                       R"([A-Za-z0-9_-]{16,}(?![A-Za-z0-9_-]))"),
                        true),
        sharePass(QStringLiteral(R"(((?:[?&]|<E>3[Ff]|<E>26)st(?:=|<E>3[Dd])|(?<![A-Za-z0-9_])st<E>3[Dd]))"
                                 R"((?:(?!<E>26)[^&<SU>])+)"),
                  false),
        // A key may start right where the last value ended ("\G"): a value glued to
        // the next key is masked with it, not left for a second masking to find.
        sharePassJson(expand(QStringLiteral(R"(((?:\G|(?<![A-Za-z0-9_]))<Q>st<Q><S>*:<S>*<Q>)(?:(?!<Q>)<NS>)*)")),
                      false),
        // The signalling key names the NAS at the signalling service; the P2P library
        // writes "REDACTED" in its place, and so does this, up to where the library
        // stops (white space, a quote, "&", "/", "?") or an escape of one of these; an
        // empty key stays empty. Runs between escapes are taken whole, so a long key
        // costs no engine stack.
        signalKey(expand(QStringLiteral(R"(((?:^|<SEP>)v1<SEP>signal<SEP>)(?=<KEY>))"
                                        R"([^/\\?&#"'%<SU>]*+(?:<KEY>[^/\\?&#"'%<SU>]*+){0,64}+)")
                             .replace(QLatin1String("<KEY>"),
                                      QStringLiteral(R"((?:[^/\\?&#"'%<SU>]|%(?!(?:25)*+(?:2[2367Ff]|3[Ff]))))")),
                         Depth::any),
                  false, {QStringLiteral("signal")}),
        // The loopback proxy's path token where the path stands without its host
        // ("GET /<token>/api/v1/files"); "//host/api/v1" is an authority, not a token.
        loopbackPath(expand(QStringLiteral(R"(((?<!/|\\/|%2[Ff]|%252[Ff])<SEP>)[A-Za-z0-9_-]{16,}+)"
                                           R"((?=<SEP>api<SEP>v1(?![A-Za-z0-9_-])))"),
                            Depth::any),
                     false, {QStringLiteral("api")}),
        // Also "Bearer%20…" (a header quoted inside a URL), every Unicode white space
        // (U+0085 and the former U+180E too), a zero-width space, and white space
        // escaped inside a JSON string ("Bearer\u00a0…").
        bearer(
            QStringLiteral(R"(Bearer(?:[<SU>\x{85}\x{180E}\x{200B}]++|<E>20|\\[tnrf])"
                           R"(|\\u(?:000[9a-d]|0020|0085|00a0|1680|180e|200[0-9ab]|202[89f]|205f|3000|feff))+<NS>+)"),
            true),
        // Letters of every script in the address and the full-width at sign and dots;
        // the at sign and the final dot still have to be there. A top-level part of
        // ASCII ends where other letters start, and an address may start right where
        // the last one ended ("\G"), so that text glued to an address (as Chinese or
        // Japanese is) never hides the next one.
        email(expand(QStringLiteral(R"((?:\G|(?<![\p{L}\p{M}\p{N}_.+-]))[\p{L}\p{M}\p{N}_.+-]+[@\x{FE6B}\x{FF20}])"
                                    R"([\p{L}\p{M}\p{N}_.\x{3002}\x{FF0E}\x{FF61}-]+[.\x{3002}\x{FF0E}\x{FF61}])"
                                    R"((?:[A-Za-z0-9_]{2,}+|[\p{L}\p{M}\p{N}_]{2,}))")),
              false, {QStringLiteral("@"), QStringLiteral("\uFE6B"), QStringLiteral("\uFF20")}),
        // The percent-encoded form ("%40"), whose local part may hold other escapes.
        emailEncoded(QStringLiteral(R"((?<![\w.+%-])[\w.+%-]+<E>40[\w.-]+\.\w{2,})"), false),
        // Dotted numbers ("555.123.4567", "+41.79.123.45.67"), at least three groups,
        // sorted from addresses, versions, sizes and dates by dottedNumberIsPhone. The
        // run is one class, not a repeated group, so a long one costs no engine stack.
        phoneDotted(expand(QStringLiteral(R"((?<![\w.+-])(\+)?(?=\d++\.\d++\.\d)(\d[\d.]*+))")), false),
        // An area code in parentheses: "(555) 123-4567", "+44 (0)20 7946 0958".
        phoneParenthesised(
            expand(QStringLiteral(R"((?<![\w+(])(?:\+(\d{1,3})<HS>?)?\((\d{1,5})\)<HS>?(\d[\d<HSU>\-]*+))")), false,
            {QStringLiteral("(")}),
        phone(expand(QStringLiteral(R"(\+?\d[\d<SU>\-]{7,})")), false),
        // Beyond the plain key words: "jwt" (the NAS access token in a P2P offer),
        // "signal_key" and "backup_codes"; escaped-quote JSON keys; and a quoted or
        // bracketed value runs to its closing quote or bracket, so a value with blanks
        // does not leave its tail in the clear. A TOTP secret written in groups of four
        // ("jbsw y3dp ehpk 3pxp") loses every group, see totpGroups. A value masked
        // already is taken as the mask alone, as the groups are: a line read back from
        // the log keeps the punctuation after it.
        tokenKv(QStringLiteral(R"((token|password|otp|code|secret|ticket|jwt|signal_key|backup_codes))"
                               R"(<Q>?<S>*(?:[=:]|<E>3[Dd])<S>*)"
                               R"((?:(?-i:\[REDACTED\])(?![A-Za-z0-9_]))"
                               R"(|<Q>(?:(?!<Q>)<DOT>)*<Q><NS>*|\[[^\]\n\r\x{2028}\x{2029}]*\]<NS>*)"
                               R"(|(?-i:<B32U>|<B32L>)=*(?![A-Za-z0-9_]))"
                               R"(|<NS>+))")
                    .replace(QLatin1String("<B32U>"), totpGroups(QStringLiteral("A-Z2-7")))
                    .replace(QLatin1String("<B32L>"), totpGroups(QStringLiteral("a-z2-7"))),
                true),
        // Also JSON-quoted keys and the snake_case "recovery_phrase".
        passphraseKv(expand(QStringLiteral(R"((passphrase|mnemonic|recovery(?:<S>*|_)phrase)<Q>?<S>*[=:]<S>*<DOT>+)")),
                     true),
        // A recovery phrase written over several lines: the key, a first line of words
        // and up to 23 more lines that may hold lower-case words (optionally numbered);
        // phraseLinesEnd decides how many of them belong to it.
        phraseLines(expand(QStringLiteral(R"((mnemonic|recovery(?:<S>*|_)phrase)<Q>?<S>*[=:]<S>*(?-i))"
                                          R"(((?:\d{1,2}[.):]?<HS>*+)?[a-z][a-z\d.):,;<HSU>]*+)(?=<LT>))"
                                          R"(((?:<LT>[a-z\d.):,;<HSU>]*+(?=<LT>|\z)){1,23}+))")),
                    true),
        mnemonicWord(expand(QStringLiteral(R"(Mnemonic word "[^"]*" does not exist in <NS>+)")), true),
        // The same message with the word in other (or JSON-escaped) quotes, with other
        // spacing, or cut short.
        mnemonicWordQuoted(
            expand(QStringLiteral(R"(Mnemonic<S>+word(?:<S>*(?:<QW>)(?:<TAIL>)?|<S>+<NS>+(?:<TAIL>)))")
                       .replace(QLatin1String("<TAIL>"),
                                QStringLiteral(R"(<S>+does<S>+not<S>+exist(?:<S>+in(?:<HS>+<NS>+)?)?)"))
                       .replace(QLatin1String("<QW>"), QStringLiteral(R"(<QD>(?:(?!<QD>)<DOT>){0,100}<QD>)"
                                                                      R"(|<QS>(?:(?!<QS>)<DOT>){0,100}<QS>)"))
                       .replace(QLatin1String("<QD>"), QStringLiteral(R"(\\?["\x{AB}\x{BB}\x{201C}-\x{201F}])"))
                       .replace(QLatin1String("<QS>"), QStringLiteral(R"(\\?['`\x{2018}-\x{201B}\x{2039}\x{203A}])"))),
            true),
        mnemonicChecksum(expand(QStringLiteral(R"(Mnemonic checksum <NS>+ is invalid)")), true),
        mnemonicChecksumSpaced(expand(QStringLiteral(R"(Mnemonic<S>+checksum<S>+<NS>+<S>+is<S>+invalid)")), true),
        // A phrase after a message about it ("Recovery phrase not accepted: abandon …"):
        // the message up to its colon stays; the rest of that line goes, and the lines
        // of phrase words after it (phraseLinesEnd).
        phraseAfterMessage(expand(QStringLiteral(R"(((?:<PHRASE>|passphrase)[^:=\n\r\x{2028}\x{2029}]{1,80}+:)(?-i))"
                                                 R"((<DOT>*+)((?:<LT>[a-z\d.):,;<HSU>]*+(?=<LT>|\z)){0,23}+))")
                                      .replace(QLatin1String("<PHRASE>"), phraseWording())),
                           true),
        // The rest of a line that names a recovery phrase, where maskWordRuns looks for
        // the phrase's words without a colon before them.
        phraseAfterWording(
            expand(QStringLiteral(R"((<PHRASE>)(<DOT>*+))").replace(QLatin1String("<PHRASE>"), phraseWording())), true),
        // A one-time code of six to eight digits (or two groups of three) a few words
        // after "code" ("verification code is 482913", "with code 482 913").
        codeAfterWording(expand(QStringLiteral(R"(((?<![A-Za-z])(?:(?:pass)?codes?|otp)(?![A-Za-z]))"
                                               R"((?:<HS>++[A-Za-z]{1,12}+){0,3}<HS>*+[:#]?<HS>*+))"
                                               R"((?:\d{6,8}|\d{3}[<HSU>-]\d{3})(?!\d))")),
                         true) {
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
      const QString pattern = QStringLiteral("(?:^|<SEP>)") + escaped.join(QStringLiteral("<SEP>")) +
                              QStringLiteral(R"(<SEP>((?:(?!<E>2[Ff])[^/\\<SU>])+))");
      pathRules.push_back({exempt, std::make_unique<EscapedRule>(pattern, false)});
    }
  }
};

const Patterns& patterns() {
  static const Patterns instance;
  return instance;
}

auto keepGroupThen(int group, const QString& mask) {
  return [group, mask](const Match& m) { return m.group(group).toString() + mask; };
}

auto constant(const QString& mask) {
  return [mask](const Match&) { return mask; };
}

// Share, hand-off and loopback session path tokens and share passes.
QString maskLinks(const QString& text, Depth depth) {
  const Patterns& p = patterns();
  QString out = text;
  for (const SecretPathRule& rule : p.pathRules) {
    out = replaceAll(out, rule.rule->at(depth), [&rule](const Match& m) {
      if (rule.exempt.contains(m.group(1).toString())) return m.group().toString();
      return m.subject.mid(m.start(), m.start(1) - m.start()) + QStringLiteral("<redacted>");
    });
  }
  out = replaceAll(out, p.loopbackSession.at(depth), keepGroupThen(1, QStringLiteral("<redacted>")));
  out = replaceAll(out, p.sharePass.at(depth), keepGroupThen(1, QStringLiteral("[REDACTED]")));
  if (depth == Depth::once) out = replaceAll(out, p.sharePassJson, keepGroupThen(1, QStringLiteral("[REDACTED]")));
  return out;
}

// Link secrets the first masks miss: links escaped twice, the signalling key, and the
// loopback path token without its host. They run after every other mask, so that they
// never take away a key word ("password: …") that a later mask would have used.
QString maskMoreLinks(const QString& text, bool twice) {
  const Patterns& p = patterns();
  QString out = twice ? maskLinks(text, Depth::any) : text;
  out = replaceAll(out, p.signalKey, [](const Match& m) {
    // Punctuation that ends the key's run ("…/signal/<key>: 403") stays after the mask.
    const QStringView key = QStringView(m.subject).mid(m.end(1), m.end() - m.end(1));
    qsizetype end = key.size();
    while (end > 0 && QStringView(u":,;.!)").contains(key[end - 1])) --end;
    if (end == 0) return m.group().toString();
    return m.group(1).toString() + QStringLiteral("REDACTED") + key.mid(end).toString();
  });
  out = replaceAll(out, p.loopbackPath, keepGroupThen(1, QStringLiteral("<redacted>")));
  return out;
}

QString maskLinksOnce(const QString& text) { return maskMoreLinks(maskLinks(text, Depth::once), escapedTwice(text)); }

QString redactOnce(const QString& text) {
  const Patterns& p = patterns();
  const QString phoneMask = QStringLiteral("[REDACTED_PHONE]");
  const bool twice = escapedTwice(text);
  const auto bearer = constant(QStringLiteral("Bearer [REDACTED]"));
  const auto email = constant(QStringLiteral("[REDACTED_EMAIL]"));
  const auto keyThenMask = keepGroupThen(1, QStringLiteral("=[REDACTED]"));
  QString out = maskLinks(text, Depth::once);
  out = replaceAll(out, p.bearer.once, bearer);
  out = replaceAll(out, p.email, email);
  out = replaceAll(out, p.emailEncoded.once, email);
  out = replaceAll(out, p.phoneDotted, [&phoneMask](const Match& m) {
    // The run may end in a sentence's full stop, which stays.
    const QStringView run = m.group(2);
    const QStringView number = trimmedRun(run);
    const bool phone = !isWordUnit(unitAfter(m)) && !number.contains(u"..") &&
                       dottedNumberIsPhone(m.start(1) >= 0, digitGroups(number));
    return phone ? phoneMask + run.mid(number.size()).toString() : m.group().toString();
  });
  out = replaceAll(out, p.phoneParenthesised, [&phoneMask](const Match& m) {
    const QStringView run = m.group(3);
    const QStringView tail = trimmedRun(run);
    const qsizetype digits = digitCount(digitGroups(tail));
    const bool glued = tail.size() == run.size() && isWordUnit(unitAfter(m));
    const bool phone = !glued && digits >= 6 && m.group(1).size() + m.group(2).size() + digits >= 9;
    return phone ? phoneMask + run.mid(tail.size()).toString() : m.group().toString();
  });
  out = replaceAll(out, p.phone, constant(phoneMask));
  out = replaceAll(out, p.tokenKv.once, keyThenMask);
  out = replaceAll(out, p.phraseLines, [](const Match& m) {
    const QStringView lines = m.group(3);
    return m.group(1).toString() + QStringLiteral("=[REDACTED]") +
           lines.mid(phraseLinesEnd(m.group(2), lines)).toString();
  });
  out = replaceAll(out, p.passphraseKv, keyThenMask);
  out = replaceAll(out, p.mnemonicWord, constant(QStringLiteral("Mnemonic word [REDACTED]")));
  out = replaceAll(out, p.mnemonicWordQuoted, constant(QStringLiteral("Mnemonic word [REDACTED]")));
  const auto checksum = constant(QStringLiteral("Mnemonic checksum [REDACTED] is invalid"));
  out = replaceAll(out, p.mnemonicChecksum, checksum);
  out = replaceAll(out, p.mnemonicChecksumSpaced, checksum);
  out = replaceAll(out, p.phraseAfterMessage, [](const Match& m) {
    const QStringView first = m.group(2);
    const QStringView lines = m.group(3);
    qsizetype kept = 0;
    if (first.trimmed().isEmpty()) {
      // Nothing after the colon: the phrase, if any, starts on the next line.
      if (lines.isEmpty()) return m.group().toString();
      const qsizetype at = lines.startsWith(u"\r\n") ? 2 : 1;
      qsizetype end = at;
      while (end < lines.size() && !isLineEnd(lines[end])) ++end;
      const QStringView phraseLine = lines.mid(at, end - at);
      if (phraseLineWords(phraseLine) <= 0) return m.group().toString();
      kept = end + phraseLinesEnd(phraseLine, lines.mid(end));
    } else {
      kept = phraseLinesEnd(first, lines);
    }
    return m.group(1).toString() + QStringLiteral(" [REDACTED]") + lines.mid(kept).toString();
  });
  out = replaceAll(out, p.phraseAfterWording,
                   [](const Match& m) { return m.group(1).toString() + maskWordRuns(m.group(2)); });
  out = replaceAll(out, p.codeAfterWording, keepGroupThen(1, QStringLiteral("[REDACTED]")));
  out = maskMoreLinks(out, twice);
  if (twice) {
    out = replaceAll(out, p.bearer.any, bearer);
    out = replaceAll(out, p.emailEncoded.any, email);
    out = replaceAll(out, p.tokenKv.any, keyThenMask);
  }
  return out;
}

// A mask can open a match that the masked text hid (a value glued to the next key
// no longer is), and the log masks a line again when it reads it back: masking runs
// until it changes nothing, so that masked text stays as it is. Most lines hold no
// secret and take one run.
template <typename Once>
QString untilStable(const QString& text, const Once& once) {
  constexpr int kMaxRuns = 4;
  try {
    QString out = once(text);
    for (int run = 1; run < kMaxRuns; ++run) {
      QString again = once(out);
      if (again == out) break;
      out = std::move(again);
    }
    return out;
  } catch (const MatchFailure&) {
    return QStringLiteral("[REDACTED]");
  }
}

}  // namespace

QString maskSecretPathSegments(const QString& text) { return untilStable(text, maskLinksOnce); }

QString redactSecrets(const QString& text) { return untilStable(text, redactOnce); }

}  // namespace lk
