/*
 * Turns a template and its data rows into pages of texts at fixed positions in millimetres. The
 * layout's constructor prepares margins, compiled bands, group levels and the fields and
 * aggregates the texts use. Its run reads the rows once, closes and opens groups and hands bands
 * to the placing step, which moves the page cursor, breaks pages and emits texts onto the last
 * page. A new page places its own headers the same way, so a flag stops that inner placing from
 * breaking again.
 */
#include "apps/zazo/reports/report_engine.h"

#include <algorithm>
#include <map>
#include <set>

#include "apps/zazo/reports/report_expression.h"

namespace zazo::reports {

namespace {

// A space below which a band part is not worth starting on the current page.
constexpr double kMinSpace = 0.5;

using TRow = std::map<QString, QVariant>;

struct TCompiledObject {
  const TTextObject* Object = nullptr;
  TCompiledText Text;
  int Look = 0;
};

struct TCompiledBand {
  const TBand* Band = nullptr;
  std::vector<TCompiledObject> Objects;
};

// Good for one run: Run moves the result out, and the totals are not set back. The run and its
// template are held by reference and must outlive the layout.
class TLayout {
 public:
  explicit TLayout(const TReportRun& run) : run_(run), styles_(run.Styles != nullptr ? *run.Styles : fallback_) {
    const TReportTemplate& report = *run.Template;
    result_.PageWidth = report.Page.Width;
    result_.PageHeight = report.Page.Height;
    // A negative margin in the template takes the style sheet's; 0 counts as a margin of its own.
    const auto margin = [](double own, double sheet) { return own >= 0 ? own : sheet; };
    top_ = margin(report.Page.MarginTop, styles_.MarginTop);
    bottom_ = report.Page.Height - margin(report.Page.MarginBottom, styles_.MarginBottom);
    left_ = margin(report.Page.MarginLeft, styles_.MarginLeft);
    if (bottom_ - top_ < 1) bottom_ = top_ + 1;
    // Compiling also fills fields_ and aggregates_, so it has to be done before the first row is
    // read. Place and FinishPage find the compiled band again by the address of its TBand.
    for (const TBand& band : report.Bands) bands_[&band] = Compile(band);
    // The group levels: the group fields of the headers in order, then
    // those only a footer names.
    for (const TBand* band : report.BandsOf(TBandKind::GroupHeader)) AddLevel(band->GroupField);
    for (const TBand* band : report.BandsOf(TBandKind::GroupFooter)) AddLevel(band->GroupField);
    // Sized only now, when headers and footers have both added their levels; a level without a
    // header or footer keeps a null pointer.
    headers_.assign(levels_.size(), nullptr);
    footers_.assign(levels_.size(), nullptr);
    for (const TBand* band : report.BandsOf(TBandKind::GroupHeader)) headers_[Level(band->GroupField)] = band;
    for (const TBand* band : report.BandsOf(TBandKind::GroupFooter)) footers_[Level(band->GroupField)] = band;
    for (const TBand* band : report.BandsOf(TBandKind::PageFooter)) {
      if (band->Visible) footer_height_ += band->Height;
    }
    group_totals_.resize(levels_.size());
    header_rows_.resize(levels_.size());
    open_.assign(levels_.size(), false);
  }

  TPreparedReport Run() {
    const TReportTemplate& report = *run_.Template;
    // The first page: the report title above the page header.
    result_.Pages.emplace_back();
    y_ = top_;
    for (const TBand* band : report.BandsOf(TBandKind::ReportTitle)) Place(*band, empty_row_, &report_totals_);
    for (const TBand* band : report.BandsOf(TBandKind::PageHeader)) Place(*band, empty_row_, &report_totals_);
    page_start_ = y_;
    const TBand* master = nullptr;
    if (const auto masters = report.BandsOf(TBandKind::MasterData); !masters.empty()) master = masters.front();
    IReportData* data = run_.Data;
    TRow previous;
    bool any = false;
    if (data != nullptr) {
      data->First();
      while (!data->Eof()) {
        TRow row = Snapshot(*data);
        // The outermost level whose field differs; levels_.size() means none. With levels customer
        // and day, a new day gives 1 and restarts only the day; a new customer gives 0 and
        // restarts both, as does the first row.
        std::size_t changed = levels_.size();
        if (!any) {
          changed = 0;
        } else {
          for (std::size_t l = 0; l < levels_.size(); ++l) {
            if (row[levels_[l]] != previous[levels_[l]]) {
              changed = l;
              break;
            }
          }
        }
        // The footers need the totals and the last row of the ended group, so they come before the
        // reset below.
        if (any) CloseGroups(changed, previous);
        for (std::size_t l = changed; l < levels_.size(); ++l) {
          group_totals_[l].Reset();
          // Kept so that a header repeated on a later page shows the row that opened the group,
          // not the current one.
          header_rows_[l] = row;
          open_[l] = true;
          if (headers_[l] != nullptr) Place(*headers_[l], row, &group_totals_[l]);
        }
        const auto value = [&row](const QString& name) {
          const auto found = row.find(name.toLower());
          return found == row.end() ? QVariant() : found->second;
        };
        // Counted before the master band is placed, so that RUNSUM includes this row: amounts of
        // 10 and 5 show 10,00 and 15,00.
        for (TAggregates& totals : group_totals_) totals.Add(aggregates_, value);
        report_totals_.Add(aggregates_, value);
        if (master != nullptr) Place(*master, row, levels_.empty() ? &report_totals_ : &group_totals_.back());
        previous = std::move(row);
        any = true;
        data->Next();
      }
    }
    if (any) CloseGroups(0, previous);
    for (const TBand* band : report.BandsOf(TBandKind::Summary)) Place(*band, previous, &report_totals_);
    FinishPage();
    return std::move(result_);
  }

