// A publish under way, whose outcome is collected later.
#pragma once

#include <functional>
#include <optional>

#include "common/error.h"

namespace qzv::mqttc {

// Lets a caller put several publishes in flight and collect their outcomes in
// order. Every publish carries its own deadline, so Wait never blocks longer
// than the publish's bound (5 s in service), also when the connection is
// closed meanwhile.
class PendingPublish {
 public:
  // A publish whose outcome was known at once (refused before sending).
  explicit PendingPublish(Result<void> outcome);
  // A publish whose outcome `await` produces, blocking until it is known.
  explicit PendingPublish(std::function<Result<void>()> await);

  // The outcome; the first call may block, later calls repeat it.
  Result<void> Wait();

 private:
  std::function<Result<void>()> await_;
  std::optional<Result<void>> outcome_;
};

}  // namespace qzv::mqttc
