/*
 * Shows the update service's notice as a coloured card with a title, a detail line, a button that
 * opens the release page and one that dismisses it. `refresh()` alone carries state to the screen:
 * it reads the service, the formats and the theme afresh and runs again when one of them changes.
 * The buttons do not touch the display; dismissing goes to the service, whose notification brings
 * `refresh()` back. The service and the opener are looked up at each use, and the code copes with
 * either being absent.
 */
#include "app/ui/widgets/update_banner.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/services/update_check.h"
#include "app/ui/core/address_opener.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/widgets/model/update_banner_texts.h"

namespace qm::ui {

// Passes on the opener's result; the banner's own button ignores it.
bool openReleasePage(AddressOpener& opener, const app::UpdateNotice& notice) {
  return opener.openUrl(notice.manifest.pageUrl);
}

// The rounded card in the notice's container colour.
class UpdateBanner::Card : public QWidget {
 public:
  using QWidget::QWidget;
  // A plain field, so setting it repaints nothing: `refresh()` calls `update()` on the card
  // afterwards.
  QColor fill;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The corners outside this path are left unpainted, so what lies behind the card shows there.
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(shape, fill);
  }
};

UpdateBanner::UpdateBanner(Services& services, std::function<l10n::Formats()> formats, int gapBelow,
                           QWidget* parent)
    : QWidget(parent), services_(services), formats_(std::move(formats)) {
  auto* outer = new QVBoxLayout(this);
  // The gap is part of the banner's own margins, not of the page's layout. With a `gapBelow` of
  // 16, hiding the banner takes away those 16 px along with the card.
  outer->setContentsMargins(0, 0, 0, gapBelow);
  card_ = new Card(this);
  outer->addWidget(card_);

  auto* row = new QHBoxLayout(card_);
  row->setContentsMargins(16, 12, 8, 12);
  row->setSpacing(12);
  icon_ = new QLabel(card_);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout();
  column->setSpacing(2);
  title_ = new QLabel(card_);
  title_->setWordWrap(true);
  detail_ = new QLabel(card_);
  detail_->setWordWrap(true);
  column->addWidget(title_);
  column->addWidget(detail_);
  // The texts take all the spare width, which keeps the buttons at the row's end and lets long
  // lines wrap.
  row->addLayout(column, 1);
  // A text button in the banner's own ink: the theme's text buttons take the
  // primary colour, which some themes' containers share.
  getIt_ = new QToolButton(card_);
  getIt_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  getIt_->setAutoRaise(true);
  getIt_->setCursor(Qt::PointingHandCursor);
  row->addWidget(getIt_, 0, Qt::AlignVCenter);
  dismiss_ = new QToolButton(card_);
  dismiss_->setAutoRaise(true);
  row->addWidget(dismiss_, 0, Qt::AlignVCenter);

  // The notice is read at the click and not kept from the last refresh, so a notice that has gone
  // by then opens nothing.
  QObject::connect(getIt_, &QToolButton::clicked, this, [this] {
    auto check = services_.read<app::UpdateCheckService>();
    auto opener = services_.read<AddressOpener>();
    if (!check || !opener) return;
    if (auto notice = check->notice()) openReleasePage(*opener, *notice);
  });
  QObject::connect(dismiss_, &QToolButton::clicked, this, [this] {
    // The service notifies when the notice is gone; the banner follows it.
    if (auto check = services_.read<app::UpdateCheckService>()) check->dismiss();
  });
  // `refresh()` uses the labels, the buttons and the card, so these three hookups have to stay
  // below the code that makes them.
  watch_ = services_.watch<app::UpdateCheckService>([this] { refresh(); });
  // The card's fill and the ink of its texts come from the theme.
  followTheme(this, "colours", [this] { refresh(); });
  followLanguage(this, [this] { refresh(); });
}

UpdateBanner::~UpdateBanner() = default;

// The button labels are written before the early return, so they follow the language even while
// the banner is hidden. The rest is written only when there is a notice.
void UpdateBanner::refresh() {
  auto check = services_.read<app::UpdateCheckService>();
  const std::optional<app::UpdateNotice> notice = check ? check->notice() : std::nullopt;
  const l10n::Formats formats = formats_();
  const l10n::AppLocalizations l10n(formats.words());
  getIt_->setText(fromUtf8(l10n.updateGetIt()));
  const QString dismissLabel = fromUtf8(l10n.updateDismiss());
  dismiss_->setToolTip(dismissLabel);
  dismiss_->setAccessibleName(dismissLabel);
  const auto texts = updateBannerTexts(formats, notice, check ? check->runningVersion() : std::nullopt);
  // No notice: the banner takes no space.
  setVisible(texts.has_value());
  if (!texts) return;
  urgent_ = texts->required;
  auto theme = themeOf(this);
  const ColorScheme& scheme = theme->colors;
  const Color fill = urgent_ ? scheme.errorContainer : scheme.primaryContainer;
  const Color ink = urgent_ ? scheme.onErrorContainer : scheme.onPrimaryContainer;
  card_->fill = qcolor(fill);
  // The same role as `ink`, given as a member of the scheme, which is the form the icon calls
  // take. The two choices must be changed together, or the icons and the texts differ in colour.
  const ThemeColour inkColour = urgent_ ? &ColorScheme::onErrorContainer : &ColorScheme::onPrimaryContainer;
  IconProvider::setPixmap(icon_, urgent_ ? "warning" : "download", 24, inkColour);
  dismiss_->setIcon(IconProvider::icon("close", inkColour));
  // A QLabel guesses by default whether its text is rich text, so both texts go through
  // `setPlainText`.
  setPlainText(*title_, fromUtf8(texts->title));
  setPlainText(*detail_, fromUtf8(texts->detail));
  TextStyle titleStyle = theme->text[TextRole::bodyMedium];
  titleStyle.weight = 600;
  title_->setFont(fontFor(titleStyle, *theme));
  TextStyle detailStyle = theme->text[TextRole::bodySmall];
  detailStyle.size = 12;
  detail_->setFont(fontFor(detailStyle, *theme));
  // Labels draw with WindowText and the tool button with ButtonText; setting both roles on each
  // lets one loop serve all three.
  for (QWidget* widget : std::initializer_list<QWidget*>{title_, detail_, getIt_}) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, qcolor(ink));
    palette.setColor(QPalette::ButtonText, qcolor(ink));
    widget->setPalette(palette);
  }
  TextStyle buttonStyle = theme->text[TextRole::labelLarge];
  buttonStyle.weight = 600;
  getIt_->setFont(fontFor(buttonStyle, *theme));
  card_->update();
}

}  // namespace qm::ui
