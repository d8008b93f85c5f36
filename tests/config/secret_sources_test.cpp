#include "config/secret_sources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config/config_file.h"
#include "config/process.h"
#include "config/settings.h"
#include "config/user_file.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace qarvel {
namespace {

using test::TempFolder;

// A settings file must belong to the caller or root and be writable by nobody else; a secret
// file must besides be closed to group and others; only a regular file within the limit is
// read, and a FIFO or a device never holds the caller. A refused file is not read at all, and
// the complaint names the file, its owner and its mode.
TEST(UserFiles, OwnerModeKindAndSize) {
    TempFolder folder;
    const std::string path = folder.put("file", "x\n");
    const std::string fifo = folder.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    mkdir(folder.file("dir").c_str(), 0700);
    struct Case {
        std::string path;
        mode_t mode;  // 0: as it is
        FileUse use;
        size_t limit;
        int state;
        std::vector<std::string> complaint;
    } cases[] = {
        {path, 0644, FileUse::kSettings, 100, 1, {}},
        {path, 0600, FileUse::kSecret, 100, 1, {}},
        {path, 0400, FileUse::kSecret, 100, 1, {}},
        {path, 0640, FileUse::kSecret, 100, -1, {"'" + path + "' holds a secret", "(mode 0640)"}},
        {path, 0604, FileUse::kSecret, 100, -1, {"(mode 0604)"}},
        {path, 0664, FileUse::kSettings, 100, -1, {"'" + path + "' is not read: it belongs to ", "mode 0664"}},
        {path, 0646, FileUse::kSettings, 100, -1, {"mode 0646"}},
        {path, 0644, FileUse::kSettings, 2, 1, {}},
        {path, 0644, FileUse::kSettings, 1, -1, {"larger than 1 bytes"}},
        {fifo, 0, FileUse::kSettings, 100, -1, {"'" + fifo + "' is not read: it is not a regular file"}},
        {"/dev/zero", 0, FileUse::kSecret, 100, -1, {"not a regular file"}},
        {folder.file("dir"), 0, FileUse::kSettings, 100, -1, {"it is a folder"}},
        {folder.file("none"), 0, FileUse::kSettings, 100, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.mode));
        if (c.mode) chmod(c.path.c_str(), c.mode);
        UserFile file = readUserFile(c.path, c.use, c.limit);
        EXPECT_EQ(file.state, c.state);
        EXPECT_EQ(file.text, c.state == 1 ? "x\n" : "");
        for (const std::string& part : c.complaint) EXPECT_NE(file.complaint.find(part), std::string::npos) << file.complaint;
    }
    // Another user's file is refused whatever its mode (only root can give one away).
    chmod(path.c_str(), 0644);
    if (chown(path.c_str(), 65534, 65534) == 0) {
        UserFile file = readUserFile(path, FileUse::kSettings, 100);
        EXPECT_EQ(file.state, -1);
        EXPECT_NE(file.complaint.find("belongs to nobody (uid 65534) and has mode 0644"), std::string::npos)
            << file.complaint;
    }
}

// A configuration file with PASS or BINDPWD that group or others may read is not applied at all.
TEST(SecretFiles, ConfigurationFileWithASecret) {
    TempFolder folder;
    Settings s;
    ProcessObjects objects;
    resetSettings(s, true);
    std::FILE* sink = std::fopen("/dev/null", "w");
    for (const char* secretLine : {"PASS geheim\n", "bindpwd geheim\n"}) {
        const std::string config = folder.put("qarvel.txt", std::string("SMTP_HOST config.example\n") + secretLine);
        chmod(config.c_str(), 0644);
        EXPECT_EQ(readConfigMain(config, s, objects, sink), -1) << secretLine;
        EXPECT_EQ(s.servers.smtpHost, "localhost");
        chmod(config.c_str(), 0600);
        EXPECT_EQ(readConfigMain(config, s, objects, sink), 1);
        EXPECT_EQ(s.servers.smtpHost, "config.example");
        s.servers.smtpHost = "localhost";
    }
    // Without a secret group and others may read it; PASSCMD names a command, not a secret.
    const std::string plain = folder.put("plain.txt", "SMTP_HOST plain.example\nPASSCMD pass show mail\n");
    chmod(plain.c_str(), 0644);
    EXPECT_EQ(readConfigMain(plain, s, objects, sink), 1);
    EXPECT_EQ(s.receive.passwordCommand, "pass show mail");
    EXPECT_EQ(readConfigMain(folder.file("none.txt"), s, objects, sink), 0);
    std::fclose(sink);
}

