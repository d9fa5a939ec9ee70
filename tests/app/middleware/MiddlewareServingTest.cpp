#include "support/TestLog.h"
#include "vireo/app.h"
#include "vireo/app/AllowedHosts.h"
#include "vireo/app/Authentication.h"
#include "vireo/app/Cors.h"
#include "vireo/app/CrossOriginProtection.h"
#include "vireo/app/RateLimit.h"
#include "vireo/app/SecurityHeaders.h"
#include "vireo/app/Session.h"
#include "vireo/app/TestClient.h"

#include "support/TestLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using std::chrono::hours;
using testing::IsEmpty;
using vireo::App;
using vireo::CorsOptions;
using vireo::HttpError;
using vireo::Later;
using vireo::Request;
using vireo::Response;
using vireo::TestClient;
using vireo::TestRequest;
using vireo::TestResponse;
using vireotest::TestLog;

/// Routes that answer at once, by an error, in pieces and late.
void addRoutes(vireo::Group& group) {
    group.get("/plain", [](Request&, Response& response) { response.text("plain"); });
    group.get("/quick", [](Request&, Response& response) { response.text("quick"); }).quick();
    group.put("/plain", [](Request&, Response& response) { response.empty(); });
    group.get("/error", [](Request&, Response&) { throw HttpError(418, "tea"); });
    group.get("/stream", [](Request&, Response& response) {
        response.stream([](vireo::Output& out) {
            out << "in "
                << "pieces";
        });
    });
}

/// Answers late, on a thread of its own.
class LateAnswers {
public:
    explicit LateAnswers(vireo::Group& group) {
        group.get("/late", [this](Request&, Response& response) {
            // Held until the thread is in its place: its answer comes to the test before that.
            const std::lock_guard lock(mutex_);
            thread_ = std::thread([later = response.later()] { later.text("late"); });
        });
    }
    LateAnswers(const LateAnswers&) = delete;
    LateAnswers& operator=(const LateAnswers&) = delete;
    ~LateAnswers() { finish(); }

    /// Before the next one.
    void finish() {
        const std::lock_guard lock(mutex_);
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::mutex mutex_;
    std::thread thread_;
};

const std::vector<std::pair<std::string, int>> AllRoutes{{"/plain", 200},  {"/quick", 200}, {"/error", 418},
                                                         {"/stream", 200}, {"/late", 200},  {"/missing", 404}};

TestRequest fromOrigin(std::string method, std::string target, std::string origin) {
    return TestRequest(std::move(method), std::move(target)).header("Origin", std::move(origin));
}

TEST(Cors, AllAnswersMayBeReadByTheOriginsNamed) {
    App app;
    app.use(vireo::cors(CorsOptions().origin("https://example.org").expose("X-Count").credentials()));
    addRoutes(app);
    LateAnswers late(app);
    TestClient client(app);
    for (const auto& [target, status] : AllRoutes) {
        const TestResponse answer = client.send(fromOrigin("GET", target, "https://example.org"));
        EXPECT_EQ(answer.status(), status) << target;
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "https://example.org") << target;
        EXPECT_EQ(answer.header("Access-Control-Allow-Credentials"), "true") << target;
        EXPECT_EQ(answer.header("Access-Control-Expose-Headers"), "X-Count") << target;
        EXPECT_EQ(answer.header("Vary"), "Origin") << target;
        late.finish();
    }
    for (const char* const origin : {"https://example.com", "http://example.org", "null", "https://example.org:444"}) {
        const TestResponse answer = client.send(fromOrigin("GET", "/plain", origin));
        EXPECT_EQ(answer.status(), 200);
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "") << origin;
        EXPECT_EQ(answer.header("Access-Control-Allow-Credentials"), "") << origin;
        EXPECT_EQ(answer.header("Vary"), "Origin") << origin;
    }
    EXPECT_EQ(client.get("/plain").header("Vary"), "Origin");
}

