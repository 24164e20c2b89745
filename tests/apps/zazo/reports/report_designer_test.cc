// The designer: add a text object, move it on the canvas, change its
// expression in the property editor, save; the saved template renders the
// change. The preview goes through the printer seam.
#include <QAction>
#include <QDoubleSpinBox>
#include <QGraphicsItem>
#include <QGraphicsView>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <QDir>

#include "apps/common/qt_test_app.h"
#include "apps/common/scripted_prompt.h"
#include "apps/zazo/reports/report_designer.h"
#include "apps/zazo/reports/report_expression.h"

namespace zazo::reports::testing {
namespace {

// Drives the report designer through its real widgets and checks each edit in three places: the
// template in memory, the tree and property editors, and the file on disk. The first test follows
// one text object from creation to a rendered page, and the second covers the unsaved-changes
// question. The recording printer stores what the designer previews, so no real printer is
// involved, and the scripted prompt supplies the dialog answers. Answers are queued before the
// call that opens the dialog. Both are declared before the designer, so they outlive it.
class TRecordingPrinter : public IReportPrinter {
 public:
  bool Print(const TPreparedReport& report, const QString&, bool) override {
    printed.push_back(report);
    return true;
  }
  void Preview(const TPreparedReport& report, const QString&) override { previewed.push_back(report); }
  bool ChoosePrinter(QPrinter&) override {
    ADD_FAILURE() << "the designer asked for the print dialog alone";
    return false;
  }
  std::vector<TPreparedReport> printed, previewed;
};

// Band order matters: index 0 is the title and index 1 the master data band, which is what
// Select(1, ...) and Bands[1] below refer to. The 20 mm title height also enters the expected top
// edge of the rendered text.
TReportTemplate Small() {
  TReportTemplate report;
  TBand title;
  title.Kind = TBandKind::ReportTitle;
  title.Height = 20;
  report.Bands.push_back(title);
  TBand master;
  master.Kind = TBandKind::MasterData;
  master.Height = 5;
  report.Bands.push_back(master);
  return report;
}

TEST(ReportDesignerTest, AddMoveEditSaveAndRenderTheChange) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Neu.fr3");
  SaveTemplate(Small(), path);
  TMemoryReportData data({"Name"});
  data.AddRow({QStringLiteral("Meier")});
  TRecordingPrinter printer;
  // The same callable is handed to the designer and later called directly on the saved template.
  // It holds data by reference, and the run keeps only pointers to template and data, so both must
  // live until PrepareReport returns.
  const auto run = [&data](const TReportTemplate& report) {
    TReportRun r;
    r.Template = &report;
    r.Data = &data;
    r.Variables = {{"rTitle", "Titel"}};
    return PrepareReport(r);
  };
  vedrix::qt::TScriptedPrompt prompt;
  TReportDesigner designer(path, LoadTemplate(path), run, &printer, prompt);
  designer.show();
  auto* tree = designer.findChild<QTreeWidget*>("tree");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->topLevelItemCount(), 2);

  // Selects the master data band itself, -1 standing for no object, so that the new text object
  // lands in band 1.
  designer.Select(1, -1);
  designer.findChild<QAction*>("actAddText")->trigger();
  // An ASSERT rather than an EXPECT, because the lines below index Objects[0].
  ASSERT_EQ(designer.Template().Bands[1].Objects.size(), 1u);
  EXPECT_EQ(tree->topLevelItem(1)->childCount(), 1);

  // Dragged with the mouse on the canvas, 30 mm to the right (3 pixels a
  // millimetre at the canvas' scale 1:1).
  QGraphicsItem* item = designer.ItemOf(1, 0);
  ASSERT_NE(item, nullptr);
  auto* view = designer.findChild<QGraphicsView*>("canvas");
  // With any other zoom, 90 viewport pixels would not be 30 mm.
  view->resetTransform();
  view->ensureVisible(item);
  // The grab point is taken after the scrolling, since ensureVisible may shift the mapping from
  // scene to viewport.
  const QPoint grab = view->mapFromScene(item->sceneBoundingRect().center());
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, grab);
  QTest::mouseMove(view->viewport(), grab + QPoint(45, 0));
  QTest::mouseMove(view->viewport(), grab + QPoint(90, 0));
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, grab + QPoint(90, 0));
  // The new object must start at X 0 for this to hold: 90 / 3 = 30. The tolerance of 0.5 mm, or
  // 1.5 pixels, absorbs rounding to whole pixels.
  EXPECT_NEAR(designer.Template().Bands[1].Objects[0].X, 30, 0.5);
  // And placed exactly where the property editor says.
  designer.MoveSelected(40, 1);
  // The arguments are a position, not an offset: after the drag to 30, an offset of 40 would have
  // given 70.
  EXPECT_NEAR(designer.Template().Bands[1].Objects[0].X, 40, 1e-9);
  EXPECT_NEAR(designer.Template().Bands[1].Objects[0].Y, 1, 1e-9);
  EXPECT_NEAR(designer.findChild<QDoubleSpinBox*>("edX")->value(), 40, 1e-9);

  auto* text = designer.findChild<QLineEdit*>("edText");
  // Selecting the old text first makes the typed characters replace it, and Return commits the
  // edit to the template.
  text->selectAll();
  QTest::keyClicks(text, "Name: [Name]");
  QTest::keyClick(text, Qt::Key_Return);
  EXPECT_EQ(designer.Template().Bands[1].Objects[0].Text, "Name: [Name]");

  // A second object, deleted again.
  designer.findChild<QAction*>("actAddText")->trigger();
  ASSERT_EQ(designer.Template().Bands[1].Objects.size(), 2u);
  // Relies on the newly added object being the selected one. The text check below proves that the
  // first object survived.
  designer.findChild<QAction*>("actDelete")->trigger();
  ASSERT_EQ(designer.Template().Bands[1].Objects.size(), 1u);
  EXPECT_EQ(tree->topLevelItem(1)->childCount(), 1);
  EXPECT_EQ(designer.Template().Bands[1].Objects[0].Text, "Name: [Name]");

  designer.findChild<QAction*>("actPreview")->trigger();
  ASSERT_EQ(printer.previewed.size(), 1u);

  designer.findChild<QAction*>("actSave")->trigger();
  // Saving to a writable path asks nothing. The empty list also means that a question found at the
  // end of the test comes from the failing save.
  EXPECT_TRUE(prompt.Asked().empty());
  const TReportTemplate saved = LoadTemplate(path);
  ASSERT_EQ(saved.Bands[1].Objects.size(), 1u);
  const TPreparedReport prepared = run(saved);
  ASSERT_EQ(prepared.Pages.size(), 1u);
  // One data row prints the master band once, hence a single text.
  ASSERT_EQ(prepared.Pages[0].Texts.size(), 1u);
  const TPlacedText& placed = prepared.Pages[0].Texts[0];
  EXPECT_EQ(placed.Text, "Name: Meier");
  // Left margin 10 + 40; top margin 10 + title 20 + 1.
  EXPECT_NEAR(placed.Rect.left(), 50, 1e-9);
  EXPECT_NEAR(placed.Rect.top(), 31, 1e-9);

  // A file that cannot be written (a folder of that name): the message.
  ASSERT_TRUE(QDir(dir.path()).mkdir("Ordner.fr3"));
  TReportDesigner other(dir.filePath("Ordner.fr3"), saved, run, &printer, prompt);
  // Queued beforehand because Save opens the message before it returns.
  prompt.AnswerMessage();
  EXPECT_FALSE(other.Save());
  ASSERT_FALSE(prompt.Asked().empty());
  EXPECT_TRUE(prompt.Asked().back().Text.startsWith("Die Berichtsdatei")) << prompt.Asked().back().Text.toStdString();
}

