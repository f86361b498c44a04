// The shared behaviour of the secure store, run over each back end of this
// library.

#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/secure_storage_contract_test_support.h"

namespace qm::host::testing {
namespace {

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
};

InMemoryBackEnd inMemoryBackEnd;

INSTANTIATE_TEST_SUITE_P(InMemory, SecureStorageContractTest,
                         ::testing::Values<SecureStorageBackEnd*>(&inMemoryBackEnd), backEndName);

}  // namespace
}  // namespace qm::host::testing
