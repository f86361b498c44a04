#include "app/ui/settings/privacy_views.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace privacy_views {

using FixedWrites = std::vector<std::function<void()>>;

ThemeColour muted() { return &DesktopTokens::mutedText; }
ThemeColour errorColour() { return &ColorScheme::error; }

QFrame* card(QWidget* parent) {
  auto* frame = new QFrame(parent);
  markCard(frame);
  return frame;
}

QLabel* iconLabel(std::string_view icon, QWidget* parent, const ThemeColour& colour = nullptr) {
  auto* label = new QLabel(parent);
  IconProvider::setPixmap(label, icon, 20, colour);
  return label;
}

void clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    if (QLayout* inner = item->layout()) clear(inner);
    delete item;
  }
}

QColor toneColour(MailboxTone tone) {
  switch (tone) {
    case MailboxTone::green: return QColor(0x2e, 0x7d, 0x32);
    case MailboxTone::orange: return QColor(0xef, 0x6c, 0x00);
    case MailboxTone::red: return QColor(0xc6, 0x28, 0x28);
    case MailboxTone::blue: return QColor(0x15, 0x65, 0xc0);
    case MailboxTone::grey: break;
  }
  return QColor(0x75, 0x75, 0x75);
}

std::string_view toneIcon(const std::string& kind) {
  if (kind == "public") return "hub";
  if (kind == "shared") return "people";
  if (kind == "private") return "lock";
  if (kind == "claim") return "key";
  return "mailbox";
}

// Reads the advertisement again once the privacy screen closed (the model's
// lifetime guards a screen that is gone by then).
Future<void> afterPrivacy(std::function<Future<void>()> openPrivacy, QPointer<QWidget> view,
                          MessageBoxSettingsModel* model) {
  Future<void> closed = openPrivacy();
  co_await closed;
  if (view.isNull()) co_return;
  co_await model->returnedFromPrivacy();
}

// Writes `text` into `label` now and keeps how, so a page can write it again
// on a change of language (it is not always made anew then: a page pushed
// over another stays where it is).
QLabel* written(FixedWrites& writes, QLabel* label, std::function<std::string()> text) {
  auto write = [label, text = std::move(text)] { setPlainText(*label, fromUtf8(text())); };
  write();
  writes.push_back(std::move(write));
  return label;
}

// Runs the page's fixed writes and then `render` on every change of
// language.
void followWithFixed(QWidget* page, const FixedWrites& writes, std::function<void()> render) {
  followLanguage(page, [&writes, render = std::move(render)] {
    for (const auto& write : writes) write();
    render();
  });
}

// A label of text from outside (or a sentence holding it), aligned with its
// layout's direction.
QLabel* outsideLabel(std::string_view text, TextRole role, QWidget* parent, bool wrap = false) {
  QLabel* label = roleLabel(QString(), role, parent, wrap);
  setOutsideText(*label, fromUtf8(text));
  return label;
}

}  // namespace privacy_views


// ---- message box ----

