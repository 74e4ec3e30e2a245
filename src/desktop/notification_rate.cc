#include "desktop/notification_rate.h"

#include <algorithm>

namespace vm {

NotificationRate::Verdict NotificationRate::take(double now) {
  if (started_ && now > last_) tokens_ = std::min(kBurst, tokens_ + (now - last_) * kPerSecond);
  started_ = true;
  last_ = std::max(last_, now);
  // A flood ends once the page has been quiet long enough to fill the
  // bucket again, not when a single notification gets through it.
  if (tokens_ >= kBurst) flooding_ = false;
  if (tokens_ >= 1) {
    tokens_ -= 1;
    return Verdict::kShow;
  }
  if (flooding_) return Verdict::kDrop;
  flooding_ = true;
  return Verdict::kDropFirst;
}

}  // namespace vm
