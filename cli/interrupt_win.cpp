// Windows runs console control handlers on a thread of their own, so the callback can run there.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "cli/interrupt.h"

namespace quillvane::cli {

namespace {

// Turns console control events into a flag and a callback. The handler sets the flag first, then
// runs the callback under the lock that also guards replacing it, so neither on_interrupt nor the
// destructor returns while the old callback is running.
std::atomic<bool> interrupted_flag{false};
std::mutex callback_lock;
std::function<void()> current_callback;

BOOL WINAPI on_control(DWORD) {
    interrupted_flag.store(true);
    const std::lock_guard guard(callback_lock);
    if (current_callback) {
        current_callback();
    }
    // TRUE marks the event as handled, so Ctrl-C does not reach the default handler, which ends
    // the process.
    return TRUE;
}

}  // namespace

struct InterruptWatch::State {};

InterruptWatch::InterruptWatch() : state_(nullptr) {
    SetConsoleCtrlHandler(on_control, TRUE);
}

InterruptWatch::~InterruptWatch() {
    SetConsoleCtrlHandler(on_control, FALSE);
    const std::lock_guard guard(callback_lock);
    current_callback = nullptr;
}

bool InterruptWatch::interrupted() {
    return interrupted_flag.load();
}

void InterruptWatch::on_interrupt(std::function<void()> callback) {
    const std::lock_guard guard(callback_lock);
    current_callback = std::move(callback);
    if (current_callback && interrupted_flag.load()) {
        current_callback();
    }
}

}  // namespace quillvane::cli
