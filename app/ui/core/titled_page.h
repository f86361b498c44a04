#pragma once

// `TitledPage`: a page whose own title changes with what it shows (an
// import's page names the import as it runs, then its end: the wallet
// added, what waits, what failed). The shell's breadcrumb names the page
// with that title, so the two always read alike, and follows its changes.
// Pages implement it beside their `Page` base. Use on the user-interface
// loop's thread.

#include <cstdint>
#include <functional>
#include <string>

namespace qm::ui {

class TitledPage {
 public:
  virtual ~TitledPage() = default;
  // The title the page shows now, in the language in use.
  virtual std::string pageTitle() const = 0;
  // Calls `listener` after each change of the page (its title among them);
  // the id answered removes it. A listener is never called once the page is
  // gone.
  virtual std::uint64_t addTitleListener(std::function<void()> listener) = 0;
  virtual void removeTitleListener(std::uint64_t id) = 0;
};

}  // namespace qm::ui