 private:
  void AddLevel(const QString& field) {
    if (std::none_of(levels_.begin(), levels_.end(),
                     [&](const QString& l) { return l.compare(field, Qt::CaseInsensitive) == 0; })) {
      levels_.push_back(field.toLower());
      fields_.insert(field.toLower());
    }
  }
  std::size_t Level(const QString& field) const {
    return static_cast<std::size_t>(std::find(levels_.begin(), levels_.end(), field.toLower()) - levels_.begin());
  }

  // Merges the object's overrides with its style and returns the index of an equal look, adding
  // one only when none matches. An empty family, a size of 0 or less and a negative Bold mean the
  // style's value; Frame can switch a frame on but not off.
  int LookOf(const TTextObject& object) {
    const TTextStyle& style = styles_.Style(object.Style);
    TTextLook look;
    look.Font = QFont(object.FontFamily.isEmpty() ? style.FontFamily : object.FontFamily);
    look.Font.setPointSizeF(object.FontSize > 0 ? object.FontSize : style.FontSize);
    look.Font.setBold(object.Bold < 0 ? style.Bold : object.Bold == 1);
    look.Font.setItalic(style.Italic);
    look.Color = style.Color;
    look.Background = style.Background;
    look.Frame = object.Frame || style.Frame;
    look.Flags = Qt::AlignVCenter | (object.WordWrap ? Qt::TextWordWrap : 0);
    look.Flags |= object.Align == TAlign::Right ? Qt::AlignRight
                  : object.Align == TAlign::Center ? Qt::AlignHCenter
                                                   : Qt::AlignLeft;
    for (std::size_t i = 0; i < result_.Looks.size(); ++i) {
      const TTextLook& other = result_.Looks[i];
      if (other.Font == look.Font && other.Color == look.Color && other.Background == look.Background &&
          other.Frame == look.Frame && other.Flags == look.Flags) {
        return static_cast<int>(i);
      }
    }
    result_.Looks.push_back(look);
    return static_cast<int>(result_.Looks.size() - 1);
  }

  TCompiledBand Compile(const TBand& band) {
    TCompiledBand compiled{&band, {}};
    for (const TTextObject& object : band.Objects) {
      TCompiledObject o{&object, CompileText(object.Text), LookOf(object)};
      for (const TExprPart& part : o.Text) {
        if (part.Kind == TExprKind::Name) fields_.insert(part.Name.toLower());
        if (!part.AggregateKey().isEmpty()) {
          if (!part.Name.isEmpty()) fields_.insert(part.Name.toLower());
          // SUM and RUNSUM of one field have the same key; keeping both would add each row twice
          // to their shared total.
          if (std::none_of(aggregates_.begin(), aggregates_.end(),
                           [&](const TExprPart& a) { return a.AggregateKey() == part.AggregateKey(); })) {
            aggregates_.push_back(part);
          }
        }
      }
      compiled.Objects.push_back(std::move(o));
    }
    return compiled;
  }

  // Fields the data set lacks are left out instead of stored as null, which lets Evaluate go on to
  // the report variables.
  TRow Snapshot(IReportData& data) const {
    TRow row;
    for (const QString& field : fields_) {
      if (data.HasField(field)) row[field] = data.Value(field);
    }
    return row;
  }

  // Footers of the groups from the innermost down to `level`.
  void CloseGroups(std::size_t level, const TRow& last) {
    // The test runs before the decrement, so the unsigned index stops at `level`: three levels and
    // level 1 visit 2, then 1.
    for (std::size_t l = levels_.size(); l-- > level;) {
      // Marked closed first: if the footer breaks the page, this group's header is not repeated
      // above it.
      open_[l] = false;
      if (footers_[l] != nullptr) Place(*footers_[l], last, &group_totals_[l]);
    }
  }

