/*
 * Drives a toolbar button from a count model: the model reports changes through two callbacks set
 * in the constructor, one redrawing the button and one queueing a notice about a new draft.
 * Redrawing goes through sync(), which reads the total, hides the button at zero and otherwise
 * remakes the label, the accessible name and the badged icon. The icon is a picture painted in the
 * theme's colours, so changeEvent() runs sync() again when palette, language, direction or parent
 * changes. The notice's action and a click run the same open callback.
 */
#include "app/ui/agent/agent_requests_button.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QPainter>

#include "app/agent/agent_text.h"
#include "app/l10n/app_localizations.h"
#include "app/services/amounts.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"

namespace qm::ui {

namespace agent_requests_button {

// The agent icon with the count in a small pill at its top end corner.
QIcon badgedIcon(const QWidget* context, const QString& count) {
  const auto theme = themeOf(context);
  const qreal ratio = context->devicePixelRatioF();
  const int size = 22;
  QFont font = context->font();
  font.setPixelSize(9);
  font.setWeight(QFont::DemiBold);
  const int textWidth = QFontMetrics(font).horizontalAdvance(count);
  // The pill is never narrower than 14, so a one-digit count still gets a round badge. A text 6
  // wide gives a badge of 14 and a canvas of 22 + 7 + 2 = 31, with the badge starting at 17, over
  // the icon's corner.
  const int badgeWidth = std::max(14, textWidth + 6);
  const int width = size + badgeWidth / 2 + 2;
  QPixmap canvas(QSize(width, size) * ratio);
  canvas.setDevicePixelRatio(ratio);
  canvas.fill(Qt::transparent);
  QPainter p(&canvas);
  p.setRenderHint(QPainter::Antialiasing);
  p.drawPixmap(0, 3, IconProvider::pixmap("agent", 18, context));
  const QRectF badge(width - badgeWidth, 0, badgeWidth, 14);
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(theme->colors.error));
  p.drawRoundedRect(badge, 7, 7);
  p.setPen(qcolor(theme->colors.onError));
  p.setFont(font);
  p.drawText(badge, Qt::AlignCenter, count);
  p.end();
  return QIcon(canvas);
}

}  // namespace agent_requests_button

AgentRequestsButton::AgentRequestsButton(std::shared_ptr<app::agent::AgentApprovals> approvals,
                                         AgentWaitingCountModel::LoadWaiting load, std::function<void()> open,
                                         SnackHandle snacks, std::function<l10n::Formats()> formats, QWidget* parent)
    : QPushButton(parent),
      model_(std::move(approvals), std::move(load)),
      open_(std::move(open)),
      snacks_(std::move(snacks)),
      formats_(std::move(formats)) {
  setObjectName(QStringLiteral("agentRequestsButton"));
  setButtonKind(this, ButtonKind::outlined);
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QPushButton::clicked, this, [this] {
    if (open_) open_();
  });
  // The callbacks hold a guarded pointer, because the notice's action can be pressed after the
  // button is gone; it then does nothing.
  QPointer<AgentRequestsButton> self(this);
  model_.onChanged = [self] {
    if (self) self->sync();
  };
  model_.onDraftReady = [self](const app::AgentDraft& draft) {
    if (!self) return;
    std::function<void()> review = [self] {
      if (self && self->open_) self->open_();
    };
    self->snacks_.show(draftReadyMessage(self->formats_(), draft, std::move(review)));
  };
  sync();
  model_.start();
}

SnackMessage AgentRequestsButton::draftReadyMessage(const l10n::Formats& formats, const app::AgentDraft& draft,
                                                    std::function<void()> review) {
  const l10n::AppLocalizations t(formats.words());
  SnackMessage message;
  message.text = t.approvalDraftReady(draft.clientName,
                                      app::Amounts::withUnit(formats, draft.amountSats, app::AmountUnit::sats),
                                      app::agent::agentDraftPayee(formats, draft));
  message.action = SnackAction{t.approvalReview(), std::move(review)};
  message.closeLabel = t.commonClose();
  return message;
}

void AgentRequestsButton::changeEvent(QEvent* event) {
  // ParentChange matters because sync() only ever hides a button without a parent; it is shown
  // once it has one.
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange ||
      event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
    sync();
  }
}

void AgentRequestsButton::sync() {
  const std::int64_t total = model_.total();
  // Hidden, it takes no room in the toolbar's row. A button without a
  // parent yet would open as a window of its own when shown.
  if (parentWidget()) {
    setVisible(total > 0);
  } else if (total <= 0) {
    hide();
  }
  // At zero the old label, icon and badge text stay as they were.
  if (total <= 0) return;
  const l10n::Formats formats = formats_();
  const l10n::AppLocalizations t(formats.words());
  badge_ = fromUtf8(formats.integer(total));
  const QString label = fromUtf8(t.approvalRequestsButton());
  setText(label);
  setAccessibleName(label + QStringLiteral(" ") + badge_);
  const QIcon icon = agent_requests_button::badgedIcon(this, badge_);
  setIcon(icon);
  // The canvas is made in device pixels, so its size is divided by the ratio: 62 by 44 at ratio 2
  // becomes 31 by 22.
  setIconSize(icon.availableSizes().value(0, QSize(22, 22)) / std::max<qreal>(1.0, devicePixelRatioF()));
}

}  // namespace qm::ui