MessageBoxSettingsView::MessageBoxSettingsView(std::unique_ptr<MessageBoxSettingsModel> model,
                                               std::function<Future<void>()> openPrivacy, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName("message-box-settings");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 16);
  layout->setSpacing(12);
  using privacy_views::written;
  MessageBoxSettingsModel* m = model_.get();
  layout->addWidget(written(fixed_, colouredLabel(QString(), TextRole::bodySmall, privacy_views::muted(), this, true),
                            [m] { return m->intro(); }));

  QFrame* chosen = privacy_views::card(this);
  auto* c = new QVBoxLayout(chosen);
  c->setContentsMargins(16, 12, 16, 12);
  auto* hostRow = new QHBoxLayout();
  hostRow->addWidget(privacy_views::iconLabel("mailbox", chosen));
  auto* hostTexts = new QVBoxLayout();
  host_ = roleLabel(QString(), TextRole::titleSmall, chosen);
  host_->setObjectName("message-box-host");
  host_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  inUse_ = colouredLabel(QString(), TextRole::bodySmall, privacy_views::muted(), chosen);
  hostTexts->addWidget(host_);
  hostTexts->addWidget(inUse_);
  hostRow->addLayout(hostTexts, 1);
  c->addLayout(hostRow);
  useDefault_ = new QPushButton(IconProvider::icon("restore"), QString(), chosen);
  useDefault_->setObjectName("message-box-use-default");
  setButtonKind(useDefault_, ButtonKind::outlined);
  c->addWidget(useDefault_, 0, Qt::AlignLeading);
  connect(useDefault_, &QPushButton::clicked, this, [this] { model_->reset(); });
  auto* advertise = new QPushButton(chosen);
  advertise->setObjectName("message-box-advertise");
  setButtonKind(advertise, ButtonKind::text);
  auto* a = new QHBoxLayout(advertise);
  a->setContentsMargins(0, 6, 0, 6);
  a->addWidget(privacy_views::iconLabel("send", advertise));
  auto* aTexts = new QVBoxLayout();
  aTexts->setSpacing(0);
  aTexts->addWidget(
      written(fixed_, roleLabel(QString(), TextRole::bodyMedium, advertise), [m] { return m->advertiseTitle(); }));
  aTexts->addWidget(written(fixed_, colouredLabel(QString(), TextRole::bodySmall, privacy_views::muted(), advertise),
                            [m] { return m->advertiseHint(); }));
  a->addLayout(aTexts, 1);
  advertisedValue_ = colouredLabel(QString(), TextRole::bodyMedium, privacy_views::muted(), advertise);
  a->addWidget(advertisedValue_);
  a->addWidget(privacy_views::iconLabel("forward", advertise));
  advertise->setMinimumHeight(52);
  c->addWidget(advertise);
  connect(advertise, &QPushButton::clicked, this, [this, openPrivacy] {
    if (!openPrivacy) return;
    privacy_views::afterPrivacy(openPrivacy, QPointer<QWidget>(this), model_.get());
  });
  layout->addWidget(chosen);

  QFrame* other = privacy_views::card(this);
  auto* o = new QVBoxLayout(other);
  o->setContentsMargins(16, 12, 16, 12);
  o->addWidget(
      written(fixed_, roleLabel(QString(), TextRole::titleSmall, other), [m] { return m->otherHostTitle(); }));
  field_ = new QLineEdit(other);
  field_->setObjectName("message-box-field");
  field_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
  o->addWidget(field_);
  fieldError_ = colouredLabel(QString(), TextRole::bodySmall, privacy_views::errorColour(), other, true);
  fieldError_->setObjectName("message-box-field-error");
  o->addWidget(fieldError_);
  useHost_ = new QPushButton(other);
  useHost_->setObjectName("message-box-use-host");
  setButtonKind(useHost_, ButtonKind::filled);
  o->addWidget(useHost_, 0, Qt::AlignLeading);
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setField(text.toStdString()); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { model_->use(); });
  connect(useHost_, &QPushButton::clicked, this, [this] { model_->use(); });
  layout->addWidget(other);

  readAlsoCard_ = privacy_views::card(this);
  auto* r = new QVBoxLayout(readAlsoCard_);
  r->setContentsMargins(16, 12, 16, 12);
  r->addWidget(
      written(fixed_, roleLabel(QString(), TextRole::titleSmall, readAlsoCard_), [m] { return m->readAlsoTitle(); }));
  r->addWidget(
      written(fixed_, colouredLabel(QString(), TextRole::bodySmall, privacy_views::muted(), readAlsoCard_, true),
              [m] { return m->readAlsoHint(); }));
  // The texts that are not labels of their own.
  fixed_.push_back([this, advertise] {
    useDefault_->setText(fromUtf8(model_->useDefaultText()));
    advertise->setAccessibleName(fromUtf8(model_->advertiseTitle()));
    field_->setPlaceholderText(fromUtf8(model_->fieldHint()));
    field_->setAccessibleName(fromUtf8(model_->otherHostTitle()));
  });
  fixed_.back()();
  readAlsoRows_ = new QVBoxLayout();
  r->addLayout(readAlsoRows_);
  layout->addWidget(readAlsoCard_);
  layout->addStretch(1);

  listener_ = model_->addListener([this] { render(); });
  privacy_views::followWithFixed(this, fixed_, [this] { render(); });
  render();
  model_->open();
}

