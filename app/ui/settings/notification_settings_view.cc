#include "app/ui/settings/notification_settings_view.h"

#include <cmath>

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/settings/settings_view_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

NotificationSettingsView::NotificationSettingsView(std::unique_ptr<NotificationSettingsScreen> model,
                                                   std::function<l10n::Formats()> formats, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("notification-settings");
  build();
  listener_ = model_->addListener([this] { sync(); });
  sync();
  settingsAlignTexts(this);
  settingsFollowLanguage(this, page_, nullptr, [this] { build(); }, [this] { sync(); });
}

void NotificationSettingsView::build() {
  const l10n::Catalogue words = formats_().words();
  const l10n::AppLocalizations t(words);
  page_ = settingsSavingPage(this, t.notificationSettingsTitle(), model_->guard(), &save_);
  QVBoxLayout* column = page_->column();
  NotificationSettingsScreen* m = model_.get();
  const NotificationSettingsCopy& copy = m->copy();

  column->addWidget(settingsSectionHeader(t.notificationSettingsPayments()));
  QVBoxLayout* payments = nullptr;
  column->addWidget(settingsCard(&payments));
  payments_ = settingsSwitchRow(payments, t.notificationSettingsPaymentToggle(), t.notificationSettingsPaymentHint(),
                                copy.enablePaymentNotifications, [m](bool on) { m->setPaymentNotifications(on); });
  minimumRow_ = new QWidget();
  auto* minimum = new QVBoxLayout(minimumRow_);
  minimum->setContentsMargins(0, 0, 0, 0);
  minimumValue_ = settingsValueRow(minimum, t.notificationSettingsMinimum(), m->minimumText());
  minimumSlider_ = settingsSlider(minimum, 0, kMinimumSatsMax, kMinimumSatsStep,
                                  static_cast<int>(std::lround(copy.paymentMinimumSats)),
                                  [m](int v) { m->setPaymentMinimum(v); });
  minimumSlider_->setAccessibleName(fromUtf8(t.notificationSettingsMinimum()));
  QLabel* minimumHint = roleLabel(fromUtf8(t.notificationSettingsMinimumHint()), TextRole::bodySmall, minimumRow_, true);
  minimumHint->setForegroundRole(QPalette::PlaceholderText);
  minimum->addWidget(minimumHint);
  payments->addWidget(minimumRow_);

  column->addWidget(settingsSectionHeader(t.notificationSettingsHistory()));
  QVBoxLayout* history = nullptr;
  column->addWidget(settingsCard(&history));
  retentionValue_ = settingsValueRow(history, t.notificationSettingsRetention(), m->retentionText());
  retentionSlider_ = settingsSlider(history, kRetentionDaysMin, kRetentionDaysMax, 1,
                                    static_cast<int>(std::lround(copy.notificationRetentionDays)),
                                    [m](int v) { m->setRetentionDays(v); });
  retentionSlider_->setAccessibleName(fromUtf8(t.notificationSettingsRetention()));
  clear_ = new QPushButton(fromUtf8(t.notificationSettingsClearAll()));
  clear_->setObjectName("notifications-clear-all");
  clear_->setFlat(true);
  setButtonKind(clear_, ButtonKind::text);
  const ThemeColour error = &ColorScheme::error;
  clear_->setIcon(IconProvider::icon("delete", error));
  setTextColour(clear_, error);
  QObject::connect(clear_, &QPushButton::clicked, this, [m] {
    Future<void> asked = m->confirmClearAll();
    asked.onComplete([](const Future<void>&) {});
  });
  history->addWidget(clear_, 0, Qt::AlignLeading);

  auto* advanced = new ExpandableCard(fromUtf8(t.settingsAdvanced()));
  column->addWidget(advanced);
  QVBoxLayout* adv = advanced->body();
  autoRetrieval_ = settingsSwitchRow(adv, t.settingsAutoRetrieval(), t.notificationSettingsAutoRetrievalHint(),
                                     copy.autoRetrieval, [m](bool on) { m->setAutoRetrieval(on); });
  interval_ = settingsDigitField(t.settingsRetrievalInterval(), std::to_string(copy.retrievalIntervalMinutes),
                                 t.settingsUnitMinutes(), "", [m](const std::string& s) { m->setRetrievalIntervalText(s); },
                                 &intervalRow_);
  adv->addWidget(intervalRow_);
  auto* numbers = new QHBoxLayout();
  QWidget* retriesRow = nullptr;
  retries_ = settingsDigitField(t.notificationSettingsMaxRetries(), std::to_string(copy.maxDeliveryRetryAttempts), "",
                                "", [m](const std::string& s) { m->setMaxRetriesText(s); }, &retriesRow);
  QWidget* syncRow = nullptr;
  sync_ = settingsDigitField(t.notificationSettingsSyncInterval(), std::to_string(copy.deliverySyncIntervalMinutes),
                             t.settingsUnitMinutesShort(), "", [m](const std::string& s) { m->setSyncIntervalText(s); },
                             &syncRow);
  numbers->addWidget(retriesRow, 1);
  numbers->addWidget(syncRow, 1);
  adv->addLayout(numbers);

  settingsResetSection(column, words, m->guard());
  column->addStretch(1);
}

NotificationSettingsView::~NotificationSettingsView() { model_->removeListener(listener_); }

void NotificationSettingsView::sync() {
  const NotificationSettingsCopy& copy = model_->copy();
  save_->sync();
  minimumRow_->setVisible(model_->showsMinimum());
  minimumValue_->setText(fromUtf8(model_->minimumText()));
  minimumSlider_->setToolTip(fromUtf8(model_->minimumDragLabel()));
  retentionValue_->setText(fromUtf8(model_->retentionText()));
  retentionSlider_->setToolTip(fromUtf8(model_->retentionText()));
  {
    const QSignalBlocker a(payments_), b(minimumSlider_), c(retentionSlider_), d(autoRetrieval_);
    payments_->setChecked(copy.enablePaymentNotifications);
    minimumSlider_->setValue(static_cast<int>(std::lround(copy.paymentMinimumSats)));
    retentionSlider_->setValue(static_cast<int>(std::lround(copy.notificationRetentionDays)));
    autoRetrieval_->setChecked(copy.autoRetrieval);
  }
  intervalRow_->setVisible(model_->showsRetrievalInterval());
  if (!interval_->hasFocus()) interval_->setText(QString::number(copy.retrievalIntervalMinutes));
  if (!retries_->hasFocus()) retries_->setText(QString::number(copy.maxDeliveryRetryAttempts));
  if (!sync_->hasFocus()) sync_->setText(QString::number(copy.deliverySyncIntervalMinutes));
}

}  // namespace qm::ui
