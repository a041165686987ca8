// The window's side of a job: starting, cancelling and following the worker.
#include "ui/window.h"

namespace quillvane {

void Window::start_encrypt() {}

void Window::start_decrypt() {}

void Window::cancel_work() {}

}  // namespace quillvane