MessageBoxSettingsView::~MessageBoxSettingsView() { model_->removeListener(listener_); }

void MessageBoxSettingsView::render() {
  const bool busy = model_->busy();
  setOutsideText(*host_, fromUtf8(model_->hostName()));
  setPlainText(*inUse_, fromUtf8(model_->inUseText()));
  useDefault_->setVisible(model_->offersDefault());
  useDefault_->setEnabled(!busy);
  const auto value = model_->advertisedValue();
  advertisedValue_->setVisible(value.has_value());
  setPlainText(*advertisedValue_, fromUtf8(value.value_or("")));
  if (field_->text().toStdString() != model_->field()) field_->setText(fromUtf8(model_->field()));
  field_->setEnabled(!busy);
  setFieldError(field_, model_->fieldError().has_value());
  fieldError_->setVisible(model_->fieldError().has_value());
  setPlainText(*fieldError_, fromUtf8(model_->fieldError().value_or("")));
  useHost_->setEnabled(!busy);
  useHost_->setText(busy ? QStringLiteral("…") : fromUtf8(model_->useHostText()));
  privacy_views::clear(readAlsoRows_);
  const std::vector<std::string> earlier = model_->readAlso();
  readAlsoCard_->setVisible(!earlier.empty());
  for (const std::string& host : earlier) {
    auto* row = new QHBoxLayout();
    row->addWidget(privacy_views::iconLabel("history", readAlsoCard_));
    row->addWidget(privacy_views::outsideLabel(host, TextRole::bodyMedium, readAlsoCard_), 1);
    readAlsoRows_->addLayout(row);
  }
}

// ---- privacy ----

PrivacySwitchesView::PrivacySwitchesView(std::unique_ptr<PrivacySwitchesModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName("privacy-switches");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 16);
  QFrame* panel = privacy_views::card(this);
  auto* p = new QVBoxLayout(panel);
  p->setContentsMargins(16, 8, 16, 8);
  using Text = std::function<std::string()>;
  using privacy_views::written;
  const PrivacySwitchesModel* m = model_.get();
  // A row's title names its switch too.
  auto addRow = [&](std::string_view icon, const char* name, Text title, QLabel* subtitle) {
    auto* row = new QHBoxLayout();
    row->addWidget(privacy_views::iconLabel(icon, panel), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    QLabel* heading = roleLabel(QString(), TextRole::bodyMedium, panel, true);
    texts->addWidget(heading);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    auto* box = new QCheckBox(panel);
    box->setObjectName(QString::fromLatin1(name));
    row->addWidget(box, 0, Qt::AlignVCenter);
    p->addLayout(row);
    auto write = [heading, box, title = std::move(title)] {
      const QString text = fromUtf8(title());
      setPlainText(*heading, text);
      box->setAccessibleName(text);
    };
    write();
    fixed_.push_back(std::move(write));
    return box;
  };
  auto hint = [&](Text text) {
    return written(fixed_, colouredLabel(QString(), TextRole::bodySmall, privacy_views::muted(), panel, true),
                   std::move(text));
  };
  directory_ = addRow("people", "privacy-directory", [m] { return m->directoryTitle(); },
                      hint([m] { return m->directoryHint(); }));
  online_ = addRow("eye", "privacy-online", [m] { return m->onlineTitle(); }, hint([m] { return m->onlineHint(); }));
  paymentKey_ = addRow("key", "privacy-payment-key", [m] { return m->paymentKeyTitle(); },
                       hint([m] { return m->paymentKeyHint(); }));
  advertiseSubtitle_ = new QLabel(panel);
  advertiseSubtitle_->setTextFormat(Qt::PlainText);
  advertiseSubtitle_->setWordWrap(true);
  advertise_ = addRow("send", "privacy-advertise", [m] { return m->advertiseTitle(); }, advertiseSubtitle_);
  progress_ = new QProgressBar(panel);
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(3);
  p->addWidget(progress_);
  layout->addWidget(panel);
  layout->addStretch(1);
  // A click asks for the other value; the box shows what the model says.
  connect(directory_, &QCheckBox::clicked, this, [this](bool on) { model_->toggleDirectoryListing(on); render(); });
  connect(online_, &QCheckBox::clicked, this, [this](bool on) { model_->togglePresenceVisibility(on); render(); });
  connect(paymentKey_, &QCheckBox::clicked, this, [this](bool on) { model_->togglePaymentKeyPublished(on); render(); });
  connect(advertise_, &QCheckBox::clicked, this, [this](bool on) { model_->toggleAdvertised(on); render(); });
  listener_ = model_->addListener([this] { render(); });
  privacy_views::followWithFixed(this, fixed_, [this] { render(); });
  render();
  model_->load();
}

