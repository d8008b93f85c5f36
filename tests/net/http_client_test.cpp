// HttpClient against scripted servers: the exact request bytes, cookies, Basic and Digest
// answers, redirects, keep-alive, the proxy form, and responses that lie, stall or make no
// sense. The parsers of what a server sends are checked by tables.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/md5.h"
#include "net/http_response.h"
#include "support/scripted_server.h"
#include "support/temp_folder.h"

namespace qarvel {
namespace {

using test::ScriptedServer;
using test::TempFolder;
using test::closeConnection;
using test::expectUntil;
using test::send;
using test::sendBytes;
using test::stall;

// A request is read up to its empty line.
test::ScriptStep request() { return expectUntil("\r\n"); }

std::string okResponse(const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: keep-alive\r\n" + extra + "\r\n" + body;
}

std::string url(const ScriptedServer& server, const std::string& path) {
    return "http://127.0.0.1:" + server.portText() + "/" + path;
}

// The value of one field of a Digest Authorization line (quoted or not).
std::string digestField(const std::string& text, const std::string& name) {
    size_t at = text.find(" " + name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    if (text[at] == '"') return text.substr(at + 1, text.find('"', at + 1) - at - 1);
    return text.substr(at, text.find_first_of(",\r", at) - at);
}

// The result, then scheme|host|port|path|fragment.
TEST(SplitUrl, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "0 ||||"},
        {"http://example.com", "1 http|example.com|||"},
        {"http://example.com:8080/a/b?x=1#top", "1 http|example.com|8080|a/b?x=1|top"},
        {"http://example.com/", "1 http|example.com|||"},
        {"https://h:/p", "1 https|h||p|"},
        {"http://h:81", "1 http|h|81||"},
        {"http://:81/p", "1 http||81|p|"},
        {"page.html#s", "1 |||page.html|s"},
        {"dir/a:b", "1 |||dir/a:b|"},
        {"http://wiki/File:x.png", "1 http|wiki||File:x.png|"},
        {"mailto:x@y", "1 mailto|||x@y|"},
        {"ftp://files/x", "1 ftp|files||x|"},
        // User information is never part of the host, an IPv6 literal after it neither.
        {"http://joe:se:cret@host:81/p", "1 http|host|81|p|"},
        {"http://joe:pw@[::1]:8080/x", "1 http|[::1]|8080|x|"},
        {"http://a@b/c@d", "1 http|b||c@d|"},
    };
    for (const auto& [text, parts] : cases) {
        String scheme, host, port, path, fragment;
        const int r = HttpClient::splitUrl(text, scheme, host, port, path, fragment);
        EXPECT_EQ(std::to_string(r) + " " + (scheme + "|" + host + "|" + port + "|" + path + "|" + fragment).str(), parts);
    }
}

// The credentials a URL carries are taken out of it (percent-decoded); shown, its password is
// masked.
TEST(SplitUrl, UserInformation) {
    struct Case {
        const char *url, *bare, *user, *password, *shown;
    } cases[] = {
        {"http://joe:secret@host/p", "http://host/p", "joe", "secret", "http://joe:***@host/p"},
        {"http://joe%40x:p%3Ass@[::1]:81/a", "http://[::1]:81/a", "joe@x", "p:ss", "http://joe%40x:***@[::1]:81/a"},
        {"https://anne@host", "https://host", "anne", "", "https://anne@host"},
        {"http://host/a@b", nullptr, "", "", "http://host/a@b"},
        {"http://host?q=a@b", nullptr, "", "", "http://host?q=a@b"},
    };
    for (const Case& c : cases) {
        String bare, user, password;
        EXPECT_EQ(HttpClient::takeUserInfo(c.url, bare, user, password), c.bare != nullptr) << c.url;
        if (c.bare) {
            EXPECT_EQ(bare, c.bare);
        }
        EXPECT_EQ(user, c.user) << c.url;
        EXPECT_EQ(password, c.password) << c.url;
        EXPECT_EQ(HttpClient::shownUrl(c.url), c.shown);
    }
}

TEST(HttpResponse, HeaderLinesTable) {
    HttpResponse r;
    const char* lines[] = {
        "HTTP/1.1 401 Unauthorized",
        "Date: Mon, 07 Dec 2026 20:00:00 GMT",
        "last-modified:   Sun, 06 Dec 2026 10:00:00 GMT  ",
        "Content-Type: text/plain; charset=utf-8",
        "Content-Length: 1234",
        "Connection: keep-alive",
        "WWW-Authenticate: Digest realm=\"r1\", nonce=\"bad\", algorithm=SHA-256, qop=\"auth\"",
        "WWW-Authenticate: Digest realm=\"qarvel\", charset=UTF-8, algorithm=MD5, nonce=\"n0\", "
        "opaque=\"op\", qop=\"auth,auth-int\"",
        "WWW-Authenticate: Basic realm=\"qarvel\"",
        "Set-Cookie: a=1; Path=/docs; Domain=example.com; Expires=Wed, 09 Jun 2027 10:18:14 GMT",
        "Set-Cookie: b=2",
        "Set-Cookie: ; path=/",
        "Location: /next",
        "Transfer-Encoding: chunked",
        "X-Unknown: ignored",
    };
    for (const char* line : lines) r.takeLine(line, std::strlen(line));
    EXPECT_TRUE(r.haveStatus);
    EXPECT_EQ(401, r.statusCode);
    EXPECT_EQ("Unauthorized", r.reason.str());
    EXPECT_EQ("Mon, 07 Dec 2026 20:00:00 GMT", r.date.str());
    EXPECT_EQ("Sun, 06 Dec 2026 10:00:00 GMT", r.lastModified.str());
    EXPECT_EQ("text/plain", r.contentType.str());
    EXPECT_EQ(1234, r.contentLength);
    EXPECT_TRUE(r.keepAlive);
    EXPECT_TRUE(r.chunked);
    EXPECT_TRUE(r.challenged && r.basicChallenge && r.digestChallenge);
    // The SHA-256 challenge cannot be answered: the MD5 one is kept.
    EXPECT_EQ("qarvel", r.realm.str());
    EXPECT_EQ("n0", r.nonce.str());
    EXPECT_EQ("op", r.opaque.str());
    EXPECT_EQ("auth,auth-int", r.qop.str());
    ASSERT_EQ(2u, r.cookies.size());
    EXPECT_EQ("a=1", r.cookies[0].text.str());
    EXPECT_EQ("/docs", r.cookies[0].path.str());
    EXPECT_EQ("example.com", r.cookies[0].domain.str());
    EXPECT_EQ("Wed, 09 Jun 2027 10:18:14 GMT", r.cookies[0].expires.str());
    EXPECT_EQ("b=2", r.cookies[1].text.str());
    EXPECT_EQ("", r.cookies[1].path.str());
    EXPECT_EQ("/next", r.location.str());
}

TEST(HttpResponse, StatusLineAndLengthsTable) {
    struct Case {
        const char* line;
        bool status;
        int code;
    };
    const Case statuses[] = {{"HTTP/1.0 204 No Content", true, 204}, {"http/1.1 302", true, 302},
                             {"HTTP/1.1 20 OK", false, 0},           {"HTTP/1.1", false, 0},
                             {"<html>", false, 0},                   {"", false, 0}};
    for (const Case& c : statuses) {
        HttpResponse r;
        r.takeLine(c.line, std::strlen(c.line));
        EXPECT_EQ(c.status, r.haveStatus) << c.line;
        EXPECT_EQ(c.code, r.statusCode) << c.line;
    }
    struct Length {
        const char* line;
        int64_t length;
    };
    const Length lengths[] = {{"Content-Length: 0", 0},
                              {"Content-Length:42", 42},
                              {"Content-Length: 9223372036854775807", INT64_MAX},
                              {"Content-Length: -5", -1},
                              {"Content-Length: x", -1},
                              {"Content-Length: 12 34", -1},
                              {"Content-Length:", -1},
                              {"Content-Length: 9223372036854775808", -1},
                              {"Content-Length: 99999999999999999999999", -1}};
    for (const Length& c : lengths) {
        HttpResponse r;
        r.takeLine("HTTP/1.1 200 OK", 15);
        r.takeLine(c.line, std::strlen(c.line));
        EXPECT_EQ(c.length < 0, r.badLength) << c.line;
        EXPECT_EQ(c.length < 0 ? kUnknownLength : c.length, r.contentLength) << c.line;
    }
}

TEST(HttpResponse, ChunkSizesAndRedirectsTable) {
    struct Chunk {
        const char* line;
        int64_t size;
    };
    const Chunk chunks[] = {{"0", 0},      {"1a", 26},          {"FF;ext=1", 255}, {" 10 ", 16},
                            {"", -1},      {"zz", -1},          {"10 x", -1},
                            {"ffffffffffffffffffff", -1}};
    for (const Chunk& c : chunks)
        EXPECT_EQ(c.size, parseChunkSize(c.line, std::strlen(c.line))) << c.line;

    struct Redirect {
        const char* location;
        const char* url;
    };
    const Redirect redirects[] = {
        {"../name", "http://host:80/name"},
        {"../../a/b", "http://host:80/a/b"},
        {"/abs/x", "http://host:80/abs/x"},
        {"rel", "http://host:80/rel"},
        {"HTTPS://other/p", "HTTPS://other/p"},
        {"http://other:81/", "http://other:81/"},
    };
    for (const Redirect& r : redirects)
        EXPECT_EQ(r.url, redirectUrl("http", "host", "80", r.location).str()) << r.location;
}

// One client's fetches against one scripted server, into files of one folder.
struct Exchange {
    explicit Exchange(std::vector<test::ScriptStep> script, bool http11 = true)
        : server(std::move(script)), client(http11) {}
    int fetch(const std::string& path, const char* file = "out", int method = kHttpGet) {
        return client.fetch(url(server, path), folder.file(file).c_str(), method);
    }
    // What the server received, once the client has closed.
    std::string finish() {
        client.close();
        return server.finish();
    }
    ScriptedServer server;
    TempFolder folder;
    HttpClient client;
};

TEST(HttpClient, GetSendsHeadersInOrderAndStoresTheBody) {
    Exchange x({request(), send(okResponse("the body", "Last-Modified: yesterday\r\n"))}, false);
    x.client.referer = "http://from/page";
    x.client.depth = 1;
    x.client.addHeader("X-One: 1\r\n");
    EXPECT_EQ(1, x.fetch("a/b?x=1#frag"));
    EXPECT_EQ("GET /a/b?x=1 HTTP/1.0\r\n"
              "Referer: http://from/page\r\n"
              "Depth: 1\r\n"
              "Host: 127.0.0.1:" + x.server.portText() + "\r\n"
              "User-Agent: Tarnwick-LIB\r\n"
              "X-One: 1\r\n"
              "Content-Length: 0\r\n"
              "Connection: keep-alive\r\n\r\n",
              x.finish());
    EXPECT_EQ("the body", x.folder.read("out"));
    EXPECT_EQ(200, x.client.statusCode());
    EXPECT_STREQ("200 OK", x.client.statusText());
    EXPECT_EQ("yesterday", x.client.lastModified().str());
    EXPECT_EQ(8u, x.client.bytesFetched());
    EXPECT_NE(std::string::npos, x.client.transcript().str().find("Content-Length: 8\r\n"));
}

TEST(HttpClient, PostFormsAndWebDavMethods) {
    struct Case {
        int method;
        const char* line;
        const char* type;
    };
    const Case cases[] = {{kHttpFormPost, "POST /f HTTP/1.1", "application/x-www-form-urlencoded"},
                          {kHttpPost, "POST /f HTTP/1.1", "text/xml"},
                          {kHttpPropfind, "PROPFIND /f HTTP/1.1", "text/xml"},
                          {kHttpPut, "PUT /f HTTP/1.1", "text/xml"},
                          {kHttpUnlock, "UNLOCK /f HTTP/1.1", "text/xml"}};
    for (const Case& c : cases) {
        const std::string body = "a=1&b=two";
        Exchange x({request(), test::receive(body.size()), send(okResponse("ok"))});
        x.client.requestBody = body;
        x.client.requestContentType = "text/xml";
        EXPECT_EQ(1, x.fetch("f", "out", c.method));
        const std::string sent = x.finish();
        EXPECT_EQ(0u, sent.find(std::string(c.line) + "\r\n")) << sent;
        EXPECT_NE(std::string::npos, sent.find(std::string("Content-Type: ") + c.type +
                                               "\r\nContent-Length: 9\r\nConnection: keep-alive\r\n\r\n" +
                                               body))
            << sent;
    }
}

// A server cannot make the list grow without bound: 200 cookies are kept at the most.
TEST(HttpClient, CookiesAreSentBackByDomainAndPath) {
    std::string more;
    for (int i = 0; i < 250; ++i) more += "Set-Cookie: c" + std::to_string(i) + "=1; Domain=elsewhere.test\r\n";
    Exchange x({request(),
                send(okResponse("1", "Set-Cookie: s=abc; Path=/docs\r\n"
                                     "Set-Cookie: t=2; path=/\r\n"
                                     "Set-Cookie: other=3; Domain=elsewhere.test\r\n" + more)),
                request(), send(okResponse("2")), request(), send(okResponse("3"))});
    EXPECT_EQ(1, x.fetch("start"));
    EXPECT_EQ(1, x.fetch("docs/page"));
    EXPECT_EQ(1, x.fetch("images/x"));
    const std::string sent = x.finish();
    EXPECT_EQ("", x.server.error());
    size_t second = sent.find("GET /docs/page");
    size_t third = sent.find("GET /images/x");
    ASSERT_NE(std::string::npos, second);
    ASSERT_NE(std::string::npos, third);
    EXPECT_EQ(std::string::npos, sent.substr(0, second).find("Cookie:"));
    EXPECT_NE(std::string::npos, sent.substr(second, third - second).find("Cookie: s=abc; t=2\r\n"));
    EXPECT_NE(std::string::npos, sent.substr(third).find("Cookie: t=2\r\n"));
    ASSERT_EQ(200u, x.client.cookies().size());
    EXPECT_EQ("127.0.0.1", x.client.cookies()[0].domain.str());
}

TEST(HttpClient, DigestChallengeIsAnsweredOnceWithTheNonceCount) {
    const std::string challenge =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"qarvel\", "
        "nonce=\"abc123\", opaque=\"xyz\", qop=\"auth\"\r\nContent-Length: 6\r\n"
        "Connection: keep-alive\r\n\r\ndenied";
    Exchange x({request(), send(challenge), request(), send(okResponse("secret"))});
    x.client.setCredentials("test", "pw");
    EXPECT_EQ(1, x.fetch("digest/x?y=1"));
    const std::string sent = x.finish();
    EXPECT_EQ("secret", x.folder.read("out"));
    size_t second = sent.find("GET /digest/x?y=1", 10);
    ASSERT_NE(std::string::npos, second);
    EXPECT_EQ(std::string::npos, sent.substr(0, second).find("Authorization"));
    std::string retry = sent.substr(second);
    size_t at = retry.find("Authorization: Digest username=\"test\", realm=\"qarvel\", qop=auth, "
                           "uri=\"/digest/x?y=1\", nonce=\"abc123\", nc=00000001, cnonce=\"");
    ASSERT_NE(std::string::npos, at) << retry;
    // The response is MD5(HA1:nonce:nc:cnonce:auth:HA2) of RFC 2617.
    std::string cnonce = digestField(retry, "cnonce");
    std::string ha1 = md5Hex("test:qarvel:pw").str();
    std::string ha2 = md5Hex("GET:/digest/x?y=1").str();
    std::string expected =
        md5Hex(String(ha1 + ":abc123:00000001:" + cnonce + ":auth:" + ha2)).str();
    EXPECT_EQ(expected, digestField(retry, "response"));
    EXPECT_EQ("xyz", digestField(retry, "opaque"));
    // The client nonce is the base64 form of "seconds.ticks".
    EXPECT_NE(std::string::npos, base64Decode(String(cnonce)).str().find('.'));
    // Authorization goes after Referer/Depth and before Host.
    EXPECT_LT(retry.find("Authorization:"), retry.find("Host:"));
}

// A second refusal is returned, not answered again. (-requiretls over plain http: url_download_test.)
TEST(HttpClient, BasicIsAnsweredOnceAndASecondRefusalIsReturned) {
    const std::string challenge =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
        "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n";
    Exchange x({request(), send(challenge), request(), send(challenge)});
    x.client.setCredentials("test", "secret");
    EXPECT_EQ(0, x.fetch("basic/"));
    EXPECT_NE(std::string::npos, x.finish().find("Authorization: Basic dGVzdDpzZWNyZXQ=\r\n"));
    EXPECT_EQ(401, x.client.statusCode());
    EXPECT_STREQ("401 UNAUTHORIZED", x.client.statusText());
}

// One connection serves the requests, a chunked body's trailer read to its end, until a response
// says "Connection: close": the next request goes on a new connection even when the server keeps
// the old one open. A 204 leaves an empty file, a 404 its body.
TEST(HttpClient, KeepAliveUntilConnectionCloseIsSaid) {
    Exchange x({request(),
                send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "5\r\nhello\r\n7;x=y\r\n, world\r\n0\r\nTrailer: 1\r\n\r\n"),
                request(), send("HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n"), request(),
                send("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone"), stall(300),
                test::acceptNext(), request(), send(okResponse("four"))});
    x.folder.put("two", "old content");
    EXPECT_EQ(1, x.fetch("one", "one"));
    EXPECT_EQ(1, x.fetch("two", "two"));
    EXPECT_EQ(0, x.fetch("three", "three"));
    EXPECT_STREQ("404 NOT FOUND", x.client.statusText());
    EXPECT_EQ(1, x.fetch("four", "four"));
    const std::string sent = x.finish();
    EXPECT_EQ("", x.server.error());
    EXPECT_EQ(sent.find("GET /four"), sent.rfind("GET /four")) << "the request went on the closed connection";
    EXPECT_EQ("hello, world", x.folder.read("one"));
    EXPECT_EQ("", x.folder.read("two"));
    EXPECT_EQ("gone", x.folder.read("three"));
    EXPECT_EQ("four", x.folder.read("four"));
}

