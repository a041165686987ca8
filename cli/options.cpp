// The option parser. Every rule that needs no file system lives here, so that a bad command line is
// refused before any secret is asked for or any file is touched.
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "cli/printable.h"
#include "common/limits.h"

namespace quillvane::cli {

namespace {

// Carries a refusal out of the parse from any depth: whole_number, apply and parse_or_throw throw
// it, and parse_options turns it into a UsageError. A call to one of them from elsewhere would
// need its own catch.
struct Usage {
    std::string message;
};

// Options that take a value, and the commands each applies to.
enum : unsigned { ENC = 1, DEC = 2, VER = 4, INF = 8, KEY = 16 };

struct OptionRule {
    // Without dashes. A one-letter name marks an option that exists in short form only;
    // option_text and the long-option lookup both go by the length.
    std::string_view long_name;
    char short_name;  // 0 when none
    bool takes_value;
    unsigned commands;
};

// A new option needs a row here and a branch in apply: with the row alone it would be accepted and
// silently do nothing. Names and nonzero letters must be unique, since the lookups return the
// first match.
constexpr OptionRule OPTIONS[] = {
    {"key", 0, true, ENC | DEC | VER},
    {"password-fd", 0, true, ENC | DEC | VER},
    {"password-file", 0, true, ENC | DEC | VER},
    {"filter", 0, true, ENC | DEC | VER},
    {"hide-metadata", 0, false, ENC},
    {"backup", 0, false, ENC | DEC},
    {"verify-before-remove", 0, false, ENC},
    {"log", 0, true, ENC | DEC},
    {"chunk-mib", 0, true, ENC},
    {"t", 't', true, ENC},
    {"m", 'm', true, ENC},
    {"p", 'p', true, ENC},
    {"derive-once", 0, false, ENC},
    {"max-kdf-mib", 0, true, ENC | DEC | VER},
    {"quiet", 'q', false, ENC | DEC | VER | INF | KEY},
    {"json", 0, false, ENC | DEC | VER | INF | KEY},
    {"help", 'h', false, ENC | DEC | VER | INF | KEY},
    {"version", 0, false, ENC | DEC | VER | INF | KEY},
};

// Maps a command to its bit in OptionRule::commands. HELP and VERSION fall to 0, which would match
// no option, but parse_or_throw returns for both before it asks.
unsigned command_bit(Command c) {
    switch (c) {
        case Command::ENCRYPT:
            return ENC;
        case Command::DECRYPT:
            return DEC;
        case Command::VERIFY:
            return VER;
        case Command::INFO:
            return INF;
        case Command::KEYGEN:
            return KEY;
        default:
            return 0;
    }
}

// Gives the name used in messages, whichever form was typed: -q is reported as "--quiet", while
// the row "t" becomes "-t".
std::string option_text(const OptionRule& rule) {
    return rule.long_name.size() == 1 ? "-" + std::string(rule.long_name)
                                      : "--" + std::string(rule.long_name);
}

std::optional<Command> command_from(std::string_view word) {
    if (word == "encrypt") {
        return Command::ENCRYPT;
    }
    if (word == "decrypt") {
        return Command::DECRYPT;
    }
    if (word == "verify") {
        return Command::VERIFY;
    }
    if (word == "info") {
        return Command::INFO;
    }
    if (word == "keygen") {
        return Command::KEYGEN;
    }
    if (word == "help") {
        return Command::HELP;
    }
    if (word == "version") {
        return Command::VERSION;
    }
    return std::nullopt;
}

// Converts the text or throws Usage, naming the option and the range; both bounds are included.
// from_chars reads no leading blank or plus sign, and no minus sign for an unsigned type, so " 5",
// "+5" and "-5" are refused.
std::uint64_t whole_number(const OptionRule& rule, std::string_view text, std::uint64_t lo,
                           std::uint64_t hi) {
    std::uint64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // ec reports text without leading digits or a number too large for 64 bits; ptr != end reports
    // trailing characters, since "8x" parses as 8 and stops at the x.
    if (text.empty() || ec != std::errc() || ptr != end || v < lo || v > hi) {
        throw Usage{option_text(rule) + " takes a whole number from " + std::to_string(lo) + " to " +
                    std::to_string(hi) + ", not \"" + std::string(text) + "\""};
    }
    return v;
}

// An option as read, kept until the command is known. rule points into OPTIONS, which has static
// storage, so comparing two pointers tells whether the same option was given twice, even as -q and
// --quiet.
struct Pending {
    const OptionRule* rule;
    std::string value;
};

// Stores one value that has passed the applicability check, converting and range-checking numbers
// on the way. There is no branch for help or version, which the parse loop handles itself and
// never puts in its list.
void apply(CliOptions& o, const OptionRule& rule, const std::string& value) {
    const std::string_view name = rule.long_name;
    if (name == "key") {
        o.key_file = value;
    } else if (name == "password-fd") {
        o.password_fd = static_cast<int>(whole_number(rule, value, 0, 1 << 20));
    } else if (name == "password-file") {
        o.password_file = value;
    } else if (name == "filter") {
        o.filter = value;
    } else if (name == "hide-metadata") {
        o.hide_metadata = true;
    } else if (name == "backup") {
        o.backup = true;
    } else if (name == "verify-before-remove") {
        o.verify_before_remove = true;
    } else if (name == "log") {
        o.log_file = value;
    } else if (name == "chunk-mib") {
        const auto mib = static_cast<std::uint32_t>(whole_number(rule, value, 1, MAX_CHUNK_BYTES >> 20));
        // The range alone is not enough: it would let through sizes between the listed ones, such
        // as 3.
        if (std::find(CHUNK_CHOICES_MIB.begin(), CHUNK_CHOICES_MIB.end(), mib) == CHUNK_CHOICES_MIB.end()) {
            throw Usage{"--chunk-mib takes 1, 2, 4, 8, 16, 32, 64, 128 or 256, not \"" + value + "\""};
        }
        o.chunk_mib = mib;
    } else if (name == "t") {
        o.t = static_cast<std::uint32_t>(whole_number(rule, value, MIN_ARGON_T, MAX_ARGON_T));
    } else if (name == "m") {
        o.m = static_cast<std::uint32_t>(whole_number(rule, value, MIN_ARGON_M_KIB, MAX_ARGON_M_KIB));
    } else if (name == "p") {
        o.p = static_cast<std::uint32_t>(whole_number(rule, value, MIN_ARGON_P, MAX_ARGON_P));
    } else if (name == "derive-once") {
        o.derive_once = true;
    } else if (name == "max-kdf-mib") {
        // 2^40 MiB is 2^60 bytes, so a limit at the top of the range can still be turned into
        // bytes within 64 bits.
        o.max_kdf_mib = whole_number(rule, value, 1, std::uint64_t{1} << 40);
    } else if (name == "quiet") {
        o.quiet = true;
    } else if (name == "json") {
        o.json = true;
    }
}

// Recognises the refused names alone or followed by '='. --password-fd and --password-file must
// pass, and they do: the character after "--password" is '-', not '='.
bool is_password_argument(std::string_view arg) {
    for (std::string_view refused : {"--password", "--passphrase", "--pass"}) {
        if (arg == refused || (arg.size() > refused.size() && arg.substr(0, refused.size()) == refused &&
                               arg[refused.size()] == '=')) {
            return true;
        }
    }
    return false;
}

const OptionRule* find_long(std::string_view name) {
    for (const OptionRule& rule : OPTIONS) {
        if (rule.long_name == name) {
            return &rule;
        }
    }
    return nullptr;
}

const OptionRule* find_short(char c) {
    for (const OptionRule& rule : OPTIONS) {
        if (rule.short_name == c) {
            return &rule;
        }
    }
    return nullptr;
}

// Works in two passes. The loop sorts the arguments into command, paths and pending options; after
// it, the options are checked against the command and applied, and then the rules between options
// are tested. Options may stand before the command, as in "--key k encrypt dir", so applying them
// in the loop would be too early. Throws Usage at the first rule broken.
CliOptions parse_or_throw(const std::vector<std::string>& args) {
    CliOptions o;
    std::optional<Command> command;
    std::vector<Pending> given;
    bool help = false;
    bool version = false;
    bool options_end = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument count as plain words. The first plain word is the
        // command, even after "--", and the later ones are paths, so "encrypt -- -x" names the
        // path "-x".
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!command) {
                command = command_from(arg);
                if (!command) {
                    throw Usage{"unknown command \"" + arg + "\" (encrypt, decrypt, verify, info or keygen)"};
                }
            } else {
                o.paths.push_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        // This has to come before the lookup: the unknown-option message quotes the argument, and
        // would print the password in "--password=...". The message here leaves the argument out.
        if (is_password_argument(arg)) {
            throw Usage{
                "a password is never taken as an argument (other users can read it in the process "
                "list): use --password-fd N, --password-file FILE, the environment variable "
                "QUILLVANE_PASSWORD or the prompt"};
        }
        const OptionRule* rule = nullptr;
        std::optional<std::string> inline_value;
        if (arg.rfind("--", 0) == 0) {
            const std::string body = arg.substr(2);
            // Only the first '=' separates, so "--key=a=b" gives the value "a=b". Without one, eq
            // is npos and substr(0, eq) takes the whole body.
            const std::size_t eq = body.find('=');
            const std::string name = body.substr(0, eq);
            // The Argon2id letters are short options only: "--t" is as unknown as "--x".
            rule = name.size() > 1 ? find_long(name) : nullptr;
            if (rule == nullptr) {
                throw Usage{"unknown option \"" + arg + "\" (see --help)"};
            }
            if (eq != std::string::npos) {
                inline_value = body.substr(eq + 1);
            }
        } else {
            rule = find_short(arg[1]);
            if (rule == nullptr) {
                throw Usage{"unknown option \"" + arg + "\" (see --help)"};
            }
            // Text after the letter is the value, as in "-t5"; an equals sign would become part of
            // it, so "-t=5" fails as a number. Flags cannot be bundled: "-qh" is refused because
            // -q takes no value.
            if (arg.size() > 2) {
                if (!rule->takes_value) {
                    throw Usage{"unknown option \"" + arg + "\" (see --help)"};
                }
                inline_value = arg.substr(2);
            }
        }
        std::string value;
        if (rule->takes_value) {
            if (inline_value) {
                value = *inline_value;
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it looks like: in "--key --quiet" the key
                // file is "--quiet". The increment keeps the loop from reading it again.
                value = args[++i];
            } else {
                throw Usage{option_text(*rule) + " needs a value"};
            }
        } else if (inline_value) {
            throw Usage{option_text(*rule) + " takes no value"};
        }
        // help and version bypass the list, so they may be repeated and go with any command. The
        // loop still runs to its end: "--help --bogus" is refused for the unknown option.
        if (rule->long_name == "help") {
            help = true;
            continue;
        }
        if (rule->long_name == "version") {
            version = true;
            continue;
        }
        for (const Pending& earlier : given) {
            if (earlier.rule == rule) {
                throw Usage{option_text(*rule) + " is given twice"};
            }
        }
        given.push_back(Pending{rule, value});
    }

