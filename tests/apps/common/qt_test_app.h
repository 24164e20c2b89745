// The QApplication of a window test: created before the first test and
// destroyed after the last (a gtest environment), on the offscreen platform
// unless QT_QPA_PLATFORM names another, with a fixed font so that sizes do
// not depend on the machine's font settings.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QString>
#include <memory>
#include <ostream>

// Failure messages show Qt texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace vedrix::qt::testing {

class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setApplicationName(QStringLiteral("VEDRIX"));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[8] = "qt-test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace vedrix::qt::testing