TEST(Cors, PreflightsAreAnsweredForTheGroup) {
    App app;
    vireo::Group api = app.group("/api");
    api.use(
        vireo::cors(CorsOptions().origin("https://example.org").method("PUT").header("Content-Type").maxAge(hours(1))));
    addRoutes(api);
    app.get("/other", [](Request&, Response& response) { response.text("other"); });
    TestClient client(app);
    const auto preflight = [&client](std::string target, std::string origin) {
        return client.send(fromOrigin("OPTIONS", std::move(target), std::move(origin))
                               .header("Access-Control-Request-Method", "PUT")
                               .header("Access-Control-Request-Headers", "x-mine"));
    };
    const TestResponse answer = preflight("/api/plain", "https://example.org");
    EXPECT_EQ(answer.status(), 204);
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "https://example.org");
    EXPECT_EQ(answer.header("Access-Control-Allow-Methods"), "PUT");
    EXPECT_EQ(answer.header("Access-Control-Allow-Headers"), "Content-Type");
    EXPECT_EQ(answer.header("Access-Control-Allow-Credentials"), "") << "which were not asked for";
    EXPECT_EQ(answer.header("Access-Control-Max-Age"), "3600");
    EXPECT_EQ(answer.header("Vary"), "Origin");
    const TestResponse foreign = preflight("/api/plain", "https://example.com");
    EXPECT_EQ(foreign.status(), 204);
    EXPECT_EQ(foreign.header("Access-Control-Allow-Origin"), "");
    EXPECT_EQ(foreign.header("Access-Control-Allow-Methods"), "");
    EXPECT_EQ(preflight("/other", "https://example.org").header("Access-Control-Allow-Origin"), "");
    // No preflight, though it looks like one.
    const TestResponse options = client.send(fromOrigin("OPTIONS", "/api/plain", "https://example.org"));
    EXPECT_EQ(options.header("Allow"), "GET, HEAD, OPTIONS, PUT");
    EXPECT_EQ(options.header("Access-Control-Allow-Origin"), "https://example.org");
}

TEST(Cors, AllOriginsByDefault) {
    App app;
    app.use(vireo::cors());
    addRoutes(app);
    TestClient client(app);
    const TestResponse answer = client.send(fromOrigin("GET", "/plain", "https://example.org"));
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(answer.header("Access-Control-Allow-Credentials"), "") << "which nobody may have with all origins";
    EXPECT_EQ(answer.header("Vary"), "");
    EXPECT_EQ(client.get("/plain").header("Access-Control-Allow-Origin"), "*") << "which may be kept for a page";
    const TestResponse preflight = client.send(fromOrigin("OPTIONS", "/plain", "https://example.org")
                                                   .header("Access-Control-Request-Method", "DELETE")
                                                   .header("Access-Control-Request-Headers", "x-mine, x-yours"));
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "x-mine, x-yours");
    EXPECT_NE(preflight.header("Access-Control-Allow-Methods").find("DELETE"), std::string::npos);
    EXPECT_EQ(preflight.header("Vary"), "Access-Control-Request-Headers");
}

TEST(Cors, WhatCannotBeIsRefused) {
    EXPECT_THROW(vireo::cors(CorsOptions().credentials()), std::invalid_argument);
    EXPECT_THROW(vireo::cors(CorsOptions().origin("https://a").origin("*").credentials()), std::invalid_argument);
    EXPECT_THROW(vireo::cors(CorsOptions().origin("https://a").origin("null").credentials()), std::invalid_argument);
    EXPECT_NO_THROW(vireo::cors(CorsOptions().origin("null")));
    for (const char* const origin : {"", "example.org", "https://example.org/", "https://", "https://a b", "*.org"}) {
        EXPECT_THROW(CorsOptions().origin(origin), std::invalid_argument) << origin;
    }
    EXPECT_THROW(CorsOptions().method("GET, PUT"), std::invalid_argument);
    EXPECT_THROW(CorsOptions().header("a:b"), std::invalid_argument);
    EXPECT_THROW(CorsOptions().expose(""), std::invalid_argument);
    EXPECT_THROW(CorsOptions().maxAge(std::chrono::seconds(-1)), std::invalid_argument);
}