// A deleted object leaves nothing of its values in the property panel, and
// closing with unsaved changes asks: cancel stays, no discards; a saved
// template closes without a question.
TEST(ReportDesignerTest, ADeletedObjectLeavesThePanelAndUnsavedChangesAreAskedFor) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Neu.fr3");
  SaveTemplate(Small(), path);
  TRecordingPrinter printer;
  vedrix::qt::TScriptedPrompt prompt;
  // No run function is passed, as this test never previews. The designer sits on the heap so that
  // a second one can replace it further down.
  auto designer = std::make_unique<TReportDesigner>(path, LoadTemplate(path), nullptr, &printer, prompt);
  designer->show();
  // Both editors belong to this first designer; the pointers dangle once it is replaced.
  auto* text = designer->findChild<QLineEdit*>("edText");
  auto* x = designer->findChild<QDoubleSpinBox*>("edX");
  // Leaving an editor without a change is no change: closing asks nothing.
  designer->Select(1, -1);
  designer->findChild<QAction*>("actAddText")->trigger();
  designer->findChild<QAction*>("actSave")->trigger();
  text->setFocus();
  QTest::keyClick(text, Qt::Key_Return);
  EXPECT_FALSE(designer->Modified());
  // First real change since the save. X 25 differs from the spin box minimum, so the reset after
  // the deletion can be seen.
  designer->MoveSelected(25, 1);
  text->selectAll();
  QTest::keyClicks(text, "[Name]");
  QTest::keyClick(text, Qt::Key_Return);
  EXPECT_EQ(x->value(), 25);
  EXPECT_EQ(text->text(), "[Name]");
  designer->findChild<QAction*>("actDelete")->trigger();
  EXPECT_TRUE(designer->Template().Bands[1].Objects.empty());
  EXPECT_FALSE(text->isEnabled());
  EXPECT_TRUE(text->text().isEmpty());
  EXPECT_EQ(x->value(), x->minimum());
  EXPECT_TRUE(designer->Modified());

  // Cancel must veto the close, so close() returns false and the window stays open with its
  // changes.
  prompt.AnswerConfirm(vedrix::qt::mrCancel);
  EXPECT_FALSE(designer->close());
  EXPECT_TRUE(designer->isVisible());
  ASSERT_EQ(prompt.Asked().size(), 1u);
  EXPECT_EQ(prompt.Asked()[0].Text, "Der Bericht wurde geändert. Änderungen speichern?");
  prompt.AnswerConfirm(vedrix::qt::mrNo);
  EXPECT_TRUE(designer->close());
  // The file still holds the object saved before the edits; the deletion existed only in memory.
  EXPECT_EQ(LoadTemplate(path).Bands[1].Objects.size(), 1u);  // discarded

  // Yes saves and closes.
  designer = std::make_unique<TReportDesigner>(path, LoadTemplate(path), nullptr, &printer, prompt);
  designer->show();
  // The fresh designer loaded the one saved object, so index 0 exists.
  designer->Select(1, 0);
  designer->findChild<QAction*>("actDelete")->trigger();
  prompt.AnswerConfirm(vedrix::qt::mrYes);
  EXPECT_TRUE(designer->close());
  EXPECT_TRUE(LoadTemplate(path).Bands[1].Objects.empty());
  // Three closes with unsaved changes, three questions: cancel, no and yes.
  EXPECT_EQ(prompt.Asked().size(), 3u);
}

}  // namespace
}  // namespace zazo::reports::testing