PrivacySwitchesView::~PrivacySwitchesView() { model_->removeListener(listener_); }

void PrivacySwitchesView::render() {
  directory_->setChecked(model_->listed());
  directory_->setEnabled(model_->directoryEnabled());
  online_->setChecked(model_->presenceVisible());
  online_->setEnabled(model_->presenceEnabled());
  paymentKey_->setChecked(model_->paymentKeyPublished());
  paymentKey_->setEnabled(model_->paymentKeyEnabled());
  advertise_->setChecked(model_->advertised());
  advertise_->setEnabled(model_->advertiseEnabled());
  setPlainText(*advertiseSubtitle_, fromUtf8(model_->advertiseSubtitle()));
  setTextRole(advertiseSubtitle_, TextRole::bodySmall);
  setTextColour(advertiseSubtitle_, model_->advertiseSubtitleIsError() ? privacy_views::errorColour() : privacy_views::muted());
  progress_->setVisible(model_->progressShown());
}

// ---- mailboxes ----

MailboxSettingsView::MailboxSettingsView(std::unique_ptr<MailboxSettingsModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName("mailbox-settings");
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(fromUtf8(model_->title()));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 16);
  // Pull to refresh is no desktop gesture: a button and F5 reload.
  auto* top = new QHBoxLayout();
  top->addStretch(1);
  auto* refresh = new QPushButton(IconProvider::icon("refresh"), QString(), this);
  refresh->setObjectName("mailbox-refresh");
  refresh->setAccessibleName(QStringLiteral("F5"));
  refresh->setToolTip(QStringLiteral("F5"));
  setButtonKind(refresh, ButtonKind::text);
  connect(refresh, &QPushButton::clicked, this, [this] { model_->load(); });
  top->addWidget(refresh);
  layout->addLayout(top);
  body_ = new QVBoxLayout();
  body_->setSpacing(12);
  layout->addLayout(body_, 1);
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  render();
  model_->load();
}

MailboxSettingsView::~MailboxSettingsView() { model_->removeListener(listener_); }