// A redirect is followed with GET. The credentials go only to the server the caller named: a
// challenge from the redirect's target (another port, another origin) is not answered.
TEST(HttpClient, RedirectIsFollowedWithGetAndWithoutTheCredentials) {
    const std::string challenge =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n";
    ScriptedServer target({request(), send(challenge), closeConnection()});
    Exchange x({request(), test::receive(4),
                send("HTTP/1.1 302 Found\r\nLocation: " + url(target, "new") + "\r\nContent-Length: 0\r\n\r\n"),
                closeConnection()});
    x.client.setCredentials("test", "secret");
    x.client.requestBody = "data";
    EXPECT_EQ(0, x.fetch("old", "out", kHttpPost));
    EXPECT_STREQ("401 UNAUTHORIZED", x.client.statusText());
    x.finish();
    const std::string sent = target.finish();
    EXPECT_EQ(0u, sent.find("GET /new HTTP/1.1\r\n")) << sent;
    EXPECT_EQ(std::string::npos, sent.find("Authorization"));

    // A redirect loop ends after 20 redirects.
    std::vector<test::ScriptStep> loop;
    for (int i = 0; i <= 20; ++i) {
        if (i > 0) loop.push_back(test::acceptNext());
        loop.insert(loop.end(), {request(), send("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n")});
    }
    Exchange looping(loop);
    EXPECT_EQ(-1, looping.fetch("x"));
    EXPECT_EQ("500 " + url(looping.server, "x") + " TOO MANY REDIRECTS", std::string(looping.client.statusText()));
    looping.finish();
}

