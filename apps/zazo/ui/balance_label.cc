#include "apps/zazo/ui/balance_label.h"

#include <algorithm>

namespace zazo::ui {

TBalanceLabel::TBalanceLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  probe_.setWordWrap(true);
}

void TBalanceLabel::SetSamples(const QStringList& samples) {
  samples_ = samples;
  updateGeometry();
}

int TBalanceLabel::HeightOf(const QString& text, int width) const {
  probe_.setFont(font());
  probe_.setTextFormat(textFormat());
  probe_.setWordWrap(wordWrap());
  probe_.setIndent(indent());
  probe_.setMargin(margin());
  probe_.setContentsMargins(contentsMargins());
  probe_.setText(text);
  return wordWrap() ? probe_.heightForWidth(width) : probe_.sizeHint().height();
}

int TBalanceLabel::heightForWidth(int width) const {
  int height = HeightOf(text(), width);
  for (const QString& sample : samples_) height = std::max(height, HeightOf(sample, width));
  return height;
}

QSize TBalanceLabel::sizeHint() const {
  QSize size = QLabel::sizeHint();
  size.setHeight(heightForWidth(size.width()));
  return size;
}

QSize TBalanceLabel::minimumSizeHint() const {
  QSize size = QLabel::minimumSizeHint();
  size.setHeight(heightForWidth(size.width()));
  return size;
}

}  // namespace zazo::ui
