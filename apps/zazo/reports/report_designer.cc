/*
 * Edits a report template in a window with three views of one report_: a tree of bands and
 * objects, a canvas to drag text objects on, and a panel of property editors. The choice is the
 * index pair band_ and object_, with object_ -1 for the band itself. Panel edits, additions and
 * deletions change report_, rebuild tree and canvas and then select again; a drag writes to
 * report_ without a rebuild. While code fills the views, updating_ keeps their signals from being
 * taken for user input. Changes are stored by Save, which closing the window offers when modified_
 * is set.
 */
#include "apps/zazo/reports/report_designer.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QLineEdit>
#include <QSplitter>
#include <QToolBar>
#include <QTreeWidget>

namespace zazo::reports {

namespace {

// Canvas scale: pixels per millimetre.
constexpr double kScale = 3.0;
// Gap between the bands on the canvas (the band's caption stands in it).
constexpr double kBandGap = 6.0;

QDoubleSpinBox* LengthBox(QWidget* parent, const char* name, double max = 1000) {
  auto* box = new QDoubleSpinBox(parent);
  box->setObjectName(QLatin1String(name));
  box->setRange(0, max);
  box->setDecimals(1);
  box->setSuffix(QStringLiteral(" mm"));
  return box;
}

// The band kinds as the designer names them.
QString BandCaption(const TBand& band) {
  QString caption;
  switch (band.Kind) {
    case TBandKind::ReportTitle: caption = QStringLiteral("Berichtstitel"); break;
    case TBandKind::PageHeader: caption = QStringLiteral("Seitenkopf"); break;
    case TBandKind::GroupHeader: caption = QStringLiteral("Gruppenkopf"); break;
    case TBandKind::MasterData: caption = QStringLiteral("Daten"); break;
    case TBandKind::GroupFooter: caption = QStringLiteral("Gruppenfuß"); break;
    case TBandKind::Summary: caption = QStringLiteral("Zusammenfassung"); break;
    case TBandKind::PageFooter: caption = QStringLiteral("Seitenfuß"); break;
  }
  if (!band.GroupField.isEmpty()) caption += QStringLiteral(": ") + band.GroupField;
  if (!band.Visible) caption += QStringLiteral(" (unsichtbar)");
  return caption;
}

}  // namespace

// A text object on the canvas: moved with the mouse, it tells the designer.
class TObjectItem : public QGraphicsRectItem {
 public:
  TObjectItem(TReportDesigner& designer, int band, int object, const QRectF& rect)
      : QGraphicsRectItem(QRectF(0, 0, rect.width(), rect.height())), designer_(designer), band_(band),
        object_(object) {
    // The position is set before ItemSendsGeometryChanges is on, so placing a new item does not
    // report a move.
    setPos(rect.topLeft());
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges | ItemClipsChildrenToShape);
    setBrush(QColor(255, 255, 240));
    setPen(QPen(QColor(120, 120, 160), 0));
    label_ = new QGraphicsSimpleTextItem(this);
    QFont font = label_->font();
    font.setPointSizeF(7);
    label_->setFont(font);
    label_->setPos(2, 0);
  }
  int Band() const { return band_; }
  int Object() const { return object_; }
  void SetLabel(const QString& text) { label_->setText(text); }

 protected:
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override {
    if (change == ItemPositionHasChanged) designer_.ItemMoved(this);
    return QGraphicsRectItem::itemChange(change, value);
  }
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override {
    // Select changes the indexes, the tree and the panel but does not rebuild the canvas, which
    // would delete this item before the base class handles the press.
    designer_.Select(band_, object_);
    QGraphicsRectItem::mousePressEvent(event);
  }

 private:
  TReportDesigner& designer_;
  int band_, object_;
  QGraphicsSimpleTextItem* label_;
};

