// TBalanceLabel: a wrapping text of the time page's balance box whose height
// follows its width alone, never its text: it keeps the room the tallest of
// the texts it may show needs (every month's name, the widest figures, a
// long model name), so that a day of another month or another balance never
// moves the groups beside the box. A text taller than every sample gets its
// own room; nothing is ever cut.
#pragma once

#include <QLabel>
#include <QStringList>

namespace zazo::ui {

class TBalanceLabel : public QLabel {
 public:
  explicit TBalanceLabel(QWidget* parent = nullptr);

  // The texts the label may show (in its text format); their tallest sets
  // the label's height at any width.
  void SetSamples(const QStringList& samples);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // The height `text` takes at `width`, as this label would lay it out.
  int HeightOf(const QString& text, int width) const;

  QStringList samples_;
  // The samples' tallest height at the width last asked for (-1: none yet);
  // it changes only with the width, the samples and the font.
  mutable int sample_width_ = -1;
  mutable int sample_height_ = 0;
  // Lays out the samples: a label of the same font and format, never shown.
  mutable QLabel probe_;
};

}  // namespace zazo::ui
