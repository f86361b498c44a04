#pragma once

// `ContactPickerModel`: the page on which the user picks one of the current
// identity's contacts as the recipient of a payment. The contacts are read
// once; the search keeps those whose name or peer id contains the query
// (both in lower case; the query is not trimmed). When the contacts cannot
// be read the page stops loading, shows its empty state and an error
// message, instead of spinning for ever.
//
// Use on the user-interface loop's thread.

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/models/contact.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"

namespace qm::ui {

class ContactPickerModel : public app::ListenableService {
 public:
  struct Deps {
    std::function<Future<std::vector<app::Contact>>()> readContacts;
    // The error message of a failed read, with its lead.
    std::function<void(const std::exception_ptr& error, const std::string& lead)> showError;
    std::function<l10n::Formats()> formats;
  };

  ContactPickerModel(Deps deps, LifeRef life);

  Future<void> load();
  void setQuery(std::string query);

  bool loading() const { return loading_; }
  const std::vector<app::Contact>& contacts() const { return contacts_; }
  const std::vector<app::Contact>& filtered() const { return filtered_; }
  const std::string& query() const { return query_; }
  // The centred text when nothing is listed ("" while something is).
  std::string emptyText() const;

 private:
  void filter();

  Deps deps_;
  LifeRef life_;
  std::vector<app::Contact> contacts_;
  std::vector<app::Contact> filtered_;
  std::string query_;
  bool loading_ = true;
};

}  // namespace qm::ui