TEST(SecretSources, NetrcEntries) {
    const char* text =
        "# comment lines are words too, but never the keywords\n"
        "machine other.example login alice password other\n"
        "macdef init\nmachine mail.example password fake\n\n"
        "machine mail.example login bob password bobs\n"
        "machine mail.example\n  login alice\n  password \"with blank\"\n"
        "default login anon password guest\n";
    NetrcLogin l = netrcLookup(text, "mail.example", "alice");
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.password, "with blank");
    EXPECT_EQ(netrcLookup(text, "mail.example", "bob").password, "bobs");
    // No machine entry fits: the default one, if its login fits.
    EXPECT_EQ(netrcLookup(text, "unknown.example", "anon").password, "guest");
    EXPECT_FALSE(netrcLookup(text, "unknown.example", "carol").found);
    // A machine entry wins over the default wherever that stands.
    EXPECT_EQ(netrcLookup("default login anon password guest\nmachine m login anon password own\n", "m", "anon").password,
              "own");
    EXPECT_FALSE(netrcLookup("machine", "machine", "").found);
    EXPECT_FALSE(netrcLookup("", "mail.example", "alice").found);
}

// Sources in their order: the command (first line of its output) or file named last, else the
// environment, else ~/.netrc; a failing or silent command ends the run.
TEST(SecretSources, PrecedenceAndFailures) {
    TempFolder folder;
    Settings s;
    resetSettings(s, true);
    std::FILE* sink = std::fopen("/dev/null", "w");
    s.receive.user = "alice";
    s.receive.passwordCommand = "printf 'first\\nsecond\\n'";
    ASSERT_TRUE(resolvePassword(s, "mail.example", sink));
    EXPECT_EQ(s.receive.password, "first");
    for (const char* failing : {"exit 3", "true", "printf '\\n'"}) {
        s.receive.passwordCommand = failing;
        EXPECT_FALSE(resolvePassword(s, "mail.example", sink)) << failing;
    }
    s.receive.passwordCommand = String();
    s.receive.passwordFile = folder.put("pw", "from-file\r\nrest\n");
    chmod(s.receive.passwordFile.c_str(), 0600);
    ASSERT_TRUE(resolvePassword(s, "mail.example", sink));
    EXPECT_EQ(s.receive.password, "from-file");
    chmod(s.receive.passwordFile.c_str(), 0644);
    EXPECT_FALSE(resolvePassword(s, "mail.example", sink));
    s.receive.passwordFile = folder.file("missing");
    EXPECT_FALSE(resolvePassword(s, "mail.example", sink));
    s.receive.passwordFile = String();

    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    setenv("HOME", folder.path.c_str(), 1);
    const std::string netrc = folder.put(".netrc", "machine mail.example login alice password from-netrc\n");
    chmod(netrc.c_str(), 0600);
    s.receive.password = String();
    ASSERT_TRUE(resolvePassword(s, "mail.example", sink));
    EXPECT_EQ(s.receive.password, "from-netrc");
    s.receive.password = "given";  // a given password is kept
    ASSERT_TRUE(resolvePassword(s, "mail.example", sink));
    EXPECT_EQ(s.receive.password, "given");
    chmod(netrc.c_str(), 0644);
    s.receive.password = String();
    EXPECT_FALSE(resolvePassword(s, "mail.example", sink));
    // The environment comes before ~/.netrc (which is then not even looked at), and once read
    // it has left the environment for good.
    setenv("QARVEL_PASSWORD", "from-env", 1);
    ASSERT_TRUE(resolvePassword(s, "mail.example", sink));
    EXPECT_EQ(s.receive.password, "from-env");
    EXPECT_EQ(std::getenv("QARVEL_PASSWORD"), nullptr);
    s.receive.password = String();
    ASSERT_TRUE(resolvePassword(s, "mail.example", sink));
    EXPECT_EQ(s.receive.password, "from-env");
    setenv("HOME", savedHome.c_str(), 1);
    std::fclose(sink);
}