TReportDesigner::TReportDesigner(const QString& path, TReportTemplate report, TPreviewRun preview,
                                 IReportPrinter* printer, vedrix::qt::IPrompt& prompt, QWidget* parent)
    : QMainWindow(parent),
      path_(path),
      report_(std::move(report)),
      preview_(std::move(preview)),
      printer_(printer),
      prompt_(prompt) {
  setWindowTitle(QStringLiteral("Berichtsdesigner – ") + path_);
  auto* tools = addToolBar(QStringLiteral("Werkzeuge"));
  tools->addAction(QStringLiteral("Text hinzufügen"), this, &TReportDesigner::AddText)->setObjectName("actAddText");
  QAction* remove = tools->addAction(QStringLiteral("Objekt löschen"), this, &TReportDesigner::DeleteSelected);
  remove->setObjectName("actDelete");
  remove->setShortcut(QKeySequence::Delete);
  tools->addAction(QStringLiteral("Vorschau"), this, &TReportDesigner::Preview)->setObjectName("actPreview");
  tools->addAction(QStringLiteral("Speichern"), this, [this] { Save(); })->setObjectName("actSave");

  auto* splitter = new QSplitter(this);
  tree_ = new QTreeWidget(splitter);
  tree_->setObjectName("tree");
  tree_->setHeaderLabel(QStringLiteral("Bänder und Objekte"));
  scene_ = new QGraphicsScene(this);
  view_ = new QGraphicsView(scene_, splitter);
  view_->setObjectName("canvas");
  view_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* properties = new QWidget(splitter);
  auto* form = new QFormLayout(properties);
  text_ = new QLineEdit(properties);
  text_->setObjectName("edText");
  font_ = new QLineEdit(properties);
  font_->setObjectName("edFont");
  font_size_ = LengthBox(properties, "edFontSize", 72);
  font_size_->setSuffix(QStringLiteral(" pt"));
  x_ = LengthBox(properties, "edX");
  y_ = LengthBox(properties, "edY");
  width_ = LengthBox(properties, "edWidth");
  height_ = LengthBox(properties, "edHeight");
  align_ = new QComboBox(properties);
  align_->setObjectName("cbAlign");
  // The index is cast to TAlign and back, so the order of these entries must stay that of the
  // enum.
  align_->addItems({QStringLiteral("Links"), QStringLiteral("Zentriert"), QStringLiteral("Rechts")});
  bold_ = new QComboBox(properties);
  bold_->setObjectName("cbBold");
  // The index minus one is the object's Bold: -1 follows the style, 0 is normal, 1 is bold.
  bold_->addItems({QStringLiteral("wie Stil"), QStringLiteral("normal"), QStringLiteral("fett")});
  band_height_ = LengthBox(properties, "edBandHeight");
  group_field_ = new QLineEdit(properties);
  group_field_->setObjectName("edGroupField");
  form->addRow(QStringLiteral("Text / Ausdruck:"), text_);
  form->addRow(QStringLiteral("Schriftart:"), font_);
  form->addRow(QStringLiteral("Schriftgröße:"), font_size_);
  form->addRow(QStringLiteral("Links:"), x_);
  form->addRow(QStringLiteral("Oben:"), y_);
  form->addRow(QStringLiteral("Breite:"), width_);
  form->addRow(QStringLiteral("Höhe:"), height_);
  form->addRow(QStringLiteral("Ausrichtung:"), align_);
  form->addRow(QStringLiteral("Fett:"), bold_);
  form->addRow(QStringLiteral("Bandhöhe:"), band_height_);
  form->addRow(QStringLiteral("Gruppenfeld:"), group_field_);
  splitter->setStretchFactor(1, 1);
  setCentralWidget(splitter);
  resize(1200, 800);

  // editingFinished comes on Enter or when the editor loses focus, so half-typed input is not
  // applied. The combo boxes below apply at once, also when code sets their index, which is why
  // ApplyProperties tests updating_.
  for (QLineEdit* edit : {text_, font_, group_field_}) {
    connect(edit, &QLineEdit::editingFinished, this, &TReportDesigner::ApplyProperties);
  }
  for (QDoubleSpinBox* box : {font_size_, x_, y_, width_, height_, band_height_}) {
    connect(box, &QDoubleSpinBox::editingFinished, this, &TReportDesigner::ApplyProperties);
  }
  for (QComboBox* combo : {align_, bold_}) {
    connect(combo, &QComboBox::currentIndexChanged, this, &TReportDesigner::ApplyProperties);
  }
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // The item is null when the tree loses its current item. Otherwise it carries its band and
    // object index, -1 for a band's own line.
    if (updating_ || item == nullptr) return;
    const QList<QVariant> where = item->data(0, Qt::UserRole).toList();
    Select(where.value(0).toInt(), where.value(1).toInt());
  });
  BuildTree();
  BuildScene();
  if (!report_.Bands.empty()) Select(0, -1);
}

