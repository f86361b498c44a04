#pragma once

// `FittingScrollArea`: a scroll area whose height follows its content's
// height at the width the content has inside it. A dialog card or a sheet
// that is as high as what it holds keeps its scrolling body in one, and so
// does a page that must scroll rather than squeeze its content (the
// overview's panels). A page whose frame its pane or its full-size sheet
// fixes, with content that keeps its own least height, may still hold a
// plain QScrollArea: there the area's own size hint is never asked for.
//
// A plain QScrollArea is the wrong part for a body sized to its content:
// its size hint stops at 24 lines of its own font, which is the Latin face,
// while Arabic and Urdu lines are much taller, and it reads its content's
// hint for no particular width, which for wrapped text is a guess. A card
// built on one cuts off what comes last (its buttons) in some languages and
// keeps an empty band under its content in others; a least height set by
// hand instead is right for one language and one count of rows.
//
// The area asks its content for its height at the width the content has
// inside it (the content's height for that width, or its size hint where
// its height does not follow its width), and does one of two things with
// it (`Options::height`):
//  - content: asks its own parent for that whole height, so the card or
//    sheet around it grows to show everything and only what the window has
//    no room for scrolls. It tells the parent again when the content's
//    lines change (a text written again, a part shown).
//  - given: takes the height its parent's layout gives it, as a page
//    filling a pane does, and keeps that height of the content as the
//    content's least, measured again when the content's width or the
//    area's height changes and once its layout has taken in new parts: the
//    content is never squeezed below what it needs, the area scrolls
//    instead. Whether it scrolls is read at the width the content has with
//    no scroll bar: content that wraps would need more height at the width
//    a bar leaves it, and a bar once shown would stay, so that one page
//    would scroll or not by what it showed before.
//
// Made resizable, without a frame and without a horizontal scroll bar, as
// every such body wants.

#include <optional>

#include <QtWidgets/QScrollArea>

namespace qm::ui {

class FittingScrollArea : public QScrollArea {
 public:
  struct Options {
    enum class Height { content, given };
    Height height = Height::content;
    // The least height the area may be pressed to, with no least width, for
    // a body that gives way to the parts beside it; none: Qt's, the room of
    // a vertical scroll bar's two arrows.
    std::optional<int> minimumHeight;
  };

  explicit FittingScrollArea(QWidget* parent = nullptr);
  explicit FittingScrollArea(Options options, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The content's height at its present width becomes its least (given).
  void keepContentHeight();

  Options options_;
};

}  // namespace qm::ui
