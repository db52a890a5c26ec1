#pragma once
// Admission of an archive's calls: which may run now, and which must wait.
//
// korva::Archive locks nothing for a change: its calls that only read may run
// together, but one that changes it must run alone, and seeing to that is the
// caller's part. Its own mutex only lets reads take turns over the file. So
// the module keeps a gate per archive, a change alone and reads together, and
// it cannot be a plain reader/writer lock, because of the progress callbacks
// of save() and write(): such a callback runs on the saving thread while its
// change is under way, and may read that archive (a lock held for the change
// would make its own thread wait for itself), and other threads may read the
// archive meanwhile. Two saves whose callbacks read each other's archive
// would each hold their own lock for the length of the save and wait for the
// other's: a deadlock that the gate avoids by letting reads in while a
// callback runs. A call that would still wait in a circle (two saves whose
// callbacks each change the other's archive) is refused instead of hanging;
// a lock cannot see the chain of waits, the gate keeps it. Every wait happens
// without the GIL, so that a callback, which takes the GIL, never waits on a
// thread that waits on it.
#include <thread>

namespace korva::python {

// Who may call into an archive now. One mutex keeps the gates of every
// archive, so that a thread about to wait can see the whole chain of waits it
// would join.
struct Gate {
  std::thread::id writer;  // the thread whose change runs; none: no change runs
  int callbacks = 0;       // above 0: the writer is inside the archive's callbacks, and others may read
  size_t readers = 0;      // reads running on other threads than the writer's
};

enum class Entry { Own, Shared, Alone, Refused };

// Waits until the call may run (the GIL must not be held): `Own` for a call
// from the writer's own callbacks, which goes straight to the archive (the
// archive refuses changes by itself then), `Refused` when the wait would
// close a circle.
Entry enter(Gate& gate, bool change);
// Whether this thread is the gate's writer, inside one of its callbacks.
bool in_own_callback(const Gate& gate);

// Leaves the gate as the call entered it, when the call's work is done.
class Pass {
 public:
  Pass(Gate& gate, Entry entry) : gate_(gate), entry_(entry) {}
  ~Pass();
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

 private:
  Gate& gate_;
  Entry entry_;
};

// While a callback of the archive's runs its change is paused: other threads
// may read. Before the change goes on, their reads are done.
class CallbackWindow {
 public:
  explicit CallbackWindow(Gate& gate);
  ~CallbackWindow();
  CallbackWindow(const CallbackWindow&) = delete;
  CallbackWindow& operator=(const CallbackWindow&) = delete;

 private:
  Gate& gate_;
};

}  // namespace korva::python
