#pragma once

// The legal screens: the list of the two documents and the viewer of one.
// The viewer's text is built as a text document of plain runs and bold
// runs (never through Qt's rich-text parser), selectable and copyable.

#include <functional>
#include <string>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/settings/model/legal_documents.h"

class QPushButton;
class QTextEdit;
class QToolButton;

namespace qm::ui {

class LegalListView : public QWidget {
 public:
  // `open` shows the viewer of a document.
  LegalListView(const l10n::Formats& formats, std::function<void(app::LegalDocumentKind)> open,
                QWidget* parent = nullptr);
  QPushButton* row(app::LegalDocumentKind kind) const;

 private:
  std::vector<std::pair<app::LegalDocumentKind, QPushButton*>> rows_;
};

class LegalDocumentView : public QWidget {
 public:
  // `openAddress` opens an https address in the external browser; `back`,
  // when given, is a back control in the bar (the first-run flow's).
  LegalDocumentView(const LegalDocument& document, const l10n::Formats& formats,
                    std::function<void(const std::string&)> openAddress, std::function<void()> back = nullptr,
                    QWidget* parent = nullptr);
  QTextEdit* text() const { return text_; }
  QToolButton* websiteButton() const { return website_; }

 private:
  QTextEdit* text_;
  QToolButton* website_;
};

}  // namespace qm::ui
