/*
 * Shows the current employee and lets an administrator switch to another. A data source on the
 * employee table calls Refresh on each data change it reports, and Refresh rebuilds name, picture
 * and salutation from the row. The switch works the other way: a click fills a combo box with row
 * numbers as item data, and the choice moves the table, which brings the header up to date through
 * the same data source.
 */
#include "apps/zazo/ui/employee_header.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>

#include "apps/common/german.h"
#include "apps/common/qt_text.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/employees.h"
#include "apps/zazo/data/grid_view.h"
#include "apps/zazo/rules/helpers.h"
#include "apps/zazo/ui/page_tools.h"
#include "platform/cp1252.h"
#include "platform/file_names.h"

namespace zazo::ui {

using vedrix::qt::FromAnsi;

void TClickLabel::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  // The handler is optional, so a label without one simply ignores the click.
  if (event->button() == Qt::LeftButton && OnClick) OnClick();
}

TEmployeeHeader::TEmployeeHeader(TUiContext& context, QWidget* parent)
    : QWidget(parent), context_(context), source_(&context.dm.tblMA) {
  setObjectName(QStringLiteral("EmployeeHeader"));
  setFixedWidth(170);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  name_ = new TClickLabel(this);
  name_->setObjectName(QStringLiteral("lbMA"));
  QFont bold = name_->font();
  bold.setBold(true);
  name_->setFont(bold);
  name_->setAlignment(Qt::AlignCenter);
  name_->setWordWrap(true);
  // Reserves two lines of bold text, so a wrapped long name does not push the picture down.
  name_->setMinimumHeight(QFontMetrics(bold).lineSpacing() * 2 + 4);
  layout->addWidget(name_);
  picture_ = new QLabel(this);
  picture_->setObjectName(QStringLiteral("imgMA"));
  picture_->setFixedSize(120, 140);
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setScaledContents(false);
  layout->addWidget(picture_, 0, Qt::AlignHCenter);
  salutation_ = new QLabel(this);
  salutation_->setObjectName(QStringLiteral("lblAnrede"));
  salutation_->setTextFormat(Qt::RichText);
  salutation_->setAlignment(Qt::AlignCenter);
  layout->addWidget(salutation_);
  layout->addStretch(1);
  switch_ = new QComboBox(this);
  switch_->setObjectName(QStringLiteral("cbxUserName"));
  switch_->hide();
  vedrix::qt::UseGermanFormats(this);

  name_->OnClick = [this] { OpenSwitch(); };
  connect(switch_, &QComboBox::activated, this, [this](int index) { ChooseEmployee(index); });
  source_.OnDataChange = [this](vedrix::TDataSource&, vedrix::TField*) { Refresh(); };
  Refresh();
}

// Members and child widgets are destroyed after this body; a data change reported in between must
// not reach Refresh.
TEmployeeHeader::~TEmployeeHeader() { source_.OnDataChange = nullptr; }

void TEmployeeHeader::SetLoggedIn(bool logged_in) {
  logged_in_ = logged_in;
  // A list left open by the previous user must not outlast the change of login.
  switch_->hide();
  Refresh();
}

void TEmployeeHeader::Refresh() {
  TZazoTable& ma = context_.dm.tblMA;
  if (!logged_in_ || !ma.Active() || ma.IsEmpty()) {
    // The two empty states differ: without a login the header says "keiner", with one but no row
    // it stays blank.
    name_->setText(logged_in_ ? QString() : QStringLiteral("keiner"));
    ShowPicture({});
    salutation_->clear();
    return;
  }
  const TApp& app = context_.dm.Defs().App;
  const std::string person =
      JoinNonEmpty(ma.FieldByName("Name").AsString(), ", ", ma.FieldByName("Vorname").AsString());
  name_->setText(FromAnsi(JoinNonEmpty(person, " - ", app.Jahrgang)));
  const std::string picture = ma.FieldByName("Bilddatei").AsString();
  QPixmap pixmap;
  // A missing or unreadable file leaves the pixmap null, which counts as having no picture; the
  // salutation is then cleared as well.
  if (!picture.empty() && FileExists(app.DirBilder + picture)) {
    pixmap.load(QString::fromStdString(vedrix::Cp1252ToUtf8(vedrix::ResolveFileName(app.DirBilder + picture))));
  }
  ShowPicture(pixmap);
  if (pixmap.isNull()) {
    salutation_->clear();
    return;
  }
  salutation_->setText(QStringLiteral("<P align=\"center\">") + FromAnsi(ma.FieldByName("Anrede").AsString()) +
                       QStringLiteral(" <b>") + FromAnsi(ma.FieldByName("Name").AsString()).toHtmlEscaped() +
                       QStringLiteral("</b></p>"));
}

void TEmployeeHeader::ShowPicture(const QPixmap& picture) {
  ShowScaledPicture(*picture_, picture);
  // Passed on for a null picture too, so listeners drop the previous employee's picture.
  if (OnPicture) OnPicture(picture);
}

// The combo box lies outside the layout, so it is placed by hand over the name label and raised
// above it.
void TEmployeeHeader::OpenSwitch() {
  if (!logged_in_ || !context_.dm.Defs().User.UserIsAdmin || !context_.dm.tblMA.Active()) return;
  RunCommand(context_.prompt, [this] {
    // Every employee in the employee table's order, as the table's file
    // holds them now: another program may have renamed or deleted some.
    TZazoTable& ma = context_.dm.tblMA;
    RefreshEmployees(context_.dm);
    switch_->clear();
    AddRowChoices(context_.dm, ma, *switch_, "Name", "MitarbeiterID");
    // With no row or no match the index is -1 and nothing is preselected. Setting it does not run
    // ChooseEmployee, because activated fires on a user's choice only.
    const int current = ma.IsEmpty() ? -1 : switch_->findData(ma.FieldByName("MitarbeiterID").AsInteger());
    switch_->setCurrentIndex(current);
  });
  QRect place = name_->geometry();
  place.translate(0, -3);
  switch_->setGeometry(place);
  switch_->show();
  switch_->raise();
}

// An index outside the list changes nothing and only closes the list. The employee is found by the
// number stored with the entry, not by its text.
void TEmployeeHeader::ChooseEmployee(int index) {
  if (index >= 0 && index < switch_->count()) {
    const int id = switch_->itemData(index).toInt();
    RunCommand(context_.prompt, [this, id] {
      // He may have been deleted since the list opened.
      if (!ShowEmployee(context_.dm, id)) {
        context_.prompt.Message(vedrix::qt::TMessageKind::mkWarning,
                                Utf8("Diesen Mitarbeiter gibt es nicht mehr, er wurde inzwischen gelöscht."));
      }
    });
  }
  switch_->hide();
}

}  // namespace zazo::ui
