#pragma once

// The widgets the import forms and the derivation path explorer share:
//   SecretTextField  a key or phrase field with an eye button and,
//                    optionally, a paste button. Qt has no masked
//                    multi-line field, so a multi-line field is a one-line
//                    QLineEdit in password echo while hidden and a
//                    QPlainTextEdit of one to three lines while shown, both
//                    holding the same text; the eye button swaps them. A
//                    one-line field only changes its echo.
//   FormField        a label, a field, an optional help line and the error
//                    line under it (catalogue texts, plain text).
//   infoCard         the "How this works" card.
// and the network banner's factory, which the import options sheet's
// owner provides, with the slot that keeps the banner it made current.
// Each takes its texts again from its owner on a change of language.

#include <functional>
#include <optional>
#include <string>

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include "app/ui/style/theme_colour.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace qm::ui {

// The network banner for the network name with the form's detail sentence;
// null: no banner.
using ImportBannerFactory = std::function<QWidget*(const std::string& networkName, const std::string& detail)>;

// The network card of a form's column, made by the factory with the
// sentence its detail writes, and made again where it stands when that
// sentence changes (the network went offline or came back, another
// language).
class ImportBannerSlot {
 public:
  // Adds the card at the end of `column`'s box layout; nothing without a
  // factory or where it gives no card.
  void place(ImportBannerFactory factory, std::string networkName, std::function<std::string()> detail,
             QWidget* column);
  void refresh();
  // Makes the card again at the next refresh even where its sentence reads
  // the same: on a change of language the card's own texts change too.
  void forget() { shown_.reset(); }
  // Null without one.
  QWidget* card() const { return card_; }

 private:
  ImportBannerFactory factory_;
  std::string networkName_;
  std::function<std::string()> detail_;
  std::optional<std::string> shown_;
  QWidget* column_ = nullptr;
  QWidget* card_ = nullptr;
};

class SecretTextField : public QWidget {
 public:
  struct Labels {
    QString accessibleName;
    QString hint;
    QString show;
    QString hide;
    // Empty: no paste button.
    QString paste;
  };
  SecretTextField(Labels labels, bool multiLine, QWidget* parent = nullptr);
  // The labels in another language; the text stays.
  void setLabels(Labels labels);

  QString text() const;
  void setText(const QString& text);
  // Shows the text in the clear (true) or masked.
  void setShown(bool shown);
  bool shown() const { return shown_; }
  void setError(bool error);
  void setReadOnly(bool readOnly);
  // Wipes the text from both editors.
  void clear();

  QLineEdit* lineEdit() const { return line_; }
  QPlainTextEdit* plainEdit() const { return plain_; }
  QToolButton* eyeButton() const { return eye_; }
  QToolButton* pasteButton() const { return paste_; }

  // The text changed by typing (not by setText).
  std::function<void(const QString&)> onEdited;
  std::function<void()> onEye;
  std::function<void()> onPaste;

 private:
  void fitPlain();
  void writeLabels();

  Labels labels_;
  bool multiLine_;
  bool shown_ = false;
  bool setting_ = false;
  QLineEdit* line_ = nullptr;
  QPlainTextEdit* plain_ = nullptr;
  QToolButton* eye_ = nullptr;
  QToolButton* paste_ = nullptr;
};

// A labelled field with its help and error lines.
class FormField : public QWidget {
 public:
  // An empty label or help: none.
  FormField(const QString& label, QWidget* field, const QString& help, QWidget* parent = nullptr);
  // The label and help in another language (of those it has).
  void setTexts(const QString& label, const QString& help);
  // Shows the error under the field (none: hides it).
  void setError(const std::optional<std::string>& error);
  QLabel* errorLabel() const { return error_; }

 private:
  QWidget* field_;
  QLabel* label_ = nullptr;
  QLabel* help_ = nullptr;
  QLabel* error_ = nullptr;
};

// The object names of the information card's heading and body labels.
inline constexpr const char* kInfoCardHeading = "info-card-heading";
inline constexpr const char* kInfoCardBody = "info-card-body";
// The information card: an icon, a heading and the body.
QWidget* infoCard(const std::string& heading, const std::string& body, QWidget* parent);

// A card with a green check: the heading, the address as selectable
// monospace text and an optional note in a faded small style.
class PreviewCard : public QWidget {
 public:
  explicit PreviewCard(QWidget* parent = nullptr);
  void present(const std::string& heading, const std::string& address, const std::string& note);
  QLabel* addressLabel() const { return address_; }

 private:
  QLabel* heading_ = nullptr;
  QLabel* address_ = nullptr;
  QLabel* note_ = nullptr;
};

// The colour of found history: a dark green on light themes, a light one
// on dark themes.
ThemeColour historyGreen();

}  // namespace qm::ui
