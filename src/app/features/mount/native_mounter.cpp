/*
 * Mounts, lists and unmounts WebDAV drives by running the gio tool and reading its text output.
 * SystemProcessRunner turns a child process's signals and a deadline into one awaited result;
 * GvfsMounter builds the commands, and the free functions read what comes back. A mount goes from
 * the http URL to a dav URI, then through the mount command, the mount listing and an info query
 * for the path to show. The URI exactly as listed becomes the mount point, and unmount and
 * isMounted need it back unchanged.
 */
#include "features/mount/native_mounter.h"

#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QUrl>

#include <memory>

#include "core/utils/pending.h"

namespace lk {

namespace {

// The decoder does its work when its result is turned into a QString, so hasError is asked only
// after that. Being stateless, it also reports a sequence cut off at the very end instead of
// holding it back for more input.
QString strictUtf8(const QByteArray& bytes, const QString& stream) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) throw std::runtime_error(("invalid UTF-8 in " + stream).toStdString());
  return text;
}

// Takes off one slash at most: "/webdav/" becomes "/webdav", and "/" becomes empty, which makes a
// root path equal to no path.
QString withoutTrailingSlash(QString text) {
  if (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

// Lets a URI without a port equal one that spells out the default, such as port 80 for dav. For
// other schemes the -1 is what QUrl itself reports for an absent port.
int defaultPort(const QString& scheme) {
  if (scheme == QLatin1String("dav") || scheme == QLatin1String("http")) return 80;
  if (scheme == QLatin1String("davs") || scheme == QLatin1String("https")) return 443;
  return -1;
}

// A URI without a user part is returned as it came, not rebuilt through QUrl, so its spelling
// stays as listed.
QString withoutUser(const QString& uri) {
  QUrl url(uri, QUrl::StrictMode);
  if (!url.isValid() || url.userInfo().isEmpty()) return uri;
  url.setUserInfo(QString());
  return url.toString();
}

// The scheme has to match too: dav and davs stay different mounts even on the same host and port.
// The caller has already made sure that the wanted URL has a host.
bool sameHostPortPath(const QUrl& listed, const QUrl& wanted) {
  if (!listed.isValid() || listed.host().isEmpty()) return false;
  if (listed.scheme() != wanted.scheme()) return false;
  return listed.host() == wanted.host() &&
         listed.port(defaultPort(listed.scheme())) == wanted.port(defaultPort(wanted.scheme())) &&
         withoutTrailingSlash(listed.path()) == withoutTrailingSlash(wanted.path());
}

bool hasPromptBreaker(const QString& token) {
  return token.contains(QLatin1Char('\r')) || token.contains(QLatin1Char('\n')) || token.contains(QChar(0));
}

}  // namespace

// The exit, a failed start and the deadline all settle the same pending value, and the coroutine
// waits for that alone. The process lives in the coroutine's frame, so its output can still be
// read after it has ended.
QCoro::Task<ProcessRunResult> SystemProcessRunner::run(QString program, QStringList arguments,
                                                       std::optional<QString> standardInput) {
  auto process = std::make_unique<QProcess>();
  auto exited = Pending<int>::create();
  QProcess* raw = process.get();
  QObject::connect(raw, &QProcess::finished, raw, [exited](int code, QProcess::ExitStatus status) {
    // A crash or a kill has no exit code of its own; -1 makes it count as a failure for callers
    // that test for zero.
    exited->set(status == QProcess::NormalExit ? code : -1);
  });
  QObject::connect(raw, &QProcess::errorOccurred, raw, [exited, raw](QProcess::ProcessError error) {
    // A program that never started sends no finished signal, so without this the caller would wait
    // for the deadline. Other errors are passed over here: a crash also arrives through finished.
    if (error == QProcess::FailedToStart) {
      exited->fail(std::make_exception_ptr(std::runtime_error(raw->errorString().toStdString())));
    }
  });
  // Never through a shell: the program and its arguments go to exec as they are.
  raw->setProgram(program);
  raw->setArguments(arguments);
  // Started only now that both handlers are connected, as a failed start may be reported early.
  raw->start(QIODevice::ReadWrite);
  if (standardInput) raw->write(standardInput->toUtf8());
  // Closes once the pending input is written. A program that reads further then meets the end of
  // input instead of waiting for an answer that never comes.
  raw->closeWriteChannel();
  const qint64 limit = timeLimitMs_;
  // Becomes null when the process is destroyed. With the limit and program copied as well, the
  // timer's callback does not touch the runner.
  QPointer<QProcess> running(raw);
  const TimerSource::TimerId deadline = timers_.schedule(limit, [running, exited, program, limit] {
    if (exited->done()) return;
    // QProcess::kill signals the child's own pid, nothing else of the same name.
    if (running && running->state() != QProcess::NotRunning) running->kill();
    exited->fail(std::make_exception_ptr(ProcessTimedOut(program, limit)));
  });
  int code = -1;
  try {
    code = co_await scope_(exited->wait());
  } catch (const OwnerGone&) {
    throw;  // the runner and its timers may be gone
  } catch (...) {
    timers_.cancel(deadline);
    throw;
  }
  // Cancelled before the output is decoded, because decoding can throw and would leave the timer
  // behind.
  timers_.cancel(deadline);
  ProcessRunResult result;
  result.exitCode = code;
  result.standardOutput = strictUtf8(raw->readAllStandardOutput(), QStringLiteral("standard output"));
  result.standardError = strictUtf8(raw->readAllStandardError(), QStringLiteral("standard error"));
  co_return result;
}

QString redactToken(const QString& text, const QString& token) {
  // QString::replace with an empty search text would insert the marker around every character.
  if (token.isEmpty()) return text;
  QString redacted = text;
  redacted.replace(token, QStringLiteral("[REDACTED]"));
  return redacted;
}

QString gioFailureReason(const QString& standardError) {
  QStringList reasons;
  QStringList rest;
  for (const QString& raw : standardError.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.isEmpty()) continue;
    // Tested first, so one of gio's own lines is kept even if it happens to contain a warning
    // marker. With "gio: x" and "y" the result is "gio: x"; with "y" alone it is "y".
    if (line.startsWith(QLatin1String("gio: "))) {
      reasons.append(line);
    } else if (!line.startsWith(QLatin1String("(gio:")) && !line.contains(QLatin1String("-WARNING **")) &&
               !line.contains(QLatin1String("-CRITICAL **"))) {
      rest.append(line);
    }
  }
  return (reasons.isEmpty() ? rest : reasons).join(QLatin1Char(' '));
}

