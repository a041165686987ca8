// The kind of a job: encrypt or decrypt, each with its text form.
#pragma once

#include <string_view>

namespace quillvane {

enum class Job { ENCRYPT, DECRYPT };

// "encrypt" or "decrypt".
std::string_view job_text(Job job);

// The job whose text is exactly `text` (case-sensitive); FormatError for any other text.
Job job_from_text(std::string_view text);

// A job compares equal to its text.
inline bool operator==(Job job, std::string_view text) {
    return job_text(job) == text;
}

}  // namespace quillvane
