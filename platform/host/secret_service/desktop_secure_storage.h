#pragma once

// The program's secure store on this desktop: the Secret Service when one
// answers, else the sealed file (sealed_file_secure_storage.h). There is no
// plain-file store.
//
// The choice is made once, at the first start, and remembered in a small
// file beside the sealed store ("secret_service" or "sealed_file"): the
// entries live in the store first chosen, so a later start must find them
// there. A Secret Service that held the keys and does not answer at a later
// start is an error (the keychain may only be slow or locked), never a
// silent switch to an empty sealed file; and a keychain that appears later
// does not hide the sealed file's entries. A sealed store file left from
// before the choice was remembered keeps the sealed file.
//
// A profile other than the usual one (`separateProfile`, a --documents
// folder) keeps its own secrets: in the sealed file, which lives in the
// profile's folder already; in the Secret Service, under the profile's own
// name (secret_service_secure_storage.h), a random one made at the profile's
// first start with the keychain and kept in the file
// "secure_storage_profile" beside the choice, so that the profile keeps its
// items when its folder is moved. The name file is written before the
// choice. A profile whose choice of the Secret Service was remembered before
// profiles had names has no name file: its entries are the usual profile's
// items, and it keeps reaching them, since nothing tells which of them are
// its own. The usual profile's items stay as they always were.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/host/folders.h"
#include "platform/host/secure_storage.h"
#include "platform/log/duration.h"

namespace qm::host {

enum class DesktopSecureStorageKind { secretService, sealedFile };

struct DesktopSecureStorage {
  std::shared_ptr<SecureStorage> storage;
  DesktopSecureStorageKind kind = DesktopSecureStorageKind::sealedFile;
  // The profile's name in the Secret Service; none for the usual profile's
  // items (and for the sealed file).
  std::optional<std::string> profile;
};

struct DesktopSecureStorageOptions {
  // Defaults: "secure_storage.sealed" and "secure_storage_backend" in the
  // application support folder, the key in defaultSealedKeyFile().
  std::optional<std::filesystem::path> sealedStoreFile;
  std::optional<std::filesystem::path> sealedKeyFile;
  std::optional<std::filesystem::path> choiceFile;
  // Whether this is a profile other than the usual one, and where its name
  // in the Secret Service is kept (default: "secure_storage_profile" in the
  // application support folder).
  bool separateProfile = false;
  std::optional<std::filesystem::path> profileFile;
  // How long the Secret Service may take to answer at the first start.
  Duration probeLimit = Duration::seconds(5);
  // Asks whether a Secret Service answers (none: it does; else why not).
  // Default: SecretServiceSecureStorage::probe.
  std::function<Future<std::optional<std::string>>()> probe;
};

// The sealed file's key outside the application's data:
// $XDG_CONFIG_HOME/quillmoor/secure_storage.key, else
// ~/.config/quillmoor/secure_storage.key.
std::filesystem::path defaultSealedKeyFile(const EnvironmentLookup& environment = processEnvironment);

// Opens the store as described above. Fails with SecureStorageException when
// the remembered Secret Service does not answer, when the remembered choice
// or the profile's name is unreadable, or when the sealed file is refused.
Future<DesktopSecureStorage> openDesktopSecureStorage(const Folders& folders, DesktopSecureStorageOptions options = {},
                                                      EnvironmentLookup environment = processEnvironment);

}  // namespace qm::host