struct FromPage {
    const char* site;
    const char* origin;
};

TestRequest fromPage(std::string method, const FromPage& page) {
    TestRequest request(std::move(method), "/");
    if (*page.site != '\0') {
        request.header("Sec-Fetch-Site", page.site);
    }
    if (*page.origin != '\0') {
        request.header("Origin", page.origin);
    }
    return request.header("Host", "example.org");
}

TEST(CrossOriginProtection, PagesOfOtherOriginsChangeNothing) {
    App app;
    app.use(vireo::crossOriginProtection());
    const auto done = [](Request&, Response& response) { response.text("done"); };
    app.get("/", done);
    app.post("/", done);
    TestClient client(app);
    const FromPage here[] = {
        {"same-origin", ""},           {"none", ""}, {"same-origin", "https://example.com"}, {"", "http://example.org"},
        {"", "http://EXAMPLE.org:80"}, {"", ""}};
    for (const FromPage& page : here) {
        EXPECT_EQ(client.send(fromPage("POST", page)).status(), 200) << page.site << " " << page.origin;
    }
    const FromPage others[] = {{"cross-site", ""},
                               {"same-site", "http://example.org"},
                               {"whatever", ""},
                               {"", "null"},
                               {"", "https://example.org"},
                               {"", "http://example.org:8080"},
                               {"", "http://example.com"},
                               {"", "http://example.org.example.com"},
                               {"", "http://example.org/"},
                               {"", "no origin"}};
    const std::vector<std::pair<std::string, int>> safe{{"GET", 200}, {"HEAD", 200}, {"OPTIONS", 204}, {"TRACE", 405}};
    for (const FromPage& page : others) {
        for (const char* const method : {"POST", "PUT", "PATCH", "DELETE"}) {
            const TestResponse answer = client.send(fromPage(method, page));
            EXPECT_EQ(answer.status(), 403) << method << " " << page.site << " " << page.origin;
            EXPECT_EQ(answer.body(), "Forbidden\n");
        }
        for (const auto& [method, status] : safe) {
            EXPECT_EQ(client.send(fromPage(method, page)).status(), status) << method << " " << page.site;
        }
    }
}

TEST(CrossOriginProtection, ThoseThatAreTrustedPass) {
    App app;
    app.use(vireo::crossOriginProtection(vireo::CrossOriginOptions().trust("https://one.example").trust("http://b:1")));
    app.post("/", [](Request&, Response& response) { response.text("done"); });
    TestClient client(app);
    const FromPage trusted[] = {
        {"cross-site", "https://one.example"}, {"", "https://One.example:443"}, {"same-site", "http://b:1"}};
    for (const FromPage& page : trusted) {
        EXPECT_EQ(client.send(fromPage("POST", page)).status(), 200) << page.origin;
    }
    for (const char* const origin : {"", "null", "http://one.example", "http://b", "https://a.one.example"}) {
        EXPECT_EQ(client.send(fromPage("POST", {"cross-site", origin})).status(), 403) << origin;
    }
}

TEST(CrossOriginProtection, BelievesTrustedProxiesAlone) {
    for (const bool isTrusted : {true, false}) {
        App app;
        if (isTrusted) {
            app.trustProxies({"127.0.0.1"});
        }
        app.use(vireo::crossOriginProtection());
        app.post("/", [](Request&, Response& response) { response.text("done"); });
        TestClient client(app);
        const auto status = [&client](const char* origin) {
            return client
                .send(fromPage("POST", {"", origin})
                          .header("X-Forwarded-Host", "example.com")
                          .header("X-Forwarded-Proto", "https"))
                .status();
        };
        EXPECT_EQ(status("https://example.com"), isTrusted ? 200 : 403);
        EXPECT_EQ(status("http://example.org"), isTrusted ? 403 : 200);
    }
}

