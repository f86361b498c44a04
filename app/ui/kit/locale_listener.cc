#include "app/ui/kit/locale_listener.h"

#include <map>
#include <string_view>

#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QTranslator>
#include <QtCore/QMargins>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QWidget>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"

namespace qm::ui {

// Qt's own texts in the language in use: installed once, it answers from
// the qtbase catalogue of the current language, which a change swaps in
// place. Installing or removing a translator would make Qt tell every
// widget that the language changed a second time, beside the root's own
// announcement, and have each view write its texts twice.
class QtLocaleListener::ToolkitTranslator final : public QTranslator {
 public:
  ~ToolkitTranslator() override {
    if (installed_ && QCoreApplication::instance() != nullptr) QCoreApplication::removeTranslator(this);
  }

  void use(const std::string& catalogue) {
    if (QCoreApplication::instance() != nullptr && !installed_) {
      // Installed while it answers nothing, so Qt announces no change.
      current_ = nullptr;
      QCoreApplication::installTranslator(this);
      installed_ = true;
    }
    if (catalogue.empty()) {
      current_ = nullptr;
      return;
    }
    auto known = loaded_.find(catalogue);
    if (known == loaded_.end()) {
      auto translator = std::make_unique<QTranslator>();
      if (!translator->load(QString::fromStdString(catalogue), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        translator.reset();  // not installed on this machine: Qt's English
      }
      known = loaded_.emplace(catalogue, std::move(translator)).first;
    }
    current_ = known->second.get();
  }

  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override {
    return current_ != nullptr ? current_->translate(context, sourceText, disambiguation, n) : QString();
  }
  bool isEmpty() const override { return current_ == nullptr; }

 private:
  bool installed_ = false;
  const QTranslator* current_ = nullptr;
  std::map<std::string, std::unique_ptr<QTranslator>> loaded_;
};

QtLocaleListener::QtLocaleListener(l10n::AppLocale& appLocale)
    : appLocale_(appLocale),
      toolkit_(std::make_unique<ToolkitTranslator>()),
      listener_(appLocale.addListener([this] { apply(); })) {
  apply();
}

QtLocaleListener::~QtLocaleListener() { appLocale_.removeListener(listener_); }

bool QtLocaleListener::isRightToLeft(const l10n::Locale& locale) {
  std::string language = locale.canonical().language;
  return language == "ar" || language == "ur";
}

std::string QtLocaleListener::toolkitCatalogue(const l10n::Locale& locale) {
  // The languages Qt 6 translates of the fifteen (pt as Brazil's, zh as
  // simplified Chinese, as the catalogue writes them); the pseudo-locale
  // ar_XB is Arabic's.
  static const std::pair<std::string_view, std::string_view> kCatalogues[] = {
      {"ar", "qtbase_ar"}, {"es", "qtbase_es"}, {"ja", "qtbase_ja"},
      {"ko", "qtbase_ko"}, {"pt", "qtbase_pt_BR"}, {"zh", "qtbase_zh_CN"},
  };
  const std::string language = locale.canonical().language;
  for (const auto& [code, name] : kCatalogues) {
    if (code == language) return std::string(name);
  }
  return {};
}

void QtLocaleListener::apply() {
  QLocale::setDefault(QLocale(QString::fromStdString(appLocale_.formattingLocaleName())));
  toolkit_->use(toolkitCatalogue(appLocale_.current()));
  if (QGuiApplication::instance() != nullptr) {
    QGuiApplication::setLayoutDirection(isRightToLeft(appLocale_.current()) ? Qt::RightToLeft : Qt::LeftToRight);
  }
}

namespace {

class LanguageFollower final : public QObject {
 public:
  LanguageFollower(QWidget* view, std::function<void()> write) : QObject(view), write_(std::move(write)) {
    view->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::LanguageChange) write_();
    return false;
  }

