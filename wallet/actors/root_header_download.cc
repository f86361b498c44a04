/*
 * Brings a header chain up to date from a download service and later fills in the headers below
 * its anchor. Both jobs are coroutines over one shared `State`, which they hold by shared_ptr, so
 * they can finish after the owning object is gone. At start the seeding is awaited before the
 * first download pass, so the passes continue from the height the window reached. The back-fill
 * has a runner, client and task in `State`; starting sets them and stopping clears them, and the
 * task takes a missing runner as the sign that it was stopped.
 */
#include "wallet/actors/root_header_download.h"

#include <exception>
#include <utility>

#include "platform/bitcoin/chain_rules.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/net/http_client.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/header_backfill_runner.h"
#include "wallet/chain/header_chain_messages.h"
#include "wallet/chain/header_checkpoint.h"

namespace qm::wallet {

namespace {

Logger& headerDownloadRootLog() { return Logger::get("VadUzoredActorSystem"); }
Logger& headerDownloadPassLog() { return Logger::get("VadUzored-CDNSync"); }
Logger& headerDownloadBackfillLog() { return Logger::get("VadUzored-HeaderBackfill"); }

}  // namespace

// Each coroutine keeps its own shared_ptr to this. The chain is held by reference only, so sharing
// the state does not extend the chain's life.
struct RootHeaderDownload::State {
  State(BlockHeaderChain& chain, RootHeaderDownloadSettings settings)
      : chain(chain), settings(std::move(settings)) {}

  BlockHeaderChain& chain;
  RootHeaderDownloadSettings settings;

  // The back-fill: the runner, the client its service downloads with, and
  // the background task that runs it. The service itself is owned by the
  // runner's step, so a step under way at stop keeps it alive.
  std::unique_ptr<HeaderBackfillRunner> runner;
  std::shared_ptr<net::HttpClient> backfillClient;
  // Set from a successful start until `stopHeaderBackfill` clears it, even when the run has ended
  // by itself; while it is set, another start does nothing.
  std::optional<Future<void>> backfillTask;
  // The anchor given at start, passed unchanged as the second number of each progress report.
  std::int64_t anchorHeight = 0;

  // The passes use the client of the current context unless a test hands
  // one in; the back-fill holds a client of its own, to close it at stop.
  std::shared_ptr<net::HttpClient> passClient() const {
    return settings.makeHttpClient ? settings.makeHttpClient() : nullptr;
  }
  std::shared_ptr<net::HttpClient> backfillClientFor() const {
    // A `makeHttpClient` that is set must give a client here and not null: `startHeaderBackfill`
    // closes it without a check when the service refuses the URL.
    return settings.makeHttpClient ? settings.makeHttpClient() : std::make_shared<net::HttpClient>();
  }

  // Dereferences `baseUrl`, so callers must have checked that it is set. Only the download passes
  // ask for the callbacks; the check and the back-fill would otherwise report themselves as
  // passes.
  CdnHeaderSyncConfig serviceConfig(bool withProgress) const {
    CdnHeaderSyncConfig config;
    config.baseUrl = *settings.baseUrl;
    config.network = bsv::NetworkName::canonical(settings.networkName);
    if (withProgress) {
      config.onProgress = settings.onProgress;
      config.onPassFailed = settings.onPassFailed;
    }
    return config;
  }

