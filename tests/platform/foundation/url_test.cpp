// URLs, URL components and percent-encoding; the component split is checked against
// Python's urllib.parse on the same inputs.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/URLComponents.h"
#include "tests/support/TempDir.h"

using namespace platform;
using testing_support::TempDir;

namespace {
std::string field(const std::optional<std::string>& s) { return s ? *s : ""; }
}  // namespace

TEST(URLTest, SplitsLikePythonUrllib) {
    const std::vector<std::string> inputs = {
        "http://example.com",
        "https://user:pa%20ss@Example.COM:8443/a/b%20c/?q=1&r=a%2Bb#frag",
        "http://[::1]:8080/x/y",
        "ftp://ftp.example.org/pub/file.txt",
        "file:///tmp/a%20b/c.txt",
        "http://a.com/path;params?x",
        "mailto:someone@example.com",
        "urn:isbn:0451450523",
        "//host.only/p",
        "relative/path?x=1#y",
        "/abs/path",
        "?query-only",
        "#frag-only",
        "http://a.com:/p",
        "HTTP://A.COM/%7Euser",
        "http://a.com/?a=1&a=2&b#",
        "s3+x.y-z://bucket/key",
        "http://user@host/",
    };
    TempDir dir;
    std::string list;
    for (const auto& s : inputs) list += s + "\n";
    testing_support::writeFile(dir / "in.txt", list);
    const char* script = "import sys, urllib.parse as u\n"
                         "for line in open(sys.argv[1]).read().splitlines():\n"
                         "    r = u.urlsplit(line)\n"
                         "    print('|'.join([r.scheme, r.username or '', r.password or '', r.hostname or '',\n"
                         "                    str(r.port or ''), r.path, r.query, r.fragment]))\n";
    testing_support::writeFile(dir / "split.py", script);
    int status = -1;
    std::string out = testing_support::runCommand(
        "python3 " + (dir / "split.py").string() + " " + (dir / "in.txt").string(), &status);
    ASSERT_EQ(status, 0);
    std::istringstream lines(out);
    for (const auto& s : inputs) {
        std::string expected;
        std::getline(lines, expected);
        auto url = URL::parse(s);
        ASSERT_TRUE(url) << s;
        auto c = URLComponents::fromURL(*url);
        std::string scheme = field(url->scheme()), host = field(url->host());
        for (auto* t : {&scheme, &host})
            for (auto& ch : *t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string got = scheme + "|" + field(c.percentEncodedUser()) + "|" + field(c.percentEncodedPassword()) + "|" +
                          host + "|" + (url->port() ? std::to_string(*url->port()) : "") + "|" +
                          url->percentEncodedPath() + "|" + field(url->query()) + "|" + field(url->fragment());
        EXPECT_EQ(got, expected) << s;
        EXPECT_EQ(url->absoluteString(), s);
    }
}

TEST(URLTest, RejectsTextThatIsNotAURL) {
    for (const char* bad :
         {"", "http://a b.com/", "http://a.com/<x>", "http://a.com/%zz", "http://a.com/%4", "http://a.com:99999/",
          "http://a.com:8x/", "http://[::1/", "http://a.com/\xC3\xA4", "1http://x", "http://a.com/{x}",
          "http://a.com/a\\b", "http://a.com/#f#g", "http://a.com/\"q\"", "http://a.com/\n"})
        EXPECT_FALSE(URL::parse(bad)) << bad;
}

TEST(URLTest, DecodedAccessorsAndPathComponents) {
    auto url = *URL::parse("https://us%40er:p%3Aw@xn--bcher-kva.example:8443/dir/sub%20dir/file.tar.gz?q=%20#top");
    EXPECT_EQ(url.user(), "us@er");
    EXPECT_EQ(url.password(), "p:w");
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(url.path(), "/dir/sub dir/file.tar.gz");
    EXPECT_EQ(url.query(), "q=%20");
    EXPECT_EQ(url.pathComponents(), (std::vector<std::string>{"/", "dir", "sub dir", "file.tar.gz"}));
    EXPECT_EQ(url.lastPathComponent(), "file.tar.gz");
    EXPECT_EQ(url.pathExtension(), "gz");
    EXPECT_EQ(URL::parse("http://a.com/dir/")->path(), "/dir");  // trailing slash dropped
    EXPECT_EQ(URL::parse("http://a.com")->path(), "");
    EXPECT_EQ(URL::parse("http://a.com/")->lastPathComponent(), "/");
    EXPECT_EQ(URL::parse("http://a.com/.bashrc")->pathExtension(), "");
    EXPECT_EQ(URL::parse("http://[fe80::1]/")->host(), "fe80::1");
    EXPECT_EQ(URL::parse("file:///tmp/x")->host(), std::nullopt);
}

TEST(URLTest, PathOperations) {
    auto base = *URL::parse("https://h.com/a/b.txt");
    struct Case {
        URL got;
        const char* expected;
    } cases[] = {
        {base.deletingLastPathComponent(), "https://h.com/a/"},
        {base.deletingLastPathComponent().deletingLastPathComponent(), "https://h.com/"},
        {base.deletingPathExtension(), "https://h.com/a/b"},
        {base.deletingPathExtension().appendingPathExtension("zip"), "https://h.com/a/b.zip"},
        {base.deletingLastPathComponent().appendingPathComponent("c d?#", false), "https://h.com/a/c%20d%3F%23"},
        {base.deletingLastPathComponent().appendingPathComponent("sub", true), "https://h.com/a/sub/"},
        {URL::parse("https://h.com")->appendingPathComponent("x", false), "https://h.com/x"},
        {URL::parse("https://h.com")->appendingPathComponent("/api/v1/batch", false), "https://h.com/api/v1/batch"},
        {URL::parse("https://h.com/x/./y/../z?k=v")->standardized(), "https://h.com/x/z?k=v"},
        {URL::parse("https://h.com/dir/")->appendingPathExtension("d"), "https://h.com/dir.d/"},
        {URL::parse("https://h.com/a%2Eb")->deletingPathExtension(), "https://h.com/a%2Eb"},  // no real dot
    };
    for (const auto& c : cases) EXPECT_EQ(c.got.absoluteString(), c.expected);
}

TEST(URLTest, ResolvesReferencesAgainstABase) {
    auto base = *URL::parse("http://a/b/c/d;p?q");
    // The examples of RFC 3986 section 5.4.
    std::pair<const char*, const char*> cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"", "http://a/b/c/d;p?q"},
        {"..", "http://a/b/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"https://x/y", "https://x/y"},
    };
    for (auto [ref, expected] : cases) {
        auto url = URL::parse(ref, base);
        ASSERT_TRUE(url) << ref;
        EXPECT_EQ(url->absoluteString(), expected) << ref;
    }
}

