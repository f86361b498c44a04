// The shared behaviour of the secure store, run over each back end of this
// library.

#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/sealed_file_secure_storage.h"
#include "platform/host/secure_storage_contract_test_support.h"

namespace qm::host::testing {
namespace {

// The entries live in the object, so this back end ignores the scratch folder and expects no files
// there. A reopen hands the same store back, since a new one would start empty.
class InMemoryBackEnd : public SecureStorageBackEnd {
 public:
  std::string name() const override { return "InMemory"; }
  std::shared_ptr<SecureStorage> make(EventLoop&, const std::filesystem::path&) override {
    return std::make_shared<InMemorySecureStorage>();
  }
  std::shared_ptr<SecureStorage> reopen(EventLoop&, const std::filesystem::path&,
                                        std::shared_ptr<SecureStorage> store) override {
    return store;
  }
  void breakStore(const std::filesystem::path&, SecureStorage& store) override {
    static_cast<InMemorySecureStorage&>(store).failOn("", InMemorySecureStorage::kAll, "the keychain is locked");
  }
  std::set<std::string> expectedFiles() const override { return {}; }
  // The cast holds because the suite passes back only stores that came from make() or reopen().
  // Returning true keeps the tests of a locked store from being skipped.
  bool setLocked(SecureStorage& store, bool locked) override {
    static_cast<InMemorySecureStorage&>(store).setLocked(locked);
    return true;
  }
};

// The sealed file with its key in a sibling folder of the scratch folder.
class SealedFileBackEnd : public SecureStorageBackEnd {
 public:
  std::string name() const override { return "SealedFile"; }
  std::shared_ptr<SecureStorage> make(EventLoop& loop, const std::filesystem::path& scratch) override {
    return loop.runUntilComplete(SealedFileSecureStorage::open(storeFile(scratch), keyFile(scratch)));
  }
  std::shared_ptr<SecureStorage> reopen(EventLoop& loop, const std::filesystem::path& scratch,
                                        std::shared_ptr<SecureStorage>) override {
    return make(loop, scratch);
  }
  void breakStore(const std::filesystem::path& scratch, SecureStorage&) override {
    std::optional<crypto::Bytes> file = readWholeFile(storeFile(scratch));
    // The length check keeps index 25 in range. Flipping one bit leaves the length as it was, for
    // example 0x12 becomes 0x92; a second call would flip it back and mend the file.
    ASSERT_TRUE(file && file->size() > 30);
    (*file)[25] ^= 0x80;
    writeFileAtomically(storeFile(scratch), *file, 0600);
  }
  std::set<std::string> expectedFiles() const override { return {"keys/secure_storage.key", "store/secure_storage.sealed"}; }
  // The file is damaged, then put back as it was.
  bool setFailingReads(const std::filesystem::path& scratch, SecureStorage& store, bool failing) override {
    if (failing) {
      // The copy has to be taken before the damage. Putting back without an earlier failing call
      // writes nothing and returns false.
      sound_ = readWholeFile(storeFile(scratch));
      breakStore(scratch, store);
    } else if (sound_) {
      writeFileAtomically(storeFile(scratch), *sound_, 0600);
    }
    return sound_.has_value();
  }

 private:
  static std::filesystem::path storeFile(const std::filesystem::path& scratch) {
    return scratch / "store" / "secure_storage.sealed";
  }
  static std::filesystem::path keyFile(const std::filesystem::path& scratch) {
    return scratch / "keys" / "secure_storage.key";
  }

  // Not cleared after a restore, and this object serves the whole suite, so each failing call
  // replaces the copy before it is used.
  std::optional<crypto::Bytes> sound_;
};

// The suite holds plain pointers to these two, so they live at namespace scope and outlast each
// test.
InMemoryBackEnd inMemoryBackEnd;
SealedFileBackEnd sealedFileBackEnd;

INSTANTIATE_TEST_SUITE_P(InMemory, SecureStorageContractTest,
                         ::testing::Values<SecureStorageBackEnd*>(&inMemoryBackEnd), backEndName);
INSTANTIATE_TEST_SUITE_P(SealedFile, SecureStorageContractTest,
                         ::testing::Values<SecureStorageBackEnd*>(&sealedFileBackEnd), backEndName);

}  // namespace
}  // namespace qm::host::testing