TEST(CrossOriginProtection, WhatIsNoOriginIsNotTrusted) {
    vireo::CrossOriginOptions options;
    for (const char* const origin : {"", "*", "null", "example.org", "https://example.org/", "https://", "://a",
                                     "https://*.example.org", "https://a b", "https://[::1", "https://a:b"}) {
        EXPECT_THROW(options.trust(origin), std::invalid_argument) << origin;
    }
    EXPECT_NO_THROW(options.trust("https://[::1]:8443"));
}

TEST(AllowedHosts, OthersAreMisdirected) {
    App app;
    app.use(vireo::allowedHosts({"Example.org", "*.example.com", "localhost:8080", "tls.example:443", "[::1]"}));
    addRoutes(app);
    LateAnswers late(app);
    TestClient client(app);
    const auto ask = [&client](const char* host, std::string target = "/plain") {
        return client.send(TestRequest("GET", std::move(target)).header("Host", host));
    };
    for (const char* const host : {"example.org", "EXAMPLE.ORG", "example.org:1234", "a.example.com", "a.b.Example.com",
                                   "localhost:8080", "[::1]", "[::1]:80"}) {
        EXPECT_EQ(ask(host).status(), 200) << host;
    }
    for (const char* const host :
         {"example.net", "a.example.org", "example.org.example.net", "anexample.org", "example.com", ".example.com",
          "anexample.com", "localhost", "localhost:8081", "tls.example", "[::2]", "127.0.0.1"}) {
        const TestResponse answer = ask(host);
        EXPECT_EQ(answer.status(), 421) << host;
        EXPECT_EQ(answer.body(), "Misdirected Request\n") << host;
    }
    for (const auto& [target, status] : AllRoutes) {
        EXPECT_EQ(ask("example.net", target).status(), 421) << target;
    }
    for (const char* const method : {"HEAD", "OPTIONS", "TRACE", "PUT"}) {
        EXPECT_EQ(client.send(TestRequest(method, "/plain").header("Host", "example.net")).status(), 421) << method;
        EXPECT_NE(client.send(TestRequest(method, "/plain").header("Host", "example.org")).status(), 421) << method;
    }
}

TEST(AllowedHosts, WebSocketsForOthersAreMisdirected) {
    App app;
    app.use(vireo::allowedHosts({"example.org"}));
    app.webSocket("/", [](Request&, vireo::SocketOpening& opening) { opening.accept(); });
    TestClient client(app);
    const auto status = [&client](const std::string& host) {
        // As a page says it whose own name leads here.
        return client.webSocket("/", TestRequest().header("Host", host).header("Origin", "http://" + host)).status();
    };
    EXPECT_EQ(status("example.org"), 101);
    EXPECT_EQ(status("example.net"), 421);
}

TEST(AllowedHosts, TheHostIsTheOneThatATrustedProxyNames) {
    App app;
    app.trustProxies({"127.0.0.1"});
    app.use(vireo::allowedHosts({"example.org:443"}));
    addRoutes(app);
    TestClient client(app);
    const auto status = [&client](const char* host, const char* scheme) {
        return client
            .send(TestRequest("GET", "/plain").header("X-Forwarded-Host", host).header("X-Forwarded-Proto", scheme))
            .status();
    };
    EXPECT_EQ(status("example.org", "https"), 200);
    EXPECT_EQ(status("example.org", "http"), 421);
    EXPECT_EQ(status("example.net", "https"), 421);
}

TEST(AllowedHosts, WhatIsNoHostIsRefused) {
    EXPECT_THROW(vireo::allowedHosts({}), std::invalid_argument);
    for (const char* const host : {"", "*", "*.", "a.*", "https://a", "a/", "a b", "a:b", "[::1", "[]", "::1", ":80"}) {
        EXPECT_THROW(vireo::allowedHosts({host}), std::invalid_argument) << host;
    }
}

