#include "app/services/block_explorer_host.h"

#include "platform/bitcoin/chain_rules.h"
#include "wallet/chain/whats_on_chain_data_source.h"

// The build names the explorer (cmake: QM_BLOCK_EXPLORER_HOST); there is no
// fallback here, so no part of the program can ask another host than the
// one the build names.
#ifndef QM_BLOCK_EXPLORER_HOST
#error "QM_BLOCK_EXPLORER_HOST must be defined by the build"
#endif

namespace qm::app {

std::string blockExplorerHost() { return QM_BLOCK_EXPLORER_HOST; }

std::string blockExplorerBaseUrl(const std::string& host, const std::string& network) {
  const wallet::WhatsOnChainBaseUrls roots = wallet::WhatsOnChainBaseUrls::atHost(host);
  return bsv::NetworkName::isMainnet(network) ? roots.main : roots.test;
}

std::shared_ptr<wallet::WhatsOnChainDataSource> blockExplorerSource(const std::string& network,
                                                                    const std::string& host) {
  return std::make_shared<wallet::WhatsOnChainDataSource>(
      network, nullptr, wallet::WhatsOnChainBaseUrls::atHost(host.empty() ? blockExplorerHost() : host));
}

}  // namespace qm::app
