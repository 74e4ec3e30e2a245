/*
 * The constructor schedules a repeating GLib timeout; fire appends each dispatch's time and
 * lateness to notes_ and sets due_ one interval past now. The destructor removes the source first,
 * then writes the notes to path.
 */
#include "os/loop_lateness.h"

#include <glib.h>

#include <cstdio>
#include <memory>

namespace vm {

LoopLatenessRecorder::LoopLatenessRecorder(std::string path, int intervalMs)
    : path_(std::move(path)),
      intervalUs_(intervalMs * 1000LL),
      due_(g_get_monotonic_time() + intervalUs_) {
  source_ = g_timeout_add(static_cast<guint>(intervalMs),
                          [](gpointer self) -> gboolean { return fire(self); }, this);
}

int LoopLatenessRecorder::fire(void* self) {
  auto* recorder = static_cast<LoopLatenessRecorder*>(self);
  const long long now = g_get_monotonic_time();
  // With a 5 ms interval and due_ at 1000000, a dispatch at 1007000 notes lateness 7000; a
  // dispatch at or before due_ notes 0.
  recorder->notes_.push_back({now, now > recorder->due_ ? now - recorder->due_ : 0});
  // GLib counts the next interval from this dispatch.
  recorder->due_ = now + recorder->intervalUs_;
  return G_SOURCE_CONTINUE;
}

LoopLatenessRecorder::~LoopLatenessRecorder() {
  if (source_) g_source_remove(source_);
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path_.c_str(), "w"), std::fclose);
  if (!out) return;
  for (const Note& note : notes_) std::fprintf(out.get(), "%lld %lld\n", note.at, note.late);
}

}  // namespace vm
