#include "app/testing/RequestPlan.h"

#include "vireo/app/TestClient.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vireo {
namespace {

impl::RequestText textOf(const TestRequest& request, const std::string& cookies = {},
                         const impl::RequestPlan::Headers& standing = {}) {
    return impl::RequestText::Of(request.plan(), "host:81", cookies, standing);
}

TEST(TestRequest, WithoutABodyIsAHeadAlone) {
    const impl::RequestText text = textOf(TestRequest("DELETE", "/notes/1"));
    EXPECT_EQ(text.head, "DELETE /notes/1 HTTP/1.1\r\nHost: host:81\r\n\r\n");
    EXPECT_EQ(text.body, "");
}

TEST(TestRequest, AnnouncesItsBody) {
    const impl::RequestText text = textOf(TestRequest("PUT", "/a").body("abc", "text/plain"), "a=b");
    EXPECT_EQ(text.head, "PUT /a HTTP/1.1\r\nHost: host:81\r\nCookie: a=b\r\nContent-Type: text/plain\r\n"
                         "Content-Length: 3\r\n\r\n");
    EXPECT_EQ(text.body, "abc");
}

TEST(TestRequest, AnnouncesABodyOfNoBytesAsWell) {
    EXPECT_NE(textOf(TestRequest("POST", "/a").body("")).head.find("Content-Length: 0\r\n"), std::string::npos);
}

TEST(TestRequest, BringsCredentials) {
    EXPECT_EQ(textOf(TestRequest().basic("ada", "pass:word")).head,
              "GET / HTTP/1.1\r\nHost: host:81\r\nAuthorization: Basic YWRhOnBhc3M6d29yZA==\r\n\r\n");
    EXPECT_EQ(textOf(TestRequest().bearer("a.b-c")).head,
              "GET / HTTP/1.1\r\nHost: host:81\r\nAuthorization: Bearer a.b-c\r\n\r\n");
}

TEST(TestRequest, HeadersOfAllRequestsStandBehindItsOwn) {
    const impl::RequestPlan::Headers standing = {{"X-A", "1"}, {"host", "other"}, {"X-B", "2"}};
    EXPECT_EQ(textOf(TestRequest().header("x-b", "own"), {}, standing).head,
              "GET / HTTP/1.1\r\nX-A: 1\r\nhost: other\r\nx-b: own\r\n\r\n");
}

TEST(TestRequest, PutsGivenHeadersInPlaceOfItsOwn) {
    const impl::RequestText text =
        textOf(TestRequest("POST", "/a").body("abc").header("content-length", "9").header("HOST", "other"));
    EXPECT_EQ(text.head, "POST /a HTTP/1.1\r\nContent-Type: application/octet-stream\r\ncontent-length: 9\r\n"
                         "HOST: other\r\n\r\n");
}

TEST(TestRequest, CutsItsBodyIntoChunks) {
    const impl::RequestText text = textOf(TestRequest("POST", "/a").body("hello chunks!").chunked(12));
    EXPECT_NE(text.head.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_EQ(text.head.find("Content-Length"), std::string::npos);
    EXPECT_EQ(text.body, "c\r\nhello chunks\r\n1\r\n!\r\n0\r\n\r\n");
    EXPECT_THROW(TestRequest().chunked(0), std::invalid_argument);
}

TEST(TestRequest, EncodesTheFieldsOfAForm) {
    const impl::RequestText text = textOf(TestRequest("POST", "/a").field("a b", "1&2").field("\xc3\xa4", "x=y%"));
    EXPECT_NE(text.head.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_EQ(text.body, "a+b=1%262&%C3%A4=x%3Dy%25");
}

TEST(TestRequest, SendsFilesAsAMultipartForm) {
    const impl::RequestText text =
        textOf(TestRequest("POST", "/a").field("title", "test-client").file("f\"1", "a.txt", "abc", "text/plain"));
    EXPECT_NE(text.head.find("Content-Type: multipart/form-data; boundary=test-clientx\r\n"), std::string::npos);
    EXPECT_EQ(text.body, "--test-clientx\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\ntest-client\r\n"
                         "--test-clientx\r\nContent-Disposition: form-data; name=\"f%221\"; filename=\"a.txt\"\r\n"
                         "Content-Type: text/plain\r\n\r\nabc\r\n--test-clientx--\r\n");
}

TEST(TestRequest, IsAValue) {
    TestRequest first("POST", "/a");
    TestRequest second = first;
    second.body("abc");
    EXPECT_EQ(textOf(first).body, "");
    first = second;
    EXPECT_EQ(textOf(first).body, "abc");
}

} // namespace
} // namespace vireo
