// What the live view's tests share: log lines as the receiver stores them
// and as the memo shows them, and the view's parts found by objectName.
#pragma once

#include <string>

#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

namespace log_view_test {

// A stored line from 127.0.0.1 with `payload`, CR LF included.
inline std::string Line(const std::string& payload) {
  return "2026-12-15 10:00:00.000 127.0.0.1(514) " + payload + "\r\n";
}

// "<14>line N" for N from `first`, `count` of them.
inline std::string Lines(int first, int count) {
  std::string text;
  for (int k = first; k < first + count; ++k) text += Line("<14>line " + std::to_string(k));
  return text;
}

// The lines as the memo shows them: LF only.
inline QString Shown(const std::string& lines) { return QString::fromUtf8(lines).remove(QLatin1Char('\r')); }

// The child of `parent` named `name`; a test failure when there is none.
template <typename T>
T* ChildOf(const QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

}  // namespace log_view_test
