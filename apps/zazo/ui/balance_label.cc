/*
 * Reports as the height for a width the larger of the current text's height and the tallest
 * sample's, each laid out by a probe label that first takes over this label's font and layout
 * settings. The samples' result is cached for one width; new samples or a font change mark it
 * stale, and both size hints use the same calculation.
 */
#include "apps/zazo/ui/balance_label.h"

#include <algorithm>

#include <QEvent>

namespace zazo::ui {

TBalanceLabel::TBalanceLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  probe_.setWordWrap(true);
}

void TBalanceLabel::SetSamples(const QStringList& samples) {
  samples_ = samples;
  sample_width_ = -1;
  updateGeometry();
}

void TBalanceLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) sample_width_ = -1;
  QLabel::changeEvent(event);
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
  if (width != sample_width_) {
    sample_height_ = 0;
    for (const QString& sample : samples_) sample_height_ = std::max(sample_height_, HeightOf(sample, width));
    sample_width_ = width;
  }
  // The current text is measured on each call, outside the cache: samples of 40 and 60 give 60
  // with a text of 20, and 75 with a text of 75.
  return std::max(HeightOf(text(), width), sample_height_);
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
