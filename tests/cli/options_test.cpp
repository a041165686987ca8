// The option parser as a pure function: what each command line becomes, and the one-line reason for
// every command line it refuses.
#include <gtest/gtest.h>

#include "cli/options.h"

namespace quillvane::cli {
namespace {

// Checks the option parser by feeding it argument vectors and looking at which side of the
// returned ParseResult comes back. Accepted lines must hold a CliOptions, which a small check per
// row inspects; refused lines must hold a UsageError whose text is compared in full. A last test
// covers attempts to pass a password as an argument, where the message must explain the refusal
// without echoing the value. Each case is a table row run under a trace of its arguments, so a
// failure names the command line that caused it.
TEST(Options, AcceptedCommandLines) {
    struct Row {
        std::vector<std::string> args;
        // Looks only at the fields its row is about, so a wrong value in a field no check mentions
        // goes unnoticed.
        std::function<void(const CliOptions&)> check;
    };
    const std::vector<Row> rows = {
        {{"encrypt", "dir"},
         [](const CliOptions& o) {
             EXPECT_EQ(o.command, Command::ENCRYPT);
             EXPECT_EQ(o.paths, std::vector<std::string>{"dir"});
             // This row gives no options, so these four numbers pin the defaults; changing a
             // default in the parser means changing them here.
             EXPECT_EQ(o.t, 5u);
             EXPECT_EQ(o.m, 262144u);
             EXPECT_EQ(o.p, 6u);
             EXPECT_EQ(o.chunk_mib, 8u);
             EXPECT_FALSE(o.verify_before_remove);
         }},
        {{"--json", "encrypt", "a", "-t3", "-m", "32768", "-p16", "b", "--chunk-mib=256", "--hide-metadata",
          "--verify-before-remove"},
         [](const CliOptions& o) {
             // The flag stands before the command in this row, and paths and options are mixed
             // after it, so the order of arguments must not matter.
             EXPECT_TRUE(o.json);
             // The extra parentheses keep the comma between "a" and "b" from splitting the macro's
             // arguments; the one-element lists elsewhere do without them.
             EXPECT_EQ(o.paths, (std::vector<std::string>{"a", "b"}));
             // Covers the spellings of a value: attached as in -t3, separate as in -m 32768, and
             // after an equals sign as in --chunk-mib=256.
             EXPECT_EQ(o.t, 3u);
             EXPECT_EQ(o.m, 32768u);
             EXPECT_EQ(o.p, 16u);
             EXPECT_EQ(o.chunk_mib, 256u);
             EXPECT_TRUE(o.hide_metadata);
             EXPECT_TRUE(o.verify_before_remove);
         }},
        {{"decrypt", "--key", "k.key", "--filter", ".txt .pdf", "--backup", "--log", "run.log", "-q", "--",
          "-odd"},
         [](const CliOptions& o) {
             EXPECT_EQ(o.key_file, "k.key");
             // The list arrives as one string with its space kept; the parser does not split it.
             EXPECT_EQ(o.filter, ".txt .pdf");
             EXPECT_TRUE(o.backup);
             EXPECT_EQ(o.log_file, "run.log");
             EXPECT_TRUE(o.quiet);
             EXPECT_EQ(o.paths, std::vector<std::string>{"-odd"}) << "after --, a leading dash is a name";
         }},
        {{"verify", "--password-fd", "7", "x.enc"}, [](const CliOptions& o) { EXPECT_EQ(o.password_fd, 7); }},
        {{"encrypt", "--derive-once", "--max-kdf-mib", "2048", "x"},
         [](const CliOptions& o) {
             EXPECT_TRUE(o.derive_once);
             EXPECT_EQ(o.max_kdf_mib, 2048U);
         }},
        {{"decrypt", "x"},
         [](const CliOptions& o) {
             EXPECT_FALSE(o.derive_once);
             // Tests false when the option is absent, which the row above tells apart from a given
             // 2048.
             EXPECT_FALSE(o.max_kdf_mib);
         }},
        {{"info", "x.enc"}, [](const CliOptions& o) { EXPECT_EQ(o.command, Command::INFO); }},
        {{"encrypt", "--help"}, [](const CliOptions& o) { EXPECT_EQ(o.command, Command::HELP); }},
        {{"--version"}, [](const CliOptions& o) { EXPECT_EQ(o.command, Command::VERSION); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        const ParseResult parsed = parse_options(r.args);
        // The streamed message is evaluated only when the assertion fails, so std::get<UsageError>
        // is not reached while the result holds a CliOptions.
        ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed)) << std::get<UsageError>(parsed).message;
        r.check(std::get<CliOptions>(parsed));
    }
}

TEST(Options, RefusedCommandLines) {
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    // Numeric rows sit just outside the limits: 11 where 10 is the highest, 32767 where 32768 is
    // the lowest. "+1" is refused although 1 is in range, so a sign is not accepted, and the
    // twenty-digit value, too large for 64 bits, must give the ordinary range message instead of
    // wrapping round to something valid.
    const std::vector<Row> rows = {
        {{}, "no command given (encrypt, decrypt, verify, info or keygen; see --help)"},
        {{"encrypt"}, "missing PATH: encrypt PATH..."},
        {{"info"}, "missing PATH: info PATH..."},
        {{"keygen"}, "missing PATH: keygen FILE"},
        {{"keygen", "a.key", "b.key"}, "keygen writes one FILE, not 2"},
        {{"keygen", "--key", "k", "a.key"}, "--key does not apply to keygen"},
        {{"shred", "x"}, "unknown command \"shred\" (encrypt, decrypt, verify, info or keygen)"},
        {{"encrypt", "--pasword-fd", "3", "x"}, "unknown option \"--pasword-fd\" (see --help)"},
        {{"encrypt", "--t", "3", "x"}, "unknown option \"--t\" (see --help)"},
        {{"encrypt", "-qq", "x"}, "unknown option \"-qq\" (see --help)"},
        {{"encrypt", "x", "-t"}, "-t needs a value"},
        {{"encrypt", "--json=yes", "x"}, "--json takes no value"},
        {{"encrypt", "-t", "11", "x"}, "-t takes a whole number from 1 to 10, not \"11\""},
        {{"encrypt", "-m", "32767", "x"}, "-m takes a whole number from 32768 to 1048576, not \"32767\""},
        {{"encrypt", "-p", "+1", "x"}, "-p takes a whole number from 1 to 16, not \"+1\""},
        {{"encrypt", "-t", "99999999999999999999", "x"},
         "-t takes a whole number from 1 to 10, not \"99999999999999999999\""},
        {{"encrypt", "--chunk-mib", "3", "x"},
         "--chunk-mib takes 1, 2, 4, 8, 16, 32, 64, 128 or 256, not \"3\""},
        {{"encrypt", "-t", "2", "-t", "3", "x"}, "-t is given twice"},
        {{"decrypt", "-t", "2", "x"}, "-t does not apply to decrypt"},
        {{"verify", "--backup", "x"}, "--backup does not apply to verify"},
        {{"decrypt", "--verify-before-remove", "x"}, "--verify-before-remove does not apply to decrypt"},
        {{"decrypt", "--derive-once", "x"}, "--derive-once does not apply to decrypt"},
        {{"encrypt", "--derive-once", "--key", "k", "x"},
         "--derive-once applies to a password only (a key file needs no derivation)"},
        {{"verify", "--max-kdf-mib", "0", "x"},
         "--max-kdf-mib takes a whole number from 1 to 1099511627776, not \"0\""},
        {{"info", "--key", "k", "x"}, "--key does not apply to info"},
        {{"encrypt", "--key", "k", "--password-fd", "3", "x"},
         "give one of --key, --password-fd and --password-file"},
        {{"encrypt", "--hide-metadata", "--filter", ".txt", "x"},
         "--filter cannot be combined with --hide-metadata (hidden names cannot be filtered when "
         "decrypting)"},
        {{"encrypt", "--password-fd", "-1", "x"},
         "--password-fd takes a whole number from 0 to 1048576, not \"-1\""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        const ParseResult parsed = parse_options(r.args);
        // Must be fatal: std::get on the other alternative would throw. A row that is wrongly
        // accepted therefore ends the test, and the rows after it do not run.
        ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
        // Compares the whole text, so any rewording in the parser, even of punctuation, needs the
        // same edit in the table.
        EXPECT_EQ(std::get<UsageError>(parsed).message, r.message);
    }
}

TEST(Options, APasswordIsNeverAnArgument) {
    // Tries the value as a separate argument, joined with an equals sign, and under the
    // --passphrase spelling, across three commands.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"encrypt", "--password", "hunter2", "x"},
                                               {"decrypt", "x", "--password=hunter2"},
                                               {"verify", "--passphrase", "hunter2", "x"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ParseResult parsed = parse_options(args);
        ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
        const std::string& message = std::get<UsageError>(parsed).message;
        // Matches a fragment only, so the rest of the sentence may be reworded freely.
        EXPECT_NE(message.find("never taken as an argument"), std::string::npos);
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << "the refused password is not repeated";
    }
}

}  // namespace
}  // namespace quillvane::cli
