/*
 * Settles which backend holds the program's secrets and opens it. The file work (finding the
 * remembered state, naming a profile, writing the choice) sits in free functions that run through
 * runOneShotWorker, while the coroutine openDesktopSecureStorage awaits them in turn and takes the
 * decisions. Control goes from find to probe to name to remember to open. The name and the choice
 * are written only when no choice file was found, the name first. A failure to read or record this
 * state ends the open with SecureStorageException, before a store is opened.
 */
#include "platform/host/secret_service/desktop_secure_storage.h"

#include "platform/crypto/random.h"
#include "platform/host/atomic_file.h"
#include "platform/host/sealed_file_secure_storage.h"
#include "platform/host/secret_service/secret_service_secure_storage.h"
#include "platform/log/logger.h"
#include "platform/worker/one_shot_worker.h"

namespace qm::host {

namespace {

constexpr std::string_view kDesktopChoiceSecretService = "secret_service";
constexpr std::string_view kDesktopChoiceSealedFile = "sealed_file";

Logger& desktopStorageLog() { return Logger::get("DesktopSecureStorage"); }

// The remembered choice, none when there is none; throws for an unreadable
// one. Also whether a sealed store file exists, and the profile's name in
// the Secret Service when one was kept.
struct DesktopFound {
  std::optional<std::string> choice;
  // Decides something only while no choice is remembered; a remembered choice wins whether or not
  // the sealed file exists.
  bool sealedFileExists = false;
  std::optional<std::string> profile;
};

std::string desktopTrimmed(const crypto::Bytes& bytes) {
  // Only trailing newlines and spaces go: "sealed_file\n" becomes "sealed_file", while a leading
  // space or a trailing tab stays and makes the caller refuse the text.
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A profile's name is the random UUID this program made for it; anything
// else in the file was not written by it.
bool desktopProfileNameReadable(std::string_view name) {
  if (name.size() != 36) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // The four hyphens cut the 36 characters into groups of 8, 4, 4, 4 and 12; every other place
    // takes a lower-case hex digit.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> desktopReadProfile(const std::filesystem::path& profileFile) {
  std::optional<crypto::Bytes> bytes = readWholeFile(profileFile);
  if (!bytes) return std::nullopt;
  std::string name = desktopTrimmed(*bytes);
  if (!desktopProfileNameReadable(name)) {
    throw SecureStorageException("The secure store profile in " + profileFile.string() + " is unreadable");
  }
  return name;
}

DesktopFound desktopFind(std::filesystem::path choiceFile, std::filesystem::path sealedStoreFile,
                         std::optional<std::filesystem::path> profileFile) {
  DesktopFound found;
  std::optional<crypto::Bytes> bytes = readWholeFile(choiceFile);
  if (bytes) {
    std::string text = desktopTrimmed(*bytes);
    // Other text, an empty one included, is an error and not "no choice": choosing afresh could
    // lead away from the store that holds the entries.
    if (text != kDesktopChoiceSecretService && text != kDesktopChoiceSealedFile) {
      throw SecureStorageException("The secure store choice in " + choiceFile.string() + " is unreadable");
    }
    found.choice = text;
  }
  found.sealedFileExists = std::filesystem::exists(sealedStoreFile);
  // Read whatever the choice says, so an unreadable name fails the open even for a profile that
  // uses the sealed file.
  if (profileFile) found.profile = desktopReadProfile(*profileFile);
  return found;
}

bool desktopRemember(std::filesystem::path choiceFile, std::string choice) {
  Folders::ensurePrivateFolder(choiceFile.parent_path());
  choice += "\n";
  writeFileAtomically(choiceFile, crypto::textBytes(choice), 0600);
  return true;
}

// The profile's name: a new one, unless a file is there already (then
// its name).
std::string desktopNameProfile(std::filesystem::path profileFile) {
  Folders::ensurePrivateFolder(profileFile.parent_path());
  const std::string name = crypto::uuidV4();
  // If two starts both found no name, the one that creates the file keeps its UUID; the other
  // drops its own and takes the name on disk, so both reach the same items.
  if (createFileExclusively(profileFile, crypto::textBytes(name + "\n"), 0600)) return name;
  std::optional<std::string> kept = desktopReadProfile(profileFile);
  if (!kept) throw SecureStorageException("The secure store profile in " + profileFile.string() + " went away");
  return *kept;
}

}  // namespace

std::filesystem::path defaultSealedKeyFile(const EnvironmentLookup& environment) {
  std::optional<std::string> config = environment("XDG_CONFIG_HOME");
  // A relative or empty value counts as unset and falls through to HOME, so the key's place never
  // depends on the working folder.
  if (config && !config->empty() && (*config)[0] == '/') {
    return std::filesystem::path(*config) / "quillmoor" / "secure_storage.key";
  }
  std::optional<std::string> home = environment("HOME");
  if (!home || home->empty() || (*home)[0] != '/') {
    throw SecureStorageException("No folder is known for the sealed store's key");
  }
  return std::filesystem::path(*home) / ".config" / "quillmoor" / "secure_storage.key";
}

// The coroutine reads the reference `folders` only before its first co_await; later steps use the
// paths derived here. Keep it so, since the caller's object may be gone when the coroutine
// resumes.
Future<DesktopSecureStorage> openDesktopSecureStorage(const Folders& folders, DesktopSecureStorageOptions options,
                                                      EnvironmentLookup environment) {
  const std::filesystem::path storeFile =
      options.sealedStoreFile.value_or(folders.applicationSupport() / "secure_storage.sealed");
  // Not value_or, which would evaluate defaultSealedKeyFile, and let it throw, even when a key
  // path is given.
  const std::filesystem::path keyFile =
      options.sealedKeyFile ? *options.sealedKeyFile : defaultSealedKeyFile(environment);
  const std::filesystem::path choiceFile =
      options.choiceFile.value_or(folders.applicationSupport() / "secure_storage_backend");
  std::function<Future<std::optional<std::string>>()> probe =
      options.probe ? options.probe : std::function<Future<std::optional<std::string>>()>(&SecretServiceSecureStorage::probe);
  // Stays empty for the usual profile, which is how the later steps tell the two apart;
  // options.profileFile counts only with separateProfile.
  std::optional<std::filesystem::path> profileFile;
  if (options.separateProfile) {
    profileFile = options.profileFile.value_or(folders.applicationSupport() / "secure_storage_profile");
  }

  Future<DesktopFound> finding = runOneShotWorker(&desktopFind, choiceFile, storeFile, profileFile);
  DesktopFound found;
  try {
    found = co_await finding;
  } catch (const SecureStorageException&) {
    throw;
  } catch (const std::exception& e) {
    throw SecureStorageException("Cannot read the secure store choice " + choiceFile.string(), errorText(e));
  }

  std::optional<std::string> choice = found.choice;
  // Sets the local choice but leaves found.choice empty, so the probe is skipped and the choice is
  // still written below.
  if (!choice && found.sealedFileExists) choice = std::string(kDesktopChoiceSealedFile);
  std::optional<std::string> silence;
  // An empty optional differs from every value, so a start without a choice probes too.
  if (choice != kDesktopChoiceSealedFile) {
    Future<std::optional<std::string>> probing = timeout(probe(), options.probeLimit);
    try {
      silence = co_await probing;
    } catch (const std::exception& e) {
      // A probe that throws or overruns its limit counts as silence, just like one that reports a
      // reason.
      silence = errorText(e);
    }
    if (silence && choice == kDesktopChoiceSecretService) {
      throw SecureStorageException("The Secret Service that holds this program's keys does not answer", *silence);
    }
  }
  // Silence is also none when the probe was skipped, so the choice has to be tested as well.
  const bool secretService = !silence && choice != kDesktopChoiceSealedFile;
  // The profile's name comes before the choice it belongs to: a start that
  // ends between the two finds no choice and makes it again, never a choice
  // of the keychain without the name.
  std::optional<std::string> profile = found.profile;
  if (secretService && profileFile && !profile && !found.choice) {
    Future<std::string> naming = runOneShotWorker(&desktopNameProfile, *profileFile);
    try {
      profile = co_await naming;
    } catch (const SecureStorageException&) {
      throw;
    } catch (const std::exception& e) {
      throw SecureStorageException("Cannot keep the secure store profile in " + profileFile->string(), errorText(e));
    }
  }
  // Tests found.choice, not choice: a sealed store without a choice file has the latter set
  // already. The write comes before either store is opened, so no entry goes into a store whose
  // choice is unrecorded.
  if (!found.choice) {
    Future<bool> remembered = runOneShotWorker(
        &desktopRemember, choiceFile,
        std::string(secretService ? kDesktopChoiceSecretService : kDesktopChoiceSealedFile));
    try {
      co_await remembered;
    } catch (const std::exception& e) {
      throw SecureStorageException("Cannot remember the secure store choice in " + choiceFile.string(), errorText(e));
    }
  }

  DesktopSecureStorage result;
  if (secretService) {
    if (profileFile && !profile) {
      desktopStorageLog().info(
          "[SecureStorage] Keys are kept in the desktop's Secret Service, beside the usual profile's as this "
          "profile first kept them");
    } else {
      desktopStorageLog().info("[SecureStorage] Keys are kept in the desktop's Secret Service");
    }
    result.storage = SecretServiceSecureStorage::create(profile);
    result.kind = DesktopSecureStorageKind::secretService;
    result.profile = profile;
    co_return result;
  }
  // Set here only at a first start whose probe failed; a remembered sealed file skips the probe
  // and logs nothing.
  if (silence) {
    desktopStorageLog().info("[SecureStorage] No Secret Service answers (" + *silence +
                             "); keys are kept in the sealed file " + storeFile.string());
  }
  Future<std::shared_ptr<SealedFileSecureStorage>> opening = SealedFileSecureStorage::open(storeFile, keyFile);
  result.storage = co_await opening;
  // The result's profile stays none here, even if a name file was found.
  result.kind = DesktopSecureStorageKind::sealedFile;
  co_return result;
}

}  // namespace qm::host
