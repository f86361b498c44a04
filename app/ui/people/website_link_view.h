#pragma once

// The website link's views: `WebsiteLinkCardView`, the clickable row on the
// identity's detail (globe, title, the linked domain or the invitation,
// chevron), and `WebsiteLinkScreenView`, the page behind it (the
// introduction, the linked card with Unlink, the domain and name fields,
// then the file to publish with Copy, and the check with its result).
// `websiteLinkRoute` and `makeWebsiteLinkCard` make them over the program's
// services.

#include <functional>
#include <memory>

#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/core/navigator.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/people/identity_view_deps.h"
#include "app/ui/people/model/website_link_model.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace qm::ui {

class WebsiteLinkCardView : public QPushButton {
 public:
  WebsiteLinkCardView(std::unique_ptr<WebsiteLinkCardModel> model, std::function<l10n::Formats()> formats,
                      QWidget* parent = nullptr);
  ~WebsiteLinkCardView() override;
  WebsiteLinkCardModel& model() { return *model_; }
  QLabel* lineLabel() const { return line_; }

 protected:
  void showEvent(QShowEvent* event) override;
  // The model reads the language in use; a change of it writes the card
  // again.
  void changeEvent(QEvent* event) override;

 private:
  void render();

  std::unique_ptr<WebsiteLinkCardModel> model_;
  std::function<l10n::Formats()> formats_;
  QLabel* title_ = nullptr;
  std::uint64_t listener_ = 0;
  bool loaded_ = false;
  QLabel* line_ = nullptr;
};

class WebsiteLinkScreenView : public QWidget {
 public:
  WebsiteLinkScreenView(std::unique_ptr<WebsiteLinkScreenModel> model, std::function<l10n::Formats()> formats,
                        QWidget* parent = nullptr);
  ~WebsiteLinkScreenView() override;
  WebsiteLinkScreenModel& model() { return *model_; }
  QLineEdit* domainField() const { return domain_; }
  QLineEdit* nameField() const { return name_; }
  QLabel* domainError() const { return domainError_; }
  QWidget* linkedCard() const { return linked_; }
  QWidget* steps() const { return steps_; }
  QPlainTextEdit* fileBox() const { return file_; }
  QPushButton* checkButton() const { return check_; }
  QLabel* checkResult() const { return result_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();

  std::unique_ptr<WebsiteLinkScreenModel> model_;
  std::function<l10n::Formats()> formats_;
  // The page's fixed texts, written again on a change of language.
  FixedTexts fixed_;
  std::uint64_t listener_ = 0;
  bool loaded_ = false;
  QWidget* linked_ = nullptr;
  QLabel* linkedText_ = nullptr;
  QLineEdit* domain_ = nullptr;
  QLabel* domainError_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLabel* nameCount_ = nullptr;
  QWidget* steps_ = nullptr;
  QLabel* stepFileBody_ = nullptr;
  QPlainTextEdit* file_ = nullptr;
  QLabel* networkNote_ = nullptr;
  QLabel* stepCheckBody_ = nullptr;
  QPushButton* check_ = nullptr;
  QWidget* checkSpinner_ = nullptr;
  QLabel* result_ = nullptr;
};

// The page ports over the services of `deps`.
WebsiteLinkScreenModel::Deps websiteLinkScreenDeps(IdentityViewDeps deps);

// The page as a route of the pane it is pushed on.
Route<NoResult> websiteLinkRoute(IdentityViewDeps deps);

// The card, which pushes the page onto `navigator`.
WebsiteLinkCardView* makeWebsiteLinkCard(IdentityViewDeps deps, Navigator& navigator, const LifeRef& life,
                                         QWidget* parent = nullptr);

}  // namespace qm::ui