TReportDesigner::~TReportDesigner() = default;

void TReportDesigner::BuildTree() {
  // Clearing and filling the tree can change its current item, and that signal would select in a
  // half-built tree. The flag is a plain bool, cleared at the end: do not call this or BuildScene
  // where the caller still needs it set.
  updating_ = true;
  tree_->clear();
  for (std::size_t b = 0; b < report_.Bands.size(); ++b) {
    const TBand& band = report_.Bands[b];
    auto* item = new QTreeWidgetItem(tree_, {BandCaption(band)});
    item->setData(0, Qt::UserRole, QList<QVariant>{static_cast<int>(b), -1});
    for (std::size_t o = 0; o < band.Objects.size(); ++o) {
      const TTextObject& object = band.Objects[o];
      auto* child = new QTreeWidgetItem(item, {object.Name.isEmpty() ? object.Text : object.Name});
      child->setData(0, Qt::UserRole, QList<QVariant>{static_cast<int>(b), static_cast<int>(o)});
    }
    item->setExpanded(true);
  }
  updating_ = false;
}

void TReportDesigner::BuildScene() {
  updating_ = true;
  // The scene owns its items, so this deletes them, and the pointers in items_ must be replaced
  // along with it.
  scene_->clear();
  items_.assign(report_.Bands.size(), {});
  band_tops_.clear();
  const double width = report_.Page.Width * kScale;
  double y = 0;
  for (std::size_t b = 0; b < report_.Bands.size(); ++b) {
    const TBand& band = report_.Bands[b];
    auto* caption = scene_->addSimpleText(BandCaption(band));
    caption->setPos(0, y);
    // Each band is drawn below its caption. The first starts at 6 mm * 3 = 18 pixels; if it is 10
    // mm high it ends at 48 and the next starts at 66. An object at X 20, Y 2 in the first band
    // lies at 60, 24. band_tops_ keeps the starts for turning canvas positions back into
    // millimetres.
    y += kBandGap * kScale;
    band_tops_.push_back(y);
    scene_->addRect(0, y, width, std::max(1.0, band.Height) * kScale, QPen(Qt::gray, 0), QBrush(QColor(245, 245, 250)));
    for (std::size_t o = 0; o < band.Objects.size(); ++o) {
      const TTextObject& object = band.Objects[o];
      auto* item = new TObjectItem(*this, static_cast<int>(b), static_cast<int>(o),
                                   QRectF(object.X * kScale, y + object.Y * kScale, object.Width * kScale,
                                          object.Height * kScale));
      item->SetLabel(object.Text);
      scene_->addItem(item);
      items_[b].push_back(item);
    }
    // The same minimum of 1 mm as in the drawn rectangle, or the next band would overlap a very
    // low one. band.Height itself is not changed.
    y += std::max(1.0, band.Height) * kScale;
  }
  updating_ = false;
}

QGraphicsItem* TReportDesigner::ItemOf(int band, int object) const {
  if (band < 0 || static_cast<std::size_t>(band) >= items_.size()) return nullptr;
  const auto& items = items_[static_cast<std::size_t>(band)];
  if (object < 0 || static_cast<std::size_t>(object) >= items.size()) return nullptr;
  return items[static_cast<std::size_t>(object)];
}

// Null when only a band is chosen. The pointer leads into a vector and holds only until objects
// are added or deleted.
TTextObject* TReportDesigner::SelectedObject() {
  if (band_ < 0 || static_cast<std::size_t>(band_) >= report_.Bands.size()) return nullptr;
  auto& objects = report_.Bands[static_cast<std::size_t>(band_)].Objects;
  if (object_ < 0 || static_cast<std::size_t>(object_) >= objects.size()) return nullptr;
  return &objects[static_cast<std::size_t>(object_)];
}

