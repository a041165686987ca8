// Stem and suffix of a file name: the suffix starts at the last dot unless that dot is first or last.
#pragma once

#include <string>
#include <string_view>

namespace quillvane {

struct StemSuffix {
    std::string stem;
    std::string suffix;  // with its leading dot, or empty
};

// report.pdf -> report, .pdf; archive.tar.gz -> archive.tar, .gz; .bashrc and notes. have no suffix.
StemSuffix split_stem_suffix(std::string_view name);

inline std::string suffix_of(std::string_view name) {
    return split_stem_suffix(name).suffix;
}

}  // namespace quillvane