TEST(Authentication, PasswordsThatAnybodyOnTheWayCanReadAreNamedOnce) {
    const vireotest::TestLog log;
    App app;
    app.trustProxies({"127.0.0.1"});
    app.use(vireo::basicAuth("here", [](std::string_view, std::string_view) { return true; }));
    app.get("/", [](Request&, Response& response) { response.text("in"); });
    TestClient client(app);
    const auto ask = [&](const std::string& address, const std::string& scheme) {
        TestRequest request("GET", "/");
        request.header("Authorization", "Basic YWRhOnBhc3M6d29yZA==").header("X-Forwarded-Proto", scheme);
        if (!address.empty()) {
            request.header("X-Forwarded-For", address);
        }
        EXPECT_EQ(client.send(request).status(), 200);
        return log.texts(qlLogType::Failure, "passwords come without TLS from 192.0.2.1").size();
    };
    EXPECT_EQ(ask("", "http"), 0U) << "nobody stands between";
    EXPECT_EQ(ask("192.0.2.1", "https"), 0U);
    EXPECT_EQ(ask("192.0.2.1", "http"), 1U);
    EXPECT_EQ(ask("192.0.2.1", "http"), 1U);
}

TEST(Authentication, PasswordsLetThrough) {
    const TestLog log;
    App app;
    vireo::Group inner = app.group("/inner");
    inner.use(vireo::basicAuth("the \"inner\" room", [](std::string_view user, std::string_view password) {
        return user == "ada" && vireo::isSameText(password, "pass:word");
    }));
    inner.get("/who", [](Request& request, Response& response) { response.text(vireo::userOf(request)); });
    LateAnswers late(inner);
    app.get("/", [](Request& request, Response& response) { response.text("[" + vireo::userOf(request) + "]"); });
    TestClient client(app);
    // ada:pass:word
    const TestResponse answer =
        client.send(TestRequest("GET", "/inner/who").header("Authorization", "Basic YWRhOnBhc3M6d29yZA=="));
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.body(), "ada");
    EXPECT_EQ(
        client.send(TestRequest("GET", "/inner/late").header("Authorization", "Basic YWRhOnBhc3M6d29yZA==")).body(),
        "late");
    for (const char* const header : {"", "Basic YWRhOnBhc3M6d29yZQ==", "Basic %", "Basic YWRh", "Bearer YWRh"}) {
        TestRequest request("GET", "/inner/who");
        if (*header != '\0') {
            request.header("Authorization", header);
        }
        const TestResponse refused = client.send(request);
        EXPECT_EQ(refused.status(), 401) << header;
        EXPECT_EQ(refused.header("WWW-Authenticate"), "Basic realm=\"the \\\"inner\\\" room\", charset=\"UTF-8\"");
    }
    EXPECT_EQ(client.get("/inner/missing").status(), 401);
    EXPECT_EQ(client.get("/").body(), "[]");
    EXPECT_THAT(log.texts(qlLogType::Failure, "without TLS"), IsEmpty()) << "none of it has left this machine";
}

TEST(Authentication, TokensLetThrough) {
    App app;
    app.use(vireo::bearerAuth("api", [](Request& request, std::string_view token) {
        vireo::userOf(request) = "token's";
        return vireo::isSameText(token, "abc");
    }));
    app.get("/", [](Request& request, Response& response) { response.text(vireo::userOf(request)); });
    TestClient client(app);
    EXPECT_EQ(client.send(TestRequest("GET", "/").header("Authorization", "Bearer abc")).body(), "token's");
    const TestResponse none = client.get("/");
    EXPECT_EQ(none.status(), 401);
    EXPECT_EQ(none.header("WWW-Authenticate"), "Bearer realm=\"api\"");
    const TestResponse wrong = client.send(TestRequest("GET", "/").header("Authorization", "Bearer abd"));
    EXPECT_EQ(wrong.status(), 401);
    EXPECT_EQ(wrong.header("WWW-Authenticate"), "Bearer realm=\"api\", error=\"invalid_token\"");
}