  void NewPage() {
    result_.Pages.emplace_back();
    y_ = top_;
    // What starts a page is printed whole, never broken again.
    const bool was_repeat = placing_repeat_;
    placing_repeat_ = true;
    for (const TBand* band : run_.Template->BandsOf(TBandKind::PageHeader)) Place(*band, empty_row_, &report_totals_);
    for (std::size_t l = 0; l < levels_.size(); ++l) {
      if (open_[l] && headers_[l] != nullptr && headers_[l]->RepeatOnNewPage) {
        Place(*headers_[l], header_rows_[l], &group_totals_[l]);
      }
    }
    placing_repeat_ = was_repeat;
    page_start_ = y_;
  }

  // Page footers bypass Place and leave y_ alone. With bottom_ 287 and footers of 10 and 5 mm they
  // start at 272 and 282. Emit writes to the last page and takes its number for [Page], so this
  // must run before NewPage adds another.
  void FinishPage() {
    double y = bottom_ - footer_height_;
    for (const TBand* band : run_.Template->BandsOf(TBandKind::PageFooter)) {
      if (!band->Visible) continue;
      Emit(bands_.at(band), empty_row_, &report_totals_, y, 0, band->Height);
      y += band->Height;
    }
  }

  void BreakPage() {
    FinishPage();
    NewPage();
  }

  double Space() const { return bottom_ - footer_height_ - y_; }

  // Prints `band` at the current position, breaking pages as needed.
  void Place(const TBand& band, const TRow& row, const TAggregates* scope) {
    if (!band.Visible || band.Kind == TBandKind::PageFooter) return;
    // A band that does not fit moves to a new page only when something already stands below the
    // headers; on a page just begun the loop below splits it instead.
    if (!placing_repeat_ && band.Height > Space() && y_ > page_start_ + kMinSpace) BreakPage();
    const TCompiledBand& compiled = bands_.at(&band);
    double offset = 0;
    double remaining = band.Height;
    while (true) {
      double take = std::min(remaining, Space());
      // Nothing fits below the headers of this page: print the rest here
      // (clipped at the page bottom) rather than break for ever.
      if (take < kMinSpace || placing_repeat_) take = remaining;
      // The band's top may lie above the page: with 250 mm already printed and y_ at 30 it is at
      // -220, and an object at 260 lands at 40.
      Emit(compiled, row, scope, y_ - offset, offset, take);
      y_ += take;
      offset += take;
      remaining -= take;
      // Repeated subtraction can leave a tiny rest, which must not cost another page.
      if (remaining <= 1e-9) break;
      BreakPage();
    }
  }

  // Emits the objects of `band` whose top lies in [from, from + height) of
  // the band, with the band's top at page position `band_top`.
  void Emit(const TCompiledBand& band, const TRow& row, const TAggregates* scope, double band_top, double from,
            double height) {
    TEvalContext context;
    context.Row = &row;
    context.Variables = &run_.Variables;
    context.Scope = scope;
    context.Page = static_cast<int>(result_.Pages.size());
    context.Today = run_.Today;
    const double page_limit = bottom_;
    for (const TCompiledObject& o : band.Objects) {
      const TTextObject& object = *o.Object;
      // The top alone decides, so a text is printed in one slice and not divided between pages. A
      // Y outside the band's height matches no slice.
      if (object.Y < from || object.Y >= from + height) continue;
      const double top = band_top + object.Y;
      const double h = std::min(object.Height, std::max(0.0, page_limit - top));
      if (h <= 0) continue;
      result_.Pages.back().Texts.push_back(
          {QRectF(left_ + object.X, top, object.Width, h), Evaluate(o.Text, context), o.Look});
    }
  }

  const TReportRun& run_;
  TStyleSheet fallback_;
  const TStyleSheet& styles_;
  TPreparedReport result_;
  std::map<const TBand*, TCompiledBand> bands_;
  std::vector<QString> levels_;
  std::vector<const TBand*> headers_, footers_;
  std::vector<TAggregates> group_totals_;
  std::vector<TRow> header_rows_;
  std::vector<bool> open_;
  TAggregates report_totals_;
  std::vector<TExprPart> aggregates_;
  std::set<QString> fields_;
  const TRow empty_row_;
  double top_ = 10, bottom_ = 287, left_ = 10, footer_height_ = 0, y_ = 0, page_start_ = 0;
  bool placing_repeat_ = false;
};

}  // namespace

// Throws without a template. The result holds copies, not pointers into the template, so it may
// outlive the run.
TPreparedReport PrepareReport(const TReportRun& run) {
  if (run.Template == nullptr) throw EReportError("Kein Bericht geladen.");
  TLayout layout(run);
  return layout.Run();
}

}  // namespace zazo::reports
