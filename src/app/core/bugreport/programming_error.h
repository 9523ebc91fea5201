#pragma once

#include <QString>

#include <exception>
#include <functional>

#include "core/bugreport/log_entry.h"
#include "core/utils/detached.h"

namespace lk {

// Code that keeps the program running may absorb recoverable failures only (network,
// server answers, storage, bad stored or received data: see isRecoverable). Anything
// else (std::logic_error and its kin, bad_optional_access, bad_variant_access, a
// thrown value of no exception type...) is a programming error: it is logged at
// "error" with its type, once however many catch-alls it passes, and goes on up, or
// ends the task that nobody waits for. OwnerGone (an owner that went while its
// coroutine waited) is no failure at all: it goes on up too, but is never logged.

// Where the line goes; empty: the app-wide log call and the console.
using ProgrammingErrorLog = std::function<void(const LogEntry&)>;

// True for a programming error, which is then logged (unless this very exception was
// logged already) under component; true without a line for OwnerGone.
bool logIfProgrammingError(const std::exception_ptr& failure, const QString& component,
                           const ProgrammingErrorLog& log = {});

// Inside a catch block that absorbs failures, as its first statement: returns for a
// recoverable failure; logs a programming error as above and rethrows it.
void rethrowIfProgrammingError(const QString& component, const ProgrammingErrorLog& log = {});

// The message of a failure for a log line: what() of a std::exception, else
// "unknown error".
QString failureMessage(const std::exception_ptr& failure);

// Whether this very exception was logged as a programming error already.
bool loggedAsProgrammingError(const std::exception_ptr& failure);

// A reporter for the TaskScope of an object whose log is injected: what escapes its
// detached work is treated like a catch-all treats it (a programming error logged
// through log, a recoverable failure ending the work quietly).
DetachedErrorReporter programmingErrorReporter(QString component, ProgrammingErrorLog log = {});

}  // namespace lk
