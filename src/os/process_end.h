// Ending the process from the middle of the run.
#pragma once

namespace vm {

// Ends the process at once with exit code 0, from wherever the run stands:
// the early end after a failure that nothing of the run may follow (no
// further step, no shutdown, no destructors of the run's objects). Standard
// output and error are flushed first; the log writes through and loses
// nothing.
[[noreturn]] void endProcessEarly();

}  // namespace vm
