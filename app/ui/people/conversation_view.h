#pragma once

// The conversation with a contact (`ConversationView`) and the parts the
// payment-key conversation shares with it: the composer box, the card frame,
// the day label and the list that grows from the bottom (the newest card at
// the bottom edge; kept there when it grows).
//
// Each view owns its model and the model's lifetime: a view that goes ends
// the work it started without a trace.

#include <functional>
#include <memory>
#include <string>

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include "app/ui/core/lifetime.h"
#include "app/ui/people/model/conversation_model.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QShortcut;
class QVBoxLayout;

namespace qm::l10n {
class Catalogue;
}

namespace qm::ui {

class Navigator;
class ProgressCircle;
class Services;

// The box under a conversation.
class ComposerBox final : public QFrame {
 public:
  ComposerBox(ConversationComposer& composer, std::function<l10n::Formats()> formats, QWidget* parent);
  ~ComposerBox() override;

  QLineEdit* amountField() const { return amount_; }
  QLineEdit* noteField() const { return note_; }
  QComboBox* walletChoice() const { return wallets_; }
  QPushButton* payButton() const { return pay_; }
  QLabel* statusLine() const { return status_; }
  QShortcut* shortcut() const { return shortcut_; }
  // The shortcut's hint: Ctrl+Return in the desktop's own words.
  QLabel* shortcutHint() const { return hint_; }
  void render();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ConversationComposer& composer_;
  std::function<l10n::Formats()> formats_;
  QLabel* title_;
  QLineEdit* amount_;
  QLabel* unit_;
  QLineEdit* note_;
  QLabel* from_;
  QComboBox* wallets_;
  QLabel* status_;
  QLabel* hint_;
  QPushButton* pay_;
  ProgressCircle* spinner_;
  QShortcut* shortcut_;
  std::uint64_t listener_ = 0;
};

// A card: `surface` fill, radius 10, a hairline border; clickable when given
// a click.
class ConversationCard final : public QFrame {
 public:
  explicit ConversationCard(std::function<void()> onClick, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> onClick_;
};

// A hairline in the border token filling the width.
QWidget* hairline(QWidget* parent);
// The day label between two hairlines.
QWidget* dayDivider(const QString& text, QWidget* parent);
// The "You" circle of the user's own payments.
QWidget* youAvatar(const QString& you, int radius, QWidget* parent);
// The key circle of a payment key.
QWidget* keyAvatar(int radius, QWidget* parent);
// The status pill of a conversation tone.
QWidget* conversationPill(const std::string& text, ConversationTone tone, QWidget* parent);
// The signed amount in the monospaced face, green for incoming.
QLabel* signedAmount(const std::string& text, bool incoming, QWidget* parent);
// A payment card's column (margins 14 and 12, 10 apart) holding its top
// row: the signed amount, the kind over the wallet line, and the status pill
// at the end. The caller adds the note below it.
QVBoxLayout* paymentCardColumn(ConversationCard* card, const std::string& amount, bool incoming,
                               const std::string& kind, const std::string& walletLine, const std::string& pill,
                               ConversationTone tone);

// A scrolling column whose items stand at the bottom and that stays at the
// bottom when it grows.
class BottomList final : public QWidget {
 public:
  explicit BottomList(QWidget* parent);
  // Removes every item.
  void clear();
  void add(QWidget* item);
  // Scrolls to the newest item.
  void toBottom();
  // Refills the list from items grouped by day (a divider with the day's
  // label before each day's entries) and scrolls to the newest.
  template <class Item, class DayLabel, class Entry>
  void refill(const DayItems<Item>& items, DayLabel dayLabel, Entry entry) {
    clear();
    for (const auto& item : items) {
      if (const auto* day = std::get_if<ConversationDay>(&item)) {
        add(dayDivider(dayLabel(*day), content()));
      } else {
        add(entry(*std::get<const Item*>(item)));
      }
    }
    toBottom();
  }
  QScrollArea* area() const { return area_; }
  QWidget* content() const { return content_; }

 private:
  QScrollArea* area_;
  QWidget* content_;
  QVBoxLayout* column_;
};

class ConversationView final : public QWidget {
 public:
  struct Parts {
    Services* services = nullptr;
    Navigator* navigator = nullptr;
    std::function<l10n::Formats()> formats;
  };

  // Builds the model from `deps` with this view's lifetime and opens it.
  ConversationView(app::Contact contact, ConversationModel::Deps deps, Parts parts, QWidget* parent = nullptr);
  ~ConversationView() override;

  ConversationModel& model() { return *model_; }
  ComposerBox* composer() const { return composer_; }
  BottomList* list() const { return list_; }
  QLabel* emptyLine() const { return empty_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();
  void renderHeader();
  QWidget* entry(const ConversationPayment& payment);

  Lifetime life_;
  std::unique_ptr<ConversationModel> model_;
  Parts parts_;
  QWidget* header_;
  QWidget* avatar_ = nullptr;
  QWidget* dot_ = nullptr;
  QLabel* name_;
  QLabel* presence_;
  QPushButton* peerId_;
  QPushButton* profile_;
  QPushButton* report_;
  QPushButton* block_;
  QWidget* loading_;
  QLabel* empty_;
  BottomList* list_;
  ComposerBox* composer_;
  std::uint64_t listener_ = 0;
  std::size_t shownPayments_ = 0;
  std::string shownLanguage_;
};

}  // namespace qm::ui
