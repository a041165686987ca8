// The window's folder, password, key-file and parameter handlers.
#include "ui/window.h"

namespace quillvane {

void Window::choose_folder() {}

void Window::update_strength(const QString& text) {
    static_cast<void>(text);
}

void Window::toggle_password_visibility() {}

void Window::load_key_from_file() {}

void Window::generate_key_to_file() {}

void Window::clear_loaded_key() {}

void Window::restore_argon_defaults() {}

}  // namespace quillvane
