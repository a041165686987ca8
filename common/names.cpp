/*
 * Cuts a file name in two so that stem followed by suffix always gives back the exact name.
 */
#include "common/names.h"

namespace quillvane {

StemSuffix split_stem_suffix(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {std::string(name), {}};
    }
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

}  // namespace quillvane