TEST(Sessions, ABrowserKeepsThem) {
    App app;
    const vireo::Sessions sessions(vireo::SessionOptions(std::string(32, 'k')).cookie("sid"));
    app.use(sessions.middleware());
    app.post("/login", [sessions](Request& request, Response& response) {
        sessions.of(request).set("user", "ada");
        response.redirect("/");
    });
    app.get("/", [sessions](Request& request, Response& response) { response.text(sessions.of(request).get("user")); });
    app.get("/other", [](Request&, Response& response) { response.text("other"); });
    app.post("/theme", [sessions](Request& request, Response& response) {
        sessions.of(request).set("theme", "dark");
        response.text(sessions.of(request).get("theme"));
    });
    app.del("/theme", [sessions](Request& request, Response& response) {
        sessions.of(request).erase("theme");
        response.text(sessions.of(request).get("theme"));
    });
    app.post("/logout", [sessions](Request& request, Response& response) {
        sessions.of(request).clear();
        response.empty();
    });
    TestClient client(app);
    EXPECT_EQ(client.get("/").body(), "");
    const TestResponse login = client.post("/login");
    EXPECT_NE(login.cookie("sid"), "");
    EXPECT_NE(login.header("Set-Cookie").find("HttpOnly"), std::string::npos);
    EXPECT_EQ(login.header("Cache-Control"), "private");
    EXPECT_EQ(login.header("Vary"), "Cookie");
    const TestResponse back = client.get("/");
    EXPECT_EQ(back.body(), "ada");
    EXPECT_EQ(back.header("Set-Cookie"), "");
    EXPECT_EQ(back.header("Cache-Control"), "");
    EXPECT_EQ(back.header("Vary"), "Cookie");
    EXPECT_EQ(client.get("/other").header("Vary"), "") << "which is the same for all";
    EXPECT_EQ(client.post("/theme").body(), "dark");
    EXPECT_EQ(client.del("/theme").body(), "");
    EXPECT_EQ(client.get("/").body(), "ada") << "the rest stays";
    EXPECT_EQ(client.post("/logout").status(), 204);
    EXPECT_EQ(client.get("/").body(), "");
}

TEST(Sessions, NoSharedCacheKeepsAnAnswerWithACookie) {
    std::vector<std::string> lines;
    App app;
    const vireo::Sessions sessions(vireo::SessionOptions(std::string(32, 'k')));
    app.use(sessions.middleware());
    app.get("/", [&](Request& request, Response& response) {
        sessions.of(request).set("user", "ada");
        for (const std::string& line : lines) {
            response.addHeader("Cache-Control", line);
        }
        response.empty();
    });
    TestClient client(app);
    const auto sent = [&](std::vector<std::string> set) {
        lines = std::move(set);
        return client.get("/").header("Cache-Control");
    };
    EXPECT_EQ(sent({}), "private");
    EXPECT_EQ(sent({"Public, max-age=60"}), "private, max-age=60");
    EXPECT_EQ(sent({"public", "s-maxage=600,max-age=60, immutable"}), "private, max-age=60, immutable");
    EXPECT_EQ(sent({"no-store"}), "private, no-store");
    EXPECT_EQ(sent({"private, , max-age=60"}), "private, max-age=60");
}

TEST(Sessions, ACookieOfAnotherHostHidesNone) {
    App app;
    const vireo::Sessions sessions(vireo::SessionOptions(std::string(32, 'k')).cookie("__Host-sid"));
    app.use(sessions.middleware());
    app.post("/login", [sessions](Request& request, Response& response) {
        sessions.of(request).set("user", "ada");
        response.empty();
    });
    app.get("/", [sessions](Request& request, Response& response) { response.text(sessions.of(request).get("user")); });
    TestClient client(app);
    const TestResponse login = client.post("/login");
    EXPECT_NE(login.header("Set-Cookie").find("; Secure"), std::string::npos) << login.header("Set-Cookie");
    const std::string cookies = "__Host-sid=forged; __Host-sid=" + login.cookie("__Host-sid");
    EXPECT_EQ(client.send(TestRequest("GET", "/").header("Cookie", cookies)).body(), "ada");
}

