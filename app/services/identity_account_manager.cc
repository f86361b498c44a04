/*
 * Keeps the in-memory identity list and the active identity in step with the keychain. Creating
 * and deleting change the keychain and then run the full load, which rebuilds the list; choosing
 * another identity only writes the marker and swaps the pointer. The active identity is held by
 * its own shared pointer, so it can outlive the list it came from. Methods suspend at keychain
 * calls, so shared state may change between two steps of one method.
 */
#include "app/services/identity_account_manager.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/services/wallet_exception.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::app {

namespace {

Logger& identityLog() { return Logger::get("IdentityAccountManager"); }

// A fault in the code rather than in what it was given or met: such errors
// pass through unchanged instead of being reported as a failed creation.
bool isProgrammingError(const std::exception_ptr& error) {
  try {
    // Rethrown so the handlers can sort it by type; `error` must hold an exception, since
    // rethrowing a null pointer is undefined.
    std::rethrow_exception(error);
  } catch (const StateError&) {
    return true;
  } catch (const ArgumentError&) {
    return true;
  } catch (const UnsupportedError&) {
    return true;
  } catch (const TypeError&) {
    return true;
  } catch (const std::logic_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

Future<std::shared_ptr<const IdentityAccount>> IdentityAccountManager::createIdentityAccount(crypto::SecretBytes phrase,
                                                                                           bool setActive) {
  identityLog().info("Creating a new identity.");
  std::exception_ptr failure;
  try {
    IdentityAccount made = co_await IdentityAccount::fromPhrase(std::move(phrase));
    auto account = std::make_shared<const IdentityAccount>(std::move(made));
    co_await storage_.saveIdentity(account->publicKey(), account->toJSON());
    if (setActive) {
      // Set before the reload, which then finds an active identity and keeps this very object
      // instead of choosing from the list.
      currentIdentity_ = account;
      co_await storage_.setEntry(std::string(kActiveIdentityKey), host::secretText(account->publicKey()));
    }
    co_await loadAllIdentities();
    co_return account;
  } catch (...) {
    failure = std::current_exception();
  }
  if (isProgrammingError(failure)) std::rethrow_exception(failure);
  const std::string error = errorText(failure);
  identityLog().severe("Failed to create identity: " + error);
  throw WalletException("Failed to create a new identity: " + error, ErrorCode::unknown);
}

Future<std::vector<std::shared_ptr<const IdentityAccount>>> IdentityAccountManager::loadAllIdentities() {
  // Held until the coroutine ends, across every suspension below; otherwise a second load could
  // clear or fill `identities_` while this one is still adding to it.
  AsyncMutex::Guard loading = co_await loading_.lock();
  identityLog().info("Loading all identities...");
  identities_.clear();
  // The map iterates in ascending key order, so that order decides which duplicate wins and which
  // identity is listed first.
  std::map<std::string, crypto::SecretBytes> entries = co_await storage_.getAllIdentities();
  for (auto& [key, text] : entries) {
    std::optional<IdentityAccount> account;
    try {
      account = co_await IdentityAccount::fromJSON(std::move(text));
    } catch (const FormatError& e) {
      // Only the key and the kind of damage: the entry may hold a phrase.
      identityLog().warning("Skipped the damaged identity entry " + key + ": " + e.message());
      continue;
    }
    if (!account) continue;
    const bool taken = std::any_of(identities_.begin(), identities_.end(),
                                   [&](const auto& listed) { return listed->publicKey() == account->publicKey(); });
    if (taken) continue;
    identities_.push_back(std::make_shared<const IdentityAccount>(std::move(*account)));
  }
  if (!identities_.empty() && !currentIdentity_) {
    const std::optional<crypto::SecretBytes> active = co_await storage_.getEntry(std::string(kActiveIdentityKey));
    // Checked again because another call may have set the active identity while the marker was
    // being read.
    if (active && !currentIdentity_) {
      const std::string_view wanted = host::secretTextView(*active);
      for (const auto& listed : identities_) {
        if (listed->publicKey() == wanted) {
          currentIdentity_ = listed;
          break;
        }
      }
    }
    // No marker, or one naming no loaded identity: the first listed is used, in memory only,
    // without writing the marker.
    if (!currentIdentity_) currentIdentity_ = identities_.front();
  }
  identityLog().info("Loaded " + std::to_string(identities_.size()) + " identities");
  co_return identities_;
}

Future<bool> IdentityAccountManager::setCurrentIdentity(std::string publicKey) {
  // Holds its own reference, so a reload that clears the list during the write below cannot
  // destroy the identity.
  std::shared_ptr<const IdentityAccount> found;
  for (const auto& listed : identities_) {
    if (listed->publicKey() == publicKey) {
      found = listed;
      break;
    }
  }
  if (!found) co_return false;
  // Written first, so that a failed write leaves memory and keychain naming
  // the same identity.
  co_await storage_.setEntry(std::string(kActiveIdentityKey), host::secretText(publicKey));
  currentIdentity_ = std::move(found);
  co_return true;
}

Future<bool> IdentityAccountManager::deleteIdentity(std::string publicKey) {
  std::exception_ptr failure;
  try {
    // Comes first, so that a failed delete leaves the active identity, its marker and the list as
    // they were.
    co_await storage_.deleteIdentity(publicKey);
    if (currentIdentity_ && currentIdentity_->publicKey() == publicKey) {
      // Cleared before the reload, which would otherwise keep the deleted identity active.
      currentIdentity_ = nullptr;
      co_await storage_.deleteEntry(std::string(kActiveIdentityKey));
    }
    co_await loadAllIdentities();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return true;
  identityLog().severe("Error deleting identity: " + errorText(failure));
  co_return false;
}

bool IdentityAccountManager::hasIdentityWithPublicKey(std::string_view publicKey) const {
  return std::any_of(identities_.begin(), identities_.end(),
                     [&](const auto& listed) { return listed->publicKey() == publicKey; });
}

Future<std::string> IdentityAccountManager::derivePublicKey(crypto::SecretBytes phrase) {
  // The account's own derivation, so the key can never differ from the one
  // the identity gets once it is created.
  const IdentityAccount account = co_await IdentityAccount::fromPhrase(std::move(phrase));
  co_return account.publicKey();
}

}  // namespace qm::app
