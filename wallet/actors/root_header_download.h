#pragma once

// `RootHeaderDownload`: how the root object brings its header chain up to
// date at start and fills in the headers below the anchor afterwards.
//
// Start: the built-in header window extends the chain when the chain's tip
// lies below the window's last height; then, with a header download URL, up
// to three download passes run, the second 4 seconds and the third 6 seconds
// after the one before stopped short, and the result of the last is reported
// once. Without a URL the result "No header CDN configured" is reported at
// once. Nothing of this ever fails start-up: failures are logged and
// reported, and the wallet then takes its headers from node peers.
//
// Back-fill: a background run that stores the headers below the lowest one
// held, one chunk of the download service at a time, telling the SPV actor
// and the progress callback of each chunk stored; stopping it waits at most
// 10 seconds for the run to end.
//
// Log lines: window seeding on "VadUzoredActorSystem", the passes on
// "VadUzored-CDNSync", the back-fill on "VadUzored-HeaderBackfill". All
// waits are timers of the loop's clock. The chain must outlive this object.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/bitcoin/bytes.h"
#include "platform/log/duration.h"
#include "runtime/actor_ref.h"
#include "wallet/chain/cdn_header_sync_service.h"

namespace qm::net {
class HttpClient;
}

namespace qm::wallet {

class BlockHeaderChain;

struct RootHeaderDownloadSettings {
  // The header download service; none disables the passes and the back-fill.
  std::optional<std::string> baseUrl;
  // Any form NetworkName understands; the service is asked for its canonical
  // form.
  std::string networkName = "test";
  // Told the progress of each download pass, and how the service met each
  // pass that failed (before that pass's fall-back is told).
  CdnHeaderSyncConfig::Progress onProgress;
  CdnHeaderSyncConfig::PassFailed onPassFailed;
  // Told once per start with the outcome of the download.
  std::function<void(const CdnSyncResult&)> onResult;
  // Asked before each back-fill download; downloading is always allowed
  // when null.
  std::function<Future<bool>()> downloadAllowed;
  // Told (lowest height held, anchor height) before the back-fill starts
  // and after each chunk it stored.
  std::function<void(std::int64_t lowestHeld, std::int64_t anchorHeight)> onBackfillProgress;
  // Makes the HTTP client of each pass and of the back-fill (which closes its
  // own when stopped). When null the passes use the client of the current
  // context and the back-fill a new one. Tests hand in clients that trust
  // their loopback service.
  std::function<std::shared_ptr<net::HttpClient>()> makeHttpClient;
};

class RootHeaderDownload {
 public:
  static constexpr int kMaxPasses = 3;
  static constexpr Duration kBackfillStopWait = Duration::seconds(10);
  static constexpr const char* kNoServiceError = "No header CDN configured";

  RootHeaderDownload(BlockHeaderChain& chain, RootHeaderDownloadSettings settings);
  ~RootHeaderDownload();
  RootHeaderDownload(const RootHeaderDownload&) = delete;
  RootHeaderDownload& operator=(const RootHeaderDownload&) = delete;

  // Starts seeding from `window` (the window file, whose head was read and
  // covers heights up to `windowLastHeight`) and, with a URL, the download
  // passes after it; without a URL reports "No header CDN configured" before
  // returning. The returned task completes when seeding and passes are done;
  // it never fails.
  Future<void> start(std::optional<bsv::Bytes> window, std::int64_t windowLastHeight);

  // One request to the download service that says whether it answers: a
  // HEAD of the network's manifest on a new service over the passes'
  // client, at most `timeout`. Completes when it answers 200; fails with
  // the transport's error, the time-out, or CdnSyncException "The header
  // CDN answered HTTP <status>". StateError without a URL.
  Future<void> checkService(Duration timeout);

  // Starts the back-fill in the background; nothing without a URL, for an
  // anchor at genesis or while one runs. `spvActor` is read for each stored
  // chunk and may give null.
  void startHeaderBackfill(std::int64_t anchorHeight, std::function<runtime::ActorRefPtr()> spvActor);
  // Stops the back-fill, closes its HTTP client and waits at most 10 seconds
  // for its run to end; never fails, does nothing when none runs.
  Future<void> stopHeaderBackfill();
  // Whether a back-fill was started and not yet stopped.
  bool backfillStarted() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::wallet
