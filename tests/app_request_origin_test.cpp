#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/http/request_origin.h"

namespace velmo {
namespace {

TEST(LoopbackHost, OnlyLoopbackNamesWithAnyPortOrNone) {
  for (const char* host : {"localhost", "LocalHost:9092", "127.0.0.1", "127.0.0.1:1", "[::1]", "[::1]:9092"}) {
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  }
  for (const char* host : {"", "evil.example", "localhost.evil.example", "127.0.0.1.nip.io", "127.0.0.2",
                           "localhost:", "localhost:90x", "localhost:123456", "[::1", "::1", "192.168.1.5:9092",
                           "localhost:9092/"}) {
    EXPECT_FALSE(isLoopbackHost(host)) << host;
  }
}

TEST(OtherOrigin, BrowserHeadersDecideAndTheirAbsenceIsNotAnotherOrigin) {
  using Header = std::optional<std::string>;
  struct Case {
    Header secFetchSite;
    Header origin;
    Header referer;
    bool otherOrigin;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {"same-origin", std::nullopt, std::nullopt, false},
      {"none", std::nullopt, std::nullopt, false},
      {"same-site", std::nullopt, std::nullopt, true},
      {"cross-site", std::nullopt, std::nullopt, true},
      {"", std::nullopt, std::nullopt, true},
      {"Cross-Site", std::nullopt, std::nullopt, true},
      {std::nullopt, "http://127.0.0.1:9092", std::nullopt, false},
      {std::nullopt, "http://localhost:9092", std::nullopt, false},
      {std::nullopt, "http://[::1]:9092", std::nullopt, false},
      {std::nullopt, "http://127.0.0.1:8080", std::nullopt, true},
      {std::nullopt, "http://127.0.0.1", std::nullopt, true},
      {std::nullopt, "https://127.0.0.1:9092", std::nullopt, true},
      {std::nullopt, "http://evil.example", std::nullopt, true},
      {std::nullopt, "null", std::nullopt, true},
      {std::nullopt, "", std::nullopt, true},
      {"same-origin", "http://evil.example", std::nullopt, true},
      // Without the other two (an old browser, an image), the Referer names
      // the page that asked.
      {std::nullopt, std::nullopt, "http://evil.example/unlock.html", true},
      {std::nullopt, std::nullopt, "http://127.0.0.1:8080/", true},
      {std::nullopt, std::nullopt, "http://127.0.0.1:9092@evil.example/", true},
      {std::nullopt, std::nullopt, "http://127.0.0.1:9092.evil.example/", true},
      {std::nullopt, std::nullopt, "https://127.0.0.1:9092/", true},
      {std::nullopt, std::nullopt, "", true},
      {std::nullopt, std::nullopt, "http://127.0.0.1:9092/", false},
      {std::nullopt, std::nullopt, "http://localhost:9092/logs?x=1", false},
      {std::nullopt, std::nullopt, "http://[::1]:9092#top", false},
      {std::nullopt, std::nullopt, "http://127.0.0.1:9092", false},
      // Where a browser names the asking page's origin, that decides.
      {"same-origin", std::nullopt, "http://evil.example/", false},
      {std::nullopt, "http://127.0.0.1:9092", "http://evil.example/", false},
      {"cross-site", std::nullopt, "http://127.0.0.1:9092/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isOtherOrigin(c.secFetchSite, c.origin, c.referer, 9092), c.otherOrigin)
        << c.secFetchSite.value_or("-") << " / " << c.origin.value_or("-") << " / " << c.referer.value_or("-");
  }
}

TEST(RawAuthorization, TheFirstFieldExactlyAsSent) {
  struct Case {
    const char* head;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer k%41y\r\n\r\n", "Bearer k%41y"},
      {"GET / HTTP/1.1\r\nauthorization:Bearer key \r\n\r\n", "Bearer key "},
      {"GET / HTTP/1.1\nAUTHORIZATION: \t Bearer key\n\n", "Bearer key"},
      {"GET / HTTP/1.1\r\nAuthorization: first\r\nAuthorization: second\r\n\r\n", "first"},
      {"GET / HTTP/1.1\r\nX-Authorization: no\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\nAuthorization: in the body\r\n", std::nullopt},
      {"GET /Authorization: HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nAuthorization: cut", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rawAuthorization(c.head), c.value) << c.head;
}

TEST(RawFieldValues, EveryFieldOfTheNameInOrderExactlyAsSent) {
  struct Case {
    const char* head;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nIdempotency-Key: k%31\r\n\r\n", {"k%31"}},
      {"POST / HTTP/1.1\r\nidempotency-key:zz%0d%0aX \r\nIDEMPOTENCY-KEY: \t\r\n\r\n", {"zz%0d%0aX ", ""}},
      {"POST / HTTP/1.1\r\nX-Idempotency-Key: a\r\nIdempotency-Keys: b\r\nIdempotency-Key : c\r\n\r\n", {}},
      {"POST / HTTP/1.1\r\nHost: x\r\n\r\nIdempotency-Key: in the body\r\n", {}},
      {"POST / HTTP/1.1\r\nIdempotency-Key: a\r\nIdempotency-Key: cut", {"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(rawFieldValues(c.head, "Idempotency-Key"), c.values) << c.head;
}

}  // namespace
}  // namespace velmo
