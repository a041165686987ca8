// Encrypt and decrypt run the window's worker, once per PATH, with the configuration the window would
// build; verify and info read containers through the engine. Data and JSON go to standard output,
// progress and diagnostics to standard error.
#include "cli/commands.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "cli/credentials.h"
#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/json_output.h"
#include "cli/progress.h"
#include "cli/terminal.h"
#include "common/errors.h"
#include "common/text.h"
#include "engine/container_info.h"
#include "engine/format.h"
#include "engine/verify_file.h"
#include "fs/durable.h"
#include "fs/platform.h"
#include "jobs/key_precheck.h"
#include "jobs/run_log.h"
#include "jobs/selection.h"
#include "jobs/worker.h"

namespace quillvane::cli {

namespace {

namespace fs = std::filesystem;

void write_stdout(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One PATH of the command line, checked.
struct Target {
    std::string given;
    fs::path path;
    bool is_folder = false;
};

std::vector<Target> check_paths(const CliOptions& o) {
    std::vector<Target> targets;
    for (const std::string& given : o.paths) {
        Target t{given, path_from_utf8(given), false};
        std::optional<os::FileStatus> st;
        try {
            st = os::status(t.path);
        } catch (const IoError& e) {
            throw SetupError(printable(given) + ": " + e.what());
        }
        if (!st) {
            throw SetupError(printable(given) + ": no such file or folder");
        }
        t.is_folder = st->type == os::FileType::Directory;
        if (!t.is_folder && st->type != os::FileType::Regular) {
            throw SetupError(printable(given) + ": not a regular file or a folder");
        }
        if (o.command == Command::INFO && t.is_folder) {
            throw SetupError(printable(given) + ": a folder, not a container");
        }
        targets.push_back(std::move(t));
    }
    return targets;
}

ExtFilter filter_of(const CliOptions& o) {
    if (!o.filter) {
        return std::nullopt;
    }
    ExtSet parsed = parse_filters(*o.filter);
    if (parsed.empty()) {
        throw SetupError("--filter \"" + printable(*o.filter) + "\" names no extension");
    }
    return parsed;
}

// The run log, or none at all: without --log nothing goes to the logger's outputs, because every
// failure is reported here.
void set_up_logging(const CliOptions& o, const std::vector<Target>& targets) {
    if (!o.log_file) {
        apply_logging(false);
        return;
    }
    const fs::path log = path_from_utf8(*o.log_file);
    // A log inside a job folder would be encrypted while it is written, unless it bears the run log's
    // name, which every job leaves alone.
    if (!_is_run_log_name(file_name_utf8(log))) {
        const std::optional<fs::path> resolved = _resolve(log);
        for (const Target& t : targets) {
            const fs::path folder = t.is_folder ? t.path : folder_of(t.path);
            if (resolved && _is_within(*resolved, folder, HOST_PLATFORM)) {
                throw SetupError("--log " + printable(*o.log_file) + " lies inside " + printable(t.given) +
                                 ": name it quillvane.log or put it elsewhere");
            }
        }
    }
    try {
        apply_logging(true, log);
    } catch (const std::exception& e) {
        throw SetupError("cannot open the log file: " + std::string(e.what()));
    }
}

// The worker, telling which file it takes and how each one ends. Everything else is the window's worker.
class ReportingWorker final : public Worker {
  public:
    struct Hooks {
        std::function<void(const fs::path&)> file_started;
        std::function<void(const fs::path&, const Error* failure)> file_done;  // not called on cancel
    };
    ReportingWorker(WorkerConfig config, Hooks hooks) : Worker(std::move(config)), hooks_(std::move(hooks)) {}

    void _process_one_file(const fs::path& f) override {
        hooks_.file_started(f);
        try {
            Worker::_process_one_file(f);
        } catch (const CancelledError&) {
            throw;
        } catch (const Error& e) {
            hooks_.file_done(f, &e);
            throw;
        }
        hooks_.file_done(f, nullptr);
    }

  private:
    Hooks hooks_;
};

struct Totals {
    int ok = 0;
    int failed = 0;
    bool cancelled = false;
};

int exit_status(const Totals& totals) {
    if (totals.cancelled || InterruptWatch::interrupted()) {
        return EXIT_INTERRUPTED;
    }
    return totals.failed > 0 ? EXIT_SOME_FAILED : EXIT_ALL_OK;
}

void print_summary(const CliOptions& o, const Totals& totals, ProgressDisplay& progress) {
    progress.finish();
    const int status = exit_status(totals);
    if (o.json) {
        Json s;
        s["type"] = "summary";
        s["command"] = command_name(o.command);
        s["ok"] = totals.ok;
        s["failed"] = totals.failed;
        s["cancelled"] = status == EXIT_INTERRUPTED;
        s["exit_status"] = status;
        print_json_line(s);
    }
    if (!o.quiet) {
        const std::string head = status == EXIT_INTERRUPTED ? "Cancelled" : "Completed";
        progress.message(head + ". OK: " + std::to_string(totals.ok) +
                         ", errors: " + std::to_string(totals.failed));
    }
}

ProgressMode progress_mode(const CliOptions& o) {
    if (o.quiet) {
        return ProgressMode::OFF;
    }
    return stderr_is_terminal() ? ProgressMode::TERMINAL : ProgressMode::LINES;
}

WorkerConfig job_config(const CliOptions& o, const Target& t, const ExtFilter& exts, const Credentials& c) {
    WorkerConfig config;
    config.job = o.command == Command::ENCRYPT ? Job::ENCRYPT : Job::DECRYPT;
    config.folder = t.is_folder ? t.path : folder_of(t.path);
    if (!t.is_folder) {
        config.single_file = t.path;
    }
    config.exts = o.hide_metadata ? std::nullopt : exts;
    config.password = c.password;
    config.filekey = c.filekey;
    config.t = o.t;
    config.m = o.m;
    config.p = o.p;
    config.loaded_key_path = c.key_path;
    config.hide_metadata = o.hide_metadata;
    config.log_enabled = o.log_file.has_value();
    config.chunk_bytes = std::uint64_t{o.chunk_mib} * 1024 * 1024;
    config.backup_enabled = o.backup;
    config.derive_once = o.derive_once;
    config.max_kdf_mib = o.max_kdf_mib;
    // The reporting hooks print from inside each file's run, in the order the files are taken: one
    // file at a time keeps them on one thread and in that order.
    config.files_in_flight = 1;
    return config;
}

int run_job(const CliOptions& o, const std::vector<Target>& targets, const ExtFilter& exts,
            InterruptWatch& watch) {
    const Job job = o.command == Command::ENCRYPT ? Job::ENCRYPT : Job::DECRYPT;
    // The same checks as the worker's selection, made first, so that a PATH no job would take is a
    // set-up error rather than a silent no-op.
    const std::optional<fs::path> key_path =
        o.key_file ? std::optional(path_from_utf8(*o.key_file)) : std::nullopt;
    std::vector<std::size_t> counts;
    std::size_t grand_total = 0;
    for (const Target& t : targets) {
        if (t.is_folder) {
            counts.push_back(collect_files(job, t.path, exts, key_path).size());
        } else if (select_single_file(job, t.path, exts, key_path)) {
            counts.push_back(1);
        } else {
            throw SetupError(printable(t.given) + ": not a file that " + command_name(o.command) +
                             " takes (containers, links, hard-linked files, the key file and the run log are "
                             "left alone" +
                             (job == Job::DECRYPT ? "; containers end in .enc" : "") + ")");
        }
        grand_total += counts.back();
    }

    const Credentials credentials = obtain_credentials(o, job == Job::ENCRYPT);
    set_up_logging(o, targets);

    ProgressDisplay progress(progress_mode(o));
    Totals totals;
    if (grand_total == 0) {
        if (!o.quiet) {
            progress.message("No files to process (after filter).");
        }
        print_summary(o, totals, progress);
        return exit_status(totals);
    }
    int index = 0;
    for (std::size_t k = 0; k < targets.size() && !totals.cancelled; ++k) {
        if (InterruptWatch::interrupted()) {
            totals.cancelled = true;
            break;
        }
        int shown_total = static_cast<int>(grand_total);
        ReportingWorker::Hooks hooks;
        hooks.file_started = [&](const fs::path& f) {
            ++index;
            progress.file_started(index, shown_total, path_utf8(f));
        };
        hooks.file_done = [&](const fs::path& f, const Error* failure) {
            if (o.json) {
                Json r;
                r["type"] = "file";
                r["command"] = command_name(o.command);
                put_path(r, "path", f);
                r["status"] = failure == nullptr ? "ok" : "failed";
                if (failure != nullptr) {
                    r["kind"] = failure->kind();
                    put_text(r, "message", _format_worker_error(*failure).second);
                    put_text(r, "detail", failure->what());
                }
                print_json_line(r);
            }
            if (failure != nullptr) {
                progress.message("quillvane-cli: " + printable(path_utf8(f)) + ": " +
                                 printable(_format_worker_error(*failure).second));
            }
        };
        ReportingWorker worker(job_config(o, targets[k], exts, credentials), std::move(hooks));
        QObject::connect(&worker, &Worker::started, [&](int n) {
            // The worker selects again; its count replaces this PATH's preview.
            shown_total = static_cast<int>(grand_total - counts[k]) + n;
            grand_total = static_cast<std::size_t>(shown_total);
            counts[k] = static_cast<std::size_t>(n);
        });
        QObject::connect(&worker, &Worker::byte_progress,
                         [&](quint64 done, quint64 total) { progress.bytes(done, total); });
        QObject::connect(&worker, &Worker::status, [&](const QString& message) {
            // Failures of single files arrive through the hooks; this is a failure of the whole job.
            if (message.startsWith(QStringLiteral("Critical error: "))) {
                progress.message("quillvane-cli: " + printable(targets[k].given) + ": " +
                                 printable(message.toStdString()));
            }
        });
        QObject::connect(&worker, &Worker::refused, [&](const QString& message) {
            progress.message("quillvane-cli: " + printable(message.toStdString()));
        });
        QObject::connect(&worker, &Worker::remaining,
                         [&](qint64 seconds) { progress.job_remaining(static_cast<double>(seconds)); });
        QObject::connect(&worker, &Worker::finished, [&](int ok, int err, bool cancelled) {
            totals.ok += ok;
            totals.failed += err;
            totals.cancelled = totals.cancelled || cancelled;
        });
        watch.on_interrupt([&worker] { worker.cancel(); });
        worker.run();
        watch.on_interrupt(nullptr);
    }
    print_summary(o, totals, progress);
    return exit_status(totals);
}

std::string part_name(StreamPart part) {
    switch (part) {
        case StreamPart::HEADER:
            return "header";
        case StreamPart::PREAMBLE:
            return "preamble";
        case StreamPart::PRESCAN:
        case StreamPart::FRAMES:
            return "frame";
        case StreamPart::FOOTER:
            return "footer";
        case StreamPart::END:
            return "end";
    }
    return "header";
}

// "frame 2 at byte 4242", "footer at byte 9000", "preamble at byte 77", or "header".
std::string where_text(const StreamCursor& at) {
    if (at.part == StreamPart::HEADER) {
        return "header";
    }
    std::string text = part_name(at.part);
    if (at.part == StreamPart::PRESCAN || at.part == StreamPart::FRAMES) {
        text += " " + std::to_string(at.frame);
    }
    return text + " at byte " + std::to_string(at.offset);
}

int run_verify(const CliOptions& o, const std::vector<Target>& targets, const ExtFilter& exts) {
    const std::optional<fs::path> key_path =
        o.key_file ? std::optional(path_from_utf8(*o.key_file)) : std::nullopt;
    std::vector<fs::path> containers;
    for (const Target& t : targets) {
        if (!t.is_folder) {
            // A file named on the command line is checked whatever its name: reading it changes nothing.
            containers.push_back(t.path);
            continue;
        }
        const std::vector<fs::path> found = collect_files(Job::DECRYPT, t.path, exts, key_path);
        if (found.empty()) {
            throw SetupError(printable(t.given) + ": no containers to verify");
        }
        containers.insert(containers.end(), found.begin(), found.end());
    }
    const Credentials credentials = obtain_credentials(o, false);
    apply_logging(false);

    ProgressDisplay progress(progress_mode(o));
    Totals totals;
    const auto cancel_cb = [] { return InterruptWatch::interrupted(); };
    const auto on_bytes = [&](std::uint64_t done, std::uint64_t total) { progress.bytes(done, total); };
    const SecretBytes* password = credentials.password ? &*credentials.password : nullptr;
    const SecretBytes* filekey = credentials.filekey ? &*credentials.filekey : nullptr;
    // The master keys of this run only, so that containers sharing one derivation are checked at
    // key-file speed; a wrong secret is told after one derivation, before the first container.
    KeyCache keys(password, filekey, o.max_kdf_mib);
    if (!containers.empty()) {
        std::optional<std::string> refusal;
        try {
            refusal = precheck_first_container(containers.front(), keys, cancel_cb);
        } catch (const CancelledError&) {
            totals.cancelled = true;
        }
        if (refusal) {
            progress.message("quillvane-cli: " + printable(*refusal));
            totals.failed = 1;
            print_summary(o, totals, progress);
            return exit_status(totals);
        }
    }
    for (std::size_t i = 0; i < containers.size() && !totals.cancelled; ++i) {
        if (InterruptWatch::interrupted()) {
            totals.cancelled = true;
            break;
        }
        const fs::path& c = containers[i];
        progress.file_started(static_cast<int>(i + 1), static_cast<int>(containers.size()), path_utf8(c));
        StreamCursor at;
        Json r;
        r["type"] = "file";
        r["command"] = "verify";
        put_path(r, "path", c);
        try {
            const VerifyReport report = verify_file(c, password, filekey, cancel_cb, on_bytes, &at, &keys);
            ++totals.ok;
            r["status"] = "ok";
            r["frames"] = report.frames;
            r["plaintext_bytes"] = report.plaintext_bytes;
            r["trailing_bytes"] = report.trailing_bytes;
            put_text(r, "name", report.name + report.ext);
            if (report.trailing_bytes > 0) {
                const std::string warning = std::to_string(report.trailing_bytes) +
                                            " bytes after the footer at byte " +
                                            std::to_string(report.container_bytes - report.trailing_bytes) +
                                            " (not part of the container, never read)";
                r["warnings"] = Json::array({warning});
                progress.message("quillvane-cli: " + printable(path_utf8(c)) + ": warning: " + warning);
            }
            if (!o.json) {
                progress.finish();
                write_stdout("OK      " + printable(path_utf8(c)));
            }
        } catch (const CancelledError&) {
            totals.cancelled = true;
            break;
        } catch (const Error& e) {
            ++totals.failed;
            r["status"] = "failed";
            r["kind"] = e.kind();
            put_text(r, "message", _format_worker_error(e).second);
            put_text(r, "detail", e.what());
            r["part"] = part_name(at.part);
            if (at.part != StreamPart::HEADER) {
                r["offset"] = at.offset;
            }
            if (at.part == StreamPart::PRESCAN || at.part == StreamPart::FRAMES ||
                at.part == StreamPart::FOOTER) {
                r["frame"] = at.frame;
            }
            const std::string detail =
                std::string(e.kind()) + (e.what()[0] != '\0' ? ": " + std::string(e.what()) : "");
            progress.message("quillvane-cli: " + printable(path_utf8(c)) + ": " + detail + " (" +
                             where_text(at) + ")");
            if (!o.json) {
                progress.finish();
                write_stdout("FAILED  " + printable(path_utf8(c)));
            }
        }
        if (o.json) {
            print_json_line(r);
        }
    }
    print_summary(o, totals, progress);
    return exit_status(totals);
}

int run_info(const CliOptions& o, const std::vector<Target>& targets) {
    apply_logging(false);
    Totals totals;
    ProgressDisplay progress(ProgressMode::OFF);
    for (const Target& t : targets) {
        Json r;
        r["type"] = "file";
        r["command"] = "info";
        put_path(r, "path", t.path);
        try {
            const ContainerInfo info = read_container_info(t.path);
            const EncHeader& h = info.header;
            ++totals.ok;
            r["status"] = "ok";
            r["key_mode"] = h.mode == MODE_PASSWORD ? "password" : "key file";
            r["hidden_metadata"] = h.has_inner_meta;
            r["t"] = h.t;
            r["m"] = h.m;
            r["p"] = h.p;
            put_text(r, "name", h.name);
            put_text(r, "ext", h.ext);
            r["header_bytes"] = h.data_offset;
            r["container_bytes"] = info.container_bytes;
            r["chunk_bytes"] = info.chunk_bytes ? Json(*info.chunk_bytes) : Json(nullptr);
            r["frames"] = info.frames ? Json(*info.frames) : Json(nullptr);
            r["plaintext_bytes"] = info.plaintext_bytes ? Json(*info.plaintext_bytes) : Json(nullptr);
            if (o.json) {
                print_json_line(r);
                continue;
            }
            std::string text = printable(t.given) + "\n";
            text +=
                "  key mode:     " + std::string(h.mode == MODE_PASSWORD ? "password" : "key file") + "\n";
            text += "  Argon2id:     t " + std::to_string(h.t) + ", m " + std::to_string(h.m) + " KiB, p " +
                    std::to_string(h.p) +
                    (h.mode == MODE_PASSWORD ? "" : " (stored, unused with a key file)") + "\n";
            text += "  name:         " +
                    (h.has_inner_meta && h.name.empty() && h.ext.empty()
                         ? std::string("hidden inside the encrypted data")
                         : printable(h.name + h.ext)) +
                    "\n";
            text += "  chunk size:   " + (info.chunk_bytes ? human_bytes(*info.chunk_bytes) : "unreadable") +
                    "\n";
            text +=
                "  frames:       " + (info.frames ? std::to_string(*info.frames) : "no footer at the end") +
                "\n";
            text += "  plaintext:    " +
                    (info.plaintext_bytes ? std::to_string(*info.plaintext_bytes) + " bytes" +
                                                (h.has_inner_meta ? " (with the hidden name record)" : "")
                                          : "no footer at the end") +
                    "\n";
            text += "  container:    " + std::to_string(info.container_bytes) + " bytes\n";
            text += "  (the footer's figures are unverified without the secret: use verify)";
            write_stdout(text);
        } catch (const Error& e) {
            ++totals.failed;
            progress.message("quillvane-cli: " + printable(t.given) + ": " + e.kind() + ": " + e.what());
            if (o.json) {
                r["status"] = "failed";
                r["kind"] = e.kind();
                put_text(r, "message", e.what());
                print_json_line(r);
            }
        }
    }
    if (o.json) {
        print_summary(o, totals, progress);
    }
    return exit_status(totals);
}

}  // namespace

int run_command(const CliOptions& o) {
    InterruptWatch watch;
    try {
        const std::vector<Target> targets = check_paths(o);
        switch (o.command) {
            case Command::ENCRYPT:
            case Command::DECRYPT:
                return run_job(o, targets, filter_of(o), watch);
            case Command::VERIFY:
                return run_verify(o, targets, filter_of(o));
            case Command::INFO:
                return run_info(o, targets);
            default:
                return EXIT_USAGE;
        }
    } catch (const SetupError& e) {
        std::fprintf(stderr, "quillvane-cli: %s\n", e.what());
        return EXIT_USAGE;
    } catch (const SetupInterrupted&) {
        std::fprintf(stderr, "quillvane-cli: interrupted\n");
        return EXIT_INTERRUPTED;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillvane-cli: %s\n", printable(e.what()).c_str());
        return EXIT_USAGE;
    }
}

}  // namespace quillvane::cli
