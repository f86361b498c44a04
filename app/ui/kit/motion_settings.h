#pragma once

// `DesktopMotionSettings`: tells a MotionPolicy whether the desktop has
// animations on, from the settings portal over D-Bus
// (org.freedesktop.portal.Settings, "org.gnome.desktop.interface"
// "enable-animations"). It asks once, when made, without waiting for the
// answer, and follows the portal's changes after that. Without a session bus
// or a portal the policy hears nothing from the desktop.

#include <memory>

#include <QtCore/QObject>
#include <QtCore/QString>

class QDBusPendingCallWatcher;
class QDBusVariant;

namespace qm::ui {

class MotionPolicy;

class DesktopMotionSettings : public QObject {
  Q_OBJECT

 public:
  explicit DesktopMotionSettings(std::weak_ptr<MotionPolicy> policy, QObject* parent = nullptr);
  // Whether the answer of the first question arrived (with or without a value).
  bool answered() const { return answered_; }

 private slots:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void readAnswer(QDBusPendingCallWatcher* watcher);

  std::weak_ptr<MotionPolicy> policy_;
  bool answered_ = false;
};

}  // namespace qm::ui
