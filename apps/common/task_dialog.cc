// The task dialog's layout: icon at the left, the texts beside it, buttons
// in a row at the bottom right.
#include "apps/common/task_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace vedrix::qt {

namespace {

QStyle::StandardPixmap PixmapOf(TTaskDialogIcon icon) {
  switch (icon) {
    case TTaskDialogIcon::tdiWarning: return QStyle::SP_MessageBoxWarning;
    case TTaskDialogIcon::tdiQuestion: return QStyle::SP_MessageBoxQuestion;
    case TTaskDialogIcon::tdiError: return QStyle::SP_MessageBoxCritical;
    case TTaskDialogIcon::tdiInformation: return QStyle::SP_MessageBoxInformation;
    case TTaskDialogIcon::tdiNone: break;
  }
  // The constructor asks for a pixmap only when the icon is not tdiNone, so this value serves as a
  // fallback.
  return QStyle::SP_CustomBase;
}

}  // namespace

TTaskDialog::TTaskDialog(const TTaskDialogRequest& request, QWidget* parent) : QDialog(parent) {
  setWindowTitle(request.Title);
  setModal(true);

  // Given the dialog as parent, this layout becomes the dialog's own; the body and the button row
  // are then nested in it.
  auto* outer = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  outer->addLayout(body);

  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("icon"));
  if (request.Icon != TTaskDialogIcon::tdiNone) {
    int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon_->setPixmap(style()->standardIcon(PixmapOf(request.Icon), nullptr, this).pixmap(size, size));
  } else {
    // A hidden label takes no room in the layout, so the texts move to the left edge. The label
    // still exists, and IconLabel() is never null.
    icon_->hide();
  }
  icon_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  body->addWidget(icon_);

  auto* texts = new QVBoxLayout;
  body->addLayout(texts, 1);
  instruction_ = new QLabel(request.Instruction, this);
  instruction_->setObjectName(QStringLiteral("instruction"));
  QFont bold = instruction_->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.15);
  instruction_->setFont(bold);
  // Plain text keeps characters such as "<" and "&" in a message literal instead of letting Qt
  // detect rich text.
  instruction_->setTextFormat(Qt::PlainText);
  instruction_->setWordWrap(true);
  instruction_->setVisible(!request.Instruction.isEmpty());
  texts->addWidget(instruction_);
  content_ = new QLabel(request.Content, this);
  content_->setObjectName(QStringLiteral("content"));
  content_->setTextFormat(Qt::PlainText);
  content_->setWordWrap(true);
  content_->setVisible(!request.Content.isEmpty());
  texts->addWidget(content_);
  texts->addStretch(1);

  button_row_ = new QWidget(this);
  auto* row = new QHBoxLayout(button_row_);
  row->setContentsMargins(0, 0, 0, 0);
  // The stretch comes before any button, so AddButton's additions gather at the right in the order
  // of the calls.
  row->addStretch(1);
  outer->addWidget(button_row_);

  for (const TTaskDialogButton& b : request.CustomButtons) AddButton(b.Id, b.Caption);
  TCommonButtons common = request.CommonButtons;
  // A request that names no button would leave nothing to press; it gets OK, which answers mrOk.
  // One custom button is enough to prevent this.
  if (common == 0 && request.CustomButtons.empty()) common = cbOK;
  for (TCommonButton b : CommonButtonsInOrder(common)) AddButton(CommonButtonResult(b), CommonButtonCaption(b));
  // The first button shown answers Enter: a custom one if there is any, else the first common one,
  // so cbYes | cbNo makes "Ja" the default.
  if (!buttons_.empty()) buttons_.front()->setDefault(true);
  setMinimumWidth(360);
}

void TTaskDialog::AddButton(int id, const QString& caption) {
  auto* button = new QPushButton(caption, button_row_);
  // Push buttons in a dialog are auto-default unless told otherwise, and the default would then
  // follow the focus; turned off, it stays on the button the constructor chose.
  button->setAutoDefault(false);
  button_row_->layout()->addWidget(button);
  buttons_.push_back(button);
  // Kept in step with buttons_: the same index in both vectors means the same button, which
  // ButtonById relies on.
  ids_.push_back(id);
  connect(button, &QPushButton::clicked, this, [this, id] { done(id); });
}

QPushButton* TTaskDialog::ButtonById(int id) const {
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    // With a repeated id the first button wins: a custom button with id 1 is found before the
    // common OK, which also answers 1.
    if (ids_[i] == id) return buttons_[i];
  }
  return nullptr;
}

}  // namespace vedrix::qt
