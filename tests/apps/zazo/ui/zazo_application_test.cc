// The program's application object: a failure that reaches the event loop
// ends the event it came from and is shown (a refusal already shown, the
// silent abort, is not), and the program goes on delivering events. The
// test program makes the application itself (no other may exist).
#include "apps/zazo/ui/zazo_application.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <stdexcept>

#include "apps/common/scripted_prompt.h"
#include "platform/exceptions.h"

namespace zazo::ui {
namespace {

// Throws what it is told to for each of its events, or counts the event.
class TThrowingObject : public QObject {
 public:
  enum class TFailure { None, Abort, Error };
  TFailure Next = TFailure::None;
  int Delivered = 0;

  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    const TFailure failure = std::exchange(Next, TFailure::None);
    if (failure == TFailure::Abort) throw vedrix::EAbort();
    if (failure == TFailure::Error) throw std::runtime_error("Die Tabelle ist gesperrt.");
    ++Delivered;
    return true;
  }
};

TEST(ZazoApplicationTest, AFailureReachingTheEventLoopEndsOnlyItsEvent) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "zazo-test";
  char* argv[] = {name, nullptr};
  TZazoApplication app(argc, argv);
  vedrix::qt::TScriptedPrompt prompt;
  app.SetPrompt(&prompt);
  TThrowingObject object;

  object.Next = TThrowingObject::TFailure::Abort;
  QEvent aborted(QEvent::User);
  EXPECT_FALSE(QCoreApplication::sendEvent(&object, &aborted));
  EXPECT_TRUE(prompt.Asked().empty());

  prompt.AnswerMessage();
  object.Next = TThrowingObject::TFailure::Error;
  QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  ASSERT_EQ(prompt.Asked().size(), 1u);
  EXPECT_EQ(prompt.Asked()[0].MessageKind, vedrix::qt::TMessageKind::mkError);
  EXPECT_EQ(prompt.Asked()[0].Text, "Die Tabelle ist gesperrt.");

  // The events after them are delivered as ever.
  QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  EXPECT_EQ(object.Delivered, 1);
  app.SetPrompt(nullptr);
}

}  // namespace
}  // namespace zazo::ui