    // Help is tested before version, and both before the checks below, so "encrypt --help"
    // succeeds without a path, and pending options are dropped unchecked, even "-t abc".
    if (help || (command && *command == Command::HELP)) {
        o.command = Command::HELP;
        return o;
    }
    if (version || (command && *command == Command::VERSION)) {
        o.command = Command::VERSION;
        return o;
    }
    if (!command) {
        throw Usage{"no command given (encrypt, decrypt, verify, info or keygen; see --help)"};
    }
    o.command = *command;
    for (const Pending& g : given) {
        // Applicability comes before conversion: "decrypt -t abc" is told that -t does not apply,
        // not that abc is no number.
        if ((g.rule->commands & command_bit(o.command)) == 0) {
            throw Usage{option_text(*g.rule) + " does not apply to " + command_name(o.command)};
        }
        apply(o, *g.rule, g.value);
    }
    // Counts whether each source was given, not what it holds: descriptor 0 and an empty file name
    // both count.
    const int secret_sources = (o.key_file ? 1 : 0) + (o.password_fd ? 1 : 0) + (o.password_file ? 1 : 0);
    if (secret_sources > 1) {
        throw Usage{"give one of --key, --password-fd and --password-file"};
    }
    if (o.derive_once && o.key_file) {
        throw Usage{"--derive-once applies to a password only (a key file needs no derivation)"};
    }
    if (o.hide_metadata && o.filter) {
        throw Usage{
            "--filter cannot be combined with --hide-metadata (hidden names cannot be filtered "
            "when decrypting)"};
    }
    if (o.paths.empty()) {
        throw Usage{std::string("missing PATH: ") + command_name(o.command) +
                    (o.command == Command::KEYGEN ? " FILE" : " PATH...")};
    }
    if (o.command == Command::KEYGEN && o.paths.size() > 1) {
        throw Usage{"keygen writes one FILE, not " + std::to_string(o.paths.size())};
    }
    return o;
}

}  // namespace