TEST(Sessions, AreSetBeforeTheAnswerIsLeftToALater) {
    std::string refusal;
    App app;
    const vireo::Sessions sessions(vireo::SessionOptions(std::string(32, 'k')));
    app.use(sessions.middleware());
    std::thread answering;
    app.get("/late", [&](Request& request, Response& response) {
        sessions.of(request).set("user", "ada");
        Later later = response.later();
        try {
            sessions.of(request).set("user", "grace");
        } catch (const std::logic_error& error) {
            refusal = error.what();
        }
        answering = std::thread([later] { later.text("late"); });
    });
    app.get("/", [sessions](Request& request, Response& response) { response.text(sessions.of(request).get("user")); });
    {
        TestClient client(app);
        EXPECT_EQ(client.get("/late").body(), "late");
        EXPECT_EQ(client.get("/").body(), "ada");
    }
    answering.join();
    EXPECT_NE(refusal.find("Later"), std::string::npos) << refusal;
}

TEST(Sessions, OneThatIsUsedTwiceIsOneAllTheSame) {
    App app;
    const vireo::Sessions sessions(vireo::SessionOptions(std::string(32, 'k')));
    app.use(sessions.middleware());
    vireo::Session* outer = nullptr;
    app.before([&](Request& request, Response&) { outer = &sessions.of(request); });
    vireo::Group inner = app.group("/inner");
    inner.use(sessions.middleware());
    bool isSame = false;
    inner.get("/", [&](Request& request, Response& response) {
        isSame = outer == &sessions.of(request);
        outer->set("user", "ada");
        response.empty();
    });
    {
        TestClient client(app);
        EXPECT_NE(client.get("/inner/").cookie("session"), "");
    }
    EXPECT_TRUE(isSame);
}

TEST(Sessions, AreNotThereWithoutTheirMiddleware) {
    std::string refusal;
    App app;
    const vireo::Sessions sessions(vireo::SessionOptions(std::string(32, 'k')));
    const vireo::Sessions others(vireo::SessionOptions(std::string(32, 'k')).cookie("other"));
    app.use(others.middleware());
    app.get("/", [&](Request& request, Response& response) {
        EXPECT_TRUE(others.of(request).isEmpty());
        try {
            sessions.of(request);
        } catch (const std::logic_error& error) {
            refusal = error.what();
        }
        response.empty();
    });
    {
        TestClient client(app);
        EXPECT_EQ(client.get("/").status(), 204);
    }
    EXPECT_NE(refusal.find("not in the chain of \"/\""), std::string::npos) << refusal;
}

TEST(RateLimit, TooManyRequestsAreToldWhenToComeAgain) {
    App app;
    vireo::Group limited = app.group("/limited");
    limited.use(vireo::rateLimit(3, hours(3)));
    addRoutes(limited);
    LateAnswers late(limited);
    app.get("/free", [](Request&, Response& response) { response.text("free"); });
    TestClient client(app);
    EXPECT_EQ(client.get("/limited/plain").status(), 200);
    EXPECT_EQ(client.get("/limited/late").body(), "late");
    EXPECT_EQ(client.get("/limited/missing").status(), 404);
    const TestResponse refused = client.get("/limited/plain");
    EXPECT_EQ(refused.status(), 429);
    const int seconds = std::stoi(refused.header("Retry-After"));
    EXPECT_GT(seconds, 0);
    EXPECT_LE(seconds, 3600);
    EXPECT_EQ(client.get("/free").status(), 200);
}