void TReportDesigner::Select(int band, int object) {
  band_ = band;
  object_ = object;
  // Without the flag setCurrentItem would call Select again through the tree's signal. It is
  // cleared before ShowProperties, which sets and clears it itself.
  updating_ = true;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = tree_->topLevelItem(i);
    if (i != band) continue;
    tree_->setCurrentItem(object >= 0 && object < top->childCount() ? top->child(object) : top);
  }
  updating_ = false;
  ShowProperties();
}

void TReportDesigner::ShowProperties() {
  updating_ = true;
  const TTextObject* object = SelectedObject();
  for (QWidget* w : std::initializer_list<QWidget*>{text_, font_, font_size_, x_, y_, width_, height_, align_, bold_}) {
    w->setEnabled(object != nullptr);
  }
  if (object == nullptr) {
    // Nothing chosen (or the chosen object deleted): the panel shows no
    // values of an object that is not there.
    text_->clear();
    font_->clear();
    for (QDoubleSpinBox* box : {font_size_, x_, y_, width_, height_}) box->setValue(box->minimum());
    align_->setCurrentIndex(0);
    bold_->setCurrentIndex(0);
  } else {
    text_->setText(object->Text);
    font_->setText(object->FontFamily);
    font_size_->setValue(object->FontSize);
    x_->setValue(object->X);
    y_->setValue(object->Y);
    width_->setValue(object->Width);
    height_->setValue(object->Height);
    align_->setCurrentIndex(static_cast<int>(object->Align));
    bold_->setCurrentIndex(object->Bold + 1);
  }
  const bool has_band = band_ >= 0 && static_cast<std::size_t>(band_) < report_.Bands.size();
  band_height_->setEnabled(has_band);
  group_field_->setEnabled(has_band);
  if (!has_band) {
    band_height_->setValue(band_height_->minimum());
    group_field_->clear();
  } else {
    const TBand& band = report_.Bands[static_cast<std::size_t>(band_)];
    band_height_->setValue(band.Height);
    group_field_->setText(band.GroupField);
    // Narrows the general enabling above to group bands. ApplyProperties takes a disabled editor
    // as a sign not to write the field.
    group_field_->setEnabled(band.Kind == TBandKind::GroupHeader || band.Kind == TBandKind::GroupFooter);
  }
  updating_ = false;
}

void TReportDesigner::ApplyProperties() {
  if (updating_ || band_ < 0 || static_cast<std::size_t>(band_) >= report_.Bands.size()) return;
  TBand& band = report_.Bands[static_cast<std::size_t>(band_)];
  // Only a value that differs is a change (leaving an editor is none).
  const auto set = [this](auto& target, const auto& value) {
    if (target == value) return;
    target = value;
    modified_ = true;
  };
  set(band.Height, band_height_->value());
  // A group band keeps its field when the editor is left empty; the Select below puts the old text
  // back.
  if (group_field_->isEnabled() && !group_field_->text().trimmed().isEmpty()) {
    set(band.GroupField, group_field_->text().trimmed());
  }
  if (TTextObject* object = SelectedObject()) {
    set(object->Text, text_->text());
    set(object->FontFamily, font_->text().trimmed());
    set(object->FontSize, font_size_->value());
    set(object->X, x_->value());
    set(object->Y, y_->value());
    set(object->Width, width_->value());
    set(object->Height, height_->value());
    set(object->Align, static_cast<TAlign>(align_->currentIndex()));
    set(object->Bold, bold_->currentIndex() - 1);
  }
  // A new height moves the bands below it (10 mm to 20 mm by 30 pixels), and captions and texts
  // stand in the views, so both are rebuilt. The indexes stay valid, as no band or object was
  // added or removed.
  const int chosen_band = band_, chosen_object = object_;
  BuildTree();
  BuildScene();
  Select(chosen_band, chosen_object);
}

void TReportDesigner::AddText() {
  if (band_ < 0 || static_cast<std::size_t>(band_) >= report_.Bands.size()) return;
  TBand& band = report_.Bands[static_cast<std::size_t>(band_)];
  TTextObject object;
  object.Name = QStringLiteral("Text%1").arg(band.Objects.size() + 1);
  object.Text = QStringLiteral("Text");
  // At most 5 mm and no higher than the band, but at least 1 mm: a 20 mm band gives 5, a 3 mm band
  // 3, a 0 mm band 1.
  object.Height = std::min(5.0, std::max(1.0, band.Height));
  band.Objects.push_back(object);
  modified_ = true;
  const int b = band_;
  BuildTree();
  BuildScene();
  Select(b, static_cast<int>(band.Objects.size()) - 1);
}

