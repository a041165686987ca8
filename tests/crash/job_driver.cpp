// Runs one job through the job core, in this thread, for the crash tests: the process the fault library
// is loaded into. Prints "ok=<n> err=<n> cancelled=<0|1>" when the job ends; a job that failed as a
// whole prints "ok=0 err=1", as the window reports it.
//
//   job_driver encrypt|decrypt <folder> <key file> <hide 0|1> <chunk bytes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jobs/worker.h"

int main(int argc, char** argv) {
    using namespace quillvane;
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: job_driver encrypt|decrypt <folder> <key file> <hide 0|1> <chunk bytes>\n");
        return 2;
    }
    std::ifstream key_in(argv[3], std::ios::binary);
    const std::vector<char> key((std::istreambuf_iterator<char>(key_in)), std::istreambuf_iterator<char>());
    JobSettings config;
    config.job = std::string(argv[1]) == "decrypt" ? Job::DECRYPT : Job::ENCRYPT;
    config.folder = argv[2];
    config.filekey.emplace(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    config.loaded_key_path = argv[3];
    config.hide_metadata = std::string(argv[4]) == "1";
    config.chunk_bytes = std::strtoull(argv[5], nullptr, 10);
    config.log_enabled = true;
    struct Print final : JobEvents {
        void job_finished(const JobAccount& a) override {
            if (a.job_failed) {
                std::printf("ok=0 err=1 cancelled=0\n");
            } else {
                std::printf("ok=%d err=%d cancelled=%d\n", a.done, a.failed, a.cancelled ? 1 : 0);
            }
            std::fflush(stdout);
        }
    } print;
    Worker worker(std::move(config));
    worker.run(print);
    return 0;
}