 private:
  std::function<void()> write_;
};

}  // namespace

void followLanguage(QWidget* view, std::function<void()> write) { new LanguageFollower(view, std::move(write)); }

namespace {

class DirectionalMargins final : public QObject {
 public:
  DirectionalMargins(QLayout* layout, QWidget* owner, QMargins margins)
      : QObject(owner), layout_(layout), margins_(margins) {
    owner->installEventFilter(this);
    apply();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::LayoutDirectionChange) apply();
    return false;
  }

 private:
  void apply() {
    if (layout_ == nullptr) return;
    const bool mirrored = static_cast<QWidget*>(parent())->layoutDirection() == Qt::RightToLeft;
    // margins_ holds the start as its left and the end as its right.
    layout_->setContentsMargins(mirrored ? margins_.right() : margins_.left(), margins_.top(),
                                mirrored ? margins_.left() : margins_.right(), margins_.bottom());
  }

  QPointer<QLayout> layout_;
  QMargins margins_;
};

}  // namespace

void setDirectionalMargins(QLayout* layout, QWidget* owner, int start, int top, int end, int bottom) {
  new DirectionalMargins(layout, owner, QMargins(start, top, end, bottom));
}

FixedTexts::FixedTexts(std::function<l10n::Formats()> formats)
    : formats_(std::move(formats)), writes_(std::make_shared<std::vector<Write>>()) {}

void FixedTexts::add(Write write) const {
  write(l10n::AppLocalizations(formats_().words()));
  writes_->push_back(std::move(write));
}

void FixedTexts::label(QLabel* label, Text text) const {
  add([label, text = std::move(text)](const l10n::AppLocalizations& t) { setPlainText(*label, fromUtf8(text(t))); });
}

void FixedTexts::button(QAbstractButton* button, Text text) const {
  add([button, text = std::move(text)](const l10n::AppLocalizations& t) { button->setText(fromUtf8(text(t))); });
}

void FixedTexts::field(QLabel* label, QWidget* field, Text text) const {
  add([label, field, text = std::move(text)](const l10n::AppLocalizations& t) {
    const QString written = fromUtf8(text(t));
    setPlainText(*label, written);
    field->setAccessibleName(written);
  });
}

void FixedTexts::follow(QWidget* view, std::function<void()> render) const {
  followLanguage(view, [formats = formats_, writes = writes_, render = std::move(render)] {
    const l10n::AppLocalizations t(formats().words());
    for (const Write& write : *writes) write(t);
    if (render) render();
  });
}

QWidget* madeAgainOnLanguageChange(std::function<QWidget*()> make, std::function<QString()> title) {
  auto* holder = new QWidget();
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  auto inner = std::make_shared<QPointer<QWidget>>(make());
  layout->addWidget(inner->data());
  // The change is heard by a hidden child of its own: the new content may
  // watch its ancestors' events (a guide's callout does), and a filter put
  // on the holder while the holder's filters run would have this one run
  // again.
  auto* ear = new QWidget(holder);
  ear->hide();
  followLanguage(ear, [holder, inner, make = std::move(make), title = std::move(title)] {
    QString focused;
    if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && inner->data() != nullptr &&
                                                       inner->data()->isAncestorOf(focus)) {
      focused = focus->objectName();
    }
    // The old content goes once the change has been handed round: parts of
    // it may stand on the window (a guide's callout), whose children are
    // being told of the change.
    if (QWidget* old = inner->data()) {
      old->hide();
      holder->layout()->removeWidget(old);
      old->deleteLater();
    }
    *inner = make();
    holder->layout()->addWidget(inner->data());
    if (!focused.isEmpty()) {
      if (auto* namesake = inner->data()->findChild<QWidget*>(focused)) namesake->setFocus();
    }
    if (OverlayHost* host = OverlayHost::around(holder)) host->rename(QString(), title());
  });
  return holder;
}

void announceLanguageChange(QWidget* window) {
  if (window == nullptr) return;
  // Qt hands the event on to every child object, the dialogs and menus the
  // window owns (windows of their own) among them, each once.
  QEvent change(QEvent::LanguageChange);
  QCoreApplication::sendEvent(window->window(), &change);
}

}  // namespace qm::ui