// Only the scheme changes. The user name is not put into the URI, because mount gives it as an
// answer on the standard input.
QString gvfsDavUri(const QString& url) {
  QUrl parsed(url, QUrl::StrictMode);
  if (parsed.scheme() == QLatin1String("http")) {
    parsed.setScheme(QStringLiteral("dav"));
  } else if (parsed.scheme() == QLatin1String("https")) {
    parsed.setScheme(QStringLiteral("davs"));
  } else {
    return {};
  }
  return parsed.toString();
}

QStringList listedMountUris(const QString& listing) {
  QStringList uris;
  const QString arrow = QStringLiteral(" -> ");
  for (const QString& raw : listing.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (!line.startsWith(QLatin1String("Mount("))) continue;
    const qsizetype at = line.lastIndexOf(arrow);
    if (at < 0) continue;
    const QString uri = line.mid(at + arrow.size()).trimmed();
    if (!uri.isEmpty()) uris.append(uri);
  }
  return uris;
}

std::optional<QString> findWebdavMountPath(const QString& listing, const QString& uri) {
  const QStringList uris = listedMountUris(listing);
  const QString want = withoutTrailingSlash(uri);
  for (const QString& listed : uris) {
    if (withoutTrailingSlash(withoutUser(listed)) == want) return listed;
  }
  const QUrl wanted(uri, QUrl::StrictMode);
  if (!wanted.isValid() || wanted.host().isEmpty()) return std::nullopt;
  for (const QString& listed : uris) {
    if (sameHostPortPath(QUrl(listed, QUrl::StrictMode), wanted)) return listed;
  }
  return std::nullopt;
}