TEST(HttpClient, ProxyGetsTheAbsoluteUrl) {
    ScriptedServer proxy({request(), send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")});
    TempFolder folder;
    HttpClient client;
    client.setProxy("127.0.0.1", proxy.portText());
    EXPECT_EQ(1, client.fetch("http://example.test/x/y", folder.file("out").c_str()));
    std::string sent = proxy.finish();
    EXPECT_EQ(0u, sent.find("GET http://example.test:80/x/y HTTP/1.0\r\n"));
    EXPECT_NE(std::string::npos, sent.find("Host: example.test\r\n"));
}

TEST(HttpClient, RefusalsBeforeAnyTraffic) {
    struct Case {
        std::string url;
        std::string status;
    };
    const int refused = test::refusedPort();
    const Case cases[] = {
        {"", "500 PARSE ERROR"},
        {"ftp://files/x", "500 ftp UNSUPPORTED PROTOCOL"},
        {"http:///nohost", "500 PARSE ERROR"},
        {"http://bad\r\nhost/", "500 PARSE ERROR"},
        {"http://127.0.0.1:" + std::to_string(refused) + "/x",
         "500 127.0.0.1:" + std::to_string(refused) + " CONNECTION FAILED, error= -10061 (connection refused)"},
    };
    for (const Case& c : cases) {
        HttpClient client;
        TempFolder folder;
        EXPECT_EQ(-1, client.fetch(c.url, folder.file("out").c_str())) << c.url;
        EXPECT_EQ(c.status, client.statusText()) << c.url;
    }
}

// Responses that must end the request with a status text, soon and without a large allocation.
TEST(HttpClient, HostileResponsesEndCleanly) {
    struct Case {
        const char* name;
        std::vector<test::ScriptStep> script;
        const char* status;  // after "500 127.0.0.1:PORT "
        bool keepsFile = false;  // refused before the body: the file is not touched
    };
    std::vector<Case> cases;
    cases.push_back({"length longer than the body",
                     {request(), send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort"),
                      closeConnection()},
                     "INCOMPLETE BODY"});
    cases.push_back({"length shorter than the body",
                     {request(), send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nmuch longer"),
                      stall(500)},
                     "BAD RESPONSE"});
    cases.push_back({"length beyond 2^63",
                     {request(), send("HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"
                                      "short"),
                      closeConnection()},
                     "BAD RESPONSE", true});
    cases.push_back({"header line of a megabyte",
                     {request(), send("HTTP/1.1 200 OK\r\nX-Big: "), sendBytes(1 << 20, "abcdefgh"),
                      closeConnection()},
                     "BAD RESPONSE"});
    cases.push_back({"endless header lines",
                     {request(), send("HTTP/1.1 200 OK\r\n"), sendBytes(1 << 20, "X: y\r\n"),
                      closeConnection()},
                     "BAD RESPONSE"});
    cases.push_back({"no status line",
                     {request(), send("<html>garbage</html>\r\n\r\n"), closeConnection()},
                     "BAD RESPONSE"});
    cases.push_back({"bad chunk size",
                     {request(), send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
                      stall(500)},
                     "BAD RESPONSE"});
    cases.push_back({"chunk cut short",
                     {request(), send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                      "100\r\nabc"),
                      closeConnection()},
                     "INCOMPLETE BODY"});
    cases.push_back({"closed before answering", {request(), closeConnection()}, "READ FAILED"});
    cases.push_back({"stalls in the header",
                     {request(), send("HTTP/1.1 200 OK\r\n"), stall(4000)},
                     "CANCELLED, error= -10060 (timed out)"});
    cases.push_back({"stalls in the body",
                     {request(), send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), stall(4000)},
                     "CANCELLED, error= -10060 (timed out)"});
    for (Case& c : cases) {
        Exchange x(std::move(c.script));
        x.folder.put("out", "old");
        x.client.setTimeout(1);
        EXPECT_EQ(-1, x.fetch("x")) << c.name;
        if (c.keepsFile) {
            EXPECT_EQ("old", x.folder.read("out")) << c.name;
        }
        EXPECT_EQ("500 127.0.0.1:" + x.server.portText() + " " + c.status, std::string(x.client.statusText()))
            << c.name;
        EXPECT_LT(x.client.transcript().length(), 70000u) << c.name;
        x.finish();
    }
}