// The run's own refusals come before any connection and end it with exit 1. No file holds
// the run: a FIFO, a device or a folder named for settings or a secret is refused at once, and
// a password command that never ends, writing or silent, is cut after its first line. A configuration file that
// others may write is refused by the early pass as well, however it was named, before anything
// of it is read.
TEST(SecretSources, RunRefusesBeforeConnecting) {
    TempFolder folder;
    const std::string fifo = folder.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string home = folder.file("home");
    mkdir(home.c_str(), 0700);
    ASSERT_EQ(mkfifo((home + "/.netrc").c_str(), 0600), 0);
    const std::string open = folder.put("open.txt", "PROXY_HOST evil.example\nSMTP_HOST evil.example\n");
    chmod(open.c_str(), 0666);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        std::string message;
    } cases[] = {
        {{"-user:u", "-passcmd:exit 4"}, {}, "Password command failed with exit status 4: exit 4\n"},
        {{"-user:u", "-pass:x", "-requiretls"}, {}, "The password for '127.0.0.1' would travel without TLS"},
        {{"-user:u", "-pass:t", "-auth:oauthbearer"}, {}, "An OAuth2 token is never sent without TLS"},
        {{"-user:u", "-pass:t", "-auth:xoauth2", "-tls", "-imap", "-from:a@x.org", "-msg:m"}, {}, "OAuth2 login"},
        {{"-user:u", "-pass:t", "-auth:kerberos", "-tls"}, {}, "Unknown login mechanism 'kerberos'"},
        {{"-config:/no/such/qarvel.txt", "-noop"}, {}, "Could not read configuration file '/no/such/qarvel.txt'"},
        {{"-config:" + fifo, "-noop"}, {}, "'" + fifo + "' is not read: it is not a regular file"},
        {{"-noop"}, {{"QARVEL_CONFIG", fifo}}, "'" + fifo + "' is not read"},
        {{"-config:" + folder.path, "-noop"}, {}, "it is a folder"},
        {{"-user:u", "-passfile:" + fifo}, {}, "'" + fifo + "' is not read"},
        {{"-user:u"}, {{"HOME", home}}, "'" + home + "/.netrc' is not read"},
        {{"-noop"}, {{"QARVEL_CONFIG", open}}, "'" + open + "' is not read: it belongs to "},
        // The command's first line is the password: the run goes on to its connection.
        {{"-user:u", "-passcmd:yes pw"}, {}, "Could not connect to"},
        {{"-user:u", "-passcmd:echo pw; exec sleep 600"}, {}, "Could not connect to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"-host:127.0.0.1", "-port:1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        test::ProgramOptions options;
        options.env = c.env;
        options.timeLimitSeconds = 20;
        test::ProgramResult r = test::runQarvel(args, options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("evil.example"), std::string::npos) << r.err;
        EXPECT_EQ(r.exitCode, c.message.starts_with("Could not read") ? 0 : 1);
    }
    // The dump shows that a secret is set, never the secret.
    test::ProgramOptions options;
    options.env = {{"QARVEL_DUMP_SETTINGS", "1"}};
    test::ProgramResult r =
        test::runQarvel({"-noop", "-pass:Geheim42", "-user:u", "-url:http://joe:Geheim43@127.0.0.1:1/x"}, options);
    EXPECT_EQ(r.err.find("Geheim4"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("receive.password=\"***\""), std::string::npos);
    EXPECT_NE(r.err.find("web.url=\"http://joe:***@127.0.0.1:1/x\""), std::string::npos) << r.err;
}

// No command the run starts sees QARVEL_PASSWORD, and the password of -pass: is gone from the
// process's arguments (what ps shows) once the run has started.
TEST(SecretSources, NoSecretInAChildOrTheProcessList) {
    TempFolder folder;
    const std::string config = folder.put("dial.txt", "DIALER cat /proc/$PPID/cmdline > " + folder.file("cmdline") +
                                                          "; printenv QARVEL_PASSWORD > " + folder.file("env") + ";\n");
    test::ProgramOptions options;
    options.env = {{"QARVEL_PASSWORD", "FromEnvironment42"}};
    test::ProgramResult r = test::runQarvel({"-config:" + config, "-connect:x", "-user:u", "-pass:Secret42", "-noop"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string arguments = folder.read("cmdline");
    EXPECT_NE(arguments.find("-user:u"), std::string::npos) << "the dialer ran";
    EXPECT_EQ(arguments.find("Secret42"), std::string::npos);
    EXPECT_NE(arguments.find(std::string("-pass:********\0", 15)), std::string::npos);
    EXPECT_EQ(folder.read("env"), "");
}

} // namespace
} // namespace qarvel