// Success is judged by the listing and not by the exit code of the mount command alone, so the
// listing runs even after gio has refused.
QCoro::Task<MountResult> GvfsMounter::mount(MountRequest request, QString token) {
  // A line break or NUL would end the password answer early and send the rest as the
  // next prompt's answer: refuse rather than mount with a cut token.
  if (hasPromptBreaker(token)) throw MountException(QStringLiteral("The drive's token cannot be passed to gio."));
  const QString uri = gvfsDavUri(request.url);
  if (uri.isEmpty()) throw MountException(QStringLiteral("mount failed: not a WebDAV URL"));
  // One line per answer, the user name first and the token second.
  const QString answers = kUserName + QLatin1Char('\n') + token + QLatin1Char('\n');
  const QStringList mountArgs{QStringLiteral("mount"), uri};
  const QStringList listArgs{QStringLiteral("mount"), QStringLiteral("-l")};
  ProcessRunResult mounted;
  ProcessRunResult listed;
  try {
    mounted = co_await scope_(runner_.run(QStringLiteral("gio"), mountArgs, answers));
    listed = co_await scope_(runner_.run(QStringLiteral("gio"), listArgs));
  } catch (const ProcessTimedOut& late) {
    throw MountException(QStringLiteral("mount failed: ") + QString::fromUtf8(late.what()));
  }
  const std::optional<QString> mountPoint =
      listed.exitCode == 0 ? findWebdavMountPath(listed.standardOutput, uri) : std::nullopt;
  // gio refuses a location that is mounted already (by us in an earlier run, or by the
  // user): the drive is there all the same.
  if (mounted.exitCode != 0 && !mountPoint) {
    throw MountException(QStringLiteral("mount failed: ") +
                         gioFailureReason(redactToken(mounted.standardError, token)));
  }
  if (listed.exitCode != 0) {
    throw MountException(QStringLiteral("mount failed: ") + gioFailureReason(redactToken(listed.standardError, token)));
  }
  if (!mountPoint) throw MountException(QStringLiteral("The drive did not appear after mounting."));
  const QString shown = co_await scope_(shownPathOf(*mountPoint));
  co_return MountResult{*mountPoint, shown};
}

// Asks only for something nicer to show, so a timeout, a non-zero exit or a missing path line
// gives the URI back. Other errors from the runner still reach the caller.
QCoro::Task<QString> GvfsMounter::shownPathOf(QString uri) {
  const QStringList args{QStringLiteral("info"), uri};
  ProcessRunResult info;
  try {
    info = co_await scope_(runner_.run(QStringLiteral("gio"), args));
  } catch (const ProcessTimedOut&) {
    co_return uri;  // mounted all the same; the URI is what is shown
  }
  if (info.exitCode == 0) {
    const QString key = QStringLiteral("local path: ");
    for (const QString& raw : info.standardOutput.split(QLatin1Char('\n'))) {
      const QString line = raw.trimmed();
      if (line.startsWith(key) && line.size() > key.size()) co_return line.mid(key.size());
    }
  }
  co_return uri;
}

// Takes the mount point as mount returned it. No token is passed to this command, so its error
// text is used without redaction.
QCoro::Task<void> GvfsMounter::unmount(QString mountPoint) {
  const QStringList args{QStringLiteral("mount"), QStringLiteral("-u"), mountPoint};
  ProcessRunResult result;
  try {
    result = co_await scope_(runner_.run(QStringLiteral("gio"), args));
  } catch (const ProcessTimedOut& late) {
    throw MountException(QStringLiteral("unmount failed: ") + QString::fromUtf8(late.what()));
  }
  if (result.exitCode != 0)
    throw MountException(QStringLiteral("unmount failed: ") + gioFailureReason(result.standardError));
}

QCoro::Task<bool> GvfsMounter::isMounted(QString mountPoint) {
  const QStringList args{QStringLiteral("mount"), QStringLiteral("-l")};
  ProcessRunResult result;
  try {
    result = co_await scope_(runner_.run(QStringLiteral("gio"), args));
  } catch (const ProcessTimedOut&) {
    co_return false;  // as a listing that failed
  }
  if (result.exitCode != 0) co_return false;
  // Compares whole strings: the same URI with or without its final slash would not match, which is
  // why mount returns the listed form.
  co_return listedMountUris(result.standardOutput).contains(mountPoint);
}

}  // namespace lk
