/*
 * Loads the contacts once into a full list and derives the shown list from it at each query
 * change. Listeners are notified after every change, and the empty text is worked out on demand
 * from the two lists and the loading flag.
 */
#include "app/ui/pay/model/contact_picker_model.h"

#include <utility>

#include <unicode/unistr.h>

#include "app/l10n/app_localizations.h"
#include "app/models/console_line.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace contact_picker_detail {

// ICU lowers letters beyond ASCII too, so a query of ÉMI becomes émi and finds Émile.
std::string lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
  return out;
}

}  // namespace contact_picker_detail

ContactPickerModel::ContactPickerModel(Deps deps, LifeRef life) : deps_(std::move(deps)), life_(std::move(life)) {}

Future<void> ContactPickerModel::load() {
  // A copy in the coroutine's frame, so the check after the wait does not touch a model that may
  // be gone.
  const LifeRef life = life_;
  std::vector<app::Contact> contacts;
  std::exception_ptr failure;
  try {
    if (deps_.readContacts) {
      Future<std::vector<app::Contact>> read = deps_.readContacts();
      contacts = co_await read;
    }
  } catch (...) {
    // Kept rather than handled here, so that the life check comes first and a closed page shows no
    // error.
    failure = std::current_exception();
  }
  if (!life.alive()) co_return;
  loading_ = false;
  if (failure) {
    app::consoleLine("[ContactPicker] failed: " + qm::errorText(failure));
    notifyListeners();
    if (deps_.showError) deps_.showError(failure, l10n::AppLocalizations(deps_.formats().words()).failedOpenContacts());
    co_return;
  }
  contacts_ = std::move(contacts);
  // The query takes effect with its next change.
  filtered_ = contacts_;
  notifyListeners();
}

void ContactPickerModel::setQuery(std::string query) {
  query_ = std::move(query);
  filter();
  notifyListeners();
}

// Starts from the full list each time, so deleting a letter brings contacts back.
void ContactPickerModel::filter() {
  const std::string q = contact_picker_detail::lower(query_);
  filtered_.clear();
  for (const app::Contact& contact : contacts_) {
    if (q.empty() || contact_picker_detail::lower(contact.name).find(q) != std::string::npos ||
        contact_picker_detail::lower(contact.peerId).find(q) != std::string::npos) {
      filtered_.push_back(contact);
    }
  }
}

std::string ContactPickerModel::emptyText() const {
  if (loading_ || !filtered_.empty()) return "";
  const l10n::AppLocalizations t(deps_.formats().words());
  // After a failed first read the full list is still empty, so the page says there are no contacts
  // rather than no match.
  return contacts_.empty() ? t.contactPickerEmpty() : t.contactPickerNoMatch();
}


}  // namespace qm::ui
