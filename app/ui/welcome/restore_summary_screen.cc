/*
 * Lays out the result of a restore from top to bottom, once, in the constructor: restoreSummaryOf
 * turns the choice and the report into a summary, and the widgets are made from it. After that
 * only the network line changes. showNetwork asks for the offline state again and updates the dot
 * and the text; it runs once at the end of the building and then from the watch on the sync
 * status, when services were given.
 */
#include "app/ui/welcome/restore_summary_screen.h"

#include <utility>

#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/services/network_sync_status_provider.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/theme/theme.h"
#include "app/ui/welcome/model/restore_summary_model.h"
#include "app/ui/widgets/model/network_offline.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

// The outcome's mark: its icon at 32 points on a circle of radius 32 in the
// same colour at 18 % opacity.
class OutcomeMark : public QWidget {
 public:
  // The icon is rendered once here, at the size paintEvent draws it, so painting needs no look-up.
  OutcomeMark(std::string_view icon, QColor colour, QWidget* parent)
      : QWidget(parent), icon_(IconProvider::icon(icon, ThemeColour::fixed(colour)).pixmap(32, 32)), colour_(colour) {
    setFixedSize(64, 64);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The alpha goes on a copy, so colour_ stays as it was given for the next paint.
    QColor fill = colour_;
    fill.setAlphaF(0.18f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(rect());
    // The 32-point icon sits centred in the 64-point square: (64 − 32) / 2 = 16 on each side.
    painter.drawPixmap(QRect(16, 16, 32, 32), icon_);
  }

 private:
  QPixmap icon_;
  QColor colour_;
};

}  // namespace

RestoreSummaryScreen::RestoreSummaryScreen(const app::FirstRunChoice& choice, std::optional<app::RestoreReport> report,
                                           std::function<void()> onOpen, WelcomeWords words, Services* services,
                                           QWidget* parent)
    : QWidget(parent), words_(std::move(words)), services_(services) {
  setObjectName("restoreSummary");
  const ColorScheme& c = welcome::theme().colors;
  // With no services the state can't be asked, so the summary is written as for a device that is
  // online.
  const bool offline = services_ != nullptr && networkOffline(*services_);
  const RestoreSummary summary = restoreSummaryOf(words_.words(), words_.numbers(), choice, report, offline);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 24);
  auto* scrolling = new QWidget(this);
  outer->addWidget(scrolling, 1);
  QWidget* column = nullptr;
  QVBoxLayout* layout = welcome::centredColumn(scrolling, &column);
  layout->addStretch(1);

  // The mark of success stands unless the outcome is failed or almost, so any further outcome
  // would show it too.
  std::string_view icon = "check-circle";
  QColor colour = qcolor(c.primary);
  if (summary.outcome == SummaryOutcome::failed) {
    icon = "error";
    colour = qcolor(c.error);
  } else if (summary.outcome == SummaryOutcome::almost) {
    icon = "warning";
    colour = qcolor(c.tertiary);
  }
  auto* mark = new OutcomeMark(icon, colour, column);
  mark->setObjectName("summaryMark");
  layout->addWidget(mark, 0, Qt::AlignHCenter);
  QLabel* title = welcome::title(summary.title, column);
  title->setObjectName("summaryTitle");
  title->setAlignment(Qt::AlignHCenter);
  layout->addWidget(title);
  QLabel* lead = welcome::lead(summary.lead, column);
  lead->setObjectName("summaryLead");
  lead->setAlignment(Qt::AlignHCenter);
  layout->addWidget(lead);

  if (!summary.rows.empty()) {
    QVBoxLayout* inner = nullptr;
    QFrame* card = welcome::card(column, &inner);
    card->setObjectName("summaryCard");
    for (const SummaryRow& row : summary.rows) {
      auto* line = new QWidget(card);
      // The marks differ in object name, icon and tint; a row marked neither attention nor
      // notRestored keeps the check.
      const char* name = "summaryRow";
      std::string_view icon = "check-circle";
      QColor tint = qcolor(c.primary);
      if (row.mark == SummaryMark::attention) {
        name = "summarySkippedRow";
        icon = "warning";
        tint = qcolor(c.tertiary);
      } else if (row.mark == SummaryMark::notRestored) {
        name = "summaryNotRestoredRow";
        icon = "remove-circle";
        tint = qcolor(c.onSurfaceVariant);
      }
      line->setObjectName(name);
      auto* rowLayout = new QHBoxLayout(line);
      rowLayout->setContentsMargins(0, 0, 0, 0);
      rowLayout->setSpacing(12);
      auto* rowMark = new QLabel(line);
      rowMark->setPixmap(IconProvider::icon(icon, ThemeColour::fixed(tint)).pixmap(18, 18));
      rowMark->setFixedSize(18, 18);
      rowLayout->addWidget(rowMark);
      QLabel* label = welcome::lead(row.label, line);
      label->setObjectName("summaryRowLabel");
      rowLayout->addWidget(label, 3);
      // A row without a value leaves the rest of the width to its label; with one, label and value
      // share it 3 to 2.
      if (row.value) {
        QLabel* value = welcome::sub(*row.value, line);
        value->setObjectName("summaryRowValue");
        value->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
        rowLayout->addWidget(value, 2);
      }
      inner->addWidget(line);
    }
    layout->addWidget(card);
  }
  if (summary.notice) {
    QFrame* notice = welcome::notice(*summary.notice, summary.noticeIsError, column);
    layout->addWidget(notice);
  }
  auto* network = new QHBoxLayout();
  network->setSpacing(10);
  networkDot_ = new StatusDot(column);
  network->addWidget(networkDot_, 0, Qt::AlignVCenter);
  networkLine_ = welcome::sub(summary.network.text, column);
  networkLine_->setObjectName("summaryNetworkLine");
  network->addWidget(networkLine_, 1);
  layout->addLayout(network);
  layout->addStretch(1);
  // Both widgets must exist by now. The text is already there from the summary, so this call
  // mainly gives the dot its colour and the line its quiet property.
  showNetwork();
  if (services_ != nullptr) {
    // The callback uses this screen, so the watch is held in a member and goes when the screen
    // does.
    networkWatch_ = services_->watch<app::NetworkSyncStatusProvider>([this] { showNetwork(); });
  }

  // The button stays under the scrolling column, in its width.
  auto* bottom = new QHBoxLayout();
  bottom->setContentsMargins(24, 0, 24, 0);
  bottom->addStretch(1);
  QPushButton* open = welcome::primary(summary.openLabel, std::move(onOpen), this);
  open->setObjectName("welcomeSummaryOpen");
  open->setMaximumWidth(welcome::kColumnMaxWidth);
  // Against stretches of 1 on either side the button's 100 takes nearly the whole row until its
  // maximum width is reached; what is left over then goes to the two sides and centres it.
  bottom->addWidget(open, 100);
  bottom->addStretch(1);
  outer->addLayout(bottom);
}

void RestoreSummaryScreen::showNetwork() {
  const SummaryNetworkLine line =
      summaryNetworkLine(words_.words(), services_ != nullptr && networkOffline(*services_));
  const ColorScheme& c = welcome::theme().colors;
  // A quiet line takes the footer's muted dot: nothing is under way.
  networkDot_->setColour(ThemeColour::fixed(qcolor(line.quiet ? c.onSurfaceVariant : c.tertiary)));
  networkLine_->setProperty("quiet", line.quiet);
  const QString text = fromUtf8(line.text);
  // The watch may fire without the line's words changing; the label is then left alone.
  if (networkLine_->text() != text) setPlainText(*networkLine_, text);
}

}  // namespace qm::ui
