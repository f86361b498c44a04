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
// owner provides.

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
  FormField(const QString& label, QWidget* field, const QString& help, QWidget* parent = nullptr);
  // Shows the error under the field (none: hides it).
  void setError(const std::optional<std::string>& error);
  QLabel* errorLabel() const { return error_; }

 private:
  QWidget* field_;
  QLabel* error_ = nullptr;
};

// The object name of the information card's body label.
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