  void report(const CdnSyncResult& result) const {
    if (settings.onResult) settings.onResult(result);
  }
};

namespace {

// Extends the chain from the window when its tip lies below the window's
// last height; a window that cannot be used only costs a log line.
Future<void> seedHeaderWindow(std::shared_ptr<RootHeaderDownload::State> s, std::optional<bsv::Bytes> window,
                              std::int64_t windowLastHeight) {
  // A tip equal to the window's last height already counts as covered: with both at 120 the window
  // is not even decoded, so a damaged one goes unnoticed.
  if (!window || s->chain.tipHeight() >= windowLastHeight) co_return;
  std::exception_ptr failure;
  try {
    Future<HeaderCheckpoint> loading = HeaderCheckpoint::load(std::move(*window), s->chain.params());
    HeaderCheckpoint checkpoint = co_await loading;
    Future<std::int64_t> extending = s->chain.extendFromWindow(std::move(checkpoint));
    co_await extending;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string error = errorText(failure);
    headerDownloadRootLog().severe("The built-in header window could not be used: " + error, error);
  }
}

// Up to three passes, each on a new service; the outcome of the last is
// reported once, whatever happened.
Future<void> runHeaderDownloadPasses(std::shared_ptr<RootHeaderDownload::State> s) {
  Logger& log = headerDownloadPassLog();
  std::optional<CdnSyncResult> result;
  std::exception_ptr failure;
  try {
    // Inside the try because building the configuration or the service can throw, for instance for
    // a URL the service refuses. Such an exception skips the remaining passes; only a pass that
    // returns an unsuccessful result is repeated.
    const CdnHeaderSyncConfig config = s->serviceConfig(true);
    int pass = 1;
    {
      // The block ends the first service before any waiting starts. The chain keeps what was
      // stored, so the next pass can resume with a new service and a newly requested client.
      CdnHeaderSyncService service(config, s->chain, s->passClient());
      Future<CdnSyncResult> syncing = service.synchronize();
      result = co_await syncing;
    }
    while (!result->success && pass < RootHeaderDownload::kMaxPasses) {
      log.warning("CDN sync pass " + std::to_string(pass) + " stopped at height " +
                  std::to_string(s->chain.tipHeight()) + ": " + result->error.value_or("") + "; resuming");
      // `pass` still numbers the pass that failed: 2 * (1 + 1) = 4 seconds after the first, 2 * (2
      // + 1) = 6 after the second. Incrementing before the wait would lengthen both.
      co_await delay(Duration::seconds(2 * (pass + 1)));
      ++pass;
      CdnHeaderSyncService service(config, s->chain, s->passClient());
      Future<CdnSyncResult> syncing = service.synchronize();
      result = co_await syncing;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string error = errorText(failure);
    // An exception leaves no result, so one is made up from the current tip. It counts 0 headers
    // even if an earlier pass stored some, and its elapsed time keeps the default.
    CdnSyncResult failed;
    failed.success = false;
    failed.headersImported = 0;
    failed.finalHeight = s->chain.tipHeight();
    failed.error = error;
    s->report(failed);
    log.warning("CDN header sync failed, will fall back to P2P: " + error);
    co_return;
  }
  s->report(*result);
  if (result->success) {
    log.info("CDN sync complete: " + std::to_string(result->headersImported) +
             " headers, final height: " + std::to_string(result->finalHeight) +
             ", elapsed: " + std::to_string(result->elapsed.inSeconds()) + "s");
  } else {
    log.warning("CDN sync failed (will fall back to P2P): " + result->error.value_or(""));
  }
}

Future<void> runHeaderDownloadTask(std::shared_ptr<RootHeaderDownload::State> s, std::optional<bsv::Bytes> window,
                                   std::int64_t windowLastHeight) {
  Future<void> seeding = seedHeaderWindow(s, std::move(window), windowLastHeight);
  co_await seeding;
  Future<void> passes = runHeaderDownloadPasses(s);
  co_await passes;
}

// Reads where the held headers end below the anchor and runs the runner
// down from there; ends quietly on any failure.
Future<void> runHeaderBackfillTask(std::shared_ptr<RootHeaderDownload::State> s) {
  std::exception_ptr failure;
  try {
    Future<std::int64_t> reading = s->chain.lowestHeldHeight();
    const std::int64_t lowest = co_await reading;
    // Stopped while reading: nothing more to report or to run.
    if (!s->runner) co_return;
    if (s->settings.onBackfillProgress) s->settings.onBackfillProgress(lowest, s->anchorHeight);
    // At 0 the chain is held down to genesis, so the progress report above is all that happens.
    if (lowest != 0) {
      headerDownloadBackfillLog().info("Filling in the headers below height " + std::to_string(lowest) +
                                       " from the CDN");
      Future<bool> run = s->runner->run();
      co_await run;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string error = errorText(failure);
    headerDownloadBackfillLog().warning("Filling in older headers ended: " + error, error);
  }
}

}  // namespace

RootHeaderDownload::RootHeaderDownload(BlockHeaderChain& chain, RootHeaderDownloadSettings settings)
    : state_(std::make_shared<State>(chain, std::move(settings))) {}

// Does not wait for the coroutines. They keep the state alive, and a stopped runner and a closed
// client are what bring a back-fill under way to its end.
RootHeaderDownload::~RootHeaderDownload() {
  if (state_->runner) state_->runner->stop();
  if (state_->backfillClient) state_->backfillClient->close();
}

Future<void> RootHeaderDownload::start(std::optional<bsv::Bytes> window, std::int64_t windowLastHeight) {
  if (!state_->settings.baseUrl) {
    Future<void> seeding = seedHeaderWindow(state_, std::move(window), windowLastHeight);
    CdnSyncResult none;
    none.success = false;
    none.headersImported = 0;
    // The tip at this moment; a seeding that is still under way may raise it after the report.
    none.finalHeight = state_->chain.tipHeight();
    none.error = kNoServiceError;
    state_->report(none);
    return seeding;
  }
  return runHeaderDownloadTask(state_, std::move(window), windowLastHeight);
}

Future<void> RootHeaderDownload::checkService(Duration timeout) {
  // Held in the coroutine's frame, because this object may be destroyed while the check is
  // awaited.
  auto s = state_;
  if (!s->settings.baseUrl) throw StateError("No header CDN configured");
  auto service = std::make_shared<CdnHeaderSyncService>(s->serviceConfig(false), s->chain, s->passClient());
  Future<void> checking = service->checkAnswers(timeout);
  co_await checking;
}

void RootHeaderDownload::startHeaderBackfill(std::int64_t anchorHeight,
                                             std::function<runtime::ActorRefPtr()> spvActor) {
  if (!state_->settings.baseUrl || anchorHeight <= 0 || state_->backfillTask) return;
  auto s = state_;
  s->anchorHeight = anchorHeight;
  s->backfillClient = s->backfillClientFor();
  std::shared_ptr<CdnHeaderSyncService> service;
  try {
    service = std::make_shared<CdnHeaderSyncService>(s->serviceConfig(false), s->chain, s->backfillClient);
  } catch (const std::exception& e) {
    // A URL the service refuses ends the back-fill before it starts; it
    // never fails start-up.
    const std::string error = errorText(e);
    // `backfillTask` is not set on this path, so `backfillStarted` stays false and a later start
    // is not blocked.
    headerDownloadBackfillLog().warning("Filling in older headers ended: " + error, error);
    s->backfillClient->close();
    s->backfillClient = nullptr;
    return;
  }
  // The state owns the runner and the runner owns this callback; a shared_ptr here would close a
  // circle and the state would never be freed.
  std::weak_ptr<State> weak = s;
  auto onStep = [weak, spvActor = std::move(spvActor)](const CdnBackfillStep& step) {
    auto st = weak.lock();
    // A step without both heights is passed over: neither the actor nor the progress callback
    // hears of it.
    if (!st || !step.fromHeight || !step.toHeight) return;
    if (auto spv = spvActor ? spvActor() : nullptr) {
      spv->tell(std::make_shared<BlockHeadersBackfilledMessage>(*step.fromHeight, *step.toHeight));
    }
    if (st->settings.onBackfillProgress) st->settings.onBackfillProgress(step.lowestHeight, st->anchorHeight);
  };
  // Must be in place before the task is created on the next line, since the task returns without
  // downloading when it finds no runner.
  s->runner = std::make_unique<HeaderBackfillRunner>(s->settings.downloadAllowed, std::move(onStep),
                                                     [service] { return service->backfillNext(); });
  s->backfillTask = runHeaderBackfillTask(s);
}

Future<void> RootHeaderDownload::stopHeaderBackfill() {
  auto s = state_;
  if (s->runner) s->runner->stop();
  if (s->backfillClient) s->backfillClient->close();
  if (s->backfillTask) {
    // A copy, so the wait does not depend on the member. The member stays set meanwhile, which
    // keeps a new back-fill from starting before this stop is through.
    Future<void> task = *s->backfillTask;
    try {
      Future<void> bounded = timeout(task, kBackfillStopWait);
      co_await bounded;
    } catch (...) {
      // A run still busy after the wait is left to end on its own.
    }
  }
  // Cleared only after the wait. A task still reading the lowest height finds no runner when it
  // resumes and ends without a report.
  s->runner.reset();
  s->backfillClient = nullptr;
  s->backfillTask.reset();
}

bool RootHeaderDownload::backfillStarted() const { return state_->backfillTask.has_value(); }

}  // namespace qm::wallet
