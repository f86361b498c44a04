/*
 * Reads one desktop setting over the session bus and hands it to the motion policy. The
 * constructor subscribes to changes and sends a single read; the answer reaches readAnswer and
 * later changes reach settingChanged, both through Qt's event loop. Each locks the weak policy_
 * first, so a policy that is already gone is skipped.
 */
#include "app/ui/kit/motion_settings.h"

#include <optional>

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>

#include "app/ui/core/motion_policy.h"

namespace qm::ui {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kKey = QStringLiteral("enable-animations");

// The portal wraps the value in one or two variants.
std::optional<bool> boolOf(QVariant value) {
  // Each turn peels one layer, three at most: a QDBusVariant holding a QDBusVariant holding true
  // takes two turns.
  for (int i = 0; i < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++i) {
    value = value.value<QDBusVariant>().variant();
  }
  if (value.userType() != QMetaType::Bool) return std::nullopt;
  return value.toBool();
}

}  // namespace

DesktopMotionSettings::DesktopMotionSettings(std::weak_ptr<MotionPolicy> policy, QObject* parent)
    : QObject(parent), policy_(std::move(policy)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // No answer can come without a bus, so answered() would otherwise stay false.
    answered_ = true;
    return;
  }
  // Subscribed before the read is sent, so that a change in between is not missed.
  bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
              SLOT(settingChanged(QString, QString, QDBusVariant)));
  QDBusMessage read =
      QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
  read << kGroup << kKey;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) { readAnswer(w); });
}

void DesktopMotionSettings::readAnswer(QDBusPendingCallWatcher* watcher) {
  // Deleted later because this runs inside the watcher's own finished signal.
  watcher->deleteLater();
  answered_ = true;
  QDBusPendingReply<QDBusVariant> reply = *watcher;
  if (reply.isError()) return;
  auto policy = policy_.lock();
  if (!policy) return;
  if (auto enabled = boolOf(QVariant::fromValue(reply.value()))) policy->setDesktopAnimations(*enabled);
}

void DesktopMotionSettings::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group != kGroup || key != kKey) return;
  auto policy = policy_.lock();
  if (!policy) return;
  // Unlike in readAnswer, a value that is not a bool is passed on too, as an empty optional.
  policy->setDesktopAnimations(boolOf(QVariant::fromValue(value)));
}

}  // namespace qm::ui
