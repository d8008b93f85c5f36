// HttpClient: fetches one URL over HTTP/1.0 or HTTP/1.1 (https through the TLS layer) and
// streams the response body into a local file. GET, POST (plain and form data) and the WebDAV
// methods; cookies kept across the requests of one object; Basic and Digest answers; redirects;
// keep-alive; a forward proxy. The -url: download, the web pages and the XML reader use it.
//
// Results: fetch gives 1 when the final status was 2xx, 0 when it was not (the file then holds
// the server's body), -1 on failure; statusText() always says what happened, in the form
// "404 NOT FOUND" or "500 host:port CONNECTION FAILED".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/progress_line.h"
#include "base/run_failure.h"
#include "base/string.h"
#include "net/connection.h"
#include "net/http_response.h"

namespace qarvel {

// Method codes of fetch. Any other value is GET.
constexpr int kHttpFormPost = -1;  // POST with application/x-www-form-urlencoded
constexpr int kHttpGet = 0;
constexpr int kHttpPost = 1;
constexpr int kHttpPropfind = 2;
constexpr int kHttpProppatch = 3;
constexpr int kHttpMkcol = 4;
constexpr int kHttpDelete = 5;
constexpr int kHttpPut = 6;
constexpr int kHttpCopy = 7;
constexpr int kHttpMove = 8;
constexpr int kHttpLock = 9;
constexpr int kHttpUnlock = 10;

// The request-line word of a method code.
const char* httpMethodName(int method);

// One cookie a server set: sent back to hosts that end with its domain, for paths that begin
// with its path.
struct HttpCookie {
    String domain, path, text, expires;
};

class HttpClient : public Connection {
public:
    explicit HttpClient(bool http11 = false);
    ~HttpClient() override;

    // Time-out in seconds for connecting, sending and a response (or body) that stalls.
    void setTimeout(int seconds);
    void setProxy(const String& host, const String& port);
    void setCredentials(const String& user, const String& password);
    // Appends whole header lines (each ending in "\r\n") to every request.
    void addHeader(const String& text);

    // Makes the object ready for another fetch job, as a new one would be (default headers, no
    // credentials, proxy, cookies, challenges, referer or body, tracing off, time-out 300),
    // except that an idle kept-alive connection stays for a job to the same server. TLS options
    // other than the connection's close it: its certificate was checked with the old ones.
    void startJob(const TlsOptions& tls);

    // Fetches url into the file at localPath (replacing it). See the file comment for results.
    int fetch(const String& url, const String& localPath, int method = kHttpGet);
    // Fetches into a temporary file and reads it into out; when the fetch fails (-1), out is
    // the status text instead. Returns what fetch returned.
    int fetchToString(String& out, const String& url, int method = kHttpGet);

    // Splits scheme://host:port/path#fragment. 1 on success, 0 for an empty URL. The path has
    // no leading "/" and keeps its query.
    static int splitUrl(const String& url, String& scheme, String& host, String& port,
                        String& path, String& fragment);

    // The user and password a URL carries in its authority (scheme://user:password@host/...),
    // percent-decoded. Returns false when it carries none; otherwise bare is the URL without
    // them, which is what is fetched and shown.
    static bool takeUserInfo(const String& url, String& bare, String& user, String& password);
    // The URL as it may be shown: the password of its user information as "***".
    static String shownUrl(const String& url);

    // Called while waiting and about once a second during a body (percent done, estimated
    // seconds left; -1 when unknown). Returning 0 cancels the transfer.
    virtual int progress(int percent, long secondsLeft);
    // Called on every new connection. Here: TLS for "https" (certificate checked against the
    // URL's host with tlsOptions()), nothing for "http". Returning 0 fails the request.
    virtual int enableSecureLayer(const String& scheme);

    const char* statusText() const { return statusText_; }
    int statusCode() const { return statusCode_; }
    // Why the last fetch did not succeed, for the exit status under -strict: the connection's
    // failure, or the server's final status (401 and 407 a refused login; 408, 429 and 5xx
    // temporary; other 4xx a refusal); anything else is a protocol error.
    Failure failure() const;
    uint32_t bytesFetched() const { return bytesFetched_; }
    const String& lastModified() const { return lastModified_; }
    const String& date() const { return date_; }
    const String& contentType() const { return contentType_; }
    // The request text and every response header line of the last fetch.
    const String& transcript() const { return transcript_; }
    const std::vector<HttpCookie>& cookies() const { return cookies_; }
    const String& extraHeaders() const { return extraHeaders_; }

    // Set directly by the caller before fetch.
    String referer;
    String requestBody;          // sent with every method but GET
    String requestContentType;   // Content-Type of requestBody (not for kHttpFormPost)
    int depth = -1;              // a "Depth:" header unless -1
    bool trace = false;          // progress and header lines on standard error
    // Credentials only over TLS (-requiretls): a challenge over plain http fails the fetch
    // instead of being answered.
    bool credentialsNeedTls = false;

private:
    int request(const String& url, const String& localPath, int method, int redirects);
    int fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int failCancelled();
    int openFor(const String& scheme, const String& host, const String& port);
    int tunnel(const String& host, const String& port);
    String requestText(int method, const String& scheme, const String& host, const String& port,
                       const String& path);
    String authorization(int method, const String& path);
    String cookieLine(const String& host, const String& path) const;
    void keepCookie(const HttpResponse& header, const String& host);
    int waitForData();
    int readHeader(HttpResponse& header, bool& cancelled);
    int readBody(int fd, HttpResponse& header, bool& cancelled);
    int readChunkedBody(int fd, bool& cancelled, int64_t& received);
    int readLimitedLine(std::string& line, bool& cancelled);
    int copyBytes(int fd, int64_t count, bool& cancelled, int64_t& received);
    void reportProgress(int64_t received, int64_t expected, bool force);

    int statusCode_ = 0;
    int connectError_ = 0;  // why the last connect failed (failureCode), 0 when it did not
    String lastModified_, date_, contentType_;
    String proxyHost_, proxyPort_;
    String extraHeaders_;
    String transcript_;
    String user_, password_;
    String realm_, nonce_, qop_, opaque_;
    std::vector<HttpCookie> cookies_;
    char statusText_[256];
    uint32_t bytesFetched_ = 0;
    uint32_t nonceCount_ = 1;
    bool cancelled_ = false, timedOut_ = false;
    bool http11_;
    bool basicChallenge_ = false, digestChallenge_ = false;
    int challenges_ = 0;
    int timeoutSeconds_ = 300;
    // The scheme, host and port of the URL given to fetch: the only place the credentials go.
    // A redirect elsewhere (another host, port or scheme) is followed without them.
    String namedScheme_, namedHost_, namedPort_;
    bool credentialsAllowed_ = true;
    // Where the open connection goes (reused only for the same scheme, host and port).
    String openScheme_, openHost_, openPort_;
    // The URL's host: the name TLS checks the certificate against.
    String requestHost_;
    bool keepAlive_ = false;
    // Host and port the connection goes to, for the status texts.
    String targetHost_, targetPort_;
    // For the progress hook.
    int64_t progressStart_ = 0, lastProgress_ = 0;
    ProgressLine download_{"Downloading"};
};

}  // namespace qarvel