TEST(RateLimit, ClientsAreToldApartByProxiesAndKeys) {
    App app;
    app.trustProxies({"127.0.0.1"});
    vireo::Group byAddress = app.group("/address");
    byAddress.use(vireo::rateLimit(1, hours(1)));
    vireo::Group byKey = app.group("/key");
    byKey.use(vireo::rateLimit(
        100, hours(1), vireo::RateOptions().burst(1).key([](Request& request) { return request.header("X-Key"); })));
    addRoutes(byAddress);
    addRoutes(byKey);
    TestClient client(app);
    const auto status = [&client](const char* target, const char* name, const char* value) {
        return client.send(TestRequest("GET", target).header(name, value)).status();
    };
    EXPECT_EQ(status("/address/plain", "X-Forwarded-For", "2001:db8:1:2::1"), 200);
    EXPECT_EQ(status("/address/plain", "X-Forwarded-For", "2001:db8:1:2::2"), 429);
    EXPECT_EQ(status("/address/plain", "X-Forwarded-For", "2001:db8:1:3::1"), 200);
    EXPECT_EQ(status("/key/plain", "X-Key", "a"), 200);
    EXPECT_EQ(status("/key/plain", "X-Key", "a"), 429);
    EXPECT_EQ(status("/key/plain", "X-Key", "b"), 200);
}

TEST(RateLimit, WhatCannotBeIsRefused) {
    EXPECT_THROW(vireo::rateLimit(0, hours(1)), std::invalid_argument);
    EXPECT_THROW(vireo::rateLimit(1, std::chrono::milliseconds(0)), std::invalid_argument);
    EXPECT_THROW(vireo::RateOptions().burst(0), std::invalid_argument);
    EXPECT_THROW(vireo::rateLimit(1, hours(24), vireo::RateOptions().burst(200000000)), std::invalid_argument);
    EXPECT_THROW(vireo::rateLimit(1, (std::chrono::milliseconds::max)()), std::invalid_argument);
    EXPECT_NO_THROW(vireo::rateLimit(1, hours(24), vireo::RateOptions().burst(36500)));
    EXPECT_NO_THROW(vireo::rateLimit(4000000000, hours(24)));
}

TEST(SecurityHeaders, AreOnAllAnswers) {
    App app;
    app.use(vireo::securityHeaders());
    addRoutes(app);
    LateAnswers late(app);
    TestClient client(app);
    for (const auto& [target, status] : AllRoutes) {
        const TestResponse answer = client.get(target);
        EXPECT_EQ(answer.status(), status) << target;
        EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff") << target;
        EXPECT_EQ(answer.header("Content-Security-Policy"), "default-src 'self'; base-uri 'self'; form-action 'self'")
            << target;
        EXPECT_EQ(answer.header("X-Frame-Options"), "DENY") << target;
        EXPECT_EQ(answer.header("Referrer-Policy"), "no-referrer") << target;
        EXPECT_EQ(answer.header("Strict-Transport-Security"), "") << target;
        late.finish();
    }
}

TEST(SecurityHeaders, LeaveWhatAHandlerHasSet) {
    App app;
    app.trustProxies({"127.0.0.1"});
    app.use(vireo::securityHeaders(
        vireo::SecurityOptions().frame("SAMEORIGIN").referrer("").hsts(std::chrono::seconds(60))));
    app.get("/", [](Request&, Response& response) {
        response.header("Content-Security-Policy", "default-src 'none'").text("mine");
    });
    TestClient client(app);
    const TestResponse answer = client.send(TestRequest("GET", "/").header("X-Forwarded-Proto", "https"));
    EXPECT_EQ(answer.header("Content-Security-Policy"), "default-src 'none'");
    EXPECT_EQ(answer.header("X-Frame-Options"), "SAMEORIGIN");
    EXPECT_EQ(answer.header("Referrer-Policy"), "");
    EXPECT_EQ(answer.header("Strict-Transport-Security"), "max-age=60");
    EXPECT_THROW(vireo::SecurityOptions().csp("a\nb"), std::invalid_argument);
    EXPECT_THROW(vireo::SecurityOptions().hsts(std::chrono::seconds(-1)), std::invalid_argument);
}

} // namespace