class CancellingClient : public HttpClient {
public:
    // Lets the waits pass and cancels at the first report of body progress.
    int progress(int percent, long) override {
        if (percent > 0 && percent < 100) lastPercent = percent;
        return percent <= 0 || percent >= 100;
    }
    int lastPercent = 0;
};

TEST(HttpClient, ProgressCanCancelAndFetchToStringGivesBodyOrStatus) {
    ScriptedServer server({request(), send("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n"),
                           sendBytes(100000, "x"), stall(1200), sendBytes(100000, "y")});
    TempFolder folder;
    CancellingClient cancelling;
    cancelling.setTimeout(5);
    EXPECT_EQ(-1, cancelling.fetch(url(server, "big"), folder.file("out").c_str()));
    EXPECT_EQ("500 127.0.0.1:" + server.portText() + " CANCELLED",
              std::string(cancelling.statusText()));
    EXPECT_GE(cancelling.lastPercent, 50);
    cancelling.close();
    server.finish();

    Exchange text({request(), send(okResponse("<doc/>"))});
    String out;
    EXPECT_EQ(1, text.client.fetchToString(out, url(text.server, "doc.xml")));
    EXPECT_EQ("<doc/>", out.str());
    EXPECT_EQ(-1, text.client.fetchToString(out, "gopher://x/"));
    EXPECT_EQ("500 gopher UNSUPPORTED PROTOCOL", out.str());
}

TEST(HttpClient, LineBreaksInCallerValuesCannotAddHeaders) {
    Exchange x({request(), send(okResponse("ok"))}, false);
    x.client.referer = "http://a/\r\nX-Injected: 1";
    EXPECT_EQ(1, x.fetch("p q\r\nX-Evil: 1"));
    const std::string sent = x.finish();
    EXPECT_EQ(std::string::npos, sent.find("\r\nX-Injected"));
    EXPECT_EQ(std::string::npos, sent.find("\r\nX-Evil"));
    EXPECT_EQ(0u, sent.find("GET /p%20q%0D%0AX-Evil:%201 HTTP/1.0\r\n"));
}

}  // namespace
}  // namespace qarvel
