// The words for what became of a file.
#include "engine/file_outcome.h"

namespace quillvane {

// Turns the causes of a name change into readable text: why() walks its list in order and takes
// each wording from the switch here.
std::string_view rename_cause_text(RenameCause cause) {
    switch (cause) {
        case RenameCause::Cleaned:
            return "not allowed on this system";
        case RenameCause::Shortened:
            return "shortened to fit the path length limit";
        case RenameCause::Taken:
            return "another file already has the name";
        case RenameCause::Confined:
            return "the name led out of its folder";
    }
    return "changed";
}

std::string NameChange::why() const {
    std::string out;
    for (const RenameCause c : causes) {
        // Separates from the second cause on; without causes the text stays empty.
        if (!out.empty()) {
            out += "; ";
        }
        out += rename_cause_text(c);
    }
    return out;
}

}  // namespace quillvane
