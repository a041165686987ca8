/*
 * Turns a job kind into its text and back; the words in the two functions must stay the same, or
 * text from one is refused by the other.
 */
#include "jobs/job.h"

#include <string>

#include "common/errors.h"

namespace quillvane {

std::string_view job_text(Job job) {
    switch (job) {
        case Job::ENCRYPT:
            return "encrypt";
        case Job::DECRYPT:
            return "decrypt";
    }
    return "";
}

Job job_from_text(std::string_view text) {
    if (text == "encrypt") {
        return Job::ENCRYPT;
    }
    if (text == "decrypt") {
        return Job::DECRYPT;
    }
    throw FormatError("'" + std::string(text) + "' is not a valid Job");
}

}  // namespace quillvane