// Gives the four members that have no initialiser in the header their values; an option that is
// not given leaves its default in place.
CliOptions::CliOptions()
    : chunk_mib(DEFAULT_CHUNK_MIB), t(DEFAULT_ARGON_T), m(DEFAULT_ARGON_M), p(DEFAULT_ARGON_P) {}

ParseResult parse_options(const std::vector<std::string>& args) {
    try {
        return parse_or_throw(args);
    } catch (const Usage& u) {
        // Arguments are quoted in the message: a control character in one must not reach the terminal
        // raw or break the message's single line.
        return UsageError{printable(u.message)};
    }
}

// The switch covers every enumerator, so the last return serves only a value outside the enum. The
// messages in parse_or_throw rely on the result never being null.
const char* command_name(Command command) {
    switch (command) {
        case Command::ENCRYPT:
            return "encrypt";
        case Command::DECRYPT:
            return "decrypt";
        case Command::VERIFY:
            return "verify";
        case Command::INFO:
            return "info";
        case Command::KEYGEN:
            return "keygen";
        case Command::HELP:
            return "help";
        case Command::VERSION:
            return "version";
    }
    return "help";
}

// The limits, defaults and chunk sizes in this text are typed out, not taken from the constants
// that the parser uses. A change to OPTIONS, to the checks in apply or to a default has to be
// repeated here by hand.
std::string help_text() {
    return R"(Usage: quillvane-cli COMMAND [OPTIONS] PATH...

Encrypts, in place, every file of a folder tree (or single files) into authenticated .enc containers,
decrypts them again, and checks containers without writing anything.

Commands:
  encrypt PATH...      encrypt each file, or every file below each folder; the inputs are removed
  decrypt PATH...      decrypt each container, or every .enc file below each folder; containers removed
  verify PATH...       read and check every container fully (key, frames, footer); writes nothing
  info PATH...         show the header and footer fields of containers (a folder: each container below
                       it); needs no secret
  keygen FILE          write a new key file: 32 random bytes, read-only for its owner; an existing FILE
                       is never replaced. Keep it safe: without it the files cannot be recovered

Secret (encrypt, decrypt, verify), one of:
  --key FILE           a key file of exactly 32 bytes
  --password-fd N      read the password from file descriptor N (up to the first line break)
  --password-file FILE read the password from the first line of FILE
  QUILLVANE_PASSWORD   (environment variable) the password
  otherwise the password is asked for on the terminal, without echo (twice for encrypt); an empty or
  mismatched entry is asked for again, three tries in all.
  A password is never taken as an argument: it would show in the process list.

Job options:
  --filter ".txt .pdf" only files (decrypt, verify: containers of files) with these extensions
  --hide-metadata      encrypt: store name and extension inside the encrypted data
  --backup             keep a copy of each input in a "backup" sub-folder of the job folder
  --verify-before-remove
                       encrypt: read each container back from the disk and verify it in full before
                       its original is removed (one more read of every container)
  --log FILE           write the run log to FILE (INFO and above); never a secret or a job's file
  --chunk-mib N        encrypt: chunk size in MiB: 1, 2, 4, 8, 16, 32, 64, 128 or 256 (default 8)
  -t N                 encrypt: Argon2id passes, 1 to 10 (default 5)
  -m KIB               encrypt: Argon2id memory in KiB, 32768 to 1048576 (default 262144)
  -p N                 encrypt: Argon2id lanes, 1 to 16 (default 6)
  --derive-once        encrypt with a password: derive the key once for the whole job instead of once
                       per file (much faster for many files); the containers of the job then share
                       one salt and parameters, which shows that they share a password. Each still has
                       its own content key and opens on its own.
  --max-kdf-mib N      the most memory (MiB) one key derivation may take; a container asking for more,
                       or for more than the process can have, fails with "Needs ... MiB"

Output:
  -q, --quiet          no progress and no summary; failures are still reported
  --json               one JSON object per file and a summary object on standard output
  -h, --help           this text
  --version            the program's version

Progress and diagnostics go to standard error; progress is redrawn in place on a terminal.
Ctrl-C (or SIGTERM) stops after the current step: no half-written file is left.

Exit status: 0 every file succeeded; 1 some files failed, or the job warned; 2 usage or set-up error
(another job running on the tree included); 130 interrupted.

Examples:
  quillvane-cli encrypt --key ~/vault.key ~/Documents/taxes
  quillvane-cli encrypt --derive-once --password-file ~/.config/pw ~/Photos
  quillvane-cli decrypt --password-file ~/.config/pw ~/Documents/taxes
  quillvane-cli verify --key ~/vault.key /mnt/backup/taxes
  quillvane-cli info --json /mnt/backup/taxes/3f9c0e1a2b3c4d5e6f708192a3b4c5d6.enc
  quillvane-cli keygen ~/vault.key
)";
}

}  // namespace quillvane::cli
