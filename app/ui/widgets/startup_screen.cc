/*
 * Shows the start-up progress: a turning emblem, the title, an endless bar and a step line that
 * cross-fades. follow() ties the screen to a controller, whose status changes arrive through
 * setStep() and setWaitingForKeychain(). Movement comes from frame drivers that hand the current
 * time to setTime(); each is kicked when something begins to move, and its callback reports
 * whether anything still does. The emblem has a driver of its own, while the bar and the step line
 * share the screen's.
 */
#include "app/ui/widgets/startup_screen.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/status_text.h"
#include "app/services/startup/startup_controller.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/branding.h"
#include "app/ui/widgets/frame_driver.h"
#include "app/ui/widgets/model/animation.h"
#include "app/ui/widgets/text_look.h"

namespace qm::ui {
namespace {

// The endless bar: a segment crossing the track once per cycle; centred and
// still while motion is reduced.
class EndlessBar : public QWidget {
 public:
  static constexpr Duration kCycle = Duration::milliseconds(1800);

  explicit EndlessBar(QWidget* parent) : QWidget(parent) {
    setFixedSize(140, 3);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setReduceMotion(bool reduce, Duration now) {
    if (reduce) {
      cycle_.stop();
      // Half a cycle puts the segment in the middle: (140 + 56) * 0.5 - 56 = 42, which leaves 42
      // on either side.
      cycle_.setValue(0.5);
    } else if (!cycle_.running()) {
      // Started only when it isn't running, so a repeated call does not throw the segment back to
      // the beginning.
      cycle_.repeat(now);
    }
    update();
  }
  void setTime(Duration now) {
    cycle_.setTime(now);
    update();
  }
  bool animating() const { return cycle_.running(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto theme = themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(theme->colors.surfaceContainerHigh));
    painter.drawRoundedRect(rect(), 2, 2);
    const double segment = width() * 0.4;
    // Runs from -56 to 140 on a track 140 wide. The segment is fully outside at both ends, so the
    // jump back to the start of a cycle can't be seen.
    const double x = (width() + segment) * cycle_.value() - segment;
    painter.setClipRect(rect());
    painter.setBrush(qcolor(theme->colors.primary));
    painter.drawRoundedRect(QRectF(x, 0, segment, height()), 2, 2);
  }

 private:
  AnimationController cycle_{kCycle};
};

}  // namespace

// The model is created first because the frame callback and the first kick both ask it whether the
// emblem is turning.
TurningEmblem::TurningEmblem(int size, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<TurningEmblemModel>(motionReduced(), FrameDriver::now())) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  frames_ = new FrameDriver(this, [this](Duration now) {
    setTime(now);
    return model_->animating();
  });
  if (model_->animating()) frames_->kick();
}

TurningEmblem::~TurningEmblem() = default;

void TurningEmblem::setReduceMotion(bool reduce) {
  model_->setReduceMotion(reduce, FrameDriver::now());
  // The driver may have come to rest while motion was reduced, so it has to be kicked when turning
  // resumes.
  if (model_->animating()) frames_->kick();
  update();
}

void TurningEmblem::setTime(Duration now) {
  model_->setTime(now);
  update();
}

bool TurningEmblem::framesRunning() const { return frames_->active(); }

void TurningEmblem::paintEvent(QPaintEvent*) {
  const auto theme = themeOf(this);
  const QColor colour = qcolor(theme->colors.primary);
  const qreal ratio = devicePixelRatioF();
  // The pictures are made in device pixels and then marked with the ratio, which keeps them sharp:
  // a widget of 100 at ratio 2 gets a picture of 200 pixels, drawn 100 wide.
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QImage ring = tintedBrandPicture(BrandPicture::emblemRing, pixels, colour);
  ring.setDevicePixelRatio(ratio);
  QImage letters = tintedBrandPicture(BrandPicture::emblemLetters, pixels, qcolor(theme->colors.onSurface));
  letters.setDevicePixelRatio(ratio);
  painter.save();
  // Rotation turns about the origin, so the origin is moved to the widget's centre and back again
  // around it.
  painter.translate(width() / 2.0, height() / 2.0);
  painter.rotate(model_->rotationTurns() * 360.0);
  painter.translate(-width() / 2.0, -height() / 2.0);
  painter.drawImage(QPointF(0, 0), ring);
  painter.restore();
  // Drawn after restore(), so the letters stay upright while the ring turns, and lie on top of it.
  painter.drawImage(QPointF(0, 0), letters);
}

// The stretches at the top and the bottom of the column keep its content centred vertically. The
// title and the keychain line are written once here from the given formats; the step line is
// written again by renderLine().
StartupScreen::StartupScreen(l10n::Formats formats, app::StartupStep step, QWidget* parent)
    : QWidget(parent), formats_(std::move(formats)), line_(step) {
  setObjectName("startupScreen");
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  emblem_ = new TurningEmblem(kEmblemSize, this);
  layout->addWidget(emblem_, 0, Qt::AlignHCenter);
  layout->addSpacing(12);
  auto* title = new QLabel(this);
  title->setObjectName("startupTitle");
  title->setAlignment(Qt::AlignCenter);
  setTextLook(title, TextRole::titleLarge, 700);
  setPlainText(*title, fromUtf8(l10n::AppLocalizations(formats_.words()).appTitle()));
  layout->addWidget(title);
  layout->addSpacing(20);
  auto* bar = new EndlessBar(this);
  bar_ = bar;
  layout->addWidget(bar, 0, Qt::AlignHCenter);
  layout->addSpacing(12);
  // The old line and the new one share one cell while they cross-fade.
  auto* lines = new QWidget(this);
  auto* grid = new QGridLayout(lines);
  grid->setContentsMargins(0, 0, 0, 0);
  entering_ = new QLabel(lines);
  entering_->setObjectName("startupStep");
  leaving_ = new QLabel(lines);
  leaving_->setObjectName("startupStepLeaving");
  for (QLabel* label : {entering_, leaving_}) {
    label->setAlignment(Qt::AlignCenter);
    setTextLook(label, TextRole::bodySmall, std::nullopt,
                [](const Theme& theme) { return qcolor(theme.colors.onSurfaceVariant); });
    grid->addWidget(label, 0, 0);
  }
  layout->addWidget(lines);
  layout->addSpacing(8);
  // The wait's line wraps within a measure of its own, centred; its place
  // is kept while it is hidden, so that nothing above moves when it shows.
  auto* waitRow = new QHBoxLayout();
  keychainWait_ = new QLabel(this);
  keychainWait_->setObjectName("startupKeychainWait");
  keychainWait_->setAlignment(Qt::AlignCenter);
  keychainWait_->setWordWrap(true);
  keychainWait_->setMaximumWidth(kWaitLineWidth);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The height of wrapped text depends on its width, so the layout has to be told to ask for it.
  policy.setHeightForWidth(true);
  policy.setRetainSizeWhenHidden(true);
  keychainWait_->setSizePolicy(policy);
  setTextLook(keychainWait_, TextRole::bodySmall, std::nullopt,
              [](const Theme& theme) { return qcolor(theme.colors.onSurfaceVariant); });
  setPlainText(*keychainWait_, fromUtf8(l10n::AppLocalizations(formats_.words()).startupWaitingForKeychain()));
  keychainWait_->setVisible(false);
  waitRow->addStretch(1);
  // The line takes its whole measure before the room on either side grows.
  waitRow->addWidget(keychainWait_, 100);
  waitRow->addStretch(1);
  layout->addLayout(waitRow);
  layout->addStretch(1);
  // Done before the check below, which kicks the driver only if the bar is moving.
  bar->setReduceMotion(motionReduced(), FrameDriver::now());

  frames_ = new FrameDriver(this, [this](Duration now) {
    setTime(now);
    // Frames are needed while either part moves. With reduced motion the bar is still, so they are
    // needed only for the length of a cross-fade.
    return line_.animating() || static_cast<EndlessBar*>(bar_)->animating();
  });
  if (bar->animating()) frames_->kick();
  renderLine();
}

StartupScreen::~StartupScreen() {
  // The controller would otherwise keep a callback into a destroyed screen.
  if (controller_) controller_->removeStatusListener(controllerListener_);
}

// The controller's address is kept and used again in the destructor, so it must outlive this
// screen, or last until another one is followed. Following a new controller first drops the
// listener on the old one.
void StartupScreen::follow(app::StartupController& controller) {
  if (controller_) controller_->removeStatusListener(controllerListener_);
  controller_ = &controller;
  controllerListener_ = controller.addStatusListener([this] {
    setStep(controller_->status());
    setWaitingForKeychain(controller_->waitingForKeychain());
  });
  // The state reached before the listener was added is taken over at once, without waiting for the
  // next change.
  setStep(controller.status());
  setWaitingForKeychain(controller.waitingForKeychain());
}

void StartupScreen::setWaitingForKeychain(bool waiting) { keychainWait_->setVisible(waiting); }

void StartupScreen::setStep(app::StartupStep step) {
  // When the line reports no change, no fade is started and nothing is redrawn.
  if (!line_.setStep(step, FrameDriver::now())) return;
  // The driver may be at rest, for instance with reduced motion, and the new fade needs frames.
  frames_->kick();
  renderLine();
}

void StartupScreen::setReduceMotion(bool reduce) {
  emblem_->setReduceMotion(reduce);
  // The cast holds because the constructor puts an EndlessBar there; the type is local to these
  // lines of the widget and so is held by its base.
  auto* bar = static_cast<EndlessBar*>(bar_);
  bar->setReduceMotion(reduce, FrameDriver::now());
  if (bar->animating()) frames_->kick();
}

// Gives the same time to all three moving parts, so a test or a frame can put the whole screen at
// one moment.
void StartupScreen::setTime(Duration now) {
  line_.setTime(now);
  emblem_->setTime(now);
  static_cast<EndlessBar*>(bar_)->setTime(now);
  renderLine();
}

// Writes both labels of the cross-fade from the line's state. The leaving label is shown only
// while there is an old step to fade out; once that is gone it is hidden and its text left as it
// was.
void StartupScreen::renderLine() {
  const l10n::Catalogue& l10n = formats_.words();
  setPlainText(*entering_, fromUtf8(l10n::startupStepText(l10n, line_.step())));
  setWidgetOpacity(entering_, line_.enteringOpacity());
  const auto leaving = line_.leaving();
  leaving_->setVisible(leaving.has_value());
  if (leaving) {
    setPlainText(*leaving_, fromUtf8(l10n::startupStepText(l10n, *leaving)));
    setWidgetOpacity(leaving_, line_.leavingOpacity());
  }
}

}  // namespace qm::ui
