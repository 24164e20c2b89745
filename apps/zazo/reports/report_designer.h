// The report designer: a window on one ".fr3" template with the bands and
// their text objects in a tree, a canvas of the page on which the objects
// are placed and moved with the mouse, a property editor for the chosen
// object (text with its expressions, font, position, size, alignment) or
// band (height, group field), a preview with the current data and saving
// back to the file.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "apps/common/prompt.h"
#include "apps/zazo/reports/report_engine.h"
#include "apps/zazo/reports/report_printer.h"
#include "apps/zazo/reports/report_template.h"

class QComboBox;
class QDoubleSpinBox;
class QGraphicsItem;
class QGraphicsScene;
class QGraphicsView;
class QLineEdit;
class QTreeWidget;

namespace zazo::reports {

class TObjectItem;

class TReportDesigner : public QMainWindow {
  Q_OBJECT
 public:
  // Prepares the report with the current data and the designer's template
  // (the print page hands in the loaded report data).
  using TPreviewRun = std::function<TPreparedReport(const TReportTemplate&)>;

  TReportDesigner(const QString& path, TReportTemplate report, TPreviewRun preview, IReportPrinter* printer,
                  vedrix::qt::IPrompt& prompt, QWidget* parent = nullptr);
  ~TReportDesigner() override;

  const TReportTemplate& Template() const { return report_; }
  // Chooses band `band` and, when not negative, its object `object`.
  void Select(int band, int object);
  // Adds a text object to the chosen band and chooses it.
  void AddText();
  // Removes the chosen object; its band stays chosen.
  void DeleteSelected();
  // Moves the chosen object to (x, y) millimetres in its band, as a drag
  // on the canvas does.
  void MoveSelected(double x, double y);
  // Saves to the file; false (with a message) when it could not be written.
  bool Save();
  // Whether the template has changes that are not saved.
  bool Modified() const { return modified_; }
  void Preview();
  // The canvas item of band `band`, object `object` (for tests).
  QGraphicsItem* ItemOf(int band, int object) const;
  // Called by a canvas item that the user moved.
  void ItemMoved(TObjectItem* item);

 protected:
  // With unsaved changes the user chooses: save, discard or stay.
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildTree();
  void BuildScene();
  void ShowProperties();
  void ApplyProperties();
  TTextObject* SelectedObject();

  QString path_;
  TReportTemplate report_;
  TPreviewRun preview_;
  IReportPrinter* printer_;
  vedrix::qt::IPrompt& prompt_;
  int band_ = -1, object_ = -1;
  bool updating_ = false;
  bool modified_ = false;
  QTreeWidget* tree_ = nullptr;
  QGraphicsScene* scene_ = nullptr;
  QGraphicsView* view_ = nullptr;
  QLineEdit* text_ = nullptr;
  QLineEdit* font_ = nullptr;
  QDoubleSpinBox* font_size_ = nullptr;
  QDoubleSpinBox* x_ = nullptr;
  QDoubleSpinBox* y_ = nullptr;
  QDoubleSpinBox* width_ = nullptr;
  QDoubleSpinBox* height_ = nullptr;
  QComboBox* align_ = nullptr;
  QComboBox* bold_ = nullptr;
  QDoubleSpinBox* band_height_ = nullptr;
  QLineEdit* group_field_ = nullptr;
  std::vector<std::vector<TObjectItem*>> items_;
  std::vector<double> band_tops_;
};

}  // namespace zazo::reports
