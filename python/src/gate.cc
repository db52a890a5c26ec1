// The admission gate of gate.h.
#include "gate.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace korva::python {
namespace {

struct Wait {
  const Gate* gate;
  bool change;
};

std::mutex gates_mutex;
std::condition_variable gates_changed;
// What each waiting thread waits for; under gates_mutex.
std::unordered_map<std::thread::id, Wait> waits;

bool admissible(const Gate& gate, std::thread::id who, bool change) {
  if (gate.writer == who) return true;
  if (change) return gate.writer == std::thread::id() && gate.readers == 0;
  return gate.writer == std::thread::id() || gate.callbacks > 0;
}

// Whether waiting for `gate` would close a circle: its writer waits, in
// a callback, for an archive whose writer waits ... for one that `me` holds.
// Readers are left out: a read never waits while it holds its archive.
bool wait_closes_a_circle(const Gate& gate, std::thread::id me) {
  std::thread::id next = gate.writer;
  for (size_t steps = 0; next != std::thread::id() && steps <= waits.size(); ++steps) {
    if (next == me) return true;
    const auto found = waits.find(next);
    if (found == waits.end() || admissible(*found->second.gate, next, found->second.change)) return false;
    next = found->second.gate->writer;
  }
  return false;
}

}  // namespace

Entry enter(Gate& gate, bool change) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(gates_mutex);
  for (;;) {
    if (gate.writer == me) return Entry::Own;
    if (admissible(gate, me, change)) {
      if (change) {
        gate.writer = me;
        return Entry::Alone;
      }
      ++gate.readers;
      return Entry::Shared;
    }
    if (wait_closes_a_circle(gate, me)) return Entry::Refused;
    waits[me] = Wait{&gate, change};
    gates_changed.wait(lock);
    waits.erase(me);
  }
}

bool in_own_callback(const Gate& gate) {
  std::lock_guard lock(gates_mutex);
  return gate.writer == std::this_thread::get_id() && gate.callbacks > 0;
}

Pass::~Pass() {
  if (entry_ == Entry::Own) return;
  {
    std::lock_guard lock(gates_mutex);
    if (entry_ == Entry::Shared) --gate_.readers;
    if (entry_ == Entry::Alone) gate_.writer = std::thread::id();
  }
  gates_changed.notify_all();
}

CallbackWindow::CallbackWindow(Gate& gate) : gate_(gate) {
  {
    std::lock_guard lock(gates_mutex);
    ++gate_.callbacks;
  }
  gates_changed.notify_all();
}

CallbackWindow::~CallbackWindow() {
  std::unique_lock lock(gates_mutex);
  if (--gate_.callbacks == 0) gates_changed.wait(lock, [this] { return gate_.readers == 0; });
}

}  // namespace korva::python
