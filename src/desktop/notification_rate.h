// How many notifications a page may put on the desktop: a few at once, then
// one a second (a token bucket). A page that notifies in a loop would
// otherwise cover the desktop and keep its service busy.
#pragma once

namespace vm {

class NotificationRate {
 public:
  enum class Verdict {
    kShow,
    kDropFirst,  // the first one dropped since the page was last quiet
    kDrop,
  };

  static constexpr double kBurst = 5;
  static constexpr double kPerSecond = 1;

  // For a notification at now, in seconds of a clock that never goes back.
  Verdict take(double now);

 private:
  double tokens_ = kBurst;
  double last_ = 0;
  bool started_ = false;
  // Dropping since the bucket was last full: one flood, one mention.
  bool flooding_ = false;
};

}  // namespace vm
