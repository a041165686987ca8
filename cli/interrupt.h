// Ctrl-C and SIGTERM (on Windows: Ctrl-C, Ctrl-Break and closing the console) turned into the same
// cancel request as the window's Cancel button.
#pragma once

#include <functional>

namespace quillvane::cli {

// Installs the handlers for its lifetime; one at a time. The signal handler itself only sets a flag and
// writes to a pipe; the callback runs on a thread of the watch, never inside the handler.
class InterruptWatch {
  public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // True once an interrupt has arrived.
    static bool interrupted();
    // Called once for each interrupt from now on, and at once if one has arrived already. An empty
    // function removes the callback; it is never running when this returns.
    void on_interrupt(std::function<void()> callback);

  private:
    struct State;
    State* state_;
};

}  // namespace quillvane::cli