void TReportDesigner::DeleteSelected() {
  if (SelectedObject() == nullptr) return;
  auto& objects = report_.Bands[static_cast<std::size_t>(band_)].Objects;
  // Later objects move down one index while the tree and canvas items still hold the old ones, so
  // both are rebuilt before the next selection. The band then becomes the choice, not a
  // neighbouring object.
  objects.erase(objects.begin() + object_);
  modified_ = true;
  const int band = band_;
  BuildTree();
  BuildScene();
  Select(band, -1);
}

void TReportDesigner::MoveSelected(double x, double y) {
  QGraphicsItem* item = ItemOf(band_, object_);
  if (item == nullptr) return;
  // x and y are millimetres, y from the band's top. setPos makes the item report the move, so
  // ItemMoved updates report_, modified_ and the panel.
  item->setPos(x * kScale, band_tops_[static_cast<std::size_t>(band_)] + y * kScale);
}

// Runs inside the item's own move, so it must not call BuildScene: that would delete the item
// being dragged. The item's indexes date from the last build, which is why a change to the object
// list must rebuild the canvas.
void TReportDesigner::ItemMoved(TObjectItem* item) {
  if (updating_) return;
  TBand& band = report_.Bands[static_cast<std::size_t>(item->Band())];
  TTextObject& object = band.Objects[static_cast<std::size_t>(item->Object())];
  const double top = band_tops_[static_cast<std::size_t>(item->Band())];
  // With the band's top at 18 and a height of 10 mm, an item at -6, 90 gives X -2 and Y 24, stored
  // as 0 and 10. Only the stored position is clamped; the item stays where it is until the next
  // build.
  object.X = std::clamp(item->pos().x() / kScale, 0.0, report_.Page.Width);
  object.Y = std::clamp((item->pos().y() - top) / kScale, 0.0, std::max(0.0, band.Height));
  modified_ = true;
  // One drag can move several selected items, each reporting itself; the panel follows only the
  // chosen one.
  if (item->Band() == band_ && item->Object() == object_) {
    updating_ = true;
    x_->setValue(object.X);
    y_->setValue(object.Y);
    updating_ = false;
  }
}

bool TReportDesigner::Save() {
  try {
    SaveTemplate(report_, path_);
    // Reached only when SaveTemplate did not throw, so a failed save leaves the changes marked as
    // unsaved. Exceptions other than EReportError pass on to the caller.
    modified_ = false;
    return true;
  } catch (const EReportError& e) {
    prompt_.Message(vedrix::qt::TMessageKind::mkError, QString::fromUtf8(e.what()));
    return false;
  }
}

void TReportDesigner::closeEvent(QCloseEvent* event) {
  if (modified_) {
    const int answer =
        prompt_.Confirm(vedrix::qt::TMessageKind::mkConfirmation,
                        QStringLiteral("Der Bericht wurde geändert. Änderungen speichern?"),
                        vedrix::qt::cbYes | vedrix::qt::cbNo | vedrix::qt::cbCancel);
    // Yes closes only if Save succeeds, No closes and drops the changes, and any other answer
    // keeps the window open.
    if (answer == vedrix::qt::mrYes ? !Save() : answer != vedrix::qt::mrNo) {
      event->ignore();
      return;
    }
  }
  QMainWindow::closeEvent(event);
}

void TReportDesigner::Preview() {
  if (!preview_ || printer_ == nullptr) return;
  try {
    // Shows report_ as edited, saved or not. Unlike in Save, every std::exception is caught, so a
    // failure in the callback or the printer ends in a message and the designer stays open.
    printer_->Preview(preview_(report_), windowTitle());
  } catch (const std::exception& e) {
    prompt_.Message(vedrix::qt::TMessageKind::mkError, QString::fromUtf8(e.what()));
  }
}

}  // namespace zazo::reports
