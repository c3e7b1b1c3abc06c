/*
 * Caches a publish's outcome, either given up front or fetched once from the await function.
 */
#include "mqttc/pending_publish.h"

#include <utility>

namespace qzv::mqttc {

PendingPublish::PendingPublish(Result<void> outcome) : outcome_(std::move(outcome)) {}

PendingPublish::PendingPublish(std::function<Result<void>()> await) : await_(std::move(await)) {}

Result<void> PendingPublish::Wait() {
  // An outcome given up front leaves await_ empty, and this call is never made.
  if (!outcome_) outcome_ = await_();
  return *outcome_;
}

}  // namespace qzv::mqttc
