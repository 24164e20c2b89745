/*
 * Turns the target into a URL for the desktop: text with "://" is parsed as an address, anything
 * else becomes a file URL.
 */
#include "apps/zazo/ui/desktop_launcher.h"

#include <QDesktopServices>
#include <QUrl>

#include "apps/common/qt_text.h"

namespace zazo::ui {

bool TDesktopLauncher::Open(const std::string& target) {
  const QString text = vedrix::qt::FromAnsi(target);
  const QUrl url = text.contains(QStringLiteral("://")) ? QUrl(text) : QUrl::fromLocalFile(text);
  return QDesktopServices::openUrl(url);
}

}  // namespace zazo::ui
