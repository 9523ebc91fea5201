#pragma once

#include <QList>
#include <QString>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace lk {

// A demangled type name without its qualifiers, in template arguments too:
// "lk::api::Wrapped<lk::HttpFailure, int>" reads "Wrapped<HttpFailure, int>". Whatever
// stands before a "::" at the same bracket depth goes (namespaces, enclosing classes,
// "(anonymous namespace)", the function of a local class).
inline QString unqualifiedTypeName(const QString& name) {
  QString out;
  out.reserve(name.size());
  QList<qsizetype> segmentStart{0};  // where the current name starts, per depth
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    if (c == u':' && i + 1 < name.size() && name[i + 1] == u':') {
      out.truncate(segmentStart.last());
      ++i;
      continue;
    }
    out += c;
    if (c == u'<' || c == u'(' || c == u'[') {
      segmentStart.append(out.size());
    } else if ((c == u'>' || c == u')' || c == u']') && segmentStart.size() > 1) {
      segmentStart.removeLast();
    } else if (c == u',' || c == u' ' || c == u'*' || c == u'&') {
      segmentStart.last() = out.size();
    }
  }
  return out;
}

// The bare name of an error's type ("HttpFailure"), for log lines that must not carry
// the error's message.
inline QString errorTypeName(const std::type_info& type) {
  int status = 0;
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  const bool demangled = status == 0 && readable;
  const QString name = QString::fromLatin1(demangled ? readable : type.name());
  std::free(readable);
  return demangled ? unqualifiedTypeName(name) : name;
}

// Inside a catch block: the bare type name of the exception being handled
// ("JsonFormatError"), whatever was thrown.
inline QString currentErrorTypeName() {
  try {
    throw;
  } catch (const std::exception& e) {
    return errorTypeName(typeid(e));
  } catch (...) {
    // Only asked for the thrown type's name: nothing is absorbed here.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? errorTypeName(*type) : QStringLiteral("unknown");
  }
}

}  // namespace lk
