#pragma once

// The small widgets the agent screens (activity, access, requests) share, so
// that they look alike; each is painted from its arguments and the theme and
// reads no service:
//   - StatusPill: a fully rounded pill in one of the five agent tones.
//   - AgentBadge: a 28-pixel circle with an agent's initials, its colour
//     following the agent's id.
//   - SectionLabel: an upper-case heading in small semi-bold letters, with
//     an optional element at its far end.
//   - AgentPanel: a child inset on a rounded, bordered rectangle.
//   - SummaryTile: a panel with a label, a large value and a caption.
// The desktop panes have a StatusPill, PillTone and SectionLabel of their own
// (app/ui/widgets/desktop_widgets.h); these live apart, in agent_widgets.

#include <optional>
#include <vector>

#include <QtCore/QMargins>
#include <QtCore/QString>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>

#include "app/ui/agent/model/agent_widget_rules.h"
#include "app/ui/style/theme_colour.h"
#include "app/ui/theme/color.h"

class QLabel;

namespace qm::ui::agent_widgets {

// Lays its items out in reading order, wrapping to a new line when the
// next does not fit (a row of buttons or chips that must not widen its page).
class FlowLayout : public QLayout {
 public:
  FlowLayout(QWidget* parent, int spacing);
  ~FlowLayout() override;
  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int i) const override;
  QLayoutItem* takeAt(int i) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;

 private:
  int arrange(const QRect& rect, bool place) const;
  std::vector<QLayoutItem*> items_;
  int gap_;
};


// Starts every label under `root` (centred ones aside) at the reading side
// of the page, whatever the direction of its own text: a text the catalogue
// has only in English stands where the others do in a right-to-left
// language.
void alignLabels(QWidget* root);

class StatusPill : public QWidget {
 public:
  StatusPill(const QString& label, PillTone tone, QWidget* parent = nullptr);
  QString label() const { return label_; }
  PillTone tone() const { return tone_; }
  void set(const QString& label, PillTone tone);
  // The label as drawn in the present width (cut with an ellipsis).
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QFont pillFont() const;
  QString label_;
  PillTone tone_;
};

class AgentBadge : public QWidget {
 public:
  static constexpr int kSize = 28;
  AgentBadge(const QString& agentId, const QString& name, QWidget* parent = nullptr);
  static QString initials(const QString& name);
  QString agentId() const { return agentId_; }
  QString letters() const { return letters_; }
  void set(const QString& agentId, const QString& name);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString agentId_;
  QString letters_;
};

class SectionLabel : public QWidget {
 public:
  // `trailing` (taken over) stands at the far end of the row.
  // In `color` (looked up in the label's theme when it paints), else the
  // theme's onSurfaceVariant.
  explicit SectionLabel(const QString& text, std::optional<ThemeColour> color = std::nullopt,
                        QWidget* trailing = nullptr, QWidget* parent = nullptr);
  // The text as drawn: upper-cased.
  QString text() const { return text_; }
  void setText(const QString& text);
  void setColor(std::optional<ThemeColour> color);
  // The colour the text is drawn in now.
  Color textColor() const;
  QWidget* trailing() const { return trailing_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QFont labelFont() const;
  QRect textRect() const;
  void placeTrailing();
  QString text_;
  std::optional<ThemeColour> color_;
  QWidget* trailing_ = nullptr;
};

class AgentPanel : public QFrame {
 public:
  // `child` (taken over; may be null) inset by `padding`; the colours are
  // looked up in the panel's theme when it paints.
  AgentPanel(QWidget* child, QMargins padding, std::optional<ThemeColour> color = std::nullopt,
             std::optional<ThemeColour> borderColor = std::nullopt, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }
  void setColors(std::optional<ThemeColour> color, std::optional<ThemeColour> borderColor);
  // The colours painted now (the tokens' panel and border colours by default).
  Color fillColor() const;
  Color edgeColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* child_;
  std::optional<ThemeColour> color_;
  std::optional<ThemeColour> borderColor_;
};

class SummaryTile : public AgentPanel {
 public:
  SummaryTile(const QString& label, const QString& value, const QString& caption, bool highlight,
              QWidget* parent = nullptr);
  SectionLabel* labelWidget() const { return label_; }
  QLabel* valueWidget() const { return value_; }
  QLabel* captionWidget() const { return caption_; }
  bool highlight() const { return highlight_; }
  void setValue(const QString& value);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyHighlight();
  SectionLabel* label_;
  QLabel* value_;
  QLabel* caption_;
  bool highlight_;
};

}  // namespace qm::ui::agent_widgets
