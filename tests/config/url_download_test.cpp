// -url: through the option parser against a scripted web server: the settings given before it
// shape the request (POST body, Destination, Referer, credentials), the download becomes an
// attachment under its local name, and a failure is warned about, counted and leaves no file.
// With -http11 the downloads share one connection, and fall back to a new one when the server
// ends it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/command_line.h"
#include "config/process.h"
#include "config/settings.h"
#include "net/http_client.h"
#include "support/scripted_server.h"
#include "support/temp_folder.h"

namespace qarvel {
namespace {

using test::ScriptedServer;
using test::TempFolder;

struct Parsed {
    Settings s;
    ProcessObjects objects;
};

void parse(Parsed& p, std::vector<std::string> args, const char* dest = "") {
    resetSettings(p.s, true);
    p.s.web.destination = dest;
    std::vector<const char*> argv{"qarvel"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    parseCommandLine(static_cast<int>(argv.size()), const_cast<char**>(argv.data()), p.s, p.objects);
}

// The local name after "|" stays in the extraction folder.
TEST(UrlDownload, PostWithDestinationBecomesANamedAttachment) {
    const std::string body = "name=value";
    ScriptedServer server({test::expectUntil("\r\n"), test::receive(body.size()),
                           test::send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nsaved")});
    TempFolder folder;
    Parsed p;
    parse(p,
          {"-extract:" + folder.path, "-msg:" + body, "-post:no such file", "-referer:http://r/",
           "-url:http://127.0.0.1:" + server.portText() + "/form?a=1|..\\..\\result.txt"},
          "http://127.0.0.1/target");
    std::string sent = server.finish();
    EXPECT_EQ(0u, sent.find("POST /form?a=1 HTTP/1.0\r\nReferer: http://r/\r\n")) << sent;
    EXPECT_NE(std::string::npos, sent.find("Destination: http://127.0.0.1/target\r\n"
                                           "Content-Type: text/plain\r\nContent-Length: 10\r\n"));
    EXPECT_EQ(body, sent.substr(sent.size() - body.size()));
    EXPECT_EQ("saved", folder.read("result.txt"));
    EXPECT_EQ(0, p.s.content.missingAttachments);
    ASSERT_EQ(1u, p.objects.attachments.size());
    EXPECT_EQ(folder.file("result.txt"), p.objects.attachments[0].path.str());
    EXPECT_EQ(1u, p.s.content.attachments.count());
}

TEST(UrlDownload, AFailureIsWarnedAndCountedAnotherSchemeIsSkipped) {
    ScriptedServer server({test::expectUntil("\r\n"),
                           test::send("HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\ngone")});
    TempFolder folder;
    folder.put("page.html", "older file");
    Parsed p;
    const std::string url = "http://127.0.0.1:" + server.portText() + "/dir/page.html?q=1";
    testing::internal::CaptureStderr();
    parse(p, {"-extract:" + folder.path, "-url:" + url});
    std::string err = testing::internal::GetCapturedStderr();
    server.finish();
    EXPECT_EQ("WARNING: URL '" + url + "' does not exist! (404 NOT FOUND)\n", err);
    EXPECT_EQ(1, p.s.content.missingAttachments);
    EXPECT_TRUE(p.objects.attachments.empty());
    EXPECT_EQ("older file", folder.read("page.html"));

    // Another scheme is not fetched, and not counted either.
    testing::internal::CaptureStderr();
    parse(p, {"-extract:" + folder.path, "-url:ftp://127.0.0.1/x.txt"});
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(0, p.s.content.missingAttachments);
    EXPECT_TRUE(p.objects.attachments.empty());
}

// The user and password of a URL are its download's credentials, never shown; -requiretls
// keeps them (and those of -user:/-pass:) off plain http.
TEST(UrlDownload, UserInformationIsTheDownloadsCredentialsAndNeverShown) {
    const std::string challenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n";
    for (bool requireTls : {false, true}) {
        SCOPED_TRACE(requireTls ? "-requiretls" : "plain");
        ScriptedServer server({test::expectUntil("\r\n"), test::send(challenge), test::closeConnection(), test::acceptNext(),
                               test::expectUntil("\r\n"), test::send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")});
        TempFolder folder;
        Parsed p;
        std::vector<std::string> args = {"-extract:" + folder.path, "-user:mailbox", "-pass:other"};
        if (requireTls) args.push_back("-requiretls");
        args.push_back("-url:http://joe:Secret42@127.0.0.1:" + server.portText() + "/basic/page.txt");
        testing::internal::CaptureStderr();
        parse(p, args);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string sent = server.finish();
        EXPECT_EQ(err.find("Secret42"), std::string::npos) << err;
        EXPECT_EQ(sent.find("GET /basic/page.txt HTTP/1.0\r\n"), 0u) << sent;
        if (requireTls) {
            EXPECT_EQ("WARNING: URL 'http://127.0.0.1:" + server.portText() +
                          "/basic/page.txt' does not exist! (500 127.0.0.1:" + server.portText() +
                          " PASSWORD NOT SENT WITHOUT TLS (-requiretls))\n",
                      err);
            EXPECT_EQ(sent.find("Authorization"), std::string::npos);
        } else {
            EXPECT_NE(sent.find("Authorization: Basic am9lOlNlY3JldDQy\r\n"), std::string::npos) << sent;
            EXPECT_EQ("ok", folder.read("page.txt"));
        }
    }
}

std::string okResponse(const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
           "\r\n" + body;
}

// Downloads one.txt, two.txt, ... from server with the shared client.
std::string downloadAll(ScriptedServer& server, int count, TempFolder& folder, Parsed& p,
                        HttpClient& shared) {
    p.objects.urlClient = &shared;
    std::vector<std::string> args{"-http11", "-extract:" + folder.path};
    const char* names[] = {"one", "two", "three", "four"};
    for (int i = 0; i < count; ++i)
        args.push_back("-url:http://127.0.0.1:" + server.portText() + "/" + names[i] + ".txt");
    parse(p, args);
    shared.close();
    return server.finish();
}

// With -http11 the downloads share a connection, but not the cookie one of them got, and take
// a new connection when the server ends the old one ("Connection: close": http_client_test).
TEST(UrlDownload, Http11DownloadsShareAConnectionUntilTheServerEndsIt) {
    ScriptedServer server({
        test::expectUntil("\r\n"), test::send(okResponse("1", "Set-Cookie: id=7\r\n")),
        // The server closes the idle connection.
        test::expectUntil("\r\n"), test::send(okResponse("2")), test::closeConnection(), test::acceptNext(),
        // The server closes with the next request unanswered: it is sent once more.
        test::expectUntil("\r\n"), test::send(okResponse("3")), test::expectUntil("\r\n"),
        test::closeConnection(), test::acceptNext(), test::expectUntil("\r\n"), test::send(okResponse("4"))});
    TempFolder folder;
    Parsed p;
    HttpClient shared(true);
    testing::internal::CaptureStderr();
    const std::string sent = downloadAll(server, 4, folder, p, shared);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", server.error());
    EXPECT_EQ(3, server.connections());
    EXPECT_EQ(0u, sent.find("GET /one.txt HTTP/1.1\r\n")) << sent;
    EXPECT_EQ(std::string::npos, sent.find("Cookie:")) << sent;
    EXPECT_EQ("1", folder.read("one.txt"));
    EXPECT_EQ("2", folder.read("two.txt"));
    EXPECT_EQ("3", folder.read("three.txt"));
    EXPECT_EQ("4", folder.read("four.txt"));
    EXPECT_EQ(0, p.s.content.missingAttachments);
}

}  // namespace
}  // namespace qarvel