TEST(URLTest, FileURLs) {
    TempDir dir;
    std::filesystem::create_directories(dir / "folder");
    auto folder = URL::fileURL((dir / "folder").string());
    EXPECT_TRUE(folder.isFileURL());
    EXPECT_TRUE(folder.hasDirectoryPath());  // asked the file system
    EXPECT_EQ(folder.path(), (dir / "folder").string());
    auto file = URL::fileURL("/tmp/with space/#1?.txt", false);
    EXPECT_EQ(file.absoluteString(), "file:///tmp/with%20space/%231%3F.txt");
    EXPECT_EQ(file.path(), "/tmp/with space/#1?.txt");
    EXPECT_EQ(file.lastPathComponent(), "#1?.txt");
    EXPECT_EQ(URL::fileURL(dir.path().string()).appendingPathComponent("folder").absoluteString(),
              folder.absoluteString());
    EXPECT_EQ(file, *URL::parse("file:///tmp/with%20space/%231%3F.txt"));
    EXPECT_NE(file, URL::fileURL("/tmp/with space/#1?.txt", true));
}

TEST(URLComponentsTest, QueryItemsEncodeAndDecode) {
    auto c = *URLComponents::fromString("https://h.com/p?a=1&b=x%20y&flag&=v");
    auto items = *c.queryItems();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1], (URLQueryItem{"b", "x y"}));
    EXPECT_EQ(items[2], (URLQueryItem{"flag", std::nullopt}));
    EXPECT_EQ(items[3], (URLQueryItem{"", "v"}));

    c.setQueryItems(std::vector<URLQueryItem>{{"q", "a&b=c d+e/?"}, {"k", std::nullopt}, {"é", ""}});
    EXPECT_EQ(c.percentEncodedQuery(), "q=a%26b%3Dc%20d+e/?&k&%C3%A9=");
    EXPECT_EQ(c.queryItems()->at(0).value, "a&b=c d+e/?");
    EXPECT_EQ(c.url()->absoluteString(), "https://h.com/p?q=a%26b%3Dc%20d+e/?&k&%C3%A9=");

    c.setQueryItems(std::vector<URLQueryItem>{});
    EXPECT_EQ(c.string(), "https://h.com/p?");
    c.setQueryItems(std::nullopt);
    EXPECT_EQ(c.string(), "https://h.com/p");
}

TEST(URLComponentsTest, BuildsFromPartsAndRefusesInconsistentOnes) {
    URLComponents c;
    c.setScheme("https");
    c.setHost("example.com");
    c.setPort(8080);
    c.setPath("/a b/ü");
    c.setFragment("sec 1");
    EXPECT_EQ(c.string(), "https://example.com:8080/a%20b/%C3%BC#sec%201");
    EXPECT_EQ(c.path(), "/a b/ü");
    c.setPath("relative");
    EXPECT_FALSE(c.url());  // a path after a host must start with "/"
    URLComponents noScheme;
    noScheme.setPath("a:b");
    EXPECT_FALSE(noScheme.url());
    EXPECT_FALSE(URLComponents::fromString("http://a b"));
}

TEST(PercentEncodingTest, AllowedSetsAndDecoding) {
    std::string all = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    EXPECT_EQ(addingPercentEncoding(all, CharacterSet::urlQueryAllowed()),
              "%20!%22%23$%25&'()*+,-./:;%3C=%3E?@%5B%5C%5D%5E_%60%7B%7C%7D~");
    EXPECT_EQ(addingPercentEncoding(all, CharacterSet::urlPathAllowed()),
              "%20!%22%23$%25&'()*+,-./:%3B%3C=%3E%3F@%5B%5C%5D%5E_%60%7B%7C%7D~");
    EXPECT_EQ(addingPercentEncoding(all, CharacterSet::urlHostAllowed()),
              "%20!%22%23$%25&'()*+,-.%2F:;%3C=%3E%3F%40[%5C]%5E_%60%7B%7C%7D~");
    EXPECT_EQ(addingPercentEncoding("ä\xFF", CharacterSet::alphanumerics()), "ä%FF");
    EXPECT_EQ(addingPercentEncoding("ä", CharacterSet::urlQueryAllowed()), "%C3%A4");
    EXPECT_EQ(removingPercentEncoding("a%20b%C3%A4"), "a bä");
    EXPECT_FALSE(removingPercentEncoding("%"));
    EXPECT_FALSE(removingPercentEncoding("%2"));
    EXPECT_FALSE(removingPercentEncoding("%g0"));
    EXPECT_FALSE(removingPercentEncoding("%FF"));  // not UTF-8
}