void MailboxSettingsView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F5) {
    model_->load();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MailboxSettingsView::render() {
  privacy_views::clear(body_);
  if (model_->loading()) {
    auto* bar = new QProgressBar(this);
    bar->setObjectName("mailbox-loading");
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(120);
    body_->addWidget(bar, 0, Qt::AlignCenter);
    body_->addStretch(1);
    return;
  }
  if (model_->error()) {
    auto* error = colouredLabel(fromUtf8(*model_->error()), TextRole::bodyMedium, privacy_views::errorColour(), this, true,
                                Qt::AlignCenter);
    error->setObjectName("mailbox-error");
    body_->addWidget(privacy_views::iconLabel("error", this, privacy_views::errorColour()), 0, Qt::AlignCenter);
    body_->addWidget(error);
    auto* retry = new QPushButton(fromUtf8(model_->retryText()), this);
    retry->setObjectName("mailbox-retry");
    connect(retry, &QPushButton::clicked, this, [this] { model_->load(); });
    body_->addWidget(retry, 0, Qt::AlignCenter);
    body_->addStretch(1);
    return;
  }
  const std::vector<MailboxCard> cards = model_->cards();
  if (cards.empty()) {
    body_->addWidget(privacy_views::iconLabel("inboxes", this, privacy_views::muted()), 0, Qt::AlignCenter);
    body_->addWidget(colouredLabel(fromUtf8(model_->emptyText()), TextRole::bodyMedium, privacy_views::muted(), this, false,
                                   Qt::AlignCenter));
    body_->addStretch(1);
    return;
  }
  for (const MailboxCard& m : cards) {
    QFrame* frame = privacy_views::card(this);
    frame->setObjectName("mailbox-card");
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(16, 12, 16, 12);
    const QColor tone = privacy_views::toneColour(m.tone);
    auto* header = new QHBoxLayout();
    header->addWidget(privacy_views::iconLabel(privacy_views::toneIcon(m.kind), frame, ThemeColour::fixed(tone)));
    auto* path = privacy_views::outsideLabel(m.folderPath, TextRole::titleSmall, frame);
    setTextWeight(path, 700);
    header->addWidget(path, 1);
    auto* badge = new QLabel(fromUtf8(m.badge), frame);
    badge->setTextFormat(Qt::PlainText);
    badge->setObjectName("mailbox-badge");
    badge->setStyleSheet(QStringLiteral("#mailbox-badge { color: %1; border: 1px solid %1; border-radius: 6px; "
                                        "padding: 1px 6px; }")
                             .arg(tone.name()));
    header->addWidget(badge);
    v->addLayout(header);
    auto* stats = new QHBoxLayout();
    stats->setSpacing(24);
    for (const MailboxStat& s : m.stats) {
      auto* cell = new QVBoxLayout();
      cell->setSpacing(0);
      cell->addWidget(colouredLabel(fromUtf8(s.label), TextRole::labelSmall, privacy_views::muted(), frame));
      cell->addWidget(roleLabel(fromUtf8(s.value), TextRole::bodyMedium, frame));
      stats->addLayout(cell);
    }
    stats->addStretch(1);
    v->addLayout(stats);
    if (m.created) v->addWidget(colouredLabel(fromUtf8(*m.created), TextRole::bodySmall, privacy_views::muted(), frame));
    auto* line = new QFrame(frame);
    line->setFrameShape(QFrame::HLine);
    v->addWidget(line);
    if (m.claimNote) {
      v->addWidget(colouredLabel(fromUtf8(*m.claimNote), TextRole::bodySmall, privacy_views::muted(), frame, true));
    } else {
      auto* label = roleLabel(fromUtf8(m.changeTypeLabel), TextRole::labelMedium, frame);
      setTextWeight(label, 700);
      v->addWidget(label);
      auto* chips = new QHBoxLayout();
      for (const MailboxChip& chip : m.chips) {
        auto* button = new QPushButton(fromUtf8(chip.text), frame);
        button->setObjectName(QStringLiteral("mailbox-chip-") + QString::fromStdString(chip.kind));
        markChip(button);
        button->setCheckable(true);
        button->setChecked(chip.current);
        const QColor chipTone = privacy_views::toneColour(mailboxTone(chip.kind));
        // The current kind is filled with a tint of its colour and outlined
        // in it; the others are outlined in light grey and written in grey.
        if (chip.current) {
          button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; font-weight: bold; "
                                               "background: %2; border-radius: 16px; padding: 6px 14px; }")
                                    .arg(chipTone.name(), withOpacity(chipTone, 0.14).name(QColor::HexArgb)));
        } else {
          const ThemeColour grey = privacy_views::muted();
          setThemedStyleSheet(button,
                              QStringLiteral("QPushButton { color: %1; border: 1px solid %2; background: transparent; "
                                             "border-radius: 16px; padding: 6px 14px; }"),
                              {grey.opaque(), grey.atOpacity(0.45)});
        }
        const ValueMap map = m.map;
        const std::string kind = chip.kind;
        connect(button, &QPushButton::clicked, this, [this, map, kind, button, current = chip.current] {
          button->setChecked(current);
          model_->changeType(map, kind);
        });
        chips->addWidget(button);
      }
      chips->addStretch(1);
      v->addLayout(chips);
    }
    body_->addWidget(frame);
  }
  body_->addStretch(1);
}

}  // namespace qm::ui
