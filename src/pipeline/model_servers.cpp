/*
 * Starts, watches and stops the model servers of a run, in the order launch, wait_ready,
 * keep_serving and release, with break_off before release when requests must end at once. The
 * later steps go by what launch left behind: without a local translator or a speech server spec
 * there is nothing to wait for or relaunch. The pointers that states() reads are replaced only
 * under the mutex.
 */
#include "pipeline/model_servers.h"

#include <utility>

#include "common/error_codes.h"
#include "pipeline/model_layout.h"

namespace captions {

void ModelServers::launch(const EngineConfig& config, StartFailure& failure) {
  {
    // Cleared before anything can fail, so with translation off or a failed launch translator()
    // stays null instead of returning the last run's backend.
    std::lock_guard<std::mutex> lock(mutex_);
    translator_.reset();
    local_translator_.reset();
  }
  translation_spec_.reset();
  high_asr_spec_ = asr_high_server_spec(config);
  launch_translation(config, failure);
  // Keeps the first failure: going on could overwrite it with the speech server's.
  if (failure.failed()) return;
  std::string server_error;
  if (high_asr_spec_ && !high_asr_server_.launch(*high_asr_spec_, &server_error)) {
    failure = {error_code::kAsrHighServerFailed, server_error};
  }
}

void ModelServers::launch_translation(const EngineConfig& config, StartFailure& failure) {
  if (!config.enable_translation) return;
  if (config.translation_backend) {
    // Asked only here: wait_ready waits for a local translator, which an injected backend does not
    // set.
    if (!config.translation_backend->is_ready()) {
      failure = {error_code::kMtBackendNotReady, "injected translation backend is not ready"};
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    translator_ = config.translation_backend;
    return;
  }
  translation_spec_ = translation_server_spec(config);
  auto local = std::make_shared<HttpLlamaTranslator>();
  std::string server_error;
  if (!translation_spec_ || !local->supervisor.launch(*translation_spec_, &server_error)) {
    failure = {error_code::kMtServerFailed, server_error};
    return;
  }
  // Owned from here, so that a rollback stops it.
  std::lock_guard<std::mutex> lock(mutex_);
  // Both pointers share one object. The copy has to come before the move, which leaves local
  // empty.
  translator_ = local;
  local_translator_ = std::move(local);
}

// The servers are awaited one after the other, each with the full timeout; a failure of the first
// skips the second.
void ModelServers::wait_ready(StartFailure& failure, const std::function<bool()>& give_up) {
  std::string server_error;
  if (!failure.failed() && local_translator_ &&
      !local_translator_->supervisor.wait_ready(&server_error, kModelServerReadyTimeoutMs, give_up)) {
    failure = {error_code::kMtServerFailed, server_error};
  }
  if (!failure.failed() && high_asr_spec_ &&
      !high_asr_server_.wait_ready(&server_error, kModelServerReadyTimeoutMs, give_up)) {
    failure = {error_code::kAsrHighServerFailed, server_error};
  }
}

void ModelServers::keep_serving() {
  if (local_translator_) local_translator_->keep_serving(*translation_spec_, kModelServerReadyTimeoutMs);
  if (!high_asr_spec_) return;
  LlamaServerKeeper::Timing timing;
  timing.ready_timeout_ms = kModelServerReadyTimeoutMs;
  // Built before the lock is taken, so states() waits only for the pointer to be moved in.
  auto keeper = std::make_unique<LlamaServerKeeper>(high_asr_server_, *high_asr_spec_, timing);
  std::lock_guard<std::mutex> lock(mutex_);
  high_asr_keeper_ = std::move(keeper);
}

void ModelServers::release() {
  stop_high_asr_server();
  std::unique_ptr<LlamaServerKeeper> keeper;
  std::shared_ptr<ITranslationBackend> released;
  std::shared_ptr<HttpLlamaTranslator> owned;
  {
    // Taken out under the lock, ended outside it: status need not wait for
    // a server to stop.
    std::lock_guard<std::mutex> lock(mutex_);
    keeper = std::move(high_asr_keeper_);  // no worker asks it any more
    released = std::move(translator_);
    owned = std::move(local_translator_);
  }
  keeper.reset();
  // Shut down explicitly, because a copy handed out by translator() could keep the object alive
  // after the resets. An injected backend is only let go.
  if (owned) owned->shutdown();
  owned.reset();
  released.reset();
}

void ModelServers::break_off() {
  stop_high_asr_server();
  // The pointer stays set, since the worker may still be using it; release clears it.
  if (translator_) translator_->cancel();
}

ServerStates ModelServers::states() {
  std::lock_guard<std::mutex> lock(mutex_);
  ServerStates s;
  if (local_translator_) s.translation = local_translator_->server_state();
  // The speech server reads as off until keep_serving has made its keeper.
  if (high_asr_keeper_) s.asr_high = high_asr_keeper_->state();
  return s;
}

bool ModelServers::high_asr_serving() {
  return high_asr_keeper_ ? high_asr_keeper_->serving() : high_asr_server_.is_alive();
}

void ModelServers::report_high_asr_unresponsive() {
  if (high_asr_keeper_) high_asr_keeper_->report_unresponsive();
}

void ModelServers::stop_high_asr_server() {
  if (high_asr_keeper_) high_asr_keeper_->stop();  // or it would launch the server again
  high_asr_server_.stop();
}

}  // namespace captions
